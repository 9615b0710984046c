// One compile holds memory in proportion to the language's bounds, not to
// the size of its source: a macro's arguments stop at the string bound, an
// aggregate at its element count, the code and the global slots at theirs,
// a fold of constants keeps one node, literals joined into one text keep it
// once however the sum nests, and after a syntax error the tokens thrown
// away are not kept.  Every reader of the source that runs on looks at the
// evaluation limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/source_stream.h"
#include "allocation_watch.h"
#include "front_end_support.h"
#include "test_support.h"
#include "vm/internal/eval_limit.h"

namespace {

struct outcome_t {
  std::string error;  // the LPC error that ended the compile, if any
  std::string messages;
  size_t grew = 0;    // the most the compile held over what was held before it
};

class CompileMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !HAVE_MALLOC_HOOKS
    GTEST_SKIP() << "needs the address sanitizer's allocation counts";
#endif
    front_end_setup();
    cwd_.emplace(dir_.path());
    ASSERT_TRUE(cwd_->ok);
  }
  void TearDown() override {
    set_eval(0);
    max_eval_error = 0;
    outoftime = 0;
    cwd_.reset();
  }

  // Writes head, n copies of piece and tail to the file s.h; an '@' in
  // piece is the copy's number.
  static void write_source(const std::string &head, const std::string &piece, size_t n, const std::string &tail) {
    std::ofstream out("s.h", std::ios::binary);
    out << head;
    std::string run;
    size_t at = piece.find('@');
    for (size_t i = 0; i < n; i++) {
      run += at == std::string::npos ? piece : piece.substr(0, at) + std::to_string(i) + piece.substr(at + 1);
      if (run.size() >= (1u << 20)) {
        out << run;
        run.clear();
      }
    }
    out << run << tail;
  }

  // A0 is 1 and each of A1 to A<depth> is the one before it twice: A<depth>
  // makes 2^(depth+1) - 1 expansions on one line.
  static std::string doubling_macros(int depth) {
    std::string defines = "#define A0 1\n";
    for (int i = 1; i <= depth; i++) {
      const std::string before = "A" + std::to_string(i - 1);
      defines += "#define A" + std::to_string(i) + " " + before + "+" + before + "\n";
    }
    return defines;
  }

  // Compiles m.c, which includes s.h.
  static outcome_t compile_written() {
    outcome_t o;
    g_compile.diags_quiet = true;
    o.grew = watch_allocations([&] {
                o.error = catch_lpc_error(
                    [&] { compile_front_end("#include \"s.h\"\n", "m.c", &g_driver_vm_context, nullptr); });
              }).grew;
    g_compile.diags_quiet = false;
    for (const Diagnostic &d : g_compile.diags) o.messages += d.message + "\n";
    return o;
  }

  scratch_dir_t dir_;
  std::optional<scoped_chdir_t> cwd_;
};

constexpr size_t kMiB = 1u << 20;

