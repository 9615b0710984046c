// The line editor's core driven through typed lines, as a user would: the
// output of each command sequence and the buffer's text afterwards.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packages/ed/ed_buffer.h"
#include "test_support.h"

namespace {

// Answers the editor's callbacks from plain fields, so a test can force a refusal, a lost
// connection or a spent time limit and then read back what the editor asked for. EdTest makes one
// host per buffer and points it at the fixture's output string. Typed lines go in through
// ed_feed_line, printed text comes back through send, and the tests compare that text, the walked
// line list and files in a scratch directory with exact expected strings. The host must have its
// output string before the first line is fed, and settings made on a host or buffer are lost at
// the next fresh_buffer.
struct fake_host_t : ed_host_t {
  std::string *out = nullptr;
  std::string prompt;
  bool refuse_paths = false;
  bool refuse_writes = false;
  std::vector<std::string> write_calls;
  int saved_setup = -1;

  bool dead = false;
  // time_is_up answers true once it has been asked this many times.
  int time_left = -1;
  // The count goes down only while it is positive, so the default of -1 never runs out and 0 stays
  // true on each later call. With time_left at 2 the answers are false, false, true.
  bool time_is_up() override {
    if (time_left == 0) return true;
    if (time_left > 0) time_left--;
    return false;
  }

  void send(const char *text, size_t len) override { out->append(text, len); }
  bool output_dead() override { return dead; }
  void set_prompt(const char *p) override { prompt = p; }
  // Only a slash is put in front, so an empty name becomes "/", the text the f command is expected
  // to show for a buffer without a name. validate_path takes one leading slash off again, which
  // makes "/out.txt" the relative "out.txt" and keeps files inside the scratch directory the
  // fixture has moved to.
  bool make_path_absolute(std::string &name) override {
    name = "/" + name;
    return true;
  }
  bool validate_path(std::string &name, bool) override {
    if (refuse_paths) return false;
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    return true;
  }
  int save_setup(int value) override {
    saved_setup = value;
    return 0;
  }
  // The attempt is recorded before the answer is given, so a refused write leaves a "before" entry
  // as well. An empty write_calls therefore means the editor never got as far as asking.
  bool write_permitted(const std::string &name) override {
    write_calls.push_back("before " + name);
    return !refuse_writes;
  }
  void write_finished(const std::string &name) override { write_calls.push_back("after " + name); }
};

// A file that cannot be opened gives an empty string, the same as an empty file. Callers for which
// that matters check for it, as the indenter test does with its fixture.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that is destroyed at the end of the statement, so the text is flushed
// and the file closed before the editor opens it. Existing contents are replaced.
void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

class EdTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X characters, so the template must be a writable array
  // and not a string literal. The move into the directory comes before the first buffer, because
  // the tests name their files relative to it.
  void SetUp() override {
    char dir[] = "/tmp/ed_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    cwd_ = std::make_unique<scoped_chdir_t>(dir_);
    fresh_buffer();
  }
  // The buffer goes first, while its directory still exists, and the directory guard is released
  // before the tree is deleted.
  void TearDown() override {
    ed_free_buffer(ed);
    cwd_.reset();
    std::string cmd = "rm -rf " + dir_;
    (void)std::system(cmd.c_str());
  }

  // Replaces the buffer by a new empty one with a new host.
  void fresh_buffer() {
    // On the call from SetUp this pointer is still null; later calls release the buffer of the
    // previous table row. The output string and ended are not reset here: type clears the first,
    // and ended keeps its value until the next line is fed.
    ed_free_buffer(ed);
    host = new fake_host_t;
    host->out = &out;
    ed = ed_new_buffer(host);
  }
  // Types each line; the output of all of them.
  std::string type(const std::vector<std::string> &lines) {
    // Output gathered earlier, for example by ed_read_initial, is dropped here, so a test that
    // wants it must read out before typing. ended holds the result of the last line only, and an
    // empty list leaves it as it was.
    out.clear();
    for (const std::string &l : lines) ended = ed_feed_line(ed, l.c_str());
    return out;
  }
  // Fills the buffer through input mode and leaves the last line current.
  void fill(const std::vector<std::string> &lines) {
    // Text is added after the last line, so a second fill extends the buffer instead of replacing
    // it. A line that is just "." would end input mode early and cannot be filled this way.
    ed_feed_line(ed, "$a");
    for (const std::string &l : lines) ed_feed_line(ed, l.c_str());
    ed_feed_line(ed, ".");
    out.clear();
  }
  std::string text() {
    std::string t;
    // The walk is bounded by LastLn and not by the end of the links, so the count and the list
    // have to agree. Lengths come from l_len, and each line gets a newline even if its file ended
    // without one. An empty buffer gives an empty string.
    ed_line_s *l = ed->Line0->l_next;
    for (int n = 1; n <= ed->LastLn; n++, l = l->l_next) t += std::string(l->l_buff(), l->l_len) + "\n";
    return t;
  }

