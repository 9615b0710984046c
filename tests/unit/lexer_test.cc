// Scanner: numbers, operators, literals, locations and the literal limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/internal/grammar.autogen.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/scratchpad.h"
#include "front_end_support.h"

namespace {

// Renders a scan as one line, tokens parted by spaces, so that a whole result is compared as a
// single string. A token number below 256 is the character itself and goes in quotes, a larger one
// is written in decimal, and text that isn't empty follows after "=". An empty string literal
// therefore looks the same as a token without text.
std::string describe(const std::vector<scanned_token_t> &tokens) {
  std::string out;
  for (const scanned_token_t &t : tokens) {
    if (!out.empty()) out += ' ';
    if (t.token < 256) {
      out += std::string("'") + (char)t.token + "'";
    } else {
      out += std::to_string(t.token);
    }
    if (!t.text.empty()) out += "=" + t.text;
  }
  return out;
}

// Spells one expected token just as describe does, and the two must stay in step: a change of form
// in one alone breaks the comparisons. It is for the named tokens; single characters are written
// by hand, as "'('".
std::string tok(int token, const std::string &text = "") {
  return std::to_string(token) + (text.empty() ? "" : "=" + text);
}

struct ScanCase {
  const char *source;
  // One entry for each token in order, so a token too many or too few fails as well as a wrong
  // one.
  std::vector<std::string> expected;
};

class LexerTest : public ::testing::Test {
 protected:
  void SetUp() override { front_end_setup(); }
};

TEST_F(LexerTest, NumbersAndOperatorsScanAsSpecified) {
  const ScanCase cases[] = {
      {"0777", {tok(L_NUMBER, "777")}},
      {"0x1_F", {tok(L_NUMBER, "31")}},
      {"0b1_01", {tok(L_NUMBER, "5")}},
      {"1_000_000", {tok(L_NUMBER, "1000000")}},
      {"0xFFFFFFFFFFFFFFFF", {tok(L_NUMBER, "9223372036854775807")}},
      {"99999999999999999999", {tok(L_NUMBER, "9223372036854775807")}},
      {"1__0", {tok(L_NUMBER, "1"), tok(L_IDENTIFIER, "__0")}},
      {"1_", {tok(L_NUMBER, "1"), tok(L_IDENTIFIER, "_")}},
      {"0x", {tok(L_NUMBER, "0"), tok(L_IDENTIFIER, "x")}},
      {"0x1g", {tok(L_NUMBER, "1"), tok(L_IDENTIFIER, "g")}},
      {"12a", {tok(L_NUMBER, "12"), tok(L_IDENTIFIER, "a")}},
      {"1..2", {tok(L_NUMBER, "1"), tok(L_RANGE), tok(L_NUMBER, "2")}},
      {"1.5", {tok(L_REAL, "1.5")}},
      {"1. ", {tok(L_REAL, "1")}},
      {"1.e5", {tok(L_REAL, "1"), tok(L_IDENTIFIER, "e5")}},
      {"2e3", {tok(L_REAL, "2000")}},
      {".5", {"'.'", tok(L_NUMBER, "5")}},
      {"a?.b", {tok(L_IDENTIFIER, "a"), tok(L_OPTIONAL_DOT), tok(L_IDENTIFIER, "b")}},
      {"a?.5", {tok(L_IDENTIFIER, "a"), "'?'", "'.'", tok(L_NUMBER, "5")}},
      {"x.?y", {tok(L_IDENTIFIER, "x"), tok(L_DOT_OPTIONAL), tok(L_IDENTIFIER, "y")}},
      {"(::", {"'('", tok(L_COLON_COLON)}},
      {"<<= << <= ... .. . &&= && &=",
       {tok(L_ASSIGN, "95"), tok(L_SHIFT, "116"), tok(L_ORDER, "51"), tok(L_DOT_DOT_DOT),
        tok(L_RANGE), "'.'", tok(L_ASSIGN, "102"), tok(L_LAND), tok(L_ASSIGN, "92")}},
      {"= ?\?= ++ -- > != ->",
       {tok(L_ASSIGN, "100"), tok(L_ASSIGN, "103"), tok(L_INC_DEC, "43"), tok(L_INC_DEC, "45"),
        tok(L_ORDER, "54"), tok(L_EQ_NE, "50"), tok(L_ARROW)}},
      {"int struct class varargs write",
       {tok(L_BASIC_TYPE, "4"), tok(L_CLASS), tok(L_CLASS), tok(L_TYPE_MODIFIER, "32"),
        tok(L_DEFINED_NAME, "write")}},
      {"a /* b /* c */ d // e \\\n f", {tok(L_IDENTIFIER, "a"), tok(L_IDENTIFIER, "d"), tok(L_IDENTIFIER, "f")}},
  };
  for (const ScanCase &c : cases) {
    std::vector<std::string> got;
    for (const scanned_token_t &t : scan_source(c.source)) {
      // Unlike describe, this drops the text of a single-character token, so the table says
      // nothing of it.
      got.push_back(t.token < 256 ? std::string("'") + (char)t.token + "'"
                                  : tok(t.token, t.text));
    }
    EXPECT_EQ(got, c.expected) << c.source;
  }
}

TEST_F(LexerTest, FunctionOpenCountsItsNewlines) {
  front_end_result_t errors;
  auto tokens = scan_source("( \n :)", "t.c", &errors);
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens[0].token, L_FUNCTION_OPEN);
  EXPECT_EQ(tokens[0].first_line, 2);
  EXPECT_EQ(errors.num_errors, 0);
}

