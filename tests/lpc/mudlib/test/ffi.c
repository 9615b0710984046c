// Foreign functions over libm and libc: calls and conversions, native
// memory, structure layouts and callbacks into LPC.
#include <test.h>

#define VOID 0
#define UINT8 2
#define INT32 5
#define UINT32 6
#define INT64 7
#define UINT64 8
#define FLOAT 9
#define DOUBLE 10
#define POINTER 11

private buffer c_string(string s) { return to_buffer(s) + to_buffer(({ 0 })); }

void test_libm_cos() {
  int lib = ffi_load("libm.so.6");
  EXPECT(lib > 0);
  int cos = ffi_prepare(lib, "cos", DOUBLE, ({ DOUBLE }));
  EXPECT_EQ(1.0, ffi_call(cos, ({ 0.0 })));
  float x = ffi_call(cos, ({ 3.141592653589793 }));
  EXPECT(x > -1.000001 && x < -0.999999);
  // An int argument is converted; a float parameter narrows.
  EXPECT_EQ(1.0, ffi_call(cos, ({ 0 })));
  int cosf = ffi_prepare(lib, "cosf", FLOAT, ({ FLOAT }));
  EXPECT_EQ(1.0, ffi_call(cosf, ({ 0.0 })));

  EXPECT_ERROR("ffi_call: expected 1 args, got 2", ffi_call(cos, ({ 1.0, 2.0 })));
  EXPECT_ERROR("ffi: float argument expected a float or an int.", ffi_call(cos, ({ "1" })));
  EXPECT_ERROR("ffi: unknown type code 12", ffi_prepare(lib, "cos", 12, ({})));
  EXPECT_ERROR("ffi_prepare: symbol 'no_such' not found: library/symbol not found",
               ffi_prepare(lib, "no_such", DOUBLE, ({})));
  EXPECT_ERROR("ffi_call: invalid function handle -5", ffi_call(-5, ({})));

  int functions = ffi_status()["functions"];
  ffi_unload(lib);
  EXPECT_ERROR(sprintf("ffi_call: function %d's library was unloaded with ffi_unload().", cos),
               ffi_call(cos, ({ 0.0 })));
  EXPECT_EQ(functions, ffi_status()["functions"]);
  EXPECT_ERROR(sprintf("ffi_symbol: invalid library handle %d", lib), ffi_symbol(lib, "cos"));
}

void test_integer_conversions() {
  int libc = ffi_load("libc.so.6");
  // The low byte of 257 is 1.
  EXPECT_EQ('A', ffi_call(ffi_prepare(libc, "toupper", INT32, ({ UINT8 })), ({ 257 + 'a' - 1 })));
  // The same 32 bits read as unsigned and as signed.
  buffer minus_one = c_string("-1");
  EXPECT_EQ(4294967295, ffi_call(ffi_prepare(libc, "atoi", UINT32, ({ POINTER })), ({ minus_one })));
  EXPECT_EQ(-1, ffi_call(ffi_prepare(libc, "atoi", INT32, ({ POINTER })), ({ minus_one })));
  // A buffer is passed as the address of its bytes, an int as an address.
  int strlen = ffi_prepare(libc, "strlen", UINT64, ({ POINTER }));
  buffer hello = c_string("hello");
  EXPECT_EQ(5, ffi_call(strlen, ({ hello })));
  EXPECT_EQ(5, ffi_call(strlen, ({ ffi_address(hello) })));
  EXPECT_ERROR("ffi: pointer argument expected a buffer or an int address.",
               ffi_call(strlen, ({ "hello" })));
  EXPECT_ERROR("ffi: integer argument expected an int.",
               ffi_call(ffi_prepare(libc, "abs", INT32, ({ INT32 })), ({ 1.5 })));
  // An empty buffer is a null pointer: free(NULL) does nothing.
  EXPECT_EQ(0, ffi_call(ffi_prepare(libc, "free", VOID, ({ POINTER })), ({ ffi_alloc(0) })));
  // The running program sees the libraries it links.
  EXPECT(ffi_symbol(ffi_load(""), "strlen") != 0);
  EXPECT_EQ(0, ffi_symbol(libc, "no_such_symbol"));
}

