/*
 * Checks the text async_undone_lines makes from an async_undone_t: the first test compares whole
 * reports for chosen counts and file lists, the second the quoting of hostile file names. Both put
 * the shared prefix before the text they expect.
 */
#include "packages/async/undone_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kAtEnd[] = "Asynchronous requests at the end: ";

// The names carry no leading slash; the report adds it, so "out/w0" is expected as "/out/w0".
std::vector<std::string> write_files(int n) {
  std::vector<std::string> files;
  for (int i = 0; i < n; i++) files.push_back("out/w" + std::to_string(i));
  return files;
}

TEST(AsyncUndoneReport, OneLinePerKindThatLeftSomethingUndone) {
  struct Case {
    async_undone_t undone;
    std::vector<std::string> lines;  // without the common prefix
  };
  // Designators must keep the field order of async_undone_t. Both statement counts share one line
  // that opens with their sum, 40 + 8 = 48; of 13 writes ten are named and 3 counted.
  const std::vector<Case> cases = {
      {{}, {}},
      {{.reads = 8000}, {"8000 read(s) dropped.\n"}},
      {{.listings = 2, .callbacks = 3},
       {"2 directory listing(s) dropped.\n", "3 callback(s) not run.\n"}},
      {{.statements_not_run = 52}, {"52 statement(s) left undone (52 not run, 0 interrupted).\n"}},
      {{.statements_not_run = 40, .statements_interrupted = 8},
       {"48 statement(s) left undone (40 not run, 8 interrupted).\n"}},
      {{.reads = 1, .statements_interrupted = 1, .writes = {"a.txt"}},
       {"1 read(s) dropped.\n", "1 statement(s) left undone (0 not run, 1 interrupted).\n",
        "1 write(s) left undone: /a.txt.\n"}},
      {{.writes = write_files(10)},
       {"10 write(s) left undone: /out/w0, /out/w1, /out/w2, /out/w3, /out/w4, /out/w5, /out/w6, "
        "/out/w7, /out/w8, /out/w9.\n"}},
      {{.writes = write_files(13)},
       {"13 write(s) left undone: /out/w0, /out/w1, /out/w2, /out/w3, /out/w4, /out/w5, /out/w6, "
        "/out/w7, /out/w8, /out/w9 and 3 more.\n"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> want;
    for (const std::string &line : c.lines) want.push_back(kAtEnd + line);
    // Comparing whole vectors also catches extra or reordered lines; an empty report must give
    // none.
    EXPECT_EQ(async_undone_lines(c.undone), want);
  }
}

// A builder names the files: a name can neither end the line nor make it
// endless.
TEST(AsyncUndoneReport, WriteFilesAreQuotedAsCallerText) {
  async_undone_t undone;
  undone.writes = {"evil\nAsynchronous requests at the end: 0 read(s) dropped.", std::string(300, 'x')};
  std::vector<std::string> lines = async_undone_lines(undone);
  // Stops here on an empty result, before lines[0] is read.
  ASSERT_EQ(lines.size(), 1u);
  // Of the 300 x's 200 stay, not counting the slash, and 100 are reported as cut.
  EXPECT_EQ(lines[0],
            std::string(kAtEnd) +
                "2 write(s) left undone: /evil\\nAsynchronous requests at the end: 0 read(s) "
                "dropped., /" + std::string(200, 'x') + "...(+100 bytes).\n");
}

}  // namespace