TEST_F(LexerTest, LocationsStartAtColumnOne) {
  auto tokens = scan_source("x;\nabc  de");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[2].first_line, 2);
  EXPECT_EQ(tokens[2].first_column, 1);
  // Last columns are inclusive: "abc" covers 1 to 3, then two blanks, and "de" covers 6 to 7.
  EXPECT_EQ(tokens[2].last_column, 3);
  EXPECT_EQ(tokens[3].first_column, 6);
  EXPECT_EQ(tokens[3].last_column, 7);

  // A real that ends in "." just before a line end, short and read in pieces.
  tokens = scan_source("x 12.\nx " + std::string(40, '0') + "1.\n");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[1].token, L_REAL);
  EXPECT_EQ(tokens[1].first_column, 3);
  EXPECT_EQ(tokens[1].last_column, 5);
  EXPECT_EQ(tokens[3].first_line, 2);
  EXPECT_EQ(tokens[3].first_column, 3);
  // Forty zeros and "1." are 42 characters, so a number that starts at column 3 ends at 3 + 42 - 1
  // = 44. The newline after the point must not be counted in.
  EXPECT_EQ(tokens[3].last_column, 44);
}

TEST_F(LexerTest, StringEscapesDecode) {
  // Cases that are easy to mistake: "\0101" takes all four octal digits and gives "A", where C
  // would stop after three; a surrogate pair joins into one code point of four UTF-8 bytes; a CR
  // LF inside a string becomes one newline; a plain newline inside a template is dropped, though a
  // string keeps it; an unknown escape gives its own letter.
  struct {
    std::string source;
    // A std::string and not a C string, since one expected value is a single NUL byte, which a C
    // string would show as empty.
    std::string value;
  } cases[] = {
      {"\"a\\tb\\n\"", "a\tb\n"},
      {"\"\\0101\"", "A"},
      {"\"\\x41\\e\"", "A\x1b"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\U0001F600\"", "\xF0\x9F\x98\x80"},
      {"\"a\\\nb\"", "ab"},
      {"\"a\r\nb\"", "a\nb"},
      {"\"\\q\"", "q"},
      {"\"\\0\"", std::string(1, '\0')},
      {"`a\nb`", "ab"},
      {"`\\${x}`", "${x}"},
      {"`a\"b`", "a\"b"},
  };
  for (const auto &c : cases) {
    front_end_result_t errors;
    auto tokens = scan_source(c.source, "t.c", &errors);
    // One token for the whole source also shows that a template without a substitution comes out
    // as a plain L_STRING, and that "\${" opens none.
    ASSERT_EQ(tokens.size(), 1u) << c.source;
    EXPECT_EQ(tokens[0].token, L_STRING) << c.source;
    EXPECT_EQ(tokens[0].text, c.value) << c.source;
    EXPECT_EQ(errors.num_errors, 0) << c.source;
  }
}

