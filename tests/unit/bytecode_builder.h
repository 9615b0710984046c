// Test-only assembler: builds program records with hand-written bytecode so
// the interpreter can be driven before the compiler exists.
//
//   ProgramBuilder b("test.c");
//   Code &f = b.function("f", 2);          // f(a, b)
//   f.local(0).local(1).op(F_SUBTRACT).op(F_RETURN);
//   program_t *prog = b.build();
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/internal/stralloc.h"
#include "packages/uids/uids.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"

// The bytecode of one function, with source lines.
class Code {
 public:
  Code &op(int opcode) {
    bytes.push_back(static_cast<uint8_t>(opcode));
    return *this;
  }
  Code &u8(int v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Code &u16(int v) { return raw(static_cast<uint16_t>(v)); }
  Code &i64(int64_t v) { return raw(v); }
  Code &f64(double v) { return raw(v); }

  // Instructions from here on belong to source line n.
  Code &line(int n) {
    lines.push_back({static_cast<int>(bytes.size()), n});
    return *this;
  }

  Code &number(int64_t n) { return op(F_NUMBER).i64(n); }
  Code &local(int i) { return op(F_LOCAL).u8(i); }
  Code &local_lvalue(int i) { return op(F_LOCAL_LVALUE).u8(i); }
  Code &global(int i) { return op(F_GLOBAL).u16(i); }
  Code &global_lvalue(int i) { return op(F_GLOBAL_LVALUE).u16(i); }
  Code &string(int index) { return op(F_STRING).u16(index); }
  Code &call(int findex, int nargs) { return op(F_CALL_FUNCTION_BY_ADDRESS).u16(findex).u8(nargs); }
  // F_EFUN0..F_EFUN3 for up to 3 arguments, else F_EFUNV.
  Code &efun(int n, int nargs) {
    if (nargs <= 3) return op(F_EFUN0 + nargs).u16(n);
    return op(F_EFUNV).u16(n).u8(nargs);
  }
  Code &efunv(int n, int nargs) { return op(F_EFUNV).u16(n).u8(nargs); }

  // A forward branch (or catch) whose target is bound later.
  int forward(int opcode) {
    op(opcode);
    int at = static_cast<int>(bytes.size());
    u16(0);
    return at;
  }
  // Makes the forward branch at `label` land here.
  Code &bind(int label) {
    uint16_t d = static_cast<uint16_t>(bytes.size() - label);
    memcpy(&bytes[label], &d, 2);
    return *this;
  }
  int here() const { return static_cast<int>(bytes.size()); }
  // A backward branch to `target` (an earlier here()).
  Code &back(int opcode, int target) {
    op(opcode);
    int at = static_cast<int>(bytes.size());
    return u16(at - target);
  }

  std::vector<uint8_t> bytes;
  std::vector<std::pair<int, int>> lines;  // (offset, line) where a line starts

 private:
  template <class T>
  Code &raw(T v) {
    uint8_t b[sizeof(T)];
    memcpy(b, &v, sizeof(T));
    bytes.insert(bytes.end(), b, b + sizeof(T));
    return *this;
  }
};

struct FunctionSpec {
  std::string name;
  int num_arg = 0;
  int num_local = 0;
  int min_arg = 0;
  uint16_t flags = DECL_PUBLIC;
  std::vector<int> defaults;  // for each argument position: row of its "#" function
  Code code;
};

class ProgramBuilder {
 public:
  explicit ProgramBuilder(std::string filename) : filename_(std::move(filename)) {}

  // Inherits prog: its function slots come before this program's own.  Must
  // precede the program's own functions.
  void inherit(program_t *prog) {
    inherits_.push_back({prog, static_cast<uint16_t>(inherited_slots_),
                         static_cast<uint16_t>(num_variables_), 0});
    for (int i = 0; i < prog->last_inherited + prog->num_functions_defined; i++) {
      uint16_t f = prog->function_flags[i];
      inherited_flags_.push_back(static_cast<uint16_t>(
          (f & (DECL_HIDDEN | DECL_PRIVATE | DECL_PROTECTED | DECL_PUBLIC | DECL_NOMASK |
                FUNC_ELLIPSIS | FUNC_VARARGS)) |
          FUNC_INHERITED));
    }
    inherited_slots_ += prog->last_inherited + prog->num_functions_defined;
    num_variables_ += prog->num_variables_total;
  }

