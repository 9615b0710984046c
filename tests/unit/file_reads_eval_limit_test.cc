// Reads of a file in many chunks on the main thread, with LPC running: the
// line count of file_length, the compile of a source file that the scanner
// reads in pieces and a compressed save stop with the evaluation-limit error
// once the deadline has passed, and release what they held (the sanitizer
// build checks that part); in time they read the whole file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "base/internal/gzip_file.h"
#include "base/internal/regular_file.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/source_stream.h"
#include "efun_test_support.h"
#include "lpc_host.h"
#include "vm/internal/base/save_file.h"

namespace {

constexpr int LINES = 200000;  // 2.2 MB: more than one read of every reader
const std::string TOO_LONG = "Too long evaluation. Execution aborted.\n";

class FileReadsAtTheDeadline : public LpcTest {
 protected:
  void SetUp() override {
    LpcTest::SetUp();
    cwd_.emplace(dir_.path());
    ASSERT_TRUE(cwd_->ok);
    std::string text;
    for (int i = 0; i < LINES; i++) text += "line " + std::to_string(100000 + i) + "\n";
    write_file("lines.txt", text, false);
    std::string comments;
    for (int i = 0; i < LINES; i++) comments += "// line " + std::to_string(100000 + i) + "\n";
    write_file("lines.h", comments, false);
    // A save of one variable, its line said over and over: 200 KB of text.
    std::string save = "#/host.c\n";
    for (int i = 0; i < 50000; i++) save += "x 7\n";
    write_file("save.o.gz", save, true);
  }
  void TearDown() override {
    outoftime = 0;
    max_eval_error = 0;
    cwd_.reset();
    LpcTest::TearDown();
  }

  static void write_file(const char *name, const std::string &text, bool compressed) {
    gz_output_t out;
    ASSERT_TRUE(out.open(name, compressed));
    ASSERT_TRUE(out.write(text.data(), text.size()));
    ASSERT_TRUE(out.close());
  }

  scratch_dir_t dir_;
  std::optional<scoped_chdir_t> cwd_;
};

TEST_F(FileReadsAtTheDeadline, StopWithTheLimitsError) {
  object_t *ob = load("int x; int query_x() { return x; }");
  ASSERT_NE(ob, nullptr);
  struct Case {
    const char *name;
    std::function<std::string()> read;  // the result's text
    std::string whole;                  // what it gives in time
  };
  const Case cases[] = {
      {"file_length",
       [] {
         push_constant_string("lines.txt");
         f_file_length();
         std::string n = std::to_string(sp->u.number);
         pop_stack();
         return n;
       },
       std::to_string(LINES)},
      {"source text",
       [&] {
         const uint64_t before = source_bytes_read;
         program_t *prog = compile_file("#include \"lines.h\"\nint y;\n", "src.c", nullptr);
         if (prog) programs.push_back(prog);
         return std::to_string(source_bytes_read - before);
       },
       std::to_string(LINES * 15)},
      {"compressed save",
       [&] {
         std::string restored = std::to_string(restore_object(ob, "save", 0));
         return restored + " " + run(ob, "query_x");
       },
       "1 7"},
  };
  for (const Case &c : cases) {
    std::string result;
    outoftime = 1;
    EXPECT_EQ(catch_lpc_error([&] { result = c.read(); }), TOO_LONG) << c.name;
    max_eval_error = 0;
    outoftime = 0;
    EXPECT_EQ(catch_lpc_error([&] { result = c.read(); }), "") << c.name;
    EXPECT_EQ(result, c.whole) << c.name;
  }
}

}  // namespace