  std::string out;
  bool ended = false;
  fake_host_t *host = nullptr;
  ed_buffer_s *ed = nullptr;
  std::string dir_;
  std::unique_ptr<scoped_chdir_t> cwd_;
};

// The words are picked over by the patterns in the tables: /o/ matches one, two and four, /e/
// matches one, three and five. Changing a word changes many expected results.
const std::vector<std::string> five = {"one", "two", "three", "four", "five"};

// The output is that of all typed lines joined together, including the line printed by a bare
// address. Since an empty text means unchanged, a row cannot expect an empty buffer.
struct case_t {
  std::vector<std::string> typed;
  std::string output;
  std::string text;  // empty: the five lines unchanged
};

// Global commands follow the lines they matched, not line numbers. For g/e/m0 the lines one, three
// and five go to the top in turn, giving five, three, one, two, four. For g/o/+1d the line one
// deletes two, which is then no longer visited, and four deletes five, leaving one, three, four.
TEST_F(EdTest, AddressesAndCommandsOnFiveLines) {
  const std::string unchanged = "one\ntwo\nthree\nfour\nfive\n";
  const case_t cases[] = {
      // Searches never test the current line; line 0 takes part.
      {{"2", "/two/"}, "two\nSearch failed.\n", ""},
      {{"$", "/^/p"}, "five\nBad line range.\n", ""},
      {{"1", "?f?"}, "one\nfive\n", ""},
      {{"1", "/t"}, "one\ntwo\n", ""},
      {{"1", "/t", "//"}, "one\ntwo\nthree\n", ""},
      // Addresses beyond the end are the last line in a list.
      {{"1,9p"}, "one\ntwo\nthree\nfour\nfive\n", ""},
      {{"9"}, "five\n", ""},
      {{"1m9"}, "Bad line number.\n", ""},
      {{"3;+1p"}, "three\nfour\n", ""},
      {{"1,2,3p"}, "two\nthree\n", ""},
      {{"1-5p"}, "one\n", ""},
      {{"1", "-p"}, "one\none\n", ""},
      {{"2", "+2"}, "two\nfour\n", ""},
      {{"3="}, "3\n", ""},
      {{"$", ""}, "five\nEnd of file.\n", ""},
      {{"1", "", ""}, "one\ntwo\nthree\n", ""},
      {{"u"}, "Unrecognized command.\n", ""},
      {{"3,2p"}, "Bad line range.\n", ""},
      {{"2pq"}, "Bad command syntax.\n", ""},
      // Deleting.
      {{"$d", "p"}, "four\n", "one\ntwo\nthree\nfour\n"},
      {{"3d", "p"}, "four\n", "one\ntwo\nfour\nfive\n"},
      {{"2,4d", ".="}, "2\n", "one\nfive\n"},
      // Moving and copying.
      {{"2,4m3"}, "Bad line range.\n", ""},
      {{"2,4m1"}, "", ""},
      {{"1,2t1"}, "", "one\none\ntwo\ntwo\nthree\nfour\nfive\n"},
      {{"4,5m0", ".="}, "2\n", "four\nfive\none\ntwo\nthree\n"},
      {{"1m$", ".="}, "5\n", "two\nthree\nfour\nfive\none\n"},
      {{"1t"}, "Bad destination for move or copy.\n", ""},
      // Input modes.
      {{"0i", "six", "."}, "", "one\ntwo\nthree\nfour\nfive\nsix\n"},
      {{"1i", "zero", "."}, "", "zero\none\ntwo\nthree\nfour\nfive\n"},
      {{"2a", "2.5", ". ", ".", "p"}, ". \n", "one\ntwo\n2.5\n. \nthree\nfour\nfive\n"},
      {{"2,3c", "new", ".", ".="}, "2\n", "one\nnew\nfour\nfive\n"},
      {{"1,2a"}, "Cannot use ranges with that command.\n", ""},
      // Joining.
      {{"1,2j", "p"}, "onetwo\n", "onetwo\nthree\nfour\nfive\n"},
      {{"2", "j"}, "two\n", "one\ntwothree\nfour\nfive\n"},
      {{"2j"}, "", ""},
      // Marks; an unset mark is line 0.
      {{"3ka", "1", "'ap"}, "one\nthree\n", ""},
      {{"k1"}, "A mark must be in the range 'a to 'z.\n", ""},
      {{"'bp"}, "Bad line range.\n", ""},
      // Global commands.
      {{"g/o/d"}, "", "three\nfive\n"},
      {{"v/o/p"}, "three\nfive\n", ""},
      {{"g p"}, "Failed command.\n", ""},
      {{"g/o/a"}, "Bad command syntax.\n", ""},
      {{"2,3g/t/s/$/!/"}, "", "one\ntwo!\nthree!\nfour\nfive\n"},
      {{"g/e/m0"}, "", "five\nthree\none\ntwo\nfour\n"},
      {{"g/o/.t."}, "", "one\none\ntwo\ntwo\nthree\nfour\nfour\nfive\n"},
      // Each command moves, deletes or copies lines around the next one.
      {{"g/^/m0"}, "", "five\nfour\nthree\ntwo\none\n"},
      {{"g/^/m$"}, "", ""},
      {{"g/[rv]/m0", "$p"}, "two\n", "five\nfour\nthree\none\ntwo\n"},
      {{"g/^/m+1"}, "Bad line number.\n", ""},
      {{"g/f/-1,.d"}, "", "one\n"},
      {{"g/o/+1d"}, "", "one\nthree\nfour\n"},
      {{"g/e/.t$"}, "", "one\ntwo\nthree\nfour\nfive\none\nthree\nfive\n"},
      {{"g/^/.t0"}, "", "five\nfour\nthree\ntwo\none\none\ntwo\nthree\nfour\nfive\n"},
      {{"2,4g/^/1,.m$", "1p"}, "four\n", "four\nfive\none\ntwo\nthree\n"},
      // Quitting and writing without a name.
      {{"1d", "q"}, "To quit without saving: Q\nSave and quit: x\n", "two\nthree\nfour\nfive\n"},
      {{"1,2x"}, "Cannot use lines or ranges with that command.\n", ""},
      {{"x foo"}, "Bad command syntax.\n", ""},
      {{"w"}, "no file name\nFile command failed.\n", ""},
      {{"n", "1p", "n"}, "number on, list off\n  1  one\nnumber off, list off\n", ""},
      {{"f"}, "/\n", ""},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    // Marks, the last pattern and options live on in a buffer, so rows may not share one. The row
    // that types n, for instance, turns line numbers on.
    fresh_buffer();
    fill(five);
    EXPECT_EQ(type({}), "");
    EXPECT_EQ(type(c.typed), c.output);
    EXPECT_EQ(text(), c.text.empty() ? unchanged : c.text);
    EXPECT_FALSE(ended);
  }
}