TEST_F(LexerTest, LiteralErrorsAreReportedWithTheirMessages) {
  struct {
    // Needs a length of its own: the source with the embedded NUL is built from three bytes, and
    // would end after "a" if it were taken as a C string.
    std::string source;
    std::string message;
  } cases[] = {
      {"\"\\8\"", "Illegal octal escape in string."},
      {"`\\9`", "Illegal octal escape in template literal."},
      {"\"\\uD83D\"", "Illegal unicode sequence. Missing surrogate trail."},
      {"\"\\uDE00\"", "Illegal unicode sequence, expecting surrogate lead, got trail."},
      {"\"\\u12\"", "Illegal unicode sequence."},
      {"\"\\U00110000\"", "Illegal unicode sequence."},
      {"\"\xff\"", "Invalid UTF8 codepoint in string literal"},
      // An escaped NUL does not hide invalid bytes after it.
      {"\"\\0\xff\"", "Invalid UTF8 codepoint in string literal"},
      {"`a\xc3`", "Invalid UTF8 codepoint in template literal"},
      {"\"abc", "End of file in string"},
      {"`abc", "End of file in template literal"},
      {"'ab'", "Illegal character constant"},
      {"'\xc3\xa9'", "Illegal character constant"},
      {"/* open", "End of file in a comment"},
      {"a # b", "Illegal character '#' (0x23)"},
      {"\x01", "Illegal character 0x01"},
      {"asm", "Illegal use of reserved word 'asm'"},
      {std::string("a\0b", 3), "Illegal embedded NUL byte (0x00) in source"},
  };
  for (const auto &c : cases) {
    front_end_result_t errors;
    scan_source(c.source, "t.c", &errors);
    ASSERT_FALSE(errors.diags.empty()) << c.source;
    // Compares the first diagnostic alone; whatever the scanner reports after it, as it goes on
    // past the bad literal, is left open.
    EXPECT_EQ(errors.diags[0].message, c.message) << c.source;
    EXPECT_GT(errors.num_errors, 0) << c.source;
  }
}

TEST_F(LexerTest, StringLengthLimit) {
  // The limit counts the bytes between the quotes: 4096 still pass without an error.
  std::string exact = "\"" + std::string(4096, 'a') + "\"";
  front_end_result_t errors;
  auto tokens = scan_source(exact, "t.c", &errors);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text.size(), 4096u);
  EXPECT_EQ(errors.num_errors, 0);

  // One byte more: the literal ends with everything accumulated so far and
  // the rest is scanned as program text.
  std::string over = "\"" + std::string(4097, 'a') + "\" b";
  tokens = scan_source(over, "t.c", &errors);
  // At least one token and no exact count, because what follows the cut literal, its closing quote
  // included, is scanned as program text and gives tokens of its own.
  ASSERT_GE(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].token, L_STRING);
  EXPECT_EQ(tokens[0].text.size(), 4097u);
  ASSERT_FALSE(errors.diags.empty());
  EXPECT_EQ(errors.diags[0].message, "String too long");

  // The length is looked at where a run of text ends, which it points at:
  // a run read in pieces is taken whole.
  tokens = scan_source("\"" + std::string(5000, 'a') + "\" b", "t.c", &errors);
  ASSERT_GE(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text.size(), 5000u);
  ASSERT_FALSE(errors.diags.empty());
  EXPECT_EQ(errors.diags[0].message, "String too long");
  // Column 2 is the first byte of text, just after the opening quote: the error points at the
  // start of the run that went over the limit, not at the byte that crossed it.
  EXPECT_EQ(errors.diags[0].column, 2);
}

