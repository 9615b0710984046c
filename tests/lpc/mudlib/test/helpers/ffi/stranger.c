// An object other than the one that made the handles it is given; the
// master refuses it every foreign-function request while refusing is on.
int refusing;
int refuse_ffi() { return refusing; }
void set_refusing(int on) { refusing = on; }

mixed do_call(int f, mixed *args) { return ffi_call(f, args); }
int do_callback_addr(int cb) { return ffi_callback_addr(cb); }
void do_callback_free(int cb) { ffi_callback_free(cb); }
