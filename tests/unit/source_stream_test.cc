// Source files that the scanner reads in pieces: a file of megabytes compiles
// as the same text held whole does (trees, diagnostics with their lines,
// columns and quoted windows), while the compile holds no more than a few
// windows of it; and a text block whose line passes its bound stops there.
#include <gtest/gtest.h>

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
  std::string ast;
  std::vector<Diagnostic> diags;
};

class SourceStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !HAVE_MALLOC_HOOKS
    GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
#endif
    front_end_setup();
    cwd_.emplace(dir_.path());
    ASSERT_TRUE(cwd_->ok);
  }
  void TearDown() override {
    set_eval(0);
    max_eval_error = 0;
    cwd_.reset();
  }

  static outcome_t compile(const std::string &source, const char *name) {
    outcome_t o;
    g_compile.diags_quiet = true;
    o.error = catch_lpc_error([&] {
      compile_front_end(source, name, &g_driver_vm_context,
                        [&](parse_node_t *m, parse_node_t *i) {
                          o.ast = dump_tree_text(m) + "\n;;\n" + dump_tree_text(i);
                        });
    });
    g_compile.diags_quiet = false;
    o.diags = g_compile.diags;
    return o;
  }

  // source compiled from the file s.h, included by m.c; the largest
  // allocation of that compile in *largest.
  static outcome_t compile_streamed(const std::string &source, size_t *largest) {
    std::ofstream("s.h", std::ios::binary) << source;
    outcome_t o;
    *largest = watch_allocations([&] { o = compile("#include \"s.h\"\n", "m.c"); }).largest;
    return o;
  }

  static void expect_same(const outcome_t &streamed, const outcome_t &whole, const char *what) {
    EXPECT_EQ(streamed.error, whole.error) << what;
    EXPECT_TRUE(streamed.ast == whole.ast) << what;
    auto list = [](const outcome_t &o) {
      std::string out;
      for (const Diagnostic &d : o.diags) out += render_diagnostic(d, false).substr(0, 300) + "\n";
      return out;
    };
    ASSERT_EQ(streamed.diags.size(), whole.diags.size()) << what << "\n" << list(streamed) << "--\n" << list(whole);
    for (size_t i = 0; i < whole.diags.size(); i++) {
      const Diagnostic &a = streamed.diags[i], &b = whole.diags[i];
      EXPECT_EQ(a.file, b.file) << what;
      EXPECT_EQ(a.message, b.message) << what;
      EXPECT_EQ(a.line, b.line) << what << ": " << b.message;
      EXPECT_EQ(a.column, b.column) << what << ": " << b.message;
      EXPECT_EQ(a.snippet_from, b.snippet_from) << what << ": " << b.message;
      EXPECT_EQ(a.snippet_more, b.snippet_more) << what << ": " << b.message;
      EXPECT_TRUE(a.snippet == b.snippet) << what << ": " << b.message << "\n" << a.snippet.substr(0, 200)
                                          << "\n" << b.snippet.substr(0, 200);
    }
  }

  scratch_dir_t dir_;
  std::optional<scoped_chdir_t> cwd_;
};

// Below the size of every source here: the compile's own blocks (the
// scratch arena's, the trees') reach 1 MiB.
constexpr size_t kBound = 3u << 19;

