// Counts the compiler keeps in narrow fields (function numbers, global
// slots, list lengths, file line counts): at their limit a program is
// refused with a compile error or keeps working, and no count wraps.
// Sources are generated at the smallest size that crosses each limit.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lpc_host.h"
#include "vm/internal/base/program.h"
#include "test_support.h"

namespace {

class CompileLimitsTest : public LpcTest {
 protected:
  // n comma-separated copies of item.
  static std::string repeat(const std::string &item, int n) {
    std::string out;
    out.reserve((item.size() + 1) * n);
    for (int i = 0; i < n; i++) out += i ? "," + item : item;
    return out;
  }
  // The numbers 0 .. n-1, comma-separated.
  static std::string counting(int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? "," : "") + std::to_string(i);
    return out;
  }
  // Prototypes of the functions f0 .. f(n-1), one line.
  static std::string prototypes(int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += "void f" + std::to_string(i) + "();";
    return out + "\n";
  }
};

TEST_F(CompileLimitsTest, FunctionNumbersStopAt32767) {
  // Function numbers are 16-bit signed: the 32,768th is the last.
  std::string fits = prototypes(32767) + "int f32767() { return 1; }\nint f32766() { return f32767() + 1; }\n";
  object_t *ob = load(fits);
  ASSERT_NE(ob, nullptr) << errors.substr(0, 500);
  EXPECT_EQ(run(ob, "f32766"), "2");
  std::string over = prototypes(32769) + "void g() { f32768(); }\n";
  EXPECT_EQ(compile(over), nullptr);
  EXPECT_NE(errors.find("Too many functions (limit 32767)"), std::string::npos) << errors.substr(0, 500);
}

