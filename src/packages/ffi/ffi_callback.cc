// Native callbacks: a libffi closure gives native code an address that, when
// called, converts its C arguments to LPC values, calls an LPC function
// pointer and converts the result back.  LPC runs on the main thread only:
// a call from any other thread does not run LPC, it returns 0.
#include <cstring>
#include <memory>
#include <thread>

#include "base/internal/log.h"
#include "packages/ffi/ffi_types.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

namespace {

// The thread that runs LPC; every efun runs on it.
const std::thread::id g_main_thread = std::this_thread::get_id();

// Stores 0 of the return type's kind.
void zero_result(const FfiCallback *cb, void *ret) {
  if (cb->ret_code != FFI_CODE_VOID) memset(ret, 0, cb->ret_type->size < 8 ? 8 : cb->ret_type->size);
}

void closure_dispatch(ffi_cif *, void *ret, void **args, void *data) {
  auto *cb = static_cast<FfiCallback *>(data);
  zero_result(cb, ret);
  if (std::this_thread::get_id() != g_main_thread) {
    debug_message("ffi: callback %d called from another thread; LPC not run, 0 returned.\n",
                  cb->handle);
    return;
  }
  size_t n = cb->arg_codes.size();
  // An LPC error must not unwind through native frames: a full stack gives 0.
  if (sp + n + 1 >= end_of_stack) return;
  for (size_t i = 0; i < n; i++)
    if (!ffi_push_native(cb->arg_codes[i], args[i])) push_number(0);
  cb->dispatching = true;
  svalue_t *r = nullptr;
  {
    // Called from an efun: the running evaluation's limit bounds it.  Once
    // its grace too is spent, the native code, which may call back any
    // number of times, gets 0 at once; the efun's return to LPC reports
    // the stop.
    eval_reentry_t reentry;
    if (reentry.granted())
      r = safe_call_function_pointer(cb->fun, static_cast<int>(n));
    else
      pop_n_elems(static_cast<int>(n));
  }
  cb->dispatching = false;
  if (!r) return;  // the LPC function raised an error
  switch (cb->ret_code) {
    case FFI_CODE_VOID:
      break;
    case FFI_CODE_FLOAT:
    case FFI_CODE_DOUBLE: {
      double d = r->type == T_REAL ? r->u.real
                 : r->type == T_NUMBER ? static_cast<double>(r->u.number)
                                       : 0.0;
      if (cb->ret_code == FFI_CODE_FLOAT) {
        float f = static_cast<float>(d);
        memcpy(ret, &f, sizeof f);
      } else {
        memcpy(ret, &d, sizeof d);
      }
      break;
    }
    default: {
      int64_t v = r->type == T_NUMBER ? r->u.number : 0;
      memcpy(ret, &v, sizeof v);
      break;
    }
  }
}

FfiCallback *find_callback(const svalue_t *handle) {
  auto it = g_callbacks.find(static_cast<int>(handle->u.number));
  if (it == g_callbacks.end() || it->first != handle->u.number) return nullptr;
  return it->second;
}

}  // namespace

void ffi_free_callback(FfiCallback *cb) {
  if (cb->closure) ffi_closure_free(cb->closure);
  if (cb->fun) free_funp(cb->fun);
  delete cb;
}

void f_ffi_callback() {
  svalue_t *arg = sp - 2;
  check_valid_ffi("callback", nullptr);
  // Freed with everything it holds when a step below raises.
  struct callback_guard_t {
    FfiCallback *cb = new FfiCallback{};
    ~callback_guard_t() {
      if (cb) ffi_free_callback(cb);
    }
  } guard;
  FfiCallback *cb = guard.cb;
  cb->ret_code = ffi_code_of(arg[1].u.number);
  cb->ret_type = ffi_type_for_code(cb->ret_code);
  array_t *codes = arg[2].u.arr;
  for (int i = 0; i < codes->size; i++) {
    const svalue_t *c = &codes->item[i];
    if (c->type != T_NUMBER) error("ffi_callback: arg-type array must hold ints.\n");
    int code = ffi_code_of(c->u.number);
    cb->arg_types.push_back(ffi_type_for_code(code));
    cb->arg_codes.push_back(code);
  }
  cb->closure = static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &cb->code));
  if (!cb->closure) error("ffi_callback: ffi_closure_alloc failed.\n");
  if (ffi_prep_cif(&cb->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(cb->arg_types.size()),
                   cb->ret_type, cb->arg_types.data()) != FFI_OK)
    error("ffi_callback: ffi_prep_cif failed.\n");
  if (ffi_prep_closure_loc(cb->closure, &cb->cif, closure_dispatch, cb, cb->code) != FFI_OK)
    error("ffi_callback: ffi_prep_closure_loc failed.\n");
  add_counted_ref(&arg[0].u.fp->hdr);
  cb->fun = arg[0].u.fp;
  cb->handle = ffi_next_handle();
  cb->maker = ffi_current_maker();
  g_callbacks[cb->handle] = cb;
  guard.cb = nullptr;
  pop_3_elems();
  push_number(cb->handle);
}

namespace {

// The callback of handle *v that the current object may use: null for an
// unknown handle; another object's use asks the master, whose apply may
// itself free the callback, so the table is read again after it.
FfiCallback *usable_callback(const svalue_t *v) {
  FfiCallback *cb = find_callback(v);
  if (!cb) return nullptr;
  check_ffi_handle_user(cb->maker, "callback", cb->handle);
  return find_callback(v);
}

}  // namespace

void f_ffi_callback_addr() {
  FfiCallback *cb = usable_callback(sp);
  if (!cb)
    error("ffi_callback_addr: invalid callback handle %lld\n",
          static_cast<long long>(sp->u.number));
  sp->u.number = static_cast<LPC_INT>(reinterpret_cast<intptr_t>(cb->code));
}

void f_ffi_callback_free() {
  FfiCallback *cb = usable_callback(sp);
  if (cb) {
    if (cb->dispatching)
      error("ffi_callback_free: callback %d cannot free itself while dispatching.\n", cb->handle);
    g_callbacks.erase(cb->handle);
    ffi_free_callback(cb);
  }
  pop_stack();
}