TEST_F(LexerTest, CharacterLiterals) {
  // A backslash before a newline gives the newline, 10, whereas in a string the pair vanishes.
  // "'''" is the quote itself. Octal 777 is 511, too large for a byte, and gives 120, the code of
  // "x", rather than its low byte 255.
  const std::pair<const char *, const char *> cases[] = {
      {"'a'", "97"}, {"'''", "39"}, {"'\\n'", "10"}, {"'\\101'", "65"},
      {"'\\x41'", "65"}, {"'\\\n'", "10"}, {"'\\q'", "113"}, {"'\\777'", "120"},
  };
  for (auto [source, value] : cases) {
    auto tokens = scan_source(source);
    ASSERT_EQ(tokens.size(), 1u) << source;
    EXPECT_EQ(tokens[0].token, L_NUMBER) << source;
    EXPECT_EQ(tokens[0].text, value) << source;
  }
}

TEST_F(LexerTest, TemplateSegmentsAndBraces) {
  // The braces of "({1})" lie inside the second substitution, so the scanner has to pair them: the
  // "}" after 1 is an ordinary token, and only the next unpaired one resumes the template text.
  // The "${" and "}" around a substitution yield no tokens of their own, being part of the head,
  // middle and tail.
  auto tokens = scan_source("`a${x}b${ ({1}) }c`");
  EXPECT_EQ(describe(tokens),
            tok(L_TEMPLATE_HEAD, "a") + " " + tok(L_IDENTIFIER, "x") + " " +
                tok(L_TEMPLATE_MIDDLE, "b") + " '(' '{' " + tok(L_NUMBER, "1") + " '}' ')' " +
                tok(L_TEMPLATE_TAIL, "c"));

  // Fifteen templates may be open inside each other's substitutions; the
  // sixteenth is refused.
  std::string nested;
  // Each round opens a template and at once a substitution in it, and nothing is closed, so
  // sixteen rounds are sixteen levels deep.
  for (int i = 0; i < 16; i++) nested += "`${";
  front_end_result_t errors;
  scan_source(nested, "t.c", &errors);
  ASSERT_FALSE(errors.diags.empty());
  EXPECT_EQ(errors.diags[0].message, "Template literal nesting too deep");
}

TEST_F(LexerTest, FunctionPointerParameters) {
  struct {
    const char *source;
    const char *message;  // "" for none
  } cases[] = {
      {"(: $1 :)", ""},
      {"(: $0 :)", "In function parameter $num, num must be >= 1."},
      {"(: $256 :)", "only 255 parameters allowed."},
      {"$1", "$var illegal outside of function pointer."},
  };
  for (const auto &c : cases) {
    front_end_result_t errors;
    scan_source(c.source, "t.c", &errors);
    // No diagnostic reads as "", which lets the same comparison serve the valid case and the
    // refused ones.
    std::string first = errors.diags.empty() ? "" : errors.diags[0].message;
    EXPECT_EQ(first, c.message) << c.source;
  }
  auto tokens = scan_source("(: $1 $ :)");
  ASSERT_GE(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].token, L_PARAMETER);
  // The text of a parameter counts from zero, so $1 carries "0". A "$" with no digits after it is
  // no parameter and comes out as a plain character.
  EXPECT_EQ(tokens[1].text, "0");
  EXPECT_EQ(tokens[2].token, '$');
}