std::string repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// Sources of 2 MiB and more, whose tokens, lines and look-aheads cross the
// windows the file is read in, compile as the same text held whole, and the
// compile's largest allocation stays far below the file.
TEST_F(SourceStreamTest, LargeSourcesCompileAsWholeOnesInPieces) {
  const std::string name_40k(40000, 'n');
  std::string names;
  for (int i = 0; i < 60; i++) names += "int " + name_40k + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  const struct {
    const char *what;
    std::string source;
  } cases[] = {
      {"statements on many lines, an error at the end",
       "int f() {\n  int x;\n" + repeat("  x += 12345; // a comment after it\n", 60000) + "  return nosuch;\n}\n"},
      {"names of 40000 bytes, some joined across windows", names + "int g() { return nosuch; }\n"},
      {"a line of 1.2 MB, an error at its end",
       repeat("// " + std::string(60, 'c') + "\n", 20000) + "int x = " + repeat("1 + ", 300000) +
           "nosuch;\n"},
      {"blanks between \"(\" and \":\" past the window",
       "mixed f = (" + repeat(" \n", 1 << 20) + ": 1 :);\n"},
      {"a macro's \"(\" after blank lines past the window",
       "#define F(x) (x + 1)\nint g() { return F" + std::string(3 << 20, '\n') + "(41) + nosuch; }\n"},
      {"text blocks among windows",
       repeat("// " + std::string(60, 'c') + "\n", 4000) +
           repeat("string s = @EOT\n" + repeat(std::string(999, 't') + "\n", 60) + "EOT;\n", 40) +
           "int h() { return nosuch; }\n"},
      {"a macro's arguments past the window, an error where the call began",
       repeat("// " + std::string(60, 'c') + "\n", 30000) + "#define F(a, b) (a + b)\nint g() { return F(" +
           repeat("1 + ", 80000) + "0, nosuch); }\n"},
      {"text blocks past their bound, their line ends all over the windows",
       repeat("string s = @EOT\n" + std::string(70001, 'x') + "\nEOT;\nint y;\n", 31) + "int z;\n"},
  };
  for (const auto &c : cases) {
    ASSERT_GE(c.source.size(), 2u << 20) << c.what;
    set_eval(60000000);
    size_t largest;
    outcome_t streamed = compile_streamed(c.source, &largest);
    outcome_t whole = compile(c.source, "s.h");
    ASSERT_FALSE(whole.diags.empty()) << c.what;
    expect_same(streamed, whole, c.what);
    EXPECT_LT(largest, kBound) << c.what;
  }
}

// A file of 16 MiB compiles holding a few windows of it, each byte read once.
TEST_F(SourceStreamTest, ABigFileIsReadOnceInBoundedMemory) {
  const std::string source = repeat("// " + std::string(124, 'c') + "\n", 1 << 17) + "int f() { return 42; }\n";
  set_eval(60000000);
  const uint64_t read_before = source_bytes_read;
  source_window_peak = 0;
  size_t largest;
  outcome_t o = compile_streamed(source, &largest);
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.diags.empty());
  EXPECT_NE(o.ast.find("42"), std::string::npos);
  EXPECT_EQ(source_bytes_read - read_before, source.size());
  EXPECT_LE(source_window_peak, 2 * (SOURCE_WINDOW + 2));
  EXPECT_LT(largest, kBound);
}

// A text or array block whose line passes the block's bound stops within
// that line: the rest of the line is passed over, not read into the block,
// and the compile goes on after it as when the line was read whole.
TEST_F(SourceStreamTest, ABlockStopsAtItsBoundInsideALine) {
  const struct {
    const char *what;
    std::string head;
  } cases[] = {
      {"text block", "string s = @EOT\nfirst line\n"},
      {"array block", "string *s = @@EOT\nfirst line\n"},
      {"text block ending in a carriage return", "string s = @EOT\r\n"},
  };
  const std::string tail = "\nEOT;\nint f() { return nosuch; }\n";
  for (const auto &c : cases) {
    set_eval(60000000);
    size_t largest;
    outcome_t streamed = compile_streamed(c.head + std::string(24u << 20, 'h') + tail, &largest);
    // The same block with a line just past the bound, held whole.
    outcome_t whole = compile(c.head + std::string(70000, 'h') + tail, "s.h");
    ASSERT_FALSE(whole.diags.empty()) << c.what;
    EXPECT_NE(whole.diags[0].message.find("exceeded maximum length"), std::string::npos) << c.what;
    expect_same(streamed, whole, c.what);
    EXPECT_LT(largest, kBound) << c.what;
  }
}

// What follows a block's terminator is scanned where it stands, on the
// terminator's line: however long that line is, it is not held whole, and
// its diagnostics give its own line.
TEST_F(SourceStreamTest, TheTerminatorsLineIsScannedInPlace) {
  const std::string source = "string s = @EOT\nfirst\nEOT; int f() { return nosuch; } int k = " +
                             repeat("1 + ", 1 << 19) + "0;\nint g() { return nosuch2; }\n";
  set_eval(60000000);
  size_t largest;
  outcome_t streamed = compile_streamed(source, &largest);
  outcome_t whole = compile(source, "s.h");
  ASSERT_EQ(whole.diags.size(), 2u);
  EXPECT_EQ(whole.diags[0].line, 3);
  EXPECT_EQ(whole.diags[1].line, 4);
  expect_same(streamed, whole, "terminator's line");
  EXPECT_LT(largest, kBound);
}

}  // namespace