void test_refused_libraries() {
  EXPECT_ERROR("FFI: library 'libz.so.1' is not in the configured allow-list.",
               ffi_load("libz.so.1"));
  EXPECT_ERROR("FFI: library 'libm.so' is not in the configured allow-list.",
               ffi_load("libm.so"));
  // Allowed but absent: 0, and the error text stays.
  EXPECT_EQ(0, ffi_load("no_such_library.so"));
  EXPECT_EQ("library/symbol not found", ffi_error());
  // The master refuses one symbol.
  int libc = ffi_load("libc.so.6");
  EXPECT_ERROR("FFI security violation: 'symbol' denied by master::valid_ffi.",
               ffi_symbol(libc, "system"));
  EXPECT_EQ("library/symbol not found", ffi_error());
}

void test_native_memory() {
  buffer empty = ffi_alloc(0);
  EXPECT_EQ(0, sizeof(empty));
  EXPECT_EQ(0, ffi_address(empty));
  EXPECT_ERROR("ffi_alloc: negative size.", ffi_alloc(-1));

  buffer b = ffi_alloc(8);
  ffi_write(b, 4, INT32, -2);
  EXPECT_EQ(-2, ffi_read(b, 4, INT32));
  EXPECT_EQ(4294967294, ffi_read(b, 4, UINT32));
  EXPECT_ERROR("ffi_write: offset 5 (size 4) out of range for buffer of 8.",
               ffi_write(b, 5, INT32, 1));
  EXPECT_ERROR("ffi_read: offset -1 (size 4) out of range for buffer of 8.",
               ffi_read(b, -1, INT32));
  EXPECT_ERROR("ffi_read: bad type code 0", ffi_read(b, 0, VOID));
  EXPECT_ERROR("ffi: cannot marshal type code 0", ffi_write(b, 0, VOID, 0));
  ffi_write(b, 0, DOUBLE, 2.5);
  EXPECT_EQ(2.5, ffi_read(b, 0, DOUBLE));
  ffi_free(b);
  EXPECT_EQ(0, ffi_read(b, 0, INT64));
  EXPECT_EQ(({ 1, 1, 2, 8, 4, 8, 8 }), map(({ UINT8, 2, 3, INT64, FLOAT, DOUBLE, POINTER }),
                                            (: ffi_sizeof($1) :)));

  buffer text = c_string("hello");
  EXPECT_EQ(to_buffer("hello"), ffi_peek(ffi_address(text), -1));
  EXPECT_EQ(to_buffer("he"), ffi_peek(ffi_address(text), 2));
  EXPECT_ERROR("ffi_peek: NULL address.", ffi_peek(0, 1));

  EXPECT_EQ(({ 12, ({ 0, 4, 8 }) }), ffi_struct_layout(({ 1, INT32, UINT8 })));
  EXPECT_EQ(({ 16, ({ 0, 8 }) }), ffi_struct_layout(({ UINT8, DOUBLE })));
  EXPECT_EQ(({ 0, ({}) }), ffi_struct_layout(({})));
  EXPECT_ERROR("ffi_struct_layout: field-type array must hold ints.", ffi_struct_layout(({ "x" })));
}

// An offset near the top of the int range must not wrap the range check
// round to a small number and let the copy run far outside the buffer.
void test_offsets_that_would_overflow_the_range_check() {
  buffer b = ffi_alloc(8);
  foreach (int offset in ({ 9223372036854775807, 9223372036854775807 - 3, 9223372036854775807 - 7 })) {
    EXPECT_ERROR(sprintf("ffi_read: offset %d (size 4) out of range for buffer of 8.", offset),
                 ffi_read(b, offset, INT32));
    EXPECT_ERROR(sprintf("ffi_write: offset %d (size 8) out of range for buffer of 8.", offset),
                 ffi_write(b, offset, INT64, 1));
  }
  EXPECT_ERROR("ffi_read: offset 1 (size 8) out of range for buffer of 8.", ffi_read(b, 1, INT64));
  EXPECT_EQ(0, ffi_read(b, 0, INT64));
}