TEST_F(LexerTest, FunctionPointersNestTenDeep) {
  std::string ten, eleven;
  // The pointers are left open on purpose: depth is checked as each "(:" is read, and the scanner
  // by itself doesn't object to a missing ":)".
  for (int i = 0; i < 10; i++) ten += "(: ";
  eleven = ten + "(: ";
  front_end_result_t errors;
  scan_source(ten, "t.c", &errors);
  EXPECT_EQ(errors.num_errors, 0);
  scan_source(eleven, "t.c", &errors);
  ASSERT_EQ(errors.diags.size(), 1u);
  EXPECT_EQ(errors.diags[0].message, "Function pointers nested too deep.");
}

}  // namespace

namespace {

// A stand-in #include handler: enters an include level as the include
// directive does, with the text below instead of a file.
const char *include_text = "";

// Stands where the directive handler is called, and takes whatever it is given as an include with
// a quoted name. It keeps the books of an include level in the order that the steps need, then
// hands include_text to the scanner. One text serves for any name, so a test must set include_text
// first, and that text must not hold an include itself or it would nest without end.
int include_from_table(const char *text, size_t length, void *scanner, bool) {
  std::string line(text, length);
  // The name is what lies between the first and the last quote, so "a.h" in quotes gives a.h. The
  // line must hold both quotes.
  size_t q1 = line.find('"'), q2 = line.rfind('"');
  std::string name = line.substr(q1 + 1, q2 - q1 - 1);
  int L = lpc_lex_current_line_ref();
  // The includer's line, file and id are saved before the assignments below overwrite them;
  // diagnostics inside the include name their includer from here.
  inc_stack.push_back({L, current_file, current_file_id});
  // Books the includer's lines so far under its own id, less those already booked. It has to run
  // before current_line_saved is cleared and current_file_id moves on to the new file.
  save_file_info(current_file_id, L - 1 - current_line_saved);
  current_line_base += L - 1;
  current_line_saved = 0;
  current_file = make_shared_string(name.c_str());
  current_file_id = add_program_file(name.c_str());
  // Comes last, when the file name, id and line counts already describe the included text.
  lpc_lex_push_text(include_text, BUF_INCLUDE, scanner);
  return 0;
}

TEST_F(LexerTest, IncludeLevelsKeepFileAndLineNumbering) {
  lpc_directive_handler = include_from_table;
  include_text = "int a1;\nvoid v;\n";
  front_end_result_t r = compile_to_ast("int x;\n#include \"a.h\"\nvoid w;\n");
  // The handler is global. It is taken out before the assertions, since a failing ASSERT leaves
  // the test at once and would leave it set for later tests.
  lpc_directive_handler = nullptr;
  ASSERT_EQ(r.diags.size(), 2u) << rendered_diagnostics(r);
  // The error inside the include names it and where it was included.
  EXPECT_EQ(r.diags[0].file, "a.h");
  EXPECT_EQ(r.diags[0].line, 2);
  ASSERT_EQ(r.diags[0].included_from.size(), 1u);
  EXPECT_EQ(r.diags[0].included_from[0], std::make_pair(std::string("test.c"), 2));
  // After the include the main file resumes with its own line numbers.
  EXPECT_EQ(r.diags[1].file, "test.c");
  EXPECT_EQ(r.diags[1].line, 3);
  EXPECT_TRUE(r.diags[1].included_from.empty());
  // The level that the handler pushed must be gone again once its text has been read to the end.
  EXPECT_TRUE(inc_stack.empty());
}

TEST_F(LexerTest, MergedLinesRunOnAcrossAnInclude) {
  lpc_directive_handler = include_from_table;
  include_text = "int a1;\nint a2 = 2;\n";
  // Filled by the callback during compilation; if that is never called it stays empty, and both
  // searches below fail.
  std::string json;
  int errors = compile_front_end("int x;\n#include \"a.h\"\n\nint z = 1;\n", "m.c", nullptr,
                                 [&](parse_node_t *m, parse_node_t *i) { json = program_ast_json("m.c", m, i); });
  lpc_directive_handler = nullptr;
  EXPECT_EQ(errors, 0);
  // Include lines follow the directive (line 2): its line 2 is merged line
  // 4; the main file's line 4 comes after the include's three lines.
  EXPECT_NE(json.find("\"k\":\"(void)assign\",\"l\":4}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"k\":\"(void)assign\",\"l\":7}"), std::string::npos) << json;
}

// A source read in pieces: the tokens it gives and where the last begins.
// Only a source holding a NUL byte is reported as an error.
struct piece_case_t {
  const char *what;
  std::string source;
  std::string tokens;
  int line, column;  // of the last token
};

// Checks each case's tokens, the place of the last one and the error count. The place of the last
// token is enough to show a slip earlier on, as a miscounted piece shifts all that follows it on
// the line.
template <size_t N>
void expect_pieces(const piece_case_t (&cases)[N]) {
  for (const piece_case_t &c : cases) {
    front_end_result_t errors;
    auto tokens = scan_source(c.source, "t.c", &errors);
    EXPECT_EQ(describe(tokens), c.tokens) << c.what;
    // Without tokens there is no last one to look at; the comparison above has by then reported
    // the mismatch.
    if (tokens.empty()) continue;
    EXPECT_EQ(tokens.back().first_line, c.line) << c.what;
    EXPECT_EQ(tokens.back().first_column, c.column) << c.what;
    EXPECT_EQ(errors.num_errors, c.source.find('\0') == std::string::npos ? 0 : 1) << c.what;
  }
}

// Comment text, skipped lines and the blanks that open a line are read in
// pieces when long; what they hide, the lines and columns after them and the
// directives they lead to are as when read whole.
TEST_F(LexerTest, LongCommentsBlanksAndSkippedLinesKeepTheirMeaning) {
  const std::string run(300, 'c'), blanks(300, ' '), tabs(130, '\t');
  const piece_case_t cases[] = {
      {"a long // comment ends at its line", "// " + run + "\nx", tok(L_IDENTIFIER, "x"), 2, 1},
      {"a // comment of a piece and one byte", "//" + std::string(129, 'c') + "\nx", tok(L_IDENTIFIER, "x"), 2, 1},
      {"a // comment ends at a NUL", "// " + run + std::string(1, '\0') + "x", tok(L_IDENTIFIER, "x"), 1, 305},
      {"a long block comment and long star runs", "/* " + run + std::string(300, '*') + "/x", tok(L_IDENTIFIER, "x"), 1, 605},
      {"long blanks, then code", blanks + "x", tok(L_IDENTIFIER, "x"), 1, 301},
      {"long blanks and tabs, then a directive", blanks + tabs + "#define Y 7\nY", tok(L_NUMBER, "7"), 2, 1},
      {"long skipped lines and a directive after long blanks",
       "#if 0\n" + run + "\n" + blanks + "#else\nx\n#endif\n", tok(L_IDENTIFIER, "x"), 4, 1},
      {"a directive after long blanks in skipped text",
       "#if 0\n" + blanks + "#endif\nx", tok(L_IDENTIFIER, "x"), 3, 1},
  };
  expect_pieces(cases);
}

// Names, numbers, directive lines and the text of literals are read in
// pieces when long, the pieces of a name, number or directive joined into
// one token: the tokens, their values and the columns after them are as
// when read whole, also where a piece ends between a '_' and its digit or
// inside a line splice.
TEST_F(LexerTest, LongTokensReadInPiecesKeepTheirMeaning) {
  // Lengths chosen to cross the ends of pieces. Thirty-one zeros and "1" are 32 digits, so the "_"
  // of "1_2" falls just past a piece; 30 zeros and "101" are 33, which leaves one digit over.
  // String and character literals are placed at their closing quote: in that case the quote,
  // backslash, 33 digits, "\x" and 33 more digits take 70 columns, and the closing quote is at 71.
  const std::string name(300, 'n'), zeros(40, '0'), run(300, 'c'), blanks(300, ' ');
  std::string spliced = "#define Y 7";
  // Sixty splices make the directive 61 lines long, so the line that uses Y is the 62nd: spliced
  // lines must still be counted.
  for (int i = 0; i < 60; i++) spliced += " \\\n   ";
  const piece_case_t cases[] = {
      {"a long name", name + " x", tok(L_IDENTIFIER, name) + " " + tok(L_IDENTIFIER, "x"), 1, 302},
      {"a long name after another token", "x " + name, tok(L_IDENTIFIER, "x") + " " + tok(L_IDENTIFIER, name), 1, 3},
      {"names of 128 and 129 bytes", name.substr(0, 128) + " " + name.substr(0, 129),
       tok(L_IDENTIFIER, name.substr(0, 128)) + " " + tok(L_IDENTIFIER, name.substr(0, 129)), 1, 130},
      {"a long decimal", zeros + "12 x", tok(L_NUMBER, "12") + " " + tok(L_IDENTIFIER, "x"), 1, 44},
      {"a '_' where a piece ends", std::string(31, '0') + "1_2", tok(L_NUMBER, "12"), 1, 1},
      {"a trailing '_'", zeros + "1_", tok(L_NUMBER, "1") + " " + tok(L_IDENTIFIER, "_"), 1, 42},
      {"a long decimal before a range", zeros + "1..2",
       tok(L_NUMBER, "1") + " " + tok(L_RANGE) + " " + tok(L_NUMBER, "2"), 1, 44},
      {"a long decimal and a point", zeros + "1. ", tok(L_REAL, "1"), 1, 1},
      {"long parts of a real", zeros + "1.5" + zeros + "e" + zeros + "3", tok(L_REAL, "1500"), 1, 1},
      {"a long hexadecimal", "0x" + zeros + "1_F", tok(L_NUMBER, "31"), 1, 1},
      {"a long binary", "0b" + zeros + "101", tok(L_NUMBER, "5"), 1, 1},
      {"a long string", "\"" + run + "\" x", tok(L_STRING, run) + " " + tok(L_IDENTIFIER, "x"), 1, 304},
      {"a long directive of spliced lines", spliced + "\nY x", tok(L_NUMBER, "7") + " " + tok(L_IDENTIFIER, "x"), 62, 3},
      {"a long parameter", "(: $" + zeros + "1 :)",
       tok(L_FUNCTION_OPEN) + " " + tok(L_PARAMETER, "0") + " ':' ')'", 1, 48},
      {"escapes whose last piece is one digit", "\"\\" + zeros.substr(10) + "101\\x" + zeros.substr(9) + "42\"",
       tok(L_STRING, "AB"), 1, 71},
      {"a \"(\" before long lines of blanks", "x (" + std::string(130, '\n'),
       tok(L_IDENTIFIER, "x") + " '('", 1, 3},
      {"long escapes", "\"\\" + zeros + "101\\x" + zeros + "42\" '\\x" + zeros + "43'",
       tok(L_STRING, "AB") + " " + tok(L_NUMBER, "67"), 1, 137},
      {"a long text block terminator", "@" + name + "\nq\n" + name + "\nx",
       tok(L_STRING, "q\n") + " " + tok(L_IDENTIFIER, "x"), 4, 1},
      {"long blanks and a line between \"(\" and \":\"", "(" + blanks + "\n" + blanks + ":",
       tok(L_FUNCTION_OPEN), 2, 1},
      {"long blanks between \"(\" and \"::\"", "(" + blanks + "::", "'(' " + tok(L_COLON_COLON), 1, 302},
      {"long blanks after \"(\"", "(" + blanks + "x", "'(' " + tok(L_IDENTIFIER, "x"), 1, 302},
      {"a long directive in skipped text", "#if 0\n#define Z " + run + "\n#endif\nx", tok(L_IDENTIFIER, "x"), 4, 1},
  };
  expect_pieces(cases);
}

}  // namespace
