// Program dumps and the bytecode disassembler.
//
// Dumps are made for developers and on the fatal path, where the program may
// be the very thing that is broken: every operand is read through a bounded
// reader and every index is checked against its table before it is used, so
// a damaged program prints "<out of range ...>" texts instead of reading
// outside its record.
#include "compiler/internal/disassembler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/internal/compiler.h"
#include "compiler/internal/lexer_utils.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/program.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simul_efun.h"

namespace {

// Prints a program as text: its function table first, then its variables, strings, code and line
// tables, and then the same details for each inherited program. table_row turns a runtime function
// slot into a printable row, while disassemble walks the code one instruction at a time and leaves
// operands to operand_text. An OperandReader carries the position through an instruction, and
// where it stops is where the next one starts. A switch is handled apart, since its body is
// disassembled by a nested call before its table is printed. DisSink holds the output file and the
// source position last seen, which is printed after the code it covers.
struct FnTabRow {
  int index;         // runtime function index
  const char *name;
  bool inherited;
  // Three letters and a terminating zero; sflags likewise holds seven and a zero. The zeros come
  // from the value-initialised row in table_row.
  char smods[4];     // access, nomask, nosave
  char sflags[8];    // inherited, undefined, strict types, prototype, alias, ellipsis, varargs
  int inh_low;       // inherit row that supplies an inherited function
  int inh_fio;       // its index inside that program
  int inh_vio;       // that inherit's variable index offset
  int offset;        // own function: its row in function_table
  int locals, args, def_args;
  std::string defmap;  // " p:f" per argument with a default-value function
};

// Reads instruction operands without passing the end of the code: a read
// that would is answered with 0 and marks the instruction as truncated.
struct OperandReader {
  const char *code;
  int pos;    // offset of the next unread byte
  int limit;  // size of the code
  bool truncated = false;