TEST_F(EdTest, QuitEndsTheSessionAndPromptsFollowTheMode) {
  fill(five);
  EXPECT_EQ(host->prompt, ":");
  type({"a"});
  EXPECT_EQ(host->prompt, "*\b");
  type({"x", "."});
  EXPECT_EQ(host->prompt, ":");
  // The lines typed so far count as unsaved changes, so q only asks and the session goes on; Q
  // leaves without asking.
  EXPECT_EQ(type({"q"}), "To quit without saving: Q\nSave and quit: x\n");
  EXPECT_FALSE(ended);
  EXPECT_EQ(type({"Q"}), "Exit from ed.\n");
  EXPECT_TRUE(ended);
}

TEST_F(EdTest, PrintingRendersControlsTabsAndLongLines) {
  // Tabs pad to the next multiple of eight columns and the number prefix counts towards the
  // column. Plain, "a" is followed by seven spaces; after the five columns of "  1  " the letter
  // ends at column 6 and only two spaces are needed.
  fill({"a\tb\x01\x7f", std::string(3000, 'x')});
  EXPECT_EQ(type({"1p"}), "a       b^A^?\n");
  EXPECT_EQ(type({"1l"}), "a       b^A^?$\n");
  EXPECT_EQ(type({"n", "1p"}), "number on, list off\n  1  a  b^A^?\n");
  // A tab right after the number prefix pads to column 8.
  fill({"\tx"});
  EXPECT_EQ(type({"$p"}), "  3     x\n");
  EXPECT_EQ(type({"n", "2p"}), "number off, list off\n" + std::string(2014, 'x') + "messing up end of a long line\n\n");
  // Joining past the line limit leaves the buffer as it was.
  fill({std::string(1500, 'j'), std::string(1500, 'k')});
  // The two new lines hold 1500 characters each, and 3000 together is over the line limit. The
  // unchanged count shows that neither line was removed before the join was refused.
  size_t before = ed->LastLn;
  EXPECT_EQ(type({"$-1,$j"}), "line too long\nFailed command.\n");
  EXPECT_EQ(static_cast<size_t>(ed->LastLn), before);
  // A connection that is gone gets nothing more.
  host->dead = true;
  EXPECT_EQ(type({"1,3p"}), "");
}

TEST_F(EdTest, PagingShowsPagesOfTheScrollSize) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 60; i++) lines.push_back(std::to_string(i));
  fill(lines);
  // Both ends are included, so span(1, 21) is a page of 21 lines. "1z++" then starts at 21, the
  // last line of the first page, and neighbouring pages share one line.
  auto span = [](int from, int to) {
    std::string s;
    for (int i = from; i <= to; i++) s += std::to_string(i) + "\n";
    return s;
  };
  EXPECT_EQ(type({"1z"}), span(1, 21));
  EXPECT_EQ(type({"1Z"}), span(1, 26));
  EXPECT_EQ(type({"1z++"}), span(21, 41));
  EXPECT_EQ(type({"30z-"}), span(10, 30));
  EXPECT_EQ(type({"30z."}), span(19, 40));
  EXPECT_EQ(type({"30Z."}), span(17, 43));
  EXPECT_EQ(type({"30zq"}), "");
}