private int freeing_handle;
private mixed free_error;

void test_qsort_callback() {
  int libc = ffi_load("libc.so.6");
  int qsort = ffi_prepare(libc, "qsort", VOID, ({ POINTER, UINT64, UINT64, POINTER }));
  buffer data = ffi_alloc(4 * 6);
  int *values = ({ 5, -3, 9, 1, 7, 0 });
  for (int i = 0; i < 6; i++) ffi_write(data, 4 * i, INT32, values[i]);
  // The elements may be compared where qsort keeps them, so each one is read
  // from its own address.
  function element = (: ffi_read(ffi_peek($1, 4), 0, INT32) :);
  int cb = ffi_callback((: evaluate($(element), $1) - evaluate($(element), $2) :), INT32,
                        ({ POINTER, POINTER }));
  EXPECT_EQ(1, ffi_status()["callbacks"]);
  ffi_call(qsort, ({ data, 6, 4, ffi_callback_addr(cb) }));
  EXPECT_EQ(({ -3, 0, 1, 5, 7, 9 }), map(({ 0, 1, 2, 3, 4, 5 }), (: ffi_read($(data), 4 * $1, INT32) :)));
  ffi_callback_free(cb);
  ffi_callback_free(cb);  // an unknown handle is ignored
  EXPECT_ERROR(sprintf("ffi_callback_addr: invalid callback handle %d", cb), ffi_callback_addr(cb));

  // A callback that errors gives 0 to the native caller, which goes on.
  int failing = ffi_callback((: error("compare fails\n") :), INT32, ({ POINTER, POINTER }));
  ffi_call(qsort, ({ data, 6, 4, ffi_callback_addr(failing) }));
  ffi_callback_free(failing);
  // A callback cannot free itself while it runs.
  freeing_handle = ffi_callback((: free_error = catch(ffi_callback_free(freeing_handle)), 0 :),
                                INT32, ({ POINTER, POINTER }));
  ffi_call(qsort, ({ data, 2, 4, ffi_callback_addr(freeing_handle) }));
  EXPECT_EQ(sprintf("*ffi_callback_free: callback %d cannot free itself while dispatching.\n",
                    freeing_handle), free_error);
  ffi_callback_free(freeing_handle);
  EXPECT_EQ(0, ffi_status()["callbacks"]);
}

private int ran_on_thread;

void test_callbacks_from_other_threads_do_not_run_lpc() {
  int libc = ffi_load("libc.so.6");
  int create = ffi_prepare(libc, "pthread_create", INT32, ({ POINTER, POINTER, POINTER, POINTER }));
  int join = ffi_prepare(libc, "pthread_join", INT32, ({ UINT64, POINTER }));
  int cb = ffi_callback((: ran_on_thread = 1, 42 :), POINTER, ({ POINTER }));
  buffer thread = ffi_alloc(8), result = ffi_alloc(8);
  ffi_write(result, 0, INT64, -1);
  EXPECT_EQ(0, ffi_call(create, ({ thread, 0, ffi_callback_addr(cb), 0 })));
  EXPECT_EQ(0, ffi_call(join, ({ ffi_read(thread, 0, UINT64), result })));
  EXPECT_EQ(0, ran_on_thread);
  EXPECT_EQ(0, ffi_read(result, 0, INT64));
  ffi_callback_free(cb);
}