// Each shape is many times larger than what its compile may hold, and gives
// the error of the bound it passes.
TEST_F(CompileMemoryTest, LargeShapesStayWithinTheirBounds) {
  std::string statements;
  for (int i = 0; i < 5000; i++) statements += " x = 1;";
  std::string names = "#define NAMES ({";
  for (int i = 0; i < 2000; i++) names += " \"n" + std::to_string(i) + "\",";
  names += " })\nmixed f(int k) {\n  switch (k) {\n";
  const std::string literal = "\"" + std::string(1000, 'a') + "\"";
  const struct {
    const char *what;
    std::string head, piece;
    size_t count;
    std::string tail;
    const char *error;    // in the LPC error or the messages; null: compiles
    size_t held;          // the most the compile may hold
  } cases[] = {
      {"a macro argument past the string bound", "#define M(a) 1\nint x = M(", "a", 32 * kMiB, ");\n",
       "Macro arguments longer than the maximum string length", 4 * kMiB},
      {"many macro arguments past the string bound together", "#define M(a) 1\nint x = M(", "aaaaaaa,",
       4 * kMiB, ");\n", "Macro arguments longer than the maximum string length", 4 * kMiB},
      {"an array literal past 65535 elements", "mixed x = ({ ", "1,", 600000, "});\n",
       "too many elements in aggregate/argument list", 12 * kMiB},
      {"a mapping literal past 65535 elements", "mapping m = ([ ", "1:1,", 300000, "]);\n",
       "too many elements in aggregate/argument list", 12 * kMiB},
      {"an argument list past 65535 elements", "int f(int a) { return a; }\nint x = f(", "1,", 600000, "1);\n",
       "too many elements in aggregate/argument list", 12 * kMiB},
      {"names after a syntax error", "int x = 1 1;\n", "name_a ", 1500000, "\n", "syntax error", 4 * kMiB},
      {"numbers after a syntax error", "int x = 1 1;\n", "12_345 ", 1500000, "\n", "syntax error", 4 * kMiB},
      {"strings after a syntax error", "int x = 1 1;\n", "\"text\" ", 1500000, "\n", "syntax error", 4 * kMiB},
      {"a sum of two million constants", "int x = 0", "+1", 2000000, ";\nint f() { return x; }\n", nullptr,
       4 * kMiB},
      // The calls first: each line makes more expansions than any before it.
      {"a line of a million macro calls", "#define ID(a) a\nint x = 0", " + ID(1)", 1000000, ";\n", nullptr,
       4 * kMiB},
      {"a line of two million macro uses", "#define ONE 1\nint x = 0", " + ONE", 2000000, ";\n", nullptr,
       4 * kMiB},
      // A compile past the code bound or the global slots ends there.
      {"functions past the code bound", "int x;\n", "void f@() {" + statements + "}\n", 400, "",
       "Program too large", 24 * kMiB},
      {"globals redeclared past the slot bound", "int x;\n", "x;\n", 2000000, "", "Too many global variables",
       24 * kMiB},
      {"one expression past the code bound", "int x;\nint f() { return x", "+x", 4000000, "; }\n",
       "Program too large", 32 * kMiB},
      // A literal that a fold drops gives its nodes back: one function may
      // read a long one many times.
      {"a constant index into a long literal in many cases", names, "  case @: return NAMES[1999];\n", 140,
       "  }\n  return 0;\n}\n", nullptr, 16 * kMiB},
      {"the size of a long literal in many cases", names, "  case @: return sizeof(NAMES);\n", 140,
       "  }\n  return 0;\n}\n", nullptr, 16 * kMiB},
      // Literals joined into one text, to the string bound and past it.
      {"a megabyte of adjacent literals", "string x = ", literal + "\n", 1000, ";\n", nullptr, 8 * kMiB},
      {"two megabytes of adjacent literals", "string x = ", literal + "\n", 2000, ";\n", nullptr, 8 * kMiB},
      {"a case label of a megabyte of added literals", "int f(string s) {\n  switch (s) {\n  case \"\"",
       " + " + literal, 1000, ":\n    return 1;\n  }\n  return 0;\n}\n", nullptr, 8 * kMiB},
  };
  for (const auto &c : cases) {
    write_source(c.head, c.piece, c.count, c.tail);
    set_eval(600000000);
    outcome_t o = compile_written();
    if (c.error) {
      EXPECT_NE((o.error + o.messages).find(c.error), std::string::npos) << c.what << "\n" << o.error << o.messages;
    } else {
      EXPECT_EQ(o.error + o.messages, "") << c.what;
    }
    EXPECT_LT(o.grew, c.held) << c.what;
  }
}

