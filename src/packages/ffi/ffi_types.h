// Shared by the foreign-function efuns: type codes and the conversions
// between LPC values and C values, the tables of libraries, prepared
// functions and callbacks, and the master's gate.  Main thread only.
#pragma once

#include <ffi.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct svalue_t;
struct funptr_t;

// Type codes, as LPC code writes them.
enum ffi_code_t : int {
  FFI_CODE_VOID = 0,
  FFI_CODE_INT8,
  FFI_CODE_UINT8,
  FFI_CODE_INT16,
  FFI_CODE_UINT16,
  FFI_CODE_INT32,
  FFI_CODE_UINT32,
  FFI_CODE_INT64,
  FFI_CODE_UINT64,
  FFI_CODE_FLOAT,
  FFI_CODE_DOUBLE,
  FFI_CODE_POINTER,
};

// One marshalled C value.
union FfiArgSlot {
  int8_t i8;
  uint8_t u8;
  int16_t i16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  float f;
  double d;
  void *p;
};

struct FfiLibrary {
  void *handle;  // the loader's handle
  std::string path;
  std::vector<int> prepared_func_ids;
};

struct FfiFunc {
  void *addr;
  ffi_cif cif;
  std::vector<ffi_type *> arg_types;
  std::vector<int> arg_codes;
  int ret_code;
  ffi_type *ret_type;
  bool valid = true;  // cleared when its library is unloaded
  std::string maker;  // name of the object that prepared it
};

struct FfiCallback {
  ffi_closure *closure;  // writable side
  void *code;            // the address native code calls
  ffi_cif cif;
  std::vector<ffi_type *> arg_types;
  std::vector<int> arg_codes;
  int ret_code;
  ffi_type *ret_type;
  funptr_t *fun = nullptr;  // holds a reference
  bool dispatching = false;  // the LPC function is running
  int handle;
  std::string maker;  // name of the object that made it
};

// Handles of all three tables come from one counter and are never reused.
extern std::unordered_map<int, FfiLibrary *> g_libs;
extern std::unordered_map<int, FfiFunc *> g_funcs;
extern std::unordered_map<int, FfiCallback *> g_callbacks;
int ffi_next_handle();

// The libffi type of code; an unknown code raises "ffi: unknown type code %d\n".
ffi_type *ffi_type_for_code(int code);
// The type code an LPC number names; any number outside the table, however
// wide, raises "ffi: unknown type code %d\n".
int ffi_code_of(int64_t number);
// Its size in bytes (void counts as 1).
int ffi_code_size(int code);
// Converts v into *slot as a value of code; raises on a value the code
// does not take.
void ffi_marshal_arg(const svalue_t *v, int code, FfiArgSlot *slot);
// Pushes the C value of code at p as an LPC value; false for void and
// unknown codes (nothing pushed).
bool ffi_push_native(int code, const void *p);
// Asks the master's "valid_ffi" for operation with value (null: 0); a
// refusal raises "FFI security violation: ...".
void check_valid_ffi(const char *operation, const svalue_t *value);
// The name under which the current object makes a handle ("" for none).
std::string ffi_current_maker();
// A prepared function or callback is the object's that made it (by name,
// so a reloaded object keeps its handles); any other object's use asks
// "valid_ffi" for operation with the handle, as check_valid_ffi does.
void check_ffi_handle_user(const std::string &maker, const char *operation, int handle);
// Frees one callback's closure, reference and record (not its table entry).
void ffi_free_callback(FfiCallback *cb);