TEST_F(EdTest, SubstitutionReplacesMatchesAndGroups) {
  // The backslashes are doubled for C++, so the editor sees half of them. An empty match counts:
  // x* on "abc" with g inserts a dash before each letter and at the end. A group the pattern lacks
  // is replaced by nothing, \0101 is octal for 'A', and a replacement may have 254 characters but
  // not 255.
  struct sub_t {
    std::string line, command, output, result;
  } cases[] = {
      {"xxx", "s/x/y/g", "", "yyy"},
      {"abc", "s/x*/-/g", "", "-a-b-c-"},
      {"abc", "s/x*/-/", "", "-abc"},
      {"abc", "s/q/z/g", "", "abc"},
      {"abc", "s/q/z/", "string substitution failed.\n", "abc"},
      {"one", "s/o/\\1/", "", "ne"},
      {"hello world", "s/o/[&]/gp", "hell[o] w[o]rld\n", "hell[o] w[o]rld"},
      {"a/b", "s/\\//\\\\&/", "", "a\\/b"},
      {"a/b", "s/\\//[\\&]/", "", "a[&]b"},
      {"abc", "s/b/\\t\\0101/", "", "a\tAc"},
      {"abc", "s/^./X/g", "", "Xbc"},
      {"abc", "s/b//", "", "ac"},
      {"abc", "s/b/", "Bad replacement in search and replace.\n", "abc"},
      {"abc", "s/(b/x/", "ed: regular expression error: unmatched ()\nBad pattern in search and replace.\n", "abc"},
      {"ab", std::string("s/b/") + std::string(254, 'z') + "/", "", "a" + std::string(254, 'z')},
      {"ab", std::string("s/b/") + std::string(255, 'z') + "/", "Bad replacement in search and replace.\n", "ab"},
  };
  for (const sub_t &c : cases) {
    SCOPED_TRACE(c.command);
    fresh_buffer();
    fill({c.line});
    EXPECT_EQ(type({c.command}), c.output);
    EXPECT_EQ(text(), c.result + "\n");
  }
}

TEST_F(EdTest, SubstitutionSplitsLinesAndKeepsTheRangeAndLineLimit) {
  fill({"a-b", "c-d", "e"});
  // A backslash at the end of the typed line carries the replacement on to the next one and puts a
  // line break into it. Each of the two lines is split at its dash, so three lines become five.
  type({"1,2s/-/\\", "/"});
  EXPECT_EQ(text(), "a\nb\nc\nd\ne\n");
  // Empty last pattern reuses the one before; ed-compatible groups.
  fill({"ab"});
  // With excompatible set, \( and \) form the group. The whole of "ab" is matched but the group
  // holds only "b", hence "<b>".
  type({"set excompatible", "$s/a\\(b\\)/<\\1>/"});
  EXPECT_EQ(text(), "a\nb\nc\nd\ne\n<b>\n");
  fill({std::string(2040, 'y')});
  EXPECT_EQ(type({"$s/y/zz/g"}),
            "ed: regular expression error: line too long\nstring substitution failed.\n");
  // Lines before the one too long stay changed, and the buffer says so:
  // q asks before leaving.
  fresh_buffer();
  write_file("a.txt", "y\n" + std::string(1500, 'y') + "\n");
  ed_read_initial(ed, "a.txt");
  EXPECT_EQ(type({"1,$s/y/zz/g"}),
            "ed: regular expression error: line too long\nstring substitution failed.\n");
  EXPECT_EQ(type({"1p"}), "zz\n");
  EXPECT_EQ(type({"q"}), "To quit without saving: Q\nSave and quit: x\n");
  EXPECT_FALSE(ended);
}

TEST_F(EdTest, GlobalSubstitutionRunsOncePerLineOverTheWholeBuffer) {
  std::vector<std::string> lines(2000, "a b a");
  fill(lines);
  EXPECT_EQ(type({"1,$s/a/x/g"}), "");
  EXPECT_EQ(type({"$p"}), "x b x\n");
  // Without g on the inner substitute only the first x of each line is replaced, so "x b x"
  // becomes "y b x".
  EXPECT_EQ(type({"g/b/s/x/y/"}), "");
  EXPECT_EQ(type({"1p"}), "y b x\n");
  EXPECT_EQ(ed->LastLn, 2000);
}

TEST_F(EdTest, GlobalCommandsAnswerTheTimeLimitAtEachLine) {
  fill(five);
  // The limit is set after fill so that filling cannot use it up. Two lines are allowed: one moves
  // to the top, where it already is, then two moves above it. The third question stops the
  // command, and the moves already made stay.
  host->time_left = 2;
  EXPECT_EQ(type({"g/^/m0"}), "Global command stopped: evaluation limit reached after 2 of 5 lines.\n");
  EXPECT_EQ(text(), "two\none\nthree\nfour\nfive\n");
  host->time_left = -1;
  EXPECT_EQ(type({"g/^/m0", "1p"}), "five\n");
}

