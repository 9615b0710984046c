// Fixtures that no LPC string can name, made through libc: a file name or
// an environment value holding bytes that are no UTF-8.  Names are relative
// to the mudlib root, the driver's working directory.
#define INT32 5
#define POINTER 11

private buffer c_string(buffer bytes) { return bytes + to_buffer(({ 0 })); }

private int libc_call(string name, int *types, mixed *args) {
  return ffi_call(ffi_prepare(ffi_load("libc.so.6"), name, INT32, types), args);
}

// rename(2); 0 on success.
int rename_bytes(buffer from, buffer to) {
  return libc_call("rename", ({ POINTER, POINTER }), ({ c_string(from), c_string(to) }));
}

// setenv(3), replacing a value; 0 on success.
int setenv_bytes(string name, buffer value) {
  return libc_call("setenv", ({ POINTER, POINTER, INT32 }), ({ c_string(to_buffer(name)), c_string(value), 1 }));
}