  // A failed check moves pos to limit, so later reads of the instruction fail too, and the caller,
  // which resumes at pos, finds no code left.
  bool fits(int n) {
    if (pos + n <= limit) return true;
    truncated = true;
    pos = limit;
    return false;
  }
  int u8() { return fits(1) ? (uint8_t)code[pos++] : 0; }
  int u16() {
    if (!fits(2)) return 0;
    uint16_t v;
    // Copied bytewise because operands follow one-byte opcodes and need not be aligned.
    std::memcpy(&v, code + pos, 2);
    pos += 2;
    return v;
  }
  int64_t i64() {
    if (!fits(8)) return 0;
    int64_t v;
    std::memcpy(&v, code + pos, 8);
    pos += 8;
    return v;
  }
  double f64() {
    if (!fits(8)) return 0;
    double v;
    std::memcpy(&v, code + pos, 8);
    pos += 8;
    return v;
  }
  // A forward (sign 1) or backward (sign -1) branch offset: "offset (target)".
  std::string branch(int sign) {
    // Offsets count from the operand field itself, not from the opcode or the next instruction, so
    // pos is saved before the read. With the field at 0x0011 and offset 5, a forward branch gives
    // "0005 (0016)" and a backward one "0005 (000c)".
    int field = pos;
    int off = u16();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04x (%04x)", off, field + sign * off);
    return buf;
  }
};

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  // Text beyond 511 characters is cut, not an error.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Runtime slots number the inherited functions first, from 0 to last_inherited - 1, and the
// program's own after them, so own row r is slot last_inherited + r.
int num_function_slots(const program_t *prog) { return prog->last_inherited + prog->num_functions_defined; }

// The inherit row supplying runtime slot index: the last whose offset is not
// above it.
int inherit_of(const program_t *prog, int index) {
  // Needs the offsets in ascending order. With offsets 0, 4 and 9 and index 6, mid 1 moves lo to
  // 1, mid 2 moves hi to 1, and row 1 is the answer. Without inherits it returns 0, which is no
  // valid row, so callers check num_inherited first.
  int lo = 0, hi = prog->num_inherited - 1;
  while (lo < hi) {
    // Rounded up, because lo = mid would otherwise repeat for ever once hi is lo + 1.
    int mid = (lo + hi + 1) / 2;
    if (prog->inherit[mid].function_index_offset > index) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  return lo;
}

// Resolves one slot. For an alias the flags, name and details are the target's, and only the 'a'
// letter shows that the slot itself is an alias.
FnTabRow table_row(program_t *prog, int i) {
  FnTabRow row{};
  row.index = i;
  int flags = prog->function_flags[i];
  bool alias = flags & FN_ALIAS;
  int target = i;
  if (alias) {
    // An alias of a slot that does not exist says nothing but "alias".
    target = flags & 0x7FFF;
    flags = target < num_function_slots(prog) ? prog->function_flags[target] : 0;
  }
  // A slot that resolves nowhere (an alias of a missing slot or of another
  // alias, an inherited slot without inherits) keeps its flags but no name.
  bool resolvable = target < num_function_slots(prog) && !(flags & FN_ALIAS) &&
                    (flags & FN_INHERITED ? prog->num_inherited > 0 : target >= prog->last_inherited);
  row.name = resolvable ? find_func_entry(prog, target)->funcname : "<out of range>";
  // The first match wins, so a slot with several of these bits shows one access letter, with
  // hidden taking precedence.
  row.smods[0] = (flags & MOD_HIDDEN)      ? 'h'
                 : (flags & MOD_PRIVATE)   ? 'p'
                 : (flags & MOD_PROTECTED) ? 'P'
                 : (flags & MOD_PUBLIC)    ? '+'
                                           : '-';
  row.smods[1] = (flags & MOD_NOMASK) ? 'm' : '-';
  row.smods[2] = (flags & MOD_NOSAVE) ? 's' : '-';
  static const char letters[] = "iuspaVv";
  static const int bits[] = {FN_INHERITED, FN_UNDEFINED, FN_STRICT_TYPES, FN_PROTOTYPE, 0, FN_ELLIPSIS,
                             FN_VARARGS};
  for (int k = 0; k < 7; k++) {
    // The alias letter comes from the saved bool, because flags may by now hold the target's
    // flags. Its entry in bits is only a placeholder that keeps the two tables in step.
    bool set = k == 4 ? alias : (flags & bits[k]) != 0;
    row.sflags[k] = set ? letters[k] : '-';
  }
  row.inherited = flags & FN_INHERITED;
  if (row.inherited) {
    if (prog->num_inherited > 0) {
      int low = inherit_of(prog, target);
      row.inh_low = low;
      // With a target slot of 12 and a function offset of 9 for its inherit row, the function has
      // index 3 in the inherited program.
      row.inh_fio = target - prog->inherit[low].function_index_offset;
      row.inh_vio = prog->inherit[low].variable_index_offset;
    }
  } else if (resolvable) {
    row.offset = target - prog->last_inherited;
    const function_t &f = prog->function_table[row.offset];
    row.locals = f.num_local;
    row.args = f.num_arg;
    row.def_args = f.num_arg - f.min_arg;
    for (int p = 0; p < 16; p++) {
      // Zero stands for no default function, so only the other entries are listed; entry 2 holding
      // 7 adds " 2:7".
      if (f.default_args_findex[p]) {
        row.defmap += " " + std::to_string(p) + ":" + std::to_string(f.default_args_findex[p]);
      }
    }
  }
  return row;
}

void print_position_comment(DisSink &sink) {
  std::fprintf(sink.f, "; %s:%d\n", sink.src_file ? sink.src_file : "(null)", sink.src_line);
}

std::string quoted_string(const program_t *prog, int index) {
  // The indexes passed in come from unsigned operands, so only the upper bound needs a check.
  if (index >= prog->num_strings) return format("<out of range %d>", index);
  const char *s = prog->strings[index];
  // disassem_string returns a shared buffer, and its text is copied into the result here. A null
  // table entry is shown as "0" in quotes.
  return std::string("\"") + (s ? disassem_string(s) : "0") + "\"";
}

// Takes a row of function_table, not a runtime slot; the flags are found by adding last_inherited.
std::string function_header(program_t *prog, int row) {
  const function_t &f = prog->function_table[row];
  int flags = prog->function_flags[prog->last_inherited + row];
  std::string s = get_type_modifiers(flags) + get_type_name(f.type) + f.funcname + "(";
  // Argument types are printed only when the program carries them and this function has an entry,
  // 0xFFFF meaning none. Otherwise only the counts are given.
  if (prog->type_start && prog->argument_types && prog->type_start[row] != 0xFFFF) {
    for (int a = 0; a < f.num_arg; a++) {
      std::string t = get_type_name(prog->argument_types[prog->type_start[row] + a]);
      // Drops the last character of the type name ahead of the comma or bracket. The name must not
      // be empty, since pop_back on an empty string is undefined.
      t.pop_back();
      if (a) s += ",";
      s += t;
    }
  } else if (f.num_arg) {
    s += "args: " + std::to_string(f.num_arg);
    if (f.num_arg != f.min_arg) s += "min args: " + std::to_string(f.min_arg);
  }
  return s + ")";
}

std::string function_text(program_t *prog, int index) {
  // The bound has to be tested before function_name gets the index.
  if (index >= num_function_slots(prog)) return format("<out of range %d>", index);
  return function_name(prog, index);
}

// A string-switch key is the address of one of the program's strings.
const char *switch_string(const program_t *prog, int64_t key) {
  for (int i = 0; i < prog->num_strings; i++) {
    if (reinterpret_cast<intptr_t>(prog->strings[i]) == key) return prog->strings[i];
  }
  return nullptr;
}

// The caller must have checked that table to end lies inside the code, as the reads here have no
// bound of their own. Targets are relative to a, the offset of the switch's type byte.
void switch_table(FILE *f, const char *code, program_t *prog, int type, int a, int table, int end) {
  auto u16_at = [&](int at) {
    uint16_t v;
    std::memcpy(&v, code + at, 2);
    return (int)v;
  };
  auto i64_at = [&](int at) {
    int64_t v;
    std::memcpy(&v, code + at, 8);
    return v;
  };
  if (type == 0xFE) {
    // The direct form is a list of two-byte targets followed by an eight-byte minimum. A table
    // from 0x40 to 0x50 is 16 bytes, and (16 - 8) / 2 gives 4 entries.
    int entries = (end - 8 - table) / 2;
    for (int i = 0; i < entries; i++) std::fprintf(f, "\t%2d: %04x\n", i, a + u16_at(table + 2 * i));
    std::fprintf(f, "\tminval = %lld\n", (long long)i64_at(end - 8));
    return;
  }
  // A high nibble of 0xF marks keys that are not strings; they are printed as raw values.
  bool strings = (type >> 4) != 0xF;
  // Each row is an eight-byte key and a two-byte target. The condition leaves out an incomplete
  // row at the end.
  for (int row = table; row + 10 <= end; row += 10) {
    int64_t key = i64_at(row);
    int target = u16_at(row + 8);
    void *key_p = reinterpret_cast<void *>(static_cast<intptr_t>(key));
    const char *s = strings && key ? switch_string(prog, key) : nullptr;
    if (s) {
      // For a string key the text is shown; a zero key, or one that matches no string, falls
      // through to the raw forms below.
      std::fprintf(f, "\t\"%s\"\t%04x\n", disassem_string(s), a + target);
    } else if (target == 1) {
      // A target of 1 is a marker rather than an address: this row holds the lower end of a range.
      std::fprintf(f, "\t%-4p\t<range start>\n", key_p);
    } else {
      std::fprintf(f, "\t%-4p\t%04x\n", key_p, a + target);
    }
  }
}

// The F_SWITCH at pc: its header, its body (a nested disassembly) and its
// table.  Returns the offset where decoding goes on.
int disassemble_switch(FILE *f, const char *code, int pc, program_t *prog) {
  int a = pc + 1;
  OperandReader in{code, a, prog->program_size};
  int type = in.u8();
  // Each declarator is complete before the next begins, so the three fields are read in their
  // stored order. All are relative to a: with pc 0x10 and a table field of 0x20, the table is at
  // 0x31.
  int table = a + in.u16(), end = a + in.u16(), deflt = a + in.u16();
  std::fprintf(f, "switch\n");
  if (in.truncated) {
    std::fprintf(f, "      <truncated>\n");
    // The reader has already moved to the end of the code, so returning its position ends the
    // caller's loop.
    return in.pos;
  }
  std::fprintf(f, "      type: %02x table: %04x-%04x deflt: %04x\n", type, table, end, deflt);
  bool direct = type == 0xFE;
  // The table may not start inside the header or end before it starts, and a direct one needs at
  // least its eight-byte minimum. If the check fails, decoding goes on right after the header and
  // the body is treated as ordinary code.
  if (table < in.pos || end < table + (direct ? 8 : 0) || end > prog->program_size) {
    std::fprintf(f, "      <out of range switch table %04x-%04x>\n", table, end);
    return in.pos;
  }
  // The body gets its own sink, so its source positions do not mix with the outer ones. As its
  // start is not 0, the nested call prints no function headings.
  DisSink body{f};
  disassemble(body, code, in.pos, table, prog);
  std::fprintf(f, "      switch table (for %04x)\n", pc);
  switch_table(f, code, prog, type, a, table, end);
  return end;
}

// The operand text of the instruction op whose operands in begins at.
std::string operand_text(int op, OperandReader &in, program_t *prog) {
  switch (op) {
    case F_PUSH: {
      int n = in.u8();
      std::string text = "push ";
      static const char *const kinds[] = {"string", "number", "global", "local"};
      for (int k = 0; k < n && !in.truncated; k++) {
        int b = in.u8();
        if (k) text += ", ";
        // The top two bits select the kind and the low six the index: 0x83 gives kind 2 and index
        // 3, printed as "global 3".
        text += std::string(kinds[b >> 6]) + " " + std::to_string(b & 0x3F);
      }
      return text;
    }
    case F_EFUN0: case F_EFUN1: case F_EFUN2: case F_EFUN3: {
      int e = in.u16();
      return format("EFUN: %s(%d)", query_instr_name(e), e);
    }
    case F_EFUNV: {
      int e = in.u16();
      int n = in.u8();
      return format("EFUN_V (ARGS: %d) %s(%d)", n, query_instr_name(e), e);
    }
    case F_SHORT_INT:
      // The cast restores the sign, so 0xFFFE prints as -2.
      return format("short %d", (int16_t)in.u16());
    case F_NUMBER:
      return format("%lld", (long long)in.i64());
    case F_REAL:
      return format("%f", in.f64());
    case F_BYTE: case F_SSCANF: case F_PARSE_COMMAND: case F_MAKE_REF: case F_KILL_REFS:
    case F_MEMBER: case F_MEMBER_LVALUE:
      return format("%d", in.u8());
    case F_NBYTE:
      // The stored byte is the magnitude of a negative number; 5 prints as -5.
      return format("-%d", in.u8());
    case F_STRING:
      return quoted_string(prog, in.u16());
    case F_SHORT_STRING:
      return quoted_string(prog, in.u8());
    case F_AGGREGATE: case F_AGGREGATE_ASSOC: case F_MAP_MEMBER: case F_MAP_MEMBER_LVALUE:
    case F_MAP_MEMBER_OPTIONAL:
      return format("%d", in.u16());
    case F_BRANCH_NE: case F_BRANCH_GE: case F_BRANCH_LE: case F_BRANCH_EQ:
    case F_BRANCH_WHEN_ZERO: case F_BRANCH_WHEN_NON_ZERO: case F_BRANCH: case F_LOR: case F_LAND:
    case F_NULLISH: case F_LOR_EQ: case F_LAND_EQ: case F_NULLISH_EQ:
      return in.branch(1);
    case F_BBRANCH_WHEN_ZERO: case F_BBRANCH_WHEN_NON_ZERO: case F_BBRANCH: case F_BBRANCH_LT:
    case F_NEXT_FOREACH:
      return in.branch(-1);
    case F_FOREACH: {
      // 8: key and value; 1: the key is a global; 2: the value is a global;
      // 4: the value is a reference.  Globals are u16, everything else u8.
      int flags = in.u8();
      // The wording and the operand width are decided separately: bit 4 selects "ref", while bit 2
      // alone decides whether the value takes two bytes. Flags of 9 mean a mapping with a two-byte
      // global key and a one-byte local value.
      const char *value_kind = (flags & 4) ? "ref" : (flags & 2) ? "global" : "local";
      if (flags & 8) {
        int key = (flags & 1) ? in.u16() : in.u8();
        int value = (flags & 2) ? in.u16() : in.u8();
        return format("(mapping) %s %i, %s %i", (flags & 1) ? "global" : "local", key, value_kind, value);
      }
      int value = (flags & 2) ? in.u16() : in.u8();
      return format("(array | string) %s %i", value_kind, value);
    }
    case F_LOOP_COND_LOCAL: {
      int a = in.u8(), b = in.u8();
      // Read in a statement of its own, because the evaluation order of function arguments is not
      // fixed and the operands must be taken in sequence.
      std::string branch = in.branch(-1);
      return format("LV%d < LV%lld bbranch_when_non_zero %s", a, (long long)b, branch.c_str());
    }
    case F_LOOP_COND_NUMBER: {
      int a = in.u8();
      int64_t bound = in.i64();
      std::string branch = in.branch(-1);
      return format("LV%d < %lld branch back %s", a, (long long)bound, branch.c_str());
    }
    case F_LOOP_INCR: case F_TRANSFER_LOCAL: case F_LOCAL: case F_LOCAL_LVALUE: case F_REF:
    case F_REF_LVALUE: case F_VOID_ASSIGN_LOCAL:
      return format("LV%d", in.u8());
    case F_WHILE_DEC: {
      int a = in.u8();
      std::string branch = in.branch(-1);
      return format("LV%d--, branch %s", a, branch.c_str());
    }
    case F_CATCH:
      // Printed as stored, without working out the target as the branch cases do.
      return format("%04x", in.u16());
    case F_CALL_FUNCTION_BY_ADDRESS: {
      int index = in.u16();
      int n = in.u8();
      if (index >= num_function_slots(prog)) return format("<out of range %d>", index);
      return format("%s, pushed_args:%d", function_name(prog, index), n);
    }
    case F_CALL_INHERITED: {
      int inh = in.u8();
      int index = in.u16();
      // Read only to move past the byte; the count is not printed.
      in.u8();  // argument count
      if (inh >= prog->num_inherited) return format("<out of range in %30s - %d>", prog->filename, inh);
      program_t *ip = prog->inherit[inh].prog;
      // The function index belongs to the inherited program, so it is checked against that
      // program's slots, and only after inh is known to be valid.
      if (index >= num_function_slots(ip)) return format("<out of range in %30s - %d>", ip->filename, index);
      return format("%30s::%-12s %5d", ip->filename, function_name(ip, index), index);
    }
    case F_GLOBAL: case F_GLOBAL_LVALUE: {
      int index = in.u16();
      if (index >= prog->num_variables_total) return format("<out of range %d >", index);
      return format("%s(%d)", variable_name(prog, index), index);
    }
    case F_FUNCTION_CONSTRUCTOR: {
      // The bodies of functionals and anonymous functions follow inline and
      // are decoded as ordinary code.
      int kind = in.u8();
      switch (kind) {
        case 2:
          return "<local_fun> " + function_text(prog, in.u16());
        case 3:
          return format("<efun> %s", query_instr_name(in.u16()));
        case 4: {
          const char *name = simul_efun_name(in.u16());
          return format("<simul_efun> \"%s\"", name ? name : "<removed>");
        }
        case 5: case 0x45: {
          int args = in.u8();
          int len = in.u16();
          return format("<functional, %d args>: Code size: %d,", args, len);
        }
        case 8: case 0x48: {
          int args = in.u8(), locals = in.u8();
          int len = in.u16();
          // pos is now at the first byte of the body, so adding len - 1 gives its last byte. This
          // offset is in decimal, unlike the hexadecimal addresses of the listing: a body of 10
          // bytes at 32 ends at 0041.
          return format("<anonymous function, %d args, %d locals, ends at %04d>\nCode:", args, locals,
                        in.pos + len - 1);
        }
        default:
          return "";
      }
    }
    case F_SIMUL_EFUN: {
      int index = in.u16();
      int n = in.u8();
      const char *name = simul_efun_name(index);
      if (!name) return format("<invalid %d> %d\n", index, n);
      return format("\"%s\" args: %d", name, n);
    }
    case F_NEW_CLASS: case F_NEW_EMPTY_CLASS: {
      int c = in.u8();
      // Two indexes are checked in turn: the class number, then the string number found in that
      // class's entry.
      if (c >= prog->num_classes || prog->classes[c].classname >= prog->num_strings) {
        return format("<out of range %d>", c);
      }
      const char *name = prog->strings[prog->classes[c].classname];
      return name ? name : "";
    }
    case F_EXPAND_VARARGS: {
      int n = in.u8();
      return n ? format("%d from top of stack", n) : "top of stack";
    }
    default:
      return "";
  }
}

}  // namespace

const char *disassem_string(const char *s) {
  // The result stays valid only until the next call. At most 29 characters are taken, each needing
  // up to two bytes, so 58 and the terminating zero fit.
  static char buf[64];
  char *out = buf;
  for (int i = 0; i < 29 && s[i]; i++) {
    if (s[i] == '\n') {
      *out++ = '\\';
      *out++ = 'n';
    } else {
      *out++ = s[i];
    }
  }
  *out = 0;
  return buf;
}

// Compares the uint16_t at the start of each element. The values are widened to int first, so the
// subtraction cannot overflow.
int short_compare(const void *a, const void *b) {
  return (int)*static_cast<const uint16_t *>(a) - (int)*static_cast<const uint16_t *>(b);
}

void disassemble(DisSink &sink, const char *code, int start, int end, program_t *prog) {
  struct Entry {
    // Must stay the first member, because short_compare reads the sort key from the start of the
    // entry.
    uint16_t offset;
    uint16_t row;
  };
  std::vector<Entry> starts;
  // Function headings are prepared only for a walk over the whole program; a part, such as a
  // switch body, is listed without them.
  if (start == 0 && end == prog->program_size) {
    // Functions without code of their own never begin anywhere; leaving them
    // out is the same as sorting them past the end.
    for (int r = 0; r < prog->num_functions_defined; r++) {
      int flags = prog->function_flags[prog->last_inherited + r];
      uint32_t address = prog->function_table[r].address;
      if (flags & (FN_ALIAS | FN_UNDEFINED | FN_PROTOTYPE) || address >= (uint32_t)end) continue;
      starts.push_back({(uint16_t)address, (uint16_t)r});
    }
    // A program of inherits alone starts no function: an empty vector's
    // data() may be null, which qsort must not be given.
    if (!starts.empty()) std::qsort(starts.data(), starts.size(), sizeof(Entry), short_compare);
  }
  end = std::min(end, (int)prog->program_size);
  size_t next = 0;
  FILE *f = sink.f;
  // Each pass moves pc at least one byte forward, even on a zero opcode or a damaged operand, so
  // the walk ends.
  for (int pc = start; pc < end;) {
    if (next < starts.size() && starts[next].offset == pc) {
      // The previous function's last position is printed before the new heading and then cleared,
      // so that the check below does not print it again. The first function has nothing before it.
      if (next > 0 && sink.src_file && sink.src_line >= 1) {
        print_position_comment(sink);
        sink.src_file = nullptr;
        sink.src_line = 0;
      }
      std::fprintf(f, "\n;; Function: %s\n", function_header(prog, starts[next].row).c_str());
      next++;
    }
    const char *file = nullptr;
    int line = 0;
    get_explicit_line_number_info(const_cast<char *>(code) + pc + 1, prog, &file, &line);
    // A position is printed once the code moves to another one, so each comment follows the
    // instructions it describes. Files are compared by pointer, not by text.
    if ((file != sink.src_file || line != sink.src_line) && sink.src_file && sink.src_line >= 1) {
      print_position_comment(sink);
    }
    sink.src_file = file;
    sink.src_line = line;

    int op = (uint8_t)code[pc];
    std::fprintf(f, "%04x: ", pc);
    if (op == 0) {
      std::fprintf(f, "*** zero opcode ***\n");
      pc++;
      continue;
    }
    if (op == F_SWITCH) {
      pc = disassemble_switch(f, code, pc, prog);
      continue;
    }
    OperandReader in{code, pc + 1, prog->program_size};
    std::string text = operand_text(op, in, prog);
    // A truncated operand was read as 0, so text built from it would mislead and is replaced. The
    // raw bytes are still shown below, up to the end of the code.
    if (in.truncated) text = "<truncated>";
    std::string bytes;
    char buf[8];
    for (int b = pc; b < in.pos; b++) {
      std::snprintf(buf, sizeof buf, "%02X ", (uint8_t)code[b]);
      bytes += buf;
    }
    std::fprintf(f, " %-25s %-35s; %s\n", bytes.c_str(), query_instr_name(op), text.c_str());
    pc = in.pos;
  }
  // The last position has no later change to trigger it, so it is printed here.
  print_position_comment(sink);
}

void dump_prog_details(program_t *prog, FILE *f, int flags) {
  std::fprintf(f, "\n;;; %s\n\n", prog->filename);
  std::fprintf(f, "Globals:\n");
  for (int i = 0; i < prog->num_variables_total; i++) std::fprintf(f, "%4d: %s\n", i, variable_name(prog, i));
  std::fprintf(f, "VARIABLES defined:\n");
  // Own variables are numbered after the inherited ones: with 10 in total and 3 defined here, they
  // are 7 to 9.
  int first_own = prog->num_variables_total - prog->num_variables_defined;
  for (int i = 0; i < prog->num_variables_defined; i++) {
    std::string type = get_type_name(prog->variable_types[i]).substr(0, 253);
    std::fprintf(f, "%4d: %s%s\n", first_own + i, type.c_str(), prog->variable_table[i]);
  }
  std::fprintf(f, "STRINGS:\n");
  for (int i = 0; i < prog->num_strings; i++) {
    std::fprintf(f, "%4d: ", i);
    const char *s = prog->strings[i];
    // At most 32 characters of a string are shown, with line feeds written as \n so that each
    // entry stays on one line. A null entry prints its number alone.
    for (int k = 0; s && k < 32 && s[k]; k++) {
      if (s[k] == '\n') {
        std::fputs("\\n", f);
      } else {
        std::fputc(s[k], f);
      }
    }
    std::fputc('\n', f);
  }
  if (flags & DUMP_DISASSEMBLE) {
    std::fprintf(f, "DISASSEMBLY:\n");
    DisSink sink{f};
    disassemble(sink, prog->program, 0, prog->program_size, prog);
  } else {
    std::fprintf(f, "PROGRAM:");
    for (int i = 0; i < prog->program_size; i++) {
      if (i % 16 == 0) std::fprintf(f, "\n\t%04x: ", i);
      // The bytes are in decimal, while the offsets that open each row are hexadecimal.
      std::fprintf(f, "%02d ", (uint8_t)prog->program[i]);
    }
    std::fputc('\n', f);
  }
  if (flags & DUMP_LINE_INFO) {
    std::fprintf(f, "\n;;;  *** Line Number Info ***\n");
    if (prog->file_info && prog->line_info) {
      std::fprintf(f, "\nabsolute line -> (file, line) table:\n");
      // The pairs begin after two header words and run up to line_info, so both pointers must lie
      // in the same block. Each pair is a line count and a file number.
      const uint16_t *seg = prog->file_info + 2;
      const uint16_t *seg_end = reinterpret_cast<const uint16_t *>(prog->line_info);
      for (; seg + 2 <= seg_end; seg += 2) {
        int id = seg[1];
        // File numbers start at 1, so number 1 is strings[0]; 0 or a number past the table prints
        // "?".
        const char *name = id >= 1 && id <= prog->num_strings ? prog->strings[id - 1] : nullptr;
        std::fprintf(f, "%i lines from %i [%s]\n", seg[0], id, name ? name : "?");
      }
      std::fprintf(f, "\naddress -> absolute line table:\n");
      // The block's first word holds the low 16 bits of its size.
      const uint8_t *end = reinterpret_cast<const uint8_t *>(prog->file_info) + prog->file_info[0];
      int addr = 0;
      // A record is one byte of code length and a four-byte line number, copied because it is not
      // aligned. Addresses are not stored but summed up: lengths 6 and 4 give 0000-0005 and
      // 0006-0009.
      for (const uint8_t *rec = prog->line_info; rec + 5 <= end; rec += 5) {
        uint32_t line;
        std::memcpy(&line, rec + 1, 4);
        std::fprintf(f, "%04x-%04x: %i\n", addr, addr + rec[0] - 1, (int)line);
        addr += rec[0];
      }
    } else {
      std::fprintf(f, "Failed to load line numbers\n");
    }
  }
  // Recurses through the whole inherit tree with the same flags. A program reached by two paths is
  // printed twice.
  for (int i = 0; i < prog->num_inherited; i++) dump_prog_details(prog->inherit[i].prog, f, flags);
}

// Prints the inherit and function tables for this program only; the details that follow also cover
// its inherits.
void dump_prog(program_t *prog, FILE *f, int flags) {
  std::fprintf(f, "NAME: /%s\n", prog->filename);
  std::fprintf(f, "INHERITS:\n");
  std::fprintf(f, "      name                    fio    vio\n");
  std::fprintf(f, "      ----------------        ---    ---\n");
  for (int i = 0; i < prog->num_inherited; i++) {
    std::fprintf(f, "\t%-20s  %5d  %5d\n", prog->inherit[i].prog->filename,
                 prog->inherit[i].function_index_offset, prog->inherit[i].variable_index_offset);
  }
  std::fprintf(f, "FUNCTIONS:\n");
  std::fprintf(f, "      name                      offset  mods   flags   fio  vio # locals  # args # def args\n");
  std::fprintf(f, "      ------------------------- ------  ----  -------  ---  --- --------  ------ ----------\n");
  std::vector<FnTabRow> rows;
  int n = num_function_slots(prog);
  for (int i = 0; i < n; i++) rows.push_back(table_row(prog, i));
  for (const FnTabRow &r : rows) {
    if (r.inherited) {
      // For an inherited function the offset column holds the inherit row, not a row of
      // function_table, and the argument columns stay empty.
      std::fprintf(f, "%4d: %-24s  %6d  %4s  %7s  %3d %3d\n", r.index, r.name, r.inh_low, r.smods, r.sflags,
                   r.inh_fio, r.inh_vio);
    } else {
      std::fprintf(f, "%4d: %-24s  %6d  %4s  %7s             %7d   %5d %10d", r.index, r.name, r.offset,
                   r.smods, r.sflags, r.locals, r.args, r.def_args);
      std::fprintf(f, " %s\n", r.defmap.c_str());
    }
  }
  dump_prog_details(prog, f, flags);
}

// Passes its arguments on unchanged, so the flags mean the same as for dump_prog.
void hook_dump_prog(program_t *prog, FILE *f, int flags) { dump_prog(prog, f, flags); }