TEST_F(EdTest, TheBufferRefusesGrowthPastItsBound) {
  fill(five);
  size_t five_lines = ed->bytes;
  // The bound is one and a half times what the five lines take. Copying all five would need twice
  // that and is refused as a whole, while copying the two short lines fits and leaves too little
  // for "more".
  ed->byte_limit = five_lines + five_lines / 2;
  EXPECT_EQ(type({"1,$t$"}), "Out of memory: text may have been lost.\n");
  EXPECT_EQ(ed->LastLn, 5);
  EXPECT_EQ(type({"1,2t$"}), "");
  EXPECT_LE(ed->bytes, ed->byte_limit);
  EXPECT_EQ(type({"a", "more", "."}), "Out of memory: text may have been lost.\n");
  // A substitute that would outgrow the bound keeps the line it would change.
  EXPECT_EQ(type({"1s/$/ and a tail far too long for the room left/"}),
            "Out of memory: text may have been lost.\n");
  EXPECT_EQ(ed->LastLn, 7);
  EXPECT_EQ(type({"1p"}), "one\n");
  // Deleting makes room again.
  EXPECT_EQ(type({"1,3d", "$a", "six", ".", "$p"}), "six\n");
  EXPECT_EQ(text(), "four\nfive\none\ntwo\nsix\n");
  type({"1,$d"});
  // Reaching exactly zero shows that what was charged for each added or copied line was given back
  // on deletion, and that refused commands left nothing charged.
  EXPECT_EQ(ed->bytes, 0u);
}

// A command the bound refuses changes nothing, not even the changed flag;
// commands that need no more room still run on a buffer at its bound.
TEST_F(EdTest, RefusedCommandsLeaveTheBufferAsItWas) {
  std::string big;
  for (int i = 1; i <= 40; i++) big += "line " + std::to_string(i) + " of a file too big to hold\n";
  const std::vector<std::string> lpc = {"f() {", "x;", "}"};
  const std::string mem = "Out of memory: text may have been lost.\n";
  const std::string too_big = "big.txt is too big for the editor: not read.\nFailed command.\n";
  // For the row that appends ten digits to each line, a single line needs 10 of the 40 bytes, but
  // all five need 50, so the range has to be added up before the first line changes. In the last
  // row "b" grows by one and "aaaaaa" shrinks by four, which fits with no room at all.
  struct bound_case_t {
    std::vector<std::string> lines;
    size_t room;  // bytes the bound leaves once the lines are in
    std::vector<std::string> typed;
    std::string output;
    std::string text;  // empty: the lines unchanged
    int fchanged;
  } cases[] = {
      {five, 40, {"1,$t$"}, mem, "", 0},
      {five, 40, {"2,4t1"}, mem, "", 0},
      // Each line's growth fits on its own, the range's does not.
      {five, 40, {"1,$s/$/0123456789/"}, mem, "", 0},
      {five, 20, {"3s/h/\\n/"}, mem, "", 0},
      {five, 80, {"r big.txt"}, too_big, "", 0},
      {five, 0, {"E big.txt"}, too_big, "", 0},
      {five, 0, {"e big.txt"}, too_big, "", 0},
      // The indenter marks the buffer changed before it starts.
      {lpc, 0, {"I"}, "Indenting entire code...\nIndentation halted.\n" + mem, "", 1},
      {five, 0, {"1,2j"}, "", "onetwo\nthree\nfour\nfive\n", 1},
      {five, 0, {"1,2m$"}, "", "three\nfour\nfive\none\ntwo\n", 1},
      {five, 0, {"1,$s/e/E/"}, "", "onE\ntwo\nthrEe\nfour\nfivE\n", 1},
      // The first line grows, the second shrinks more: the range fits.
      {{"b", "aaaaaa"}, 0, {"1,2s/a*b*$/cc/"}, "", "cc\ncc\n", 1},
  };
  write_file("big.txt", big);
  for (const bound_case_t &c : cases) {
    SCOPED_TRACE(c.typed[0]);
    fresh_buffer();
    fill(c.lines);
    std::string before = text();
    ed->fname = "kept.txt";
    // Filling has marked the buffer changed, so the flag is cleared to make any later mark the
    // command's own. It also lets "e big.txt" reach the size check instead of asking about unsaved
    // changes.
    ed->fchanged = 0;
    // The bound is taken from what the filled lines already use, so room is exact whatever a line
    // costs beyond its characters.
    ed->byte_limit = ed->bytes + c.room;
    EXPECT_EQ(type(c.typed), c.output);
    EXPECT_EQ(text(), c.text.empty() ? before : c.text);
    EXPECT_EQ(ed->fname, "kept.txt");
    EXPECT_EQ(ed->fchanged, c.fchanged);
    EXPECT_LE(ed->bytes, ed->byte_limit);
  }
}