  int string(const char *s) {
    strings_.push_back(s);
    return static_cast<int>(strings_.size() - 1);
  }
  void variables(int n) { own_variables_ = n; }

  // Adds a function; its runtime index is slot(name).
  Code &function(const std::string &name, int num_arg = 0, int num_local = 0,
                 uint16_t flags = DECL_PUBLIC) {
    FunctionSpec f;
    f.name = name;
    f.num_arg = f.min_arg = num_arg;
    f.num_local = num_local;
    f.flags = flags;
    functions_.push_back(std::move(f));
    return functions_.back().code;
  }
  FunctionSpec &spec(const std::string &name) {
    for (auto &f : functions_)
      if (f.name == name) return f;
    std::abort();
  }
  int row(const std::string &name) const {
    for (size_t i = 0; i < functions_.size(); i++)
      if (functions_[i].name == name) return static_cast<int>(i);
    std::abort();
  }
  int slot(const std::string &name) const { return inherited_slots_ + row(name); }
  int num_slots() const { return inherited_slots_ + static_cast<int>(functions_.size()); }

  // The finished program in one block, count 0 (the object that uses it takes
  // the reference), like the compiler's.
  program_t *build() {
    int nf = static_cast<int>(functions_.size());
    int nslots = num_slots();
    int ns = static_cast<int>(strings_.size());
    int ni = static_cast<int>(inherits_.size());
    std::vector<uint8_t> code;
    std::vector<std::pair<int, int>> lines;
    std::vector<uint32_t> addresses;
    for (auto &f : functions_) {
      addresses.push_back(static_cast<uint32_t>(code.size()));
      for (auto &l : f.code.lines) lines.push_back({static_cast<int>(code.size()) + l.first, l.second});
      code.insert(code.end(), f.code.bytes.begin(), f.code.bytes.end());
    }

    size_t size = sizeof(program_t);
    size_t off_funcs = size;
    size += sizeof(function_t) * nf;
    size_t off_flags = size;
    size += sizeof(uint16_t) * (nslots + 1);
    size = (size + 7) & ~size_t(7);
    size_t off_strings = size;
    size += sizeof(char *) * (ns + 1);
    size_t off_vars = size;
    size += sizeof(char *) * (own_variables_ + 1);
    size_t off_inherit = size;
    size += sizeof(inherit_t) * (ni + 1);
    size_t off_code = size;
    size += code.size() + 1;

    auto *block = static_cast<char *>(calloc(1, size));
    auto *p = reinterpret_cast<program_t *>(block);
    p->filename = make_shared_string(filename_.c_str());
    p->function_table = reinterpret_cast<function_t *>(block + off_funcs);
    p->function_flags = reinterpret_cast<uint16_t *>(block + off_flags);
    p->strings = reinterpret_cast<char **>(block + off_strings);
    p->variable_table = reinterpret_cast<char **>(block + off_vars);
    p->inherit = reinterpret_cast<inherit_t *>(block + off_inherit);
    p->program = block + off_code;
    memcpy(p->program, code.data(), code.size());
    p->program_size = static_cast<uint16_t>(code.size());
    p->total_size = static_cast<int>(size);
    p->last_inherited = static_cast<uint16_t>(inherited_slots_);
    p->num_functions_defined = static_cast<uint16_t>(nf);
    p->num_strings = static_cast<uint16_t>(ns);
    p->num_inherited = static_cast<uint16_t>(ni);
    p->num_variables_defined = static_cast<uint16_t>(own_variables_);
    p->num_variables_total = static_cast<uint16_t>(num_variables_ + own_variables_);
    for (int i = 0; i < inherited_slots_; i++) p->function_flags[i] = inherited_flags_[i];
    for (int i = 0; i < ni; i++) {
      p->inherit[i] = inherits_[i];
      reference_prog(inherits_[i].prog, "inheritance");
    }
    for (int i = 0; i < nf; i++) {
      const FunctionSpec &f = functions_[i];
      function_t &row = p->function_table[i];
      row.funcname = make_shared_string(f.name.c_str());
      row.num_arg = static_cast<uint8_t>(f.num_arg);
      row.min_arg = static_cast<uint8_t>(f.min_arg);
      row.num_local = static_cast<uint8_t>(f.num_local);
      row.address = addresses[i];
      for (size_t k = 0; k < f.defaults.size() && k < 16; k++)
        row.default_args_findex[k] = static_cast<uint16_t>(f.defaults[k]);
      p->function_flags[inherited_slots_ + i] = f.flags;
    }
    for (int i = 0; i < ns; i++) p->strings[i] = make_shared_string(strings_[i].c_str());
    for (int i = 0; i < own_variables_; i++)
      p->variable_table[i] = make_shared_string(("v" + std::to_string(i)).c_str());
    if (!lines.empty()) build_line_tables(p, lines, static_cast<int>(code.size()));
    total_num_prog_blocks++;
    total_prog_block_size += size;
    return p;
  }

