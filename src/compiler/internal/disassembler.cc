// Program dumps and the bytecode disassembler.
#include "compiler/internal/disassembler.h"

#include <algorithm>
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

namespace {

struct FnTabRow {
  int index;
  const char *name;
  bool inherited;
  char smods[4];
  char sflags[8];
  int inh_low, inh_fio, inh_vio;
  int offset, locals, args, def_args;
  std::string defmap;
};

uint16_t u16_at(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The inherit row supplying runtime slot index: the last whose offset is not
// above it.
int inherit_of(const program_t *prog, int index) {
  int lo = 0, hi = prog->num_inherited - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (prog->inherit[mid].function_index_offset > index) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  return lo;
}

FnTabRow table_row(program_t *prog, int i) {
  FnTabRow row{};
  row.index = i;
  row.name = find_func_entry(prog, i)->funcname;
  int flags = prog->function_flags[i];
  bool alias = flags & FN_ALIAS;
  int target = i;
  if (alias) {
    target = flags & 0x7FFF;
    flags = prog->function_flags[target];
  }
  row.smods[0] = (flags & MOD_HIDDEN)      ? 'h'
                 : (flags & MOD_PRIVATE)   ? 'p'
                 : (flags & MOD_PROTECTED) ? 'P'
                 : (flags & MOD_PUBLIC)    ? '+'
                                           : '-';
  row.smods[1] = (flags & MOD_NOMASK) ? 'm' : '-';
  row.smods[2] = (flags & MOD_NOSAVE) ? 's' : '-';
  const char *letters = "iuspaVv";
  const int bits[] = {FN_INHERITED, FN_UNDEFINED, FN_STRICT_TYPES, FN_PROTOTYPE, 0, FN_ELLIPSIS,
                      FN_VARARGS};
  for (int k = 0; k < 7; k++) {
    bool set = k == 4 ? alias : (flags & bits[k]) != 0;
    row.sflags[k] = set ? letters[k] : '-';
  }
  row.inherited = flags & FN_INHERITED;
  if (row.inherited) {
    int low = inherit_of(prog, target);
    row.inh_low = low;
    row.inh_fio = target - prog->inherit[low].function_index_offset;
    row.inh_vio = prog->inherit[low].variable_index_offset;
  } else {
    row.offset = target - prog->last_inherited;
    const function_t &f = prog->function_table[row.offset];
    row.locals = f.num_local;
    row.args = f.num_arg;
    row.def_args = f.num_arg - f.min_arg;
    for (int p = 0; p < 16; p++) {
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
  if (index >= prog->num_strings) return "<out of range " + std::to_string(index) + ">";
  const char *s = prog->strings[index];
  return std::string("\"") + (s ? disassem_string(s) : "0") + "\"";
}

std::string function_header(program_t *prog, int row) {
  const function_t &f = prog->function_table[row];
  int flags = prog->function_flags[prog->last_inherited + row];
  std::string s = get_type_modifiers(flags & ~(FN_VARARGS | 0xFF)) + get_type_name(f.type) + f.funcname + "(";
  if (prog->type_start && prog->type_start[row] != 0xFFFF) {
    for (int a = 0; a < f.num_arg; a++) {
      std::string t = get_type_name(prog->argument_types[prog->type_start[row] + a]);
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

std::string global_text(program_t *prog, int index) {
  if (index >= prog->num_variables_total) return "<out of range " + std::to_string(index) + " >";
  return std::string(variable_name(prog, index)) + "(" + std::to_string(index) + ")";
}

int64_t i64_at(const char *p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The F_SWITCH at pc: its header, its body (a nested disassembly) and its
// table.  Returns the offset after the table.
int disassemble_switch(FILE *f, const char *code, int pc, program_t *prog) {
  int a = pc + 1;
  int type = (uint8_t)code[a];
  int table = a + u16_at(code + a + 1), end = a + u16_at(code + a + 3);
  std::fprintf(f, "switch\n");
  std::fprintf(f, "      type: %02x table: %04x-%04x deflt: %04x\n", type, table, end,
               a + u16_at(code + a + 5));
  DisSink body{f};
  disassemble(body, code, a + 7, table, prog);
  std::fprintf(f, "      switch table (for %04x)\n", pc);
  if (type == 0xFE) {
    int entries = (end - 8 - table) / 2;
    for (int i = 0; i < entries; i++) std::fprintf(f, "\t%2d: %04x\n", i, a + u16_at(code + table + 2 * i));
    std::fprintf(f, "\tminval = %lld\n", (long long)i64_at(code + end - 8));
    return end;
  }
  bool strings = (type >> 4) != 0xF;
  for (int row = table; row + 10 <= end; row += 10) {
    int64_t key = i64_at(code + row);
    int target = u16_at(code + row + 8);
    void *key_p = reinterpret_cast<void *>(static_cast<intptr_t>(key));
    if (strings && key) {
      std::fprintf(f, "\t\"%s\"\t%04x\n", disassem_string(static_cast<const char *>(key_p)), a + target);
    } else if (target == 1) {
      std::fprintf(f, "\t%-4p\t<range start>\n", key_p);
    } else {
      std::fprintf(f, "\t%-4p\t%04x\n", key_p, a + target);
    }
  }
  return end;
}

}  // namespace

const char *disassem_string(const char *s) {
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

int short_compare(const void *a, const void *b) {
  return (int)*static_cast<const uint16_t *>(a) - (int)*static_cast<const uint16_t *>(b);
}

void disassemble(DisSink &sink, const char *code, int start, int end, program_t *prog) {
  struct Entry {
    uint16_t offset;
    uint16_t row;
  };
  std::vector<Entry> starts;
  bool whole = start == 0 && end == prog->program_size;
  if (whole) {
    for (int r = 0; r < prog->num_functions_defined; r++) {
      int flags = prog->function_flags[prog->last_inherited + r];
      bool no_code = flags & (FN_ALIAS | FN_UNDEFINED | FN_PROTOTYPE);
      starts.push_back({(uint16_t)(no_code ? end + 1 : prog->function_table[r].address), (uint16_t)r});
    }
    std::qsort(starts.data(), starts.size(), sizeof(Entry), short_compare);
  }
  size_t next = 0;
  FILE *f = sink.f;
  for (int pc = start; pc < end;) {
    if (next < starts.size() && starts[next].offset == pc) {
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
    const char *p = code + pc + 1;
    char buf[256];
    std::string text;
    auto fwd = [&](const char *field) {
      int off = u16_at(field);
      std::snprintf(buf, sizeof buf, "%04x (%04x)", off, (int)(field - code) + off);
      text = buf;
      return field + 2;
    };
    auto bwd = [&](const char *field) {
      int off = u16_at(field);
      std::snprintf(buf, sizeof buf, "%04x (%04x)", off, (int)(field - code) - off);
      text = buf;
      return field + 2;
    };
    switch (op) {
      case F_PUSH: {
        int n = (uint8_t)*p++;
        text = "push ";
        static const char *const kinds[] = {"string", "number", "global", "local"};
        for (int k = 0; k < n; k++, p++) {
          int b = (uint8_t)*p;
          if (k) text += ", ";
          text += std::string(kinds[b >> 6]) + " " + std::to_string(b & 0x3F);
        }
        break;
      }
      case F_EFUN0: case F_EFUN1: case F_EFUN2: case F_EFUN3: {
        int e = u16_at(p);
        p += 2;
        std::snprintf(buf, sizeof buf, "EFUN: %s(%d)", query_instr_name(e), e);
        text = buf;
        break;
      }
      case F_EFUNV: {
        int e = u16_at(p);
        int n = (uint8_t)p[2];
        p += 3;
        std::snprintf(buf, sizeof buf, "EFUN_V (ARGS: %d) %s(%d)", n, query_instr_name(e), e);
        text = buf;
        break;
      }
      case F_SHORT_INT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        p += 2;
        text = "short " + std::to_string(v);
        break;
      }
      case F_NUMBER: {
        int64_t v;
        std::memcpy(&v, p, 8);
        p += 8;
        text = std::to_string((long long)v);
        break;
      }
      case F_REAL: {
        double v;
        std::memcpy(&v, p, 8);
        p += 8;
        std::snprintf(buf, sizeof buf, "%f", v);
        text = buf;
        break;
      }
      case F_BYTE: case F_SSCANF: case F_PARSE_COMMAND: case F_MAKE_REF: case F_KILL_REFS:
      case F_MEMBER: case F_MEMBER_LVALUE:
        text = std::to_string((uint8_t)*p++);
        break;
      case F_NBYTE:
        text = "-" + std::to_string((uint8_t)*p++);
        break;
      case F_STRING:
        text = quoted_string(prog, u16_at(p));
        p += 2;
        break;
      case F_SHORT_STRING:
        text = quoted_string(prog, (uint8_t)*p++);
        break;
      case F_AGGREGATE: case F_AGGREGATE_ASSOC: case F_MAP_MEMBER: case F_MAP_MEMBER_LVALUE:
      case F_MAP_MEMBER_OPTIONAL:
        text = std::to_string(u16_at(p));
        p += 2;
        break;
      case F_BRANCH_NE: case F_BRANCH_GE: case F_BRANCH_LE: case F_BRANCH_EQ:
      case F_BRANCH_WHEN_ZERO: case F_BRANCH_WHEN_NON_ZERO: case F_BRANCH: case F_LOR: case F_LAND:
      case F_NULLISH: case F_LOR_EQ: case F_LAND_EQ: case F_NULLISH_EQ:
        p = fwd(p);
        break;
      case F_BBRANCH_WHEN_ZERO: case F_BBRANCH_WHEN_NON_ZERO: case F_BBRANCH: case F_BBRANCH_LT:
      case F_NEXT_FOREACH:
        p = bwd(p);
        break;
      case F_FOREACH: {
        int flags = (uint8_t)*p++;
        auto operand = [&](bool global) {
          int v = global ? u16_at(p) : (uint8_t)*p;
          p += global ? 2 : 1;
          return v;
        };
        const char *value_kind = (flags & 4) ? "ref" : (flags & 2) ? "global" : "local";
        if (flags & 8) {
          int key = operand(flags & 1);
          int value = operand(flags & 2);
          std::snprintf(buf, sizeof buf, "(mapping) %s %i, %s %i", (flags & 1) ? "global" : "local", key,
                        value_kind, value);
        } else {
          int value = operand(flags & 2);
          std::snprintf(buf, sizeof buf, "(array | string) %s %i", value_kind, value);
        }
        text = buf;
        break;
      }
      case F_LOOP_COND_LOCAL: {
        int a = (uint8_t)p[0], b = (uint8_t)p[1];
        std::string branch;
        p = bwd(p + 2);
        std::snprintf(buf, sizeof buf, "LV%d < LV%lld bbranch_when_non_zero %s", a, (long long)b, text.c_str());
        text = buf;
        break;
      }
      case F_LOOP_COND_NUMBER: {
        int a = (uint8_t)p[0];
        int64_t bound;
        std::memcpy(&bound, p + 1, 8);
        p = bwd(p + 9);
        std::snprintf(buf, sizeof buf, "LV%d < %lld branch back %s", a, (long long)bound, text.c_str());
        text = buf;
        break;
      }
      case F_LOOP_INCR: case F_TRANSFER_LOCAL: case F_LOCAL: case F_LOCAL_LVALUE: case F_REF:
      case F_REF_LVALUE: case F_VOID_ASSIGN_LOCAL:
        text = "LV" + std::to_string((uint8_t)*p++);
        break;
      case F_WHILE_DEC: {
        int a = (uint8_t)*p;
        p = bwd(p + 1);
        text = "LV" + std::to_string(a) + "--, branch " + text;
        break;
      }
      case F_CATCH:
        std::snprintf(buf, sizeof buf, "%04x", u16_at(p));
        text = buf;
        p += 2;
        break;
      case F_CALL_FUNCTION_BY_ADDRESS: {
        int index = u16_at(p);
        int n = (uint8_t)p[2];
        p += 3;
        if (index >= prog->last_inherited + prog->num_functions_defined) {
          text = "<out of range " + std::to_string(index) + ">";
        } else {
          text = std::string(function_name(prog, index)) + ", pushed_args:" + std::to_string(n);
        }
        break;
      }
      case F_CALL_INHERITED: {
        int inh = (uint8_t)p[0];
        int index = u16_at(p + 1);
        p += 4;
        if (inh >= prog->num_inherited) {
          std::snprintf(buf, sizeof buf, "<out of range in %30s - %d>", prog->filename, inh);
        } else {
          program_t *ip = prog->inherit[inh].prog;
          const char *name = index < ip->last_inherited + ip->num_functions_defined
                                 ? function_name(ip, index)
                                 : "?";
          std::snprintf(buf, sizeof buf, "%30s::%-12s %5d", ip->filename, name, index);
        }
        text = buf;
        break;
      }
      case F_GLOBAL: case F_GLOBAL_LVALUE:
        text = global_text(prog, u16_at(p));
        p += 2;
        break;
      case F_FUNCTION_CONSTRUCTOR: {
        int kind = (uint8_t)*p++;
        switch (kind) {
          case 2: {
            int index = u16_at(p);
            p += 2;
            text = index < prog->last_inherited + prog->num_functions_defined
                       ? "<local_fun> " + std::string(function_name(prog, index))
                       : "<local_fun> <out of range " + std::to_string(index) + ">";
            break;
          }
          case 3:
            text = "<efun> " + std::string(query_instr_name(u16_at(p)));
            p += 2;
            break;
          case 4:
            text = "<simul_efun> \"<removed>\"";
            p += 2;
            break;
          case 5: case 0x45: {
            int args = (uint8_t)p[0];
            int len = u16_at(p + 1);
            p += 3;
            std::snprintf(buf, sizeof buf, "<functional, %d args>: Code size: %d,", args, len);
            text = buf;
            break;
          }
          case 8: case 0x48: {
            int args = (uint8_t)p[0], locals = (uint8_t)p[1];
            int len = u16_at(p + 2);
            p += 4;
            std::snprintf(buf, sizeof buf, "<anonymous function, %d args, %d locals, ends at %04d>\nCode:", args,
                          locals, (int)(p - code) + len - 1);
            text = buf;
            break;
          }
          default: break;
        }
        break;
      }
      case F_SIMUL_EFUN: {
        int index = u16_at(p);
        int n = (uint8_t)p[2];
        p += 3;
        std::snprintf(buf, sizeof buf, "<invalid %d> %d\n", index, n);
        text = buf;
        break;
      }
      case F_NEW_CLASS: case F_NEW_EMPTY_CLASS: {
        int c = (uint8_t)*p++;
        text = c < prog->num_classes ? prog->strings[prog->classes[c].classname] : "";
        break;
      }
      case F_EXPAND_VARARGS: {
        int n = (uint8_t)*p++;
        text = n ? std::to_string(n) + " from top of stack" : "top of stack";
        break;
      }
      default: break;
    }
    std::string bytes;
    for (const char *b = code + pc; b < p; b++) {
      std::snprintf(buf, sizeof buf, "%02X ", (uint8_t)*b);
      bytes += buf;
    }
    std::fprintf(f, " %-25s %-35s; %s\n", bytes.c_str(), query_instr_name(op), text.c_str());
    pc = (int)(p - code);
  }
  print_position_comment(sink);
}

void dump_prog_details(program_t *prog, FILE *f, int flags) {
  std::fprintf(f, "\n;;; %s\n\n", prog->filename);
  std::fprintf(f, "Globals:\n");
  for (int i = 0; i < prog->num_variables_total; i++) std::fprintf(f, "%4d: %s\n", i, variable_name(prog, i));
  std::fprintf(f, "VARIABLES defined:\n");
  int first_own = prog->num_variables_total - prog->num_variables_defined;
  for (int i = 0; i < prog->num_variables_defined; i++) {
    std::string type = get_type_name(prog->variable_types[i]).substr(0, 254);
    std::fprintf(f, "%4d: %s%s\n", first_own + i, type.c_str(), prog->variable_table[i]);
  }
  std::fprintf(f, "STRINGS:\n");
  for (int i = 0; i < prog->num_strings; i++) {
    std::fprintf(f, "%4d: ", i);
    const char *s = prog->strings[i];
    for (int k = 0; k < 32 && s[k]; k++) {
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
      std::fprintf(f, "%02d ", (uint8_t)prog->program[i]);
    }
    std::fputc('\n', f);
  }
  if (flags & DUMP_LINE_INFO) {
    std::fprintf(f, "\n;;;  *** Line Number Info ***\n");
    if (prog->file_info && prog->line_info) {
      std::fprintf(f, "\nabsolute line -> (file, line) table:\n");
      const uint16_t *seg = prog->file_info + 2;
      const uint16_t *seg_end = reinterpret_cast<const uint16_t *>(prog->line_info);
      for (; seg + 2 <= seg_end; seg += 2) {
        int id = seg[1];
        const char *name = id >= 1 && id <= prog->num_strings ? prog->strings[id - 1] : "?";
        std::fprintf(f, "%i lines from %i [%s]\n", seg[0], id, name);
      }
      std::fprintf(f, "\naddress -> absolute line table:\n");
      const uint8_t *end = reinterpret_cast<const uint8_t *>(prog->file_info) + prog->file_info[0];
      int addr = 0;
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
  for (int i = 0; i < prog->num_inherited; i++) dump_prog_details(prog->inherit[i].prog, f, flags);
}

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
  int n = prog->last_inherited + prog->num_functions_defined;
  for (int i = 0; i < n; i++) rows.push_back(table_row(prog, i));
  for (const FnTabRow &r : rows) {
    if (r.inherited) {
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