// A file that cannot be held whole is never taken for the whole file: the
// session starts empty and without a name, so no write can cut the file.
TEST_F(EdTest, ASessionOnAFileTooBigToHoldStartsEmptyAndNameless) {
  std::string big;
  for (int i = 1; i <= 200; i++) big += "row " + std::to_string(i) + "\n";
  write_file("big.txt", big);
  // The file has only 1492 characters, so its refusal at 4096 means that lines are charged for
  // more than their text. Sixteen times the bound, further down, is enough to read it.
  ed->byte_limit = 4096;
  ed_read_initial(ed, "big.txt");
  EXPECT_EQ(out, "big.txt is too big for the editor: not read.\n");
  EXPECT_EQ(ed->LastLn, 0);
  EXPECT_EQ(ed->fname, "");
  EXPECT_EQ(type({"x", "a", "typed", ".", "w"}),
            "no file name\nBad command syntax.\nno file name\nFile command failed.\n");
  EXPECT_EQ(type({"Q"}), "Exit from ed.\n");
  EXPECT_TRUE(ended);
  // Writing without a name fails before the host is asked for permission, so not even a "before"
  // entry may appear.
  EXPECT_TRUE(host->write_calls.empty());
  EXPECT_EQ(read_file("big.txt"), big);
  // One that fits is read as always.
  fresh_buffer();
  ed->byte_limit = 16 * 4096;
  ed_read_initial(ed, "big.txt");
  EXPECT_EQ(ed->LastLn, 200);
  EXPECT_EQ(ed->fname, "big.txt");
}

TEST_F(EdTest, OptionsListSetAndSave) {
  EXPECT_EQ(type({"se"}),
            "ed version 6.1\nnumber:off list:off print:off eightbit:on autoindent:off "
            "excompatible:off dprint:off verbose:off \nshiftwidth:4\n");
  EXPECT_EQ(type({"set "}), "`set' command failed.\n");
  EXPECT_EQ(type({"sex"}), "Bad command syntax.\n");
  EXPECT_EQ(type({"set bogus"}), "`set' command failed.\n");
  EXPECT_EQ(type({"set abcdefghijklmnopq"}), "Too long argument to 'set'!\n");
  EXPECT_EQ(type({"set shiftwidth 12"}), "");
  // Only the first digit of the width is read: 12 gives 1.
  EXPECT_EQ(ed->shiftwidth, 1);
  EXPECT_EQ(type({"set shiftwidth x"}), "`set' command failed.\n");
  type({"set noeightbit", "set list", "set dprint"});
  EXPECT_EQ(ed->flags, ED_OPT_LIST | ED_OPT_DPRINT);
  type({"set save"});
  // The options and the shift width are saved in one number; the 1 is the width set above.
  EXPECT_EQ(host->saved_setup, ED_OPT_LIST | ED_OPT_DPRINT | 1);
  ed->restricted = 1;
  EXPECT_EQ(type({"set save"}), "`set' command failed.\n");
  fill({"a", "b", "c"});
  EXPECT_EQ(type({"1d"}), "b$\n");
}

TEST_F(EdTest, AutoindentFollowsThePreviousLineAndControlDLowersIt) {
  fill({"    x"});
  type({"set autoindent"});
  // The returned spaces are the indent shown ahead of the next line to type. Control-D takes off
  // one shift width, here from four columns to none, so z is stored at the margin.
  EXPECT_EQ(type({"a"}), "    ");
  EXPECT_EQ(type({"y"}), "    ");
  EXPECT_EQ(type({"\x04"}), "");
  EXPECT_EQ(type({"z", "."}), "");
  EXPECT_EQ(text(), "    x\n    y\nz\n");
  // A inverts the option.
  EXPECT_EQ(type({"A", "  w", "."}), "");
  EXPECT_EQ(text(), "    x\n    y\nz\n  w\n");
  type({"set number"});
  EXPECT_EQ(type({"1a"}), "     2.     ");
  EXPECT_EQ(type({"q"}), "     3.     ");
}

TEST_F(EdTest, HelpPagesTheGeneralTextAndShowsCommandTexts) {
  std::string first = type({"h"});
  int lines = 0;
  for (char c : first) lines += c == '\n';
  EXPECT_EQ(lines, 21);
  EXPECT_EQ(first.rfind("Help for Ed  (V 2.0)\n", 0), 0u);
  EXPECT_NE(first.find("--Return to continue--"), std::string::npos);
  EXPECT_EQ(ed->moring, 1);
  // While moring is set, a typed line only turns the page, so the word is not run as a command.
  std::string second = type({"anything"});
  EXPECT_NE(second.find("z\tdisplay 21 lines, possible args are . + - -- \n"), std::string::npos);
  EXPECT_EQ(ed->moring, 0);
  EXPECT_EQ(type({"h/"}).rfind("Command: /   Usage: /pattern\n", 0), 0u);
  EXPECT_EQ(type({"hz"}).rfind("Command: z   Usage: z  or  z-  or  z--  or  z.\nDisplays 21 lines", 0), 0u);
  EXPECT_EQ(type({"hs"}), "");
  EXPECT_NE(type({"hset"}).find("set shiftwidth"), std::string::npos);
  // Restricted sessions are not told about e, E, f, w and W.
  ed->restricted = 1;
  std::string all = type({"h", "", ""});
  EXPECT_EQ(all.find("\nw\t"), std::string::npos);
  EXPECT_EQ(all.find("\ne\t"), std::string::npos);
}