// The master sees the whole name, the loader only the part before a NUL
// byte: "system\0x" must not pass a master that refuses "system".
void test_names_reach_the_loader_as_the_master_saw_them() {
  int libc = ffi_load("libc.so.6");
  EXPECT_ERROR("FFI security violation: 'prepare' denied by master::valid_ffi.",
               ffi_prepare(libc, "system", INT32, ({ POINTER })));
  EXPECT_ERROR("Bad argument 2 to ffi_prepare(): the string holds a NUL byte.",
               ffi_prepare(libc, "system\0x", INT32, ({ POINTER })));
  EXPECT_ERROR("Bad argument 2 to ffi_symbol(): the string holds a NUL byte.",
               ffi_symbol(libc, "system\0x"));
  EXPECT_ERROR("Bad argument 1 to ffi_load(): the string holds a NUL byte.",
               ffi_load("libc.so.6\0x"));
}

// Type codes are checked whole: 4294967307 is not 11 (a pointer) cut to
// 32 bits, and a negative code is no code either.
void test_type_codes_outside_the_table() {
  int libc = ffi_load("libc.so.6");
  function *uses = ({
    (: ffi_prepare($(libc), "labs", $1, ({ INT64 })) :),
    (: ffi_prepare($(libc), "labs", INT64, ({ $1 })) :),
    (: ffi_callback((: 0 :), $1, ({})) :),
    (: ffi_callback((: 0 :), INT32, ({ $1 })) :),
    (: ffi_sizeof($1) :),
    (: ffi_read(ffi_alloc(8), 0, $1) :),
    (: ffi_struct_layout(({ $1 })) :),
  });
  foreach (int code in ({ 4294967307, 4294967296, -1, 12, -9223372036854775807 - 1 }))
    foreach (function use in uses)
      EXPECT_ERROR(sprintf("ffi: unknown type code %d", code), evaluate(use, code));
  EXPECT_EQ(0, ffi_status()["callbacks"]);
}

// A prepared function or callback is its maker's: another object's use
// asks the master ("call" or "callback" with the handle), whose refusal
// leaves the handle to its maker.
void test_handles_are_their_makers() {
  object stranger = load_object("/test/helpers/ffi/stranger");
  int labs = ffi_prepare(ffi_load("libc.so.6"), "labs", INT64, ({ INT64 }));
  int cb = ffi_callback((: 7 :), INT32, ({}));
  mixed *asked = master()->query_last_ffi_request();
  EXPECT_EQ(5, ffi_call(labs, ({ -5 })));
  EXPECT(ffi_callback_addr(cb) != 0);
  EXPECT_EQ(asked, master()->query_last_ffi_request());  // the maker is not asked

  stranger->set_refusing(1);
  EXPECT_ERROR("FFI security violation: 'call' denied by master::valid_ffi.",
               stranger->do_call(labs, ({ -5 })));
  EXPECT_EQ(({ "call", labs, stranger }), master()->query_last_ffi_request());
  EXPECT_ERROR("FFI security violation: 'callback' denied by master::valid_ffi.",
               stranger->do_callback_addr(cb));
  EXPECT_ERROR("FFI security violation: 'callback' denied by master::valid_ffi.",
               stranger->do_callback_free(cb));
  EXPECT_EQ(({ "callback", cb, stranger }), master()->query_last_ffi_request());
  EXPECT_EQ(1, ffi_status()["callbacks"]);

  // A master that allows keeps working as before.
  stranger->set_refusing(0);
  EXPECT_EQ(5, stranger->do_call(labs, ({ -5 })));
  EXPECT_EQ(ffi_callback_addr(cb), stranger->do_callback_addr(cb));
  stranger->do_callback_free(cb);
  EXPECT_EQ(0, ffi_status()["callbacks"]);
  destruct(stranger);
}

string *tests() {
  return ({ "test_libm_cos", "test_integer_conversions", "test_refused_libraries",
            "test_native_memory", "test_offsets_that_would_overflow_the_range_check",
            "test_qsort_callback",
            "test_callbacks_from_other_threads_do_not_run_lpc",
            "test_names_reach_the_loader_as_the_master_saw_them", "test_type_codes_outside_the_table",
            "test_handles_are_their_makers" });
}
