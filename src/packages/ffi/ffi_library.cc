// Foreign functions: loading allowed native libraries, looking up symbols,
// preparing C signatures and calling them with converted LPC values.
//
// A library passes two gates: the "ffi allowed libraries" allow-list of the
// configuration and the master's "valid_ffi", which also decides symbol
// look-ups, preparing, unloading, raw memory reads and callbacks.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "packages/ffi/ffi.h"
#include "packages/ffi/ffi_types.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/mapping_ops.h"
#include "vm/internal/base/object.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

// Loads shared libraries, looks up their symbols and calls them through libffi with LPC values
// converted to C values. A load gives a library handle, preparing one of its symbols gives a
// function handle, and a call with that handle fills one C slot per argument and pushes the
// converted result. The tables own their records through raw pointers, and the callback code
// shares them, the handle counter and the conversions. Loading, look-up, preparing and unloading
// ask the master before they touch a library. Unloading ends the use of functions prepared from
// that library.
std::unordered_map<int, FfiLibrary *> g_libs;
std::unordered_map<int, FfiFunc *> g_funcs;
std::unordered_map<int, FfiCallback *> g_callbacks;

namespace {

// Starts at 1 so that 0 stays free as the failure result of ffi_load.
int g_next_handle = 1;
std::string g_last_error;  // set by a failed ffi_load only

// Serves both failures: ffi_load keeps it for ffi_error, and ffi_prepare puts it into its message.
// The loader's own diagnosis is not passed on.
constexpr char kNotFound[] = "library/symbol not found";

// True when path is one of the ":"-separated entries of the allow-list.
bool allowed_library(const std::string &list, const std::string &path) {
  // Entries are compared whole, without prefixes or path normalising. In "/a.so:/b.so" the first
  // colon is at 5, so the second round starts at 6 and compares "/b.so". An empty entry matches
  // only the empty path.
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    if (list.compare(start, end == std::string::npos ? std::string::npos : end - start, path) ==
        0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

FfiLibrary *find_library(int handle) {
  auto it = g_libs.find(handle);
  return it == g_libs.end() ? nullptr : it->second;
}

}  // namespace

int ffi_next_handle() { return g_next_handle++; }

ffi_type *ffi_type_for_code(int code) {
  switch (code) {
    case FFI_CODE_VOID: return &ffi_type_void;
    case FFI_CODE_INT8: return &ffi_type_sint8;
    case FFI_CODE_UINT8: return &ffi_type_uint8;
    case FFI_CODE_INT16: return &ffi_type_sint16;
    case FFI_CODE_UINT16: return &ffi_type_uint16;
    case FFI_CODE_INT32: return &ffi_type_sint32;
    case FFI_CODE_UINT32: return &ffi_type_uint32;
    case FFI_CODE_INT64: return &ffi_type_sint64;
    case FFI_CODE_UINT64: return &ffi_type_uint64;
    case FFI_CODE_FLOAT: return &ffi_type_float;
    case FFI_CODE_DOUBLE: return &ffi_type_double;
    case FFI_CODE_POINTER: return &ffi_type_pointer;
    default: error("ffi: unknown type code %d\n", code);
  }
}

int ffi_code_of(int64_t number) {
  // The range is tested on the full 64 bits before narrowing; 4294967297 cast to int first would
  // become 1 and pass as FFI_CODE_INT8.
  if (number < FFI_CODE_VOID || number > FFI_CODE_POINTER)
    error("ffi: unknown type code %lld\n", static_cast<long long>(number));
  return static_cast<int>(number);
}

int ffi_code_size(int code) {
  // A size of 0 becomes 1 because the structure layout divides by this result.
  size_t size = ffi_type_for_code(code)->size;
  return size ? static_cast<int>(size) : 1;
}

void ffi_marshal_arg(const svalue_t *v, int code, FfiArgSlot *slot) {
  switch (code) {
    case FFI_CODE_INT8: case FFI_CODE_UINT8: case FFI_CODE_INT16: case FFI_CODE_UINT16:
    case FFI_CODE_INT32: case FFI_CODE_UINT32: case FFI_CODE_INT64: case FFI_CODE_UINT64: {
      if (v->type != T_NUMBER) error("ffi: integer argument expected an int.\n");
      // The low bytes of the number, little end first.
      uint64_t n = static_cast<uint64_t>(v->u.number);
      int size = ffi_code_size(code);
      // Clears the bytes a narrow type leaves unused. High bits that do not fit are dropped
      // without an error: 300 is 0x12C, so as a uint8 it stores 0x2C, which is 44.
      slot->u64 = 0;
      memcpy(slot, &n, static_cast<size_t>(size));
      return;
    }
    case FFI_CODE_FLOAT:
    case FFI_CODE_DOUBLE: {
      double d;
      if (v->type == T_REAL)
        d = v->u.real;
      else if (v->type == T_NUMBER)
        d = static_cast<double>(v->u.number);
      else
        error("ffi: float argument expected a float or an int.\n");
      if (code == FFI_CODE_FLOAT)
        slot->f = static_cast<float>(d);
      else
        slot->d = d;
      return;
    }
    // A buffer passes the address of its own bytes, not a copy, so what native code writes there
    // shows up in the LPC buffer. An empty buffer passes a null pointer, and an int is taken as
    // the address itself.
    case FFI_CODE_POINTER:
      if (v->type == T_BUFFER)
        slot->p = v->u.buf->size ? v->u.buf->item : nullptr;
      else if (v->type == T_NUMBER)
        slot->p = reinterpret_cast<void *>(static_cast<intptr_t>(v->u.number));
      else
        error("ffi: pointer argument expected a buffer or an int address.\n");
      return;
    default:
      error("ffi: cannot marshal type code %d\n", code);
  }
}

bool ffi_push_native(int code, const void *p) {
  FfiArgSlot v;
  v.u64 = 0;
  // For void and unknown codes 0 bytes are copied, so the memory at p is not read before the
  // switch returns false.
  memcpy(&v, p, static_cast<size_t>(code >= 1 && code <= 11 ? ffi_code_size(code) : 0));
  switch (code) {
    case FFI_CODE_INT8: push_number(v.i8); return true;
    case FFI_CODE_UINT8: push_number(v.u8); return true;
    case FFI_CODE_INT16: push_number(v.i16); return true;
    case FFI_CODE_UINT16: push_number(v.u16); return true;
    case FFI_CODE_INT32: push_number(v.i32); return true;
    case FFI_CODE_UINT32: push_number(v.u32); return true;
    // LPC ints are signed, so the 64 bits are pushed unchanged: a uint64 with all bits set arrives
    // as -1.
    case FFI_CODE_INT64:
    case FFI_CODE_UINT64:
    case FFI_CODE_POINTER: push_number(v.i64); return true;
    case FFI_CODE_FLOAT: push_real(v.f); return true;
    case FFI_CODE_DOUBLE: push_real(v.d); return true;
    default: return false;
  }
}

void check_valid_ffi(const char *operation, const svalue_t *value) {
  push_constant_string(operation);
  if (value)
    push_svalue(value);
  else
    push_number(0);
  push_object(current_object);
  svalue_t *ret = safe_apply_master_ob(APPLY_VALID_FFI, 3);
  // With no master loaded the operation goes ahead. Otherwise only a non-zero int grants it; a
  // null result, 0 or a value of another type falls through to the error.
  if (ret == MASTER_NOT_LOADED) return;
  if (ret && ret->type == T_NUMBER && ret->u.number) return;
  error("FFI security violation: '%s' denied by master::valid_ffi.\n", operation);
}

std::string ffi_current_maker() {
  return current_object && !(current_object->flags & O_DESTRUCTED) ? current_object->obname : "";
}

void check_ffi_handle_user(const std::string &maker, const char *operation, int handle) {
  bool live = current_object && !(current_object->flags & O_DESTRUCTED);
  // A handle made without a live object has the maker "", and matches only when there is again no
  // live current object. A match skips the master.
  if (live ? maker == current_object->obname : maker.empty()) return;
  svalue_t value;
  value.type = T_NUMBER;
  value.subtype = 0;
  value.u.number = handle;
  check_valid_ffi(operation, &value);
}

void ffi_release_all() {
  // ffi_free_callback leaves the table alone, so the loop can free records while it iterates; the
  // table is cleared afterwards.
  for (auto &entry : g_callbacks) ffi_free_callback(entry.second);
  g_callbacks.clear();
  for (auto &entry : g_funcs) delete entry.second;
  g_funcs.clear();
  for (auto &entry : g_libs) {
    dlclose(entry.second->handle);
    delete entry.second;
  }
  g_libs.clear();
}

void f_ffi_load() {
  std::string path = c_string_arg(sp, 1, "ffi_load");
  // A missing or empty list restricts nothing here and leaves the decision to the master. Both
  // gates come before dlopen, because loading a library already runs its initialisers.
  const char *list = CONFIG_STR(CFG_FFI_ALLOWED_LIBRARIES);
  if (list && *list && !allowed_library(list, path))
    error("FFI: library '%s' is not in the configured allow-list.\n", path.c_str());
  check_valid_ffi("load", sp);
  // The empty path names the running program itself.
  void *handle = dlopen(path.empty() ? nullptr : path.c_str(), RTLD_NOW | RTLD_LOCAL);
  int result = 0;
  if (!handle) {
    g_last_error = kNotFound;
  } else {
    result = ffi_next_handle();
    // Loading the same path twice makes two entries with separate handles. dlopen counts its
    // opens, so each entry is matched by its own dlclose.
    g_libs[result] = new FfiLibrary{handle, path, {}};
  }
  pop_stack();
  push_number(result);
}

void f_ffi_unload() {
  check_valid_ffi("unload", sp);
  // Looked up only after the master's apply, which may run LPC that changes the table. The
  // comparison with the full number rejects a wide value that merely narrows to an existing
  // handle. An unknown handle is ignored without an error.
  auto it = g_libs.find(static_cast<int>(sp->u.number));
  if (it != g_libs.end() && it->first == sp->u.number) {
    FfiLibrary *lib = it->second;
    // The function records stay in g_funcs with valid cleared, so a later ffi_call can report the
    // unload instead of jumping to an address that is gone.
    for (int id : lib->prepared_func_ids) {
      auto f = g_funcs.find(id);
      if (f != g_funcs.end()) f->second->valid = false;
    }
    dlclose(lib->handle);
    delete lib;
    g_libs.erase(it);
  }
  pop_stack();
}

void f_ffi_symbol() {
  c_string_arg(sp, 2, "ffi_symbol");
  check_valid_ffi("symbol", sp);
  int handle = static_cast<int>(sp[-1].u.number);
  FfiLibrary *lib = find_library(handle);
  if (!lib || handle != sp[-1].u.number)
    error("ffi_symbol: invalid library handle %lld\n", static_cast<long long>(sp[-1].u.number));
  // A missing symbol gives 0 rather than an error, unlike in ffi_prepare.
  void *addr = dlsym(lib->handle, sp->u.string);
  pop_2_elems();
  push_number(static_cast<LPC_INT>(reinterpret_cast<intptr_t>(addr)));
}

void f_ffi_prepare() {
  svalue_t *arg = sp - 3;
  c_string_arg(&arg[1], 2, "ffi_prepare");
  check_valid_ffi("prepare", &arg[1]);
  int handle = static_cast<int>(arg[0].u.number);
  FfiLibrary *lib = find_library(handle);
  if (!lib || handle != arg[0].u.number)
    error("ffi_prepare: invalid library handle %lld\n", static_cast<long long>(arg[0].u.number));
  void *addr = dlsym(lib->handle, arg[1].u.string);
  if (!addr) error("ffi_prepare: symbol '%s' not found: %s\n", arg[1].u.string, kNotFound);

  // Owned locally until the table takes it over, so an error raised below frees the half-built
  // record.
  auto func = std::make_unique<FfiFunc>();
  func->addr = addr;
  func->maker = ffi_current_maker();
  func->ret_code = ffi_code_of(arg[2].u.number);
  func->ret_type = ffi_type_for_code(func->ret_code);
  array_t *codes = arg[3].u.arr;
  for (int i = 0; i < codes->size; i++) {
    const svalue_t *c = &codes->item[i];
    if (c->type != T_NUMBER) error("ffi_prepare: arg-type array must hold ints.\n");
    int code = ffi_code_of(c->u.number);
    func->arg_types.push_back(ffi_type_for_code(code));
    func->arg_codes.push_back(code);
  }
  // The cif keeps the pointer to the arg_types elements, so that vector must not grow or move once
  // this has run.
  if (ffi_prep_cif(&func->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(func->arg_types.size()),
                   func->ret_type, func->arg_types.data()) != FFI_OK)
    error("ffi_prepare: ffi_prep_cif failed for '%s'.\n", arg[1].u.string);
  int id = ffi_next_handle();
  lib->prepared_func_ids.push_back(id);
  g_funcs[id] = func.release();
  pop_n_elems(4);
  push_number(id);
}

void f_ffi_call() {
  int handle = static_cast<int>(sp[-1].u.number);
  auto it = g_funcs.find(handle);
  if (it == g_funcs.end() || handle != sp[-1].u.number)
    error("ffi_call: invalid function handle %lld\n", static_cast<long long>(sp[-1].u.number));
  FfiFunc *func = it->second;
  // The apply behind this check may unload the library, so valid is tested after it. The record
  // itself outlives an unload, which keeps func usable.
  check_ffi_handle_user(func->maker, "call", handle);
  if (!func->valid)
    error("ffi_call: function %d's library was unloaded with ffi_unload().\n", handle);
  array_t *args = sp->u.arr;
  size_t n = func->arg_codes.size();
  if (static_cast<size_t>(args->size) != n)
    error("ffi_call: expected %d args, got %d\n", static_cast<int>(n), args->size);
  // Sized once up front: ptrs holds addresses of the elements, which a later growth would move.
  std::vector<FfiArgSlot> slots(n);
  std::vector<void *> ptrs(n);
  for (size_t i = 0; i < n; i++) {
    slots[i].u64 = 0;
    ffi_marshal_arg(&args->item[i], func->arg_codes[i], &slots[i]);
    ptrs[i] = &slots[i];
  }
  // libffi widens small integer results to a whole register.
  alignas(16) unsigned char result[16] = {};
  ffi_call(&func->cif, FFI_FN(func->addr), result, ptrs.data());
  int ret_code = func->ret_code;
  // The arguments stay on the stack until the native code has returned, because pointer slots may
  // refer to the bytes of buffers held by the array.
  pop_2_elems();
  if (ret_code == FFI_CODE_VOID)
    push_number(0);
  else if (!ffi_push_native(ret_code, result))
    error("ffi: cannot marshal return type code %d\n", ret_code);
}

// A successful load does not clear the text, so it tells of the last failed load, not of the last
// load.
void f_ffi_error() {
  push_malloced_string(
      new_counted_string(g_last_error.data(), string_length_kept(g_last_error.data(), g_last_error.size())));
}

void f_ffi_status() {
  mapping_t *m = allocate_mapping(3);
  add_mapping_pair(m, "libraries", static_cast<LPC_INT>(g_libs.size()));
  // Includes functions whose library was unloaded, since their records are kept.
  add_mapping_pair(m, "functions", static_cast<LPC_INT>(g_funcs.size()));
  add_mapping_pair(m, "callbacks", static_cast<LPC_INT>(g_callbacks.size()));
  push_mapping(m);
  free_mapping(m);  // the stack holds the one reference
}