TEST_F(CompileLimitsTest, FrameCountsStopAt255) {
  // A function's argument and local counts are bytes: more are refused even
  // when only low-numbered ones are used.
  auto names = [](const char *decl, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += std::string(i ? "," : "") + decl + std::to_string(i);
    return out;
  };
  struct {
    std::string source;
    const char *message;
  } cases[] = {
      {"int f(" + names("int a", 256) + ") { return a10; }\n", "Too many arguments (limit 255)"},
      {"int f() { int " + names("a", 256) + "; a10 = 7; return a10; }\n", "Too many local variables (limit 255)"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(compile(c.source), nullptr) << c.message;
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors.substr(0, 300);
  }
  EXPECT_EQ(eval("int f(int x) { int " + names("a", 255) + "; a10 = 7; return a10; }\n"), "7");
}

TEST_F(CompileLimitsTest, ALocalPastTheBoundIsRefusedAndNoOtherForgotten) {
  // 521 local slots: the 522nd, declared by a loop, is refused and has no
  // row, so the end of the loop's scope forgets nothing else.  With x in
  // slot 0 the row before the loop's is x's, which must stay known.
  auto names = [](const char *decl, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += std::string(i ? "," : "") + decl + std::to_string(i);
    return out;
  };
  auto times = [](const std::string &text, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += text;
    return out;
  };
  const std::string full = "{int " + names("a", 521) + ";}";
  const std::string cases[] = {
      "void f() {" + full + "for (int i = 0; ; ); }\n",
      "void f() {" + times("for (int i = 0; ; );", 522) + "}\n",
      "void f() {" + times("foreach (int e in ({}));", 522) + "}\n",
      "void f(mapping m) {" + times("foreach (int k, int v in m);", 262) + "}\n",
      "void f(int x) {{int " + names("a", 520) + ";} for (int i = 0; ; ); x = 1; }\n",
      "void f(int x) {{int " + names("a", 520) + ";} foreach (int e in ({})) x = 1; x = 1; }\n",
      "void f(int x) {{int " + names("a", 519) + ";} foreach (int k, int v in ([])); x = 1; }\n",
      // A parameter past the bound has no row for its default either.
      "void f(" + names("int a", 522) + ": (: 1 :)) {}\n",
  };
  for (const std::string &source : cases) {
    EXPECT_EQ(compile(source), nullptr) << source.substr(0, 60);
    EXPECT_NE(errors.find("Too many local variables"), std::string::npos) << errors.substr(0, 300);
    EXPECT_EQ(errors.find("Undefined variable"), std::string::npos) << errors.substr(0, 300);
  }
}

TEST_F(CompileLimitsTest, ALoopsScopeEndsWithItsLocalsAndThoseOfACatchInIt) {
  // The locals a catch body declares stay in scope after it, up to the end
  // of the loop that holds it, as the loop's own do.
  EXPECT_EQ(eval("int f() { int n; for (int i = 0; i < 3; i++) catch { int x = i; n += x; };\n"
                 "foreach (int e in ({ 1, 2 })) catch { int y = e; n += 10 * y; };\n"
                 "for (int i = 0; i < 2; i++) n += 100; foreach (int e in ({ 4 })) n += 1000 * e;\n"
                 "int x = 5, y = 7; return n + 10000 * (x + y); }\n"),
            "124233");
}

TEST_F(CompileLimitsTest, ClassMemberRowsStopAt65535) {
  // A class row finds its first member by a 16-bit index: the 127th class
  // of 521 members would start at row 65,646.
  std::string source;
  for (int c = 0; c < 127; c++) {
    source += "class c" + std::to_string(c) + " {";
    for (int m = 0; m < 521; m++) source += " int m" + std::to_string(m) + ";";
    source += " }\n";
  }
  source += "int f() { class c126 x = new(class c126); return sizeof(x); }\n";
  EXPECT_EQ(compile(source), nullptr);
  EXPECT_NE(errors.find("/host.c:127"), std::string::npos) << errors.substr(0, 300);
  EXPECT_NE(errors.find("Too many class members (limit 65535)"), std::string::npos) << errors.substr(0, 300);
}

TEST_F(CompileLimitsTest, GlobalSlotsGoTo65534) {
  // Slots past the signed 16-bit range are still the right variables; the
  // program counts its variables in 16 bits, so 65,535 is the most.
  auto globals = [](int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += "int v" + std::to_string(i) + ";";
    return out + "\n";
  };
  object_t *ob = load(globals(65535) + "int f() { v65534 = 7; v32768 = 5; return v65534 * 10 + v32768; }\n");
  ASSERT_NE(ob, nullptr) << errors.substr(0, 500);
  EXPECT_EQ(run(ob, "f"), "75");
  EXPECT_EQ(compile(globals(65536)), nullptr);
  EXPECT_NE(errors.find("Too many global variables"), std::string::npos) << errors.substr(0, 500);
}

TEST_F(CompileLimitsTest, RedeclaredGlobalsTakeSlotsOfTheirOwn) {
  // A redeclaration moves its name to a new slot: 10,000 globals and 56,000
  // lines "int x;" are 66,000 slots, which a 16-bit count wraps to 464 while
  // the code still writes slot 9,999.  Every slot counts against the bound,
  // and the compile ends at the one past it (line 55,537 here).
  auto source = [](int redeclarations, const char *tail) {
    std::string out;
    for (int i = 0; i < 10000; i++) out += "int g" + std::to_string(i) + ";";
    out += "\n";
    for (int i = 0; i < redeclarations; i++) out += "int x;\n";
    return out + "mixed all() { g9999 = 12345; return g9999; }\n" + tail;
  };
  object_t *ob = load(source(55535, "int last() { x = 7; return x + g9999; }\n"));
  ASSERT_NE(ob, nullptr) << errors.substr(0, 500);
  EXPECT_EQ(ob->prog->num_variables_total, 65535);
  EXPECT_EQ(run(ob, "all"), "12345");
  EXPECT_EQ(run(ob, "last"), "12352");
  program_t *wrapped = compile(source(56000, ""));
  EXPECT_EQ(wrapped, nullptr) << "slots: " << wrapped->num_variables_total;
  EXPECT_NE(errors.find("/host.c:55537"), std::string::npos) << errors.substr(0, 500);
  EXPECT_NE(errors.find("Too many global variables"), std::string::npos) << errors.substr(0, 500);
  // Nothing after the bound is read: the syntax error at the end is not met.
  EXPECT_EQ(compile(source(56000, "int y = ;\n")), nullptr);
  EXPECT_EQ(errors.find("syntax error"), std::string::npos) << errors.substr(0, 500);
}

TEST_F(CompileLimitsTest, ArgumentTypeStartsPast65535) {
  // Each typed function's argument types start at a 16-bit index of the
  // program's list.  17,000 functions of four arguments are 68,000 types:
  // the compile checks calls against each function's own types, and a
  // program that keeps its types past the 16-bit index is refused.  Equal
  // types are kept once, so it takes 17,000 distinct lists of them (four of
  // sixteen types) to pass the index; as many functions of two lists of
  // types compile and run with the default pragmas, which keep them.
  const char *types[] = {"int",     "string",   "object",   "mapping",  "float",   "buffer",
                         "function", "mixed",   "int *",    "string *", "object *", "mapping *",
                         "float *", "buffer *", "function *", "mixed *"};
  auto source = [&](const char *pragma, bool distinct) {
    std::string out = std::string(pragma) + "\n";
    for (int i = 0; i < 17000; i++) {
      std::string args;
      for (int a = 0, digits = i; a < 4; a++, digits /= 16) {
        const char *type = distinct ? types[digits % 16] : i < 1000 ? "string" : "int";
        args += std::string(a ? ", " : "") + type + " " + (char)('a' + a);
      }
      out += "int f" + std::to_string(i) + "(" + args + ") { return 1; }\n";
    }
    if (distinct) return out;
    return out + "int g() { return f16999(1, 2, 3, 4) + f0(\"a\", \"b\", \"c\", \"d\"); }\n";
  };
  for (const char *pragma : {"#pragma no_save_types", ""}) {
    object_t *ob = load(source(pragma, false));
    ASSERT_NE(ob, nullptr) << pragma << errors.substr(0, 500);
    EXPECT_EQ(run(ob, "g"), "2") << pragma;
  }
  program_t *p = compile(source("", false));
  ASSERT_NE(p, nullptr) << errors.substr(0, 500);
  ASSERT_NE(p->argument_types, nullptr);
  int typed = 0;
  for (int f = 0; f < p->num_functions_defined; f++) {
    if (p->type_start[f] == 0xFFFF) continue;
    typed++;
    const char *name = p->function_table[f].funcname;
    uint16_t want = std::stoi(name + 1) < 1000 ? CT_STRING : CT_INT;
    for (int a = 0; a < 4; a++) EXPECT_EQ(p->argument_types[p->type_start[f] + a], want) << name;
  }
  EXPECT_EQ(typed, 17000);
  // A call of f16999 past its types, and one of f0 with the wrong types.
  EXPECT_EQ(compile(source("", false) + "int h() { return f16999(\"a\", 2, 3, 4) + f0(1, \"b\", \"c\", \"d\"); }\n"),
            nullptr);
  EXPECT_NE(errors.find("Bad type for argument 1 of f16999"), std::string::npos) << errors.substr(0, 500);
  EXPECT_NE(errors.find("Bad type for argument 1 of f0"), std::string::npos) << errors.substr(0, 500);
  EXPECT_EQ(compile(source("#pragma save_types", true)), nullptr);
  EXPECT_NE(errors.find("Too many argument types kept (limit 65535)"), std::string::npos) << errors.substr(0, 500);
}

TEST_F(CompileLimitsTest, FileSegmentsStopAt32766) {
  // The line records follow the file segments at an offset counted in 16-bit
  // words, two per segment and two more: k includes make 2k + 1 segments.
  scratch_dir_t dir;
  scoped_chdir_t cwd(dir.path());
  ASSERT_TRUE(cwd.ok);
  { std::ofstream("e.h") << "\n"; }
  auto source = [](int includes) {
    std::string out;
    for (int i = 0; i < includes; i++) out += "#include \"e.h\"\n";
    return out + "int f() { return 1; }\n";
  };
  program_t *p = compile(source(16382));
  ASSERT_NE(p, nullptr) << errors.substr(0, 500);
  EXPECT_EQ(p->file_info[1], 2 * 32765 + 2);
  EXPECT_EQ(compile(source(16383)), nullptr);
  EXPECT_NE(errors.find("Too many file segments in the line table (limit 32766)"), std::string::npos)
      << errors.substr(0, 500);
}

TEST_F(CompileLimitsTest, ListLengthsAreCountedInFull) {
  struct {
    std::string body;
    const char *result;  // "" when the compile must fail with `message`
    const char *message;
  } cases[] = {
      // sizeof() of a literal folds to its true length.
      {"return sizeof(({ " + repeat("0", 40000) + " }));", "40000", nullptr},
      {"return sizeof(({ " + repeat("0", 65535) + " }));", "65535", nullptr},
      // Past 65535 a literal folded away compiles; one that reaches the code
      // cannot fit the code bound, refused when its function closes.
      {"return sizeof(({ " + counting(70000) + " }));", "70000", nullptr},
      {"return ({ " + counting(70000) + " })[69998];", "69998", nullptr},
      {"return ({ " + counting(70000) + " })[<1];", "69999", nullptr},
      {"mixed *a = ({ " + repeat("0", 70000) + " }); return sizeof(a);", "", "Program too large"},
      {"mapping m = ([ " + repeat("0:0", 40000) + " ]); return sizeof(m);", "", "Program too large"},
      // 511 is 255 in a byte: the call's own bound still sees every one.
      {"return sprintf(\"%d\", " + repeat("0", 510) + ");", "", "Too many arguments (limit 255)"},
      {"return g(" + repeat("0", 511) + ");", "", "Too many arguments (limit 255)"},
      // 65535 pushes cannot fit the code bound: refused while parsed.
      {"return g(" + repeat("0", 65535) + ");", "", "Program too large"},
      // Past twice 65536 the list itself is refused while it is read.
      {"return g(" + repeat("0", 2 * 65536 + 1) + ");", "", "too many elements in aggregate/argument list"},
      {"return sizeof(({ " + repeat("0", 2 * 65536 + 1) + " }));", "", "too many elements in aggregate/argument list"},
      {"return sizeof(([ " + repeat("0:0", 65537) + " ]));", "", "too many elements in aggregate/argument list"},
  };
  for (auto &c : cases) {
    std::string source = "int g(mixed *a...) { return sizeof(a); }\nmixed f() { " + c.body + " }\n";
    if (c.message) {
      EXPECT_EQ(compile(source), nullptr) << c.body.substr(0, 40);
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.body.substr(0, 40) << "\n" << errors.substr(0, 500);
    } else {
      EXPECT_EQ(eval(source), c.result) << c.body.substr(0, 40);
    }
  }
}

TEST_F(CompileLimitsTest, PackedPushesAtTheEndOfTheCodeAreaStayInside) {
  // A small push is first written alone and rewritten as the start of a run
  // when the next one follows; a push of no operand may be the last byte of
  // the code area then.  Every run of 255 elements is 257 bytes, so a prefix
  // of 3q + 2p bytes (q pushes of 1000, p of 64) lands a lone push on every
  // offset modulo 257, one of them on the last byte of the first 4096.
  for (int q = 0; q < 2; q++) {
    for (int p = 0; p <= 128; p++) {
      std::string prefix;
      for (int i = 0; i < q; i++) prefix += "1000,";
      for (int i = 0; i < p; i++) prefix += "64,";
      std::string source = "int f() { mixed *a = ({ " + prefix + repeat("1", 4000) + " }); return sizeof(a); }\n";
      ASSERT_EQ(eval(source), std::to_string(4000 + q + p)) << "q " << q << " p " << p;
    }
  }
  // The list that first showed it: refused as too large once generated.
  EXPECT_EQ(compile("mixed *f() { return ({ " + repeat("1", 65534) + " }); }\n"), nullptr);
  EXPECT_NE(errors.find("Program too large"), std::string::npos) << errors.substr(0, 300);
}

TEST_F(CompileLimitsTest, LineNumbersPast65535StayExact) {
  // A file's lines are kept in segments of 16-bit line counts, one segment
  // per stretch between includes.
  scoped_chdir_t cwd(tests_fixture_dir("preproc"));
  ASSERT_TRUE(cwd.ok);
  std::string source = std::string(70000, '\n') + "string f() { return call_stack(4)[0]; }\n" +
                       "#include \"top.h\"\n";
  EXPECT_EQ(eval(source), "\"/host.c:70001\"");
}

}  // namespace