// Literals added into one constant, however the sum nests, hold about their
// source: each join cuts its right text to the room the bound leaves and
// gives back the buffers it replaced.  Under the bound and past it, in each
// place a constant sum is written.
TEST_F(CompileMemoryTest, JoinedConstantsTakeMemoryLinearInTheirSource) {
  const std::string literal = "\"" + std::string(1000, 'a') + "\"";
  const std::string pair = literal + " + " + literal;
  auto closers = [](size_t n) { return std::string(n, ')'); };
  const struct {
    size_t bound;
    size_t count;  // literals in the sum, about a kilobyte of source each
  } bounds[] = {{1048576, 600}, {200000, 1200}};
  for (const auto &b : bounds) {
    const size_t n = b.count;
    const struct {
      const char *what;
      std::string piece;  // written n times, then the tail
      size_t times;
      std::string tail;
    } shapes[] = {
        {"nested to the right", literal + " + (", n - 1, literal + closers(n - 1)},
        {"nested to the left", literal + " + ", n - 1, literal},
        {"pairs nested to the right", pair + " + (", n / 2 - 1, pair + closers(n / 2 - 1)},
        {"triples nested to the right, added to the left", "(" + literal + " + (" + pair + ")) + ", n / 3 - 1,
         "(" + literal + " + (" + pair + "))"},
    };
    // An inherit's name ends the front end's compile there, naming the file
    // to load first: the whole text, cut at the bound.
    const struct {
      const char *what;
      std::string head, tail;
    } places[] = {
        {"a case label", "int f(string s) {\n  switch (s) {\n  case ", ":\n    return 1;\n  }\n  return 0;\n}\n"},
        {"an expression", "string x = ", ";\nstring f() { return x; }\n"},
        {"an inherit's name", "inherit ", ";\n"},
    };
    for (const auto &s : shapes) {
      for (const auto &p : places) {
        const std::string what = std::string(s.what) + " in " + p.what + " at a bound of " + std::to_string(b.bound);
        CONFIG_INT(CFG_MAX_STRING_LENGTH) = (int)b.bound;
        write_source(p.head, s.piece, s.times, s.tail + p.tail);
        set_eval(600000000);
        outcome_t o = compile_written();
        EXPECT_EQ(o.error + o.messages, "") << what;
        EXPECT_LT(o.grew, 8 * kMiB) << what;
        if (p.head == "inherit ") {
          EXPECT_EQ(inherit_file ? std::strlen(inherit_file) : 0, std::min(n * 1000, b.bound)) << what;
        }
        std::free(inherit_file);
        inherit_file = nullptr;
      }
    }
  }
}

// Self-doubling macros would expand for ever: the compile stops at the
// evaluation limit, holding no more than the chain of live expansions.
TEST_F(CompileMemoryTest, SelfDoublingMacrosStopAtTheEvaluationLimitWithoutGrowing) {
  write_source(doubling_macros(30), "", 0, "int x = A30;\n");
  set_eval(2000000);
  outcome_t o = compile_written();
  EXPECT_NE(o.error.find("Too long evaluation"), std::string::npos) << o.error << o.messages;
  EXPECT_LT(o.grew, 4 * kMiB);
}

// Readers that take the source byte by byte, past the scanner's matches,
// stop at the evaluation limit as the scanner does: well before the end of
// a source they would otherwise read whole.
TEST_F(CompileMemoryTest, ReadersThatRunOnStopAtTheEvaluationLimit) {
  const struct {
    const char *what;
    std::string head;
    char fill;
    std::string tail;
  } cases[] = {
      {"a macro argument under a large string bound", "#define M(a) 1\nint x = M(", 'a', ");\n"},
      {"blanks between a macro's name and its \"(\"", "#define M(a) 1\nint x = M", '\n', "(1);\n"},
      {"a comment opened on a directive line", "#define X 1 /*\n", 'c', "*/\n"},
  };
  CONFIG_INT(CFG_MAX_STRING_LENGTH) = 1 << 30;
  for (const auto &c : cases) {
    const size_t size = 64 * kMiB;
    write_source(c.head, std::string(kMiB, c.fill), size / kMiB, c.tail);
    const uint64_t read_before = source_bytes_read;
    set_eval(20000);
    outcome_t o = compile_written();
    EXPECT_NE(o.error.find("Too long evaluation"), std::string::npos) << c.what << ": " << o.error;
    EXPECT_LT(source_bytes_read - read_before, size / 2) << c.what;
    set_eval(0);
    outoftime = 0;
    max_eval_error = 0;
  }
}

}  // namespace