TEST_F(EdTest, ReadingFilesCountsCutsAndReportsTheirOddities) {
  // The long line is cut to 2046 characters. The bytes reported are those kept, with a newline
  // counted for the unfinished last line: 6 + 2047 + 4 = 2057.
  write_file("long.txt", "short\n" + std::string(3000, 'q') + "\nend");
  EXPECT_EQ(type({"set verbose", "r long.txt"}),
            "\"long.txt\" truncating line\n[Incomplete last line]\n3 lines 2057 bytes [1 lines truncated]\n");
  EXPECT_EQ(text(), "short\n" + std::string(2046, 'q') + "\nend\n");
  EXPECT_EQ(ed->fchanged, 1);

  write_file("utf8.txt", "caf\xc3\xa9\n");
  ed->flags = 0;
  type({"E utf8.txt"});
  // With eightbit off the top bit of each byte is dropped: 0xc3 becomes 0x43 and 0xa9 becomes
  // 0x29.
  EXPECT_EQ(text(), "caf\x43\x29\n");
  ed->flags = ED_OPT_EIGHTBIT;
  type({"E utf8.txt"});
  EXPECT_EQ(text(), "caf\xc3\xa9\n");
  EXPECT_EQ(ed->fname, "utf8.txt");

  EXPECT_EQ(type({"E missing.txt"}), "missing.txt isn't readable.\nFailed command.\n");
  // E has already emptied the buffer and taken the new name when the file turns out to be missing.
  // A file that is too big, by contrast, leaves both as they were.
  EXPECT_EQ(ed->LastLn, 0);
  EXPECT_EQ(ed->fname, "missing.txt");
  host->refuse_paths = true;
  EXPECT_EQ(type({"r utf8.txt"}), "File command failed.\n");
}

TEST_F(EdTest, EditingAChangedBufferAsksFirst) {
  write_file("a.txt", "alpha\n");
  write_file("b.txt", "beta\n");
  ed_read_initial(ed, "a.txt");
  EXPECT_EQ(ed->CurLn, 1);
  type({"s/alpha/gamma/"});
  EXPECT_EQ(type({"e b.txt"}), "To quit without saving: Q\nSave and quit: x\n");
  EXPECT_EQ(type({"E b.txt"}), "");
  EXPECT_EQ(text(), "beta\n");
  EXPECT_EQ(type({"f"}), "/b.txt\n");
  EXPECT_EQ(type({"f c.txt", "f"}), "/c.txt\n");
  ed->restricted = 1;
  EXPECT_EQ(type({"e a.txt"}), "That command is restricted.\n");
  EXPECT_EQ(type({"1E a.txt"}), "That command is restricted.\n");
}

TEST_F(EdTest, WritingFilesAndTheWriteCallback) {
  fill({"line one", "line two"});
  EXPECT_EQ(type({"w out.txt"}), "\"/out.txt\" 2 lines 18 bytes\n");
  EXPECT_EQ(read_file("out.txt"), "line one\nline two\n");
  EXPECT_EQ(host->write_calls, (std::vector<std::string>{"before out.txt", "after out.txt"}));
  EXPECT_EQ(type({"2W out.txt"}), "\"/out.txt\" 1 lines 9 bytes\n");
  EXPECT_EQ(read_file("out.txt"), "line one\nline two\nline two\n");
  EXPECT_EQ(type({"wout.txt"}), "Bad command syntax.\n");
  EXPECT_EQ(type({"w nodir/x.txt"}), "\"/nodir/x.txt\" nodir/x.txt can't be opened for writing!\nFailed command.\n");

  // Restricted: the current file only, and quietly.
  type({"f out.txt"});
  ed->restricted = 1;
  EXPECT_EQ(type({"w other.txt"}), "That command is restricted.\n");
  type({"1d"});
  EXPECT_EQ(type({"w"}), "");
  EXPECT_EQ(read_file("out.txt"), "line two\n");

  // A callback that refuses leaves the file alone.
  host->refuse_writes = true;
  type({"a", "more", "."});
  EXPECT_EQ(type({"w"}), "Failed command.\n");
  EXPECT_EQ(read_file("out.txt"), "line two\n");
  // A refused write must not clear the changed flag, or a later q would drop the new line without
  // asking.
  EXPECT_EQ(ed->fchanged, 1);
  // x whose write fails keeps the session.
  EXPECT_EQ(type({"x"}), "Bad command syntax.\n");
  EXPECT_FALSE(ended);
  host->refuse_writes = false;
  EXPECT_EQ(type({"x"}), "Exit from ed.\n");
  EXPECT_TRUE(ended);
  EXPECT_EQ(read_file("out.txt"), "line two\nmore\n");
}

