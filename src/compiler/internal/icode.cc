// Bytecode emission into the code area: push packing, branch patching and
// line records.
#include "compiler/internal/icode.h"

#include <cstring>
#include <vector>

#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "vm/internal/base/instrs.h"

int line_being_generated;

namespace {

int push_state;  // 0 none; 1 one plain push at push_start; n >= 2 an open run
int push_start;
// The element byte of the plain push at push_start, for when a run takes it
// over: its operand is not read back, since a push without one may be the
// last byte of the code area.
int push_first;
// What the interpreter may skip testing at run time: every local pushed lies
// below the local count of the frames that run the code it is pushed in
// (push_local_limit, set by the generator per function and functional body),
// and every string pushed exists once the program is assembled.
int push_local_limit;
bool push_local_beyond_limit;
int push_string_max;
std::vector<int> forward_branches;
int last_size_generated;

char *code_at(int offset) { return mem_block[AREA_CODE].block + offset; }

void put_u16(int offset, uint16_t v) { std::memcpy(code_at(offset), &v, 2); }

void add_line_record(int bytes, int line) {
  uint8_t rec[5];
  rec[0] = (uint8_t)bytes;
  uint32_t l = (uint32_t)line;
  std::memcpy(rec + 1, &l, 4);
  std::memcpy(area_grow(AREA_LINE_TABLE, 5), rec, 5);
}

}  // namespace

void icode_reset() {
  push_state = 0;
  push_start = 0;
  push_first = 0;
  push_local_limit = 0;
  push_local_beyond_limit = false;
  push_string_max = -1;
  forward_branches.clear();
  forward_branches.reserve(10);
  last_size_generated = 0;
  line_being_generated = 0;
}

int code_size() { return mem_block[AREA_CODE].current_size; }

void ins_byte(int b) { *area_grow(AREA_CODE, 1) = (char)b; }

void ins_short(int s) {
  uint16_t v = (uint16_t)s;
  std::memcpy(area_grow(AREA_CODE, 2), &v, 2);
}

void ins_int(int64_t i) { std::memcpy(area_grow(AREA_CODE, 8), &i, 8); }

void ins_real(double d) { std::memcpy(area_grow(AREA_CODE, 8), &d, 8); }

void ins_u8_operand(int64_t value, const char *what) {
  if (value < 0 || value > 0xFF) {
    yyerror("Too many %s (limit 255), near line %i", what, line_being_generated);
  }
  ins_byte((int)(value & 0xFF));
}

void ins_u16_operand(int64_t value, const char *what) {
  if (value < 0 || value > 0xFFFF) {
    yyerror("Too many %s (limit 65535), near line %i", what, line_being_generated);
  }
  ins_short((int)(value & 0xFFFF));
}

void close_push_run() {
  if (push_state >= 2) *code_at(push_start) = (char)push_state;
  push_state = 0;
}

int set_push_local_limit(int limit) {
  int previous = push_local_limit;
  push_local_limit = limit;
  return previous;
}

bool pushes_within(int num_strings) {
  return !push_local_beyond_limit && push_string_max < num_strings;
}

// Records what a packed push reads, for pushes_within.
static void note_push_operand(int kind, int value) {
  if (kind == PUSH_KIND_LOCAL && value >= push_local_limit) push_local_beyond_limit = true;
  if (kind == PUSH_KIND_STRING && value > push_string_max) push_string_max = value;
}

int try_to_push(int kind, int value) {
  if (value >= 0 && value < 64) note_push_operand(kind, value);
  if (push_state == 0) {
    if (value >= 64 || value < 0) return 0;
    push_start = code_size();
    push_state = 1;
    push_first = kind | value;
    switch (kind) {
      case PUSH_KIND_NUMBER:
        if (value == 0) {
          ins_byte(F_CONST0);
        } else if (value == 1) {
          ins_byte(F_CONST1);
        } else {
          ins_byte(F_BYTE);
          ins_byte(value);
        }
        break;
      case PUSH_KIND_STRING:
        ins_byte(F_SHORT_STRING);
        ins_byte(value);
        break;
      case PUSH_KIND_GLOBAL:
        ins_byte(F_GLOBAL);
        ins_short(value);
        break;
      default:
        ins_byte(F_LOCAL);
        ins_byte(value);
        break;
    }
    return 1;
  }
  if (push_state == 1) {
    if (value >= 64 || value < 0) {
      push_state = 0;
      return 0;
    }
    // The plain push becomes the first element of a run.
    mem_block[AREA_CODE].current_size = push_start;
    ins_byte(F_PUSH);
    push_start = code_size();
    ins_byte(0);
    ins_byte(push_first);
    ins_byte(kind | value);
    push_state = 2;
    return 1;
  }
  if (value >= 64 || value < 0) {
    close_push_run();
    return 0;
  }
  ins_byte(kind | value);
  if (++push_state == 255) close_push_run();
  return 1;
}

void upd_short(int offset, int64_t value, const char *what) {
  if (value > 0xFFFF || value < 0) {
    yyerror("branch limit exceeded in %s, near line %i", what, line_being_generated);
  }
  put_u16(offset, (uint16_t)value);
}

void i_generate_forward_branch(int opcode) {
  close_push_run();
  ins_byte(opcode);
  forward_branches.push_back(code_size());
  ins_short(0);
}

void i_update_forward_branch(const char *what) {
  close_push_run();
  int at = forward_branches.back();
  forward_branches.pop_back();
  upd_short(at, code_size() - at, what);
}

void push_forward_branch(int offset) { forward_branches.push_back(offset); }

void ins_backward_offset(int target, const char *what) {
  int at = code_size();
  ins_short(0);
  upd_short(at, at - target, what);
}

void switch_to_line(int line) {
  int size = code_size();
  if (size != last_size_generated) {
    int n = size - last_size_generated;
    while (n > 255) {
      add_line_record(255, line_being_generated);
      n -= 255;
    }
    add_line_record(n, line_being_generated);
    last_size_generated = size;
  }
  line_being_generated = line;
}
