// Function values: a counted block naming something callable (a function of
// the owner's program, an efun, a simulated efun or a closure compiled
// inline), the object that owns it and optionally arguments bound at creation.
#pragma once

#include <cstdint>

struct array_t;
struct object_t;
struct program_t;
struct svalue_t;

// Kinds, in the low four bits of `type`.
enum : int16_t {
  FP_LOCAL = 2,
  FP_EFUN = 3,
  FP_SIMUL = 4,
  FP_FUNCTIONAL = 5,
  FP_MASK = 0x0f,
  FP_NOT_BINDABLE = 0x40,  // bind() refuses to give such a pointer a new owner
};

struct funptr_hdr_t {
  uint32_t ref;
  int16_t type;        // kind plus FP_NOT_BINDABLE
  uint32_t owner_gen;  // owner's prog_generation when made: local and
                       // functional pointers go stale when it changes
  object_t *owner;     // holds a reference
  array_t *args;       // bound arguments (holds a reference) or null
};

struct efun_ptr_t {
  int16_t index;  // efun number
};

struct local_ptr_t {
  int16_t index;    // runtime function index in the owner's program, alias resolved
  program_t *prog;  // owner's program; holds a func_ref
};

struct simul_ptr_t {
  int16_t index;  // simulated-efun index
};

struct functional_t {
  uint8_t num_arg;    // parameters, bound arguments included
  uint8_t num_local;  // locals of the body
  int16_t fio;        // function index offset in force where it was made
  program_t *prog;    // program holding the body; holds a func_ref
  int32_t offset;     // byte offset of the body in prog's bytecode
  int16_t vio;        // variable index offset in force where it was made
};

struct funptr_t {
  funptr_hdr_t hdr;
  union {
    efun_ptr_t efun;
    local_ptr_t local;
    simul_ptr_t simul;
    functional_t functional;
  } f;
};

// Constructors used by the function-value opcode.  Each returns a pointer
// holding one reference, owned by current_object.  `args` is the value that
// may hold the bound arguments (an array), or null.
funptr_t *make_lfun_funp(int index, svalue_t *args);
funptr_t *make_efun_funp(int opcode, svalue_t *args);
funptr_t *make_simul_funp(int index, svalue_t *args);
// A closure whose body starts at the current pc; pc moves past `len` bytes.
funptr_t *make_functional_funp(short num_arg, short num_local, short len, svalue_t *args,
                               int flag);

// One more function-pointer hold on a program; a count at its top raises
// "Too many function pointers to /<file>.\n".
void add_func_ref(program_t *prog);

// Whether fp is a local or functional pointer whose owner (present) was
// recompiled since fp was made: its function index and code belong to a
// program the owner no longer runs.
bool funp_is_stale(const funptr_t *fp);

// Drops one reference; dealloc_funp releases a pointer whose count is zero.
void free_funp(funptr_t *fp);
void dealloc_funp(funptr_t *fp);

// Calls fp with the num_arg values on top of the value stack (consumed).
// Returns apply_ret_value, valid until the next apply.
svalue_t *call_function_pointer(funptr_t *fp, int num_arg);
// Same, but an LPC error gives null with the stack as before the arguments.
// `hold`: fp keeps a reference of its own for the call, which may release
// the holder's (a count at its top is the call's error).
svalue_t *safe_call_function_pointer(funptr_t *fp, int num_arg, bool hold = false);