// A small file system of its own, so that a write can run out of room.
struct small_disk_t {
  std::string dir;
  bool mounted = false;
  small_disk_t(const std::string &at, const char *size) : dir(at) {
    mkdir(dir.c_str(), 0700);
    std::string options = std::string("size=") + size;
    mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  // The disk is a local of the test body, so it is unmounted before TearDown deletes the tree,
  // also when the test is skipped or stops at a failed assertion.
  ~small_disk_t() {
    if (mounted) umount(dir.c_str());
  }
};

TEST_F(EdTest, AWriteWithoutRoomOnTheDiskLeavesTheFileAsItWas) {
  small_disk_t disk(dir_ + "/disk", "64k");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  std::string old_text;
  // Six-digit numbers make each row 23 bytes, 34500 in all, which fits on the 64k disk. With the
  // tail added, a row is 62 bytes and the whole 93000, which does not.
  for (int i = 1; i <= 1500; i++) old_text += "row " + std::to_string(100000 + i) + " of the file\n";
  write_file("disk/notes.txt", old_text);
  ed_read_initial(ed, "disk/notes.txt");
  ASSERT_EQ(ed->LastLn, 1500);
  // Each line grows by 40 bytes: the new text no longer fits on the disk.
  type({"1,$s/$/ and a good deal more text on each line/"});
  EXPECT_EQ(type({"w"}),
            "\"/disk/notes.txt\" file write error: No space left on device; the file is unchanged\n"
            "Failed command.\n");
  // Compared whole but not printed: a failure shows the sizes.
  std::string kept = read_file("disk/notes.txt");
  EXPECT_EQ(kept.size(), old_text.size());
  EXPECT_TRUE(kept == old_text);
  EXPECT_EQ(ed->fchanged, 1);
  // Appending leaves it as it was too, and a new file is not left behind.
  EXPECT_EQ(type({"W"}),
            "\"/disk/notes.txt\" file write error: No space left on device; the file is unchanged\n"
            "Failed command.\n");
  EXPECT_TRUE(read_file("disk/notes.txt") == old_text);
  EXPECT_EQ(type({"w disk/new.txt"}),
            "\"/disk/new.txt\" file write error: No space left on device; the file is unchanged\n"
            "Failed command.\n");
  EXPECT_NE(access("disk/new.txt", F_OK), 0);
  // A text that fits replaces the old one whole, shorter or longer.
  type({"1,$s/ and a good deal more text on each line//", "501,$d", "1s/$/!/"});
  EXPECT_EQ(type({"w"}), "\"/disk/notes.txt\" 500 lines 11501 bytes\n");
  EXPECT_EQ(read_file("disk/notes.txt"), text());
}

std::string fixture(const char *name) { return read_file(tests_fixture_dir(std::string("unit/ed_fixtures/") + name)); }

TEST_F(EdTest, IndentingAnLpcFileMatchesTheFixtureWhole) {
  std::string expected = fixture("indent_out.c");
  ASSERT_FALSE(expected.empty());
  write_file("in.c", fixture("indent_in.c"));
  ed_read_initial(ed, "in.c");
  EXPECT_EQ(type({"I"}), "Indenting entire code...\nIndentation complete.\n");
  EXPECT_EQ(text(), expected);
  // Indenting again changes nothing.
  type({"I"});
  EXPECT_EQ(text(), expected);
}

TEST_F(EdTest, IndentingStopsAtErrors) {
  fill({"void f() {", "x = \"abc;", "y;", "}"});
  EXPECT_EQ(type({"I"}), "Indenting entire code...\nUnterminated string in line 2\nIndentation halted.\n");
  EXPECT_EQ(text(), "void f() {\n    x = \"abc;\ny;\n}\n");

  fresh_buffer();
  std::vector<std::string> deep(1030, "(");
  fill(deep);
  type({"set shiftwidth 0"});
  std::string msg = type({"I"});
  EXPECT_NE(msg.find("Nesting too deep in line "), std::string::npos);
  EXPECT_NE(msg.find("Indentation halted.\n"), std::string::npos);

  // A line longer than the working copy is never rewritten cut.
  fresh_buffer();
  // The eight leading spaces are more than the four this depth calls for, so an unchanged line
  // shows that it was skipped and was not merely right already.
  std::string long_line = "        x = " + std::string(3000, 'a') + ";";
  fill({"void f() {", long_line, "}"});
  type({"I"});
  EXPECT_EQ(text(), "void f() {\n" + long_line + "\n}\n");
}

}  // namespace