 private:
  // One file segment covering every line, then 5-byte records (code byte
  // count, absolute line) in code order.
  static void build_line_tables(program_t *p, const std::vector<std::pair<int, int>> &lines,
                                int code_size) {
    std::vector<uint8_t> records;
    int max_line = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      int start = lines[i].first;
      int end = i + 1 < lines.size() ? lines[i + 1].first : code_size;
      int line = lines[i].second;
      if (line > max_line) max_line = line;
      if (i == 0 && start > 0) add_records(records, start, line);
      add_records(records, end - start, line);
    }
    size_t head = 2 + 2;  // 4-byte head, one (count, file) pair
    auto *block = static_cast<uint16_t *>(calloc(1, head * 2 + records.size() + 8));
    block[2] = static_cast<uint16_t>(max_line);
    block[3] = 0;  // file 0: the program's own file
    memcpy(block + head, records.data(), records.size());
    p->file_info = block;
    p->line_info = reinterpret_cast<uint8_t *>(block + head);
  }
  static void add_records(std::vector<uint8_t> &out, int count, int line) {
    do {
      int n = count > 255 ? 255 : count;
      out.push_back(static_cast<uint8_t>(n));
      uint32_t l = static_cast<uint32_t>(line);
      uint8_t b[4];
      memcpy(b, &l, 4);
      out.insert(out.end(), b, b + 4);
      count -= n;
    } while (count > 0);
  }

  std::string filename_;
  std::vector<std::string> strings_;
  std::vector<FunctionSpec> functions_;
  std::vector<inherit_t> inherits_;
  std::vector<uint16_t> inherited_flags_;
  int inherited_slots_ = 0;
  int num_variables_ = 0;  // inherited
  int own_variables_ = 0;
};

// A loaded object running prog (which gains a reference), named `name`.
inline object_t *make_test_object(program_t *prog, const char *name) {
  object_t *ob = get_empty_object(prog->num_variables_total);
  ob->prog = prog;
  reference_prog(prog, "test object");
  ob->obname = strdup(name);
  // As an object loaded without a master: it may load others by name.
  ob->uid = ob->euid = add_uid("NONAME");
  return ob;
}

// Destructs ob the short way (variables released, flag set) and drops the
// caller's reference.
inline void destruct_test_object(object_t *ob) {
  if (!(ob->flags & O_DESTRUCTED)) {
    for (int i = 0; i < ob->prog->num_variables_total; i++) int_free_svalue(&ob->variables[i]);
    ob->flags |= O_DESTRUCTED;
  }
  free_object(&ob, "test");
}
