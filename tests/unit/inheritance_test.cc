// Inheritance: inherit chains with ::create(), qualified calls, private and
// nomask rules, a diamond of inherits, initialiser chaining, prototypes and
// the overload warnings.  Inherited files come from a small table of sources
// and are loaded the way the object loader does it: a compile that stops at
// an unloaded inherit names it, the file is loaded, and the compile repeats.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "compiler/internal/compiler.h"
#include "lpc_host.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/otable.h"
#include "vm/internal/simul_efun.h"

namespace {

class InheritTest : public LpcTest {
 protected:
  void TearDown() override {
    for (const std::string &name : registered) ObjectTable::instance()->remove(name);
    LpcTest::TearDown();
  }

  // Compiles files[name], loading what it inherits first; null on errors.
  program_t *build(const std::string &name) {
    for (int attempt = 0; attempt < 8; attempt++) {
      program_t *prog = compile(files.at(name), (name + ".c").c_str());
      if (!inherit_file) return prog;
      EXPECT_EQ(prog, nullptr);
      std::string wanted = inherit_file;
      // The object name: no leading "/", no ".c".
      wanted.erase(0, wanted.find_first_not_of('/'));
      if (wanted.size() > 2 && wanted.compare(wanted.size() - 2, 2, ".c") == 0) wanted.resize(wanted.size() - 2);
      std::free(inherit_file);
      inherit_file = nullptr;
      if (!inherit_file_source.empty()) files[wanted] = inherit_file_source;
      inherit_file_source.clear();
      if (!files.count(wanted) || !provide(wanted)) return nullptr;
    }
    ADD_FAILURE() << "inherits of " << name << " never settle";
    return nullptr;
  }

  // The loaded object of files[name], its initialisers run.
  object_t *provide(const std::string &name) {
    program_t *prog = build(name);
    EXPECT_NE(prog, nullptr) << name << ":\n" << errors;
    if (!prog) return nullptr;
    object_t *ob = object(prog, name.c_str());
    ObjectTable::instance()->insert(ob);
    registered.push_back(name);
    EXPECT_EQ(catch_lpc_error([&] { call___INIT(ob); }), "");
    return ob;
  }

  // Diagnostics of building name (which must fail), one per line.
  std::string failure(const std::string &name) {
    program_t *prog = build(name);
    EXPECT_EQ(prog, nullptr) << name;
    return errors;
  }

  std::map<std::string, std::string> files;
  std::vector<std::string> registered;
};

TEST_F(InheritTest, ChainWithCreateAndInitialisers) {
  files["std/base"] =
      "int x = 5; int calls;\n"
      "void create() { x++; calls++; }\n"
      "int query_x() { return x; }\n";
  files["std/mid"] =
      "inherit \"/std/base\";\n"
      "int y = 100;\n"
      "void create() { ::create(); y += x; }\n"
      "int sum() { return x + y; }\n";
  files["top"] =
      "inherit \"std/mid\";\n"
      "string tag = \"top\";\n"
      "void create() { mid::create(); x += 10; }\n"
      "mixed f() { create(); return ({ x, y, calls, sum(), query_x(), tag }); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  // Every initialiser ran once (x = 5, y = 100, tag); create() ran the chain.
  EXPECT_EQ(run(ob, "f"), "({ /* sizeof() == 6 */\n  16,\n  106,\n  1,\n  122,\n  16,\n  \"top\"\n})");
}

TEST_F(InheritTest, UnloadedInheritStopsTheCompile) {
  files["a"] = "int f() { return 1; }\n";
  files["b"] = "inherit \"a\";\nint g() { return f() + 1; }\n";
  EXPECT_EQ(compile(files["b"], "b.c"), nullptr);
  ASSERT_NE(inherit_file, nullptr);
  EXPECT_STREQ(inherit_file, "a");
  EXPECT_EQ(errors, "");
  object_t *ob = provide("b");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "g"), "2");
}

TEST_F(InheritTest, QualifiedCallsPickTheirInherit) {
  files["lib/one"] = "string name() { return \"one\"; }\n";
  files["lib/two"] = "string name() { return \"two\"; }\n";
  files["object"] = "string name() { return \"object\"; }\n";
  files["top"] =
      "inherit \"lib/one\";\ninherit \"lib/two\";\ninherit \"object\";\n"
      "string name() { return ::name() + one::name() + two::name() + object::name(); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  // "::name" takes the first inherit that defines it.
  EXPECT_EQ(run(ob, "name"), "\"oneonetwoobject\"");
}

TEST_F(InheritTest, InheritedCallsFillTheirArguments) {
  // Defaults are computed with the inherited program's variables; a
  // collecting parameter takes the rest.
  files["lib/args"] =
      "int base = 40;\n"
      "int with_default(int a, int b: (: base + 2 :)) { return a + b; }\n"
      "int rest(int a, mixed *more...) { return a + sizeof(more); }\n";
  // lib/pad puts lib/args' variables and functions at nonzero offsets.
  files["lib/pad"] = "int pad1 = 1, pad2 = 2;\nint padding() { return pad1; }\n";
  files["top"] =
      "inherit \"lib/pad\";\ninherit \"lib/args\";\n"
      "mixed f() { return ({ ::with_default(1), args::with_default(1, 2), ::rest(1, 2, 3, 4) }); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "f"), "({ /* sizeof() == 3 */\n  43,\n  3,\n  4\n})");

  // The same functions entered natively by slot, as master applies, simulated
  // efuns and heart beats are.
  struct {
    const char *fun;
    std::vector<LPC_INT> args;
    LPC_INT want;
  } direct[] = {{"with_default", {1}, 43}, {"with_default", {1, 2}, 3}, {"rest", {1, 2, 3, 4}, 4}};
  for (const auto &c : direct) {
    lookup_entry_s e = apply_cache_lookup(c.fun, ob->prog);
    ASSERT_NE(e.progp, nullptr) << c.fun;
    std::string err = catch_lpc_error([&] {
      for (LPC_INT a : c.args) push_number(a);
      call_direct(ob, e.runtime_index, ORIGIN_DRIVER, static_cast<int>(c.args.size()));
    });
    EXPECT_EQ(err, "") << c.fun;
    EXPECT_EQ(sp->type, T_NUMBER) << c.fun;
    EXPECT_EQ(sp->u.number, c.want) << c.fun << " with " << c.args.size() << " arguments";
    pop_stack();
  }
}

TEST_F(InheritTest, DefaultsOfAnInheritingProgramNameItsOwnHiddenRows) {
  // The defaults' hidden functions are rows of the inheriting file's own
  // table, whatever the number of inherited functions before them.
  files["lib/one"] = "int one() { return 1; }\n";
  files["lib/three"] = "int a() { return 1; }\nint b() { return 2; }\nint c() { return 3; }\n";
  for (const char *base : {"lib/one", "lib/three"}) {
    files["top"] = std::string("inherit \"") + base + "\";\n" +
                   "int a_or_one() { return 1; }\n"
                   "int f(int x: (: 10 :), int y: (: 20 + a_or_one() :)) { return x + y; }\n"
                   "int g() { return f() + f(100) + evaluate((: f :), 1000, 2000); }\n";
    testing::internal::CaptureStdout();
    object_t *ob = provide("top");
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(ob, nullptr) << base << "\n" << errors << log;
    EXPECT_EQ(log.find("Bad new default argument index"), std::string::npos) << base << "\n" << log;
    program_t *prog = ob->prog;
    const function_t *f = nullptr;
    for (int i = 0; i < prog->num_functions_defined; i++) {
      if (std::string(prog->function_table[i].funcname) == "f") f = &prog->function_table[i];
    }
    ASSERT_NE(f, nullptr) << base;
    EXPECT_EQ(f->min_arg, 0) << base;
    for (int i = 0; i < 2; i++) {
      int row = f->default_args_findex[i];
      ASSERT_LT(row, prog->num_functions_defined) << base;
      EXPECT_EQ(prog->function_table[row].funcname[0], '#') << base << " argument " << i;
    }
    EXPECT_EQ(run(ob, "g"), "3152") << base;
    ObjectTable::instance()->remove("top");
    registered.pop_back();
  }
}

TEST_F(InheritTest, InheritedCallErrors) {
  files["lib/one"] = "int f() { return 1; }\nprivate int p() { return 2; }\n";
  struct {
    const char *source;
    const char *message;
  } cases[] = {
      {"inherit \"lib/one\";\nint g() { return ::g(); }\n",
       "Unable to find the inherited function 'g'."},
      {"inherit \"lib/one\";\nint g() { return ::no_such_name_anywhere(); }\n",
       "No such function 'no_such_name_anywhere' defined."},
      {"inherit \"lib/one\";\nint g() { return other::f(); }\n",
       "Unable to find the inherited function 'f' in file 'other'."},
      {"inherit \"lib/one\";\nint g() { return ::p(); }\n", "Called function is private."},
      {"private inherit \"lib/one\";\nint g() { return one::f(); }\n", "Called function is private."},
      {"inherit \"lib/one\";\nint x;\ninherit \"lib/one\";\n",
       "Illegal to inherit after defining global variables."},
  };
  for (auto &c : cases) {
    files["top"] = c.source;
    EXPECT_NE(failure("top").find(c.message), std::string::npos) << c.source << "\n" << errors;
  }
  files["top"] = "inherit \"lib/one\";\nint g() { return other::f(); }\n";
  EXPECT_NE(failure("top").find("  Looked at 'lib/one.c'"), std::string::npos) << errors;
}

TEST_F(InheritTest, LimitsOfInheritNumbersAndFunctionSlots) {
  // An inherited call carries the inherit's number in one byte, a function
  // slot is 16 bits: past either limit the compile fails instead of
  // generating calls into the wrong program or slot.
  files["empty"] = "";
  std::string many;
  for (int i = 0; i < 257; i++) many += "inherit \"empty\";\n";
  files["top"] = many;
  EXPECT_NE(failure("top").find("Too many inherits (limit 256)"), std::string::npos) << errors;

  std::string big;
  for (int i = 0; i < 300; i++) big += "int f" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
  files["big"] = big;
  std::string wide;
  for (int i = 0; i < 220; i++) wide += "inherit \"big\";\n";
  files["top"] = wide;
  EXPECT_NE(failure("top").find("Too many functions (limit 65535)"), std::string::npos) << errors;
}

TEST_F(InheritTest, InheritedFunctionsPastTheirNumberFieldsAreRefused) {
  // Definition numbers stop at 32767: two inherits of 16,400 functions each
  // are refused rather than wrapping to a negative number.
  auto functions = [](const char *prefix, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += std::string("int ") + prefix + std::to_string(i) + "() { return 1; }";
    return out + "\n";
  };
  files["a"] = functions("a", 16400);
  files["b"] = functions("b", 16400);
  files["top"] = "inherit \"a\";\ninherit \"b\";\nint g() { return b16399(); }\n";
  EXPECT_NE(failure("top").find("Too many functions (limit 32767)"), std::string::npos) << errors.substr(0, 300);

  // A slot redefined by a later inherit becomes an alias naming its new slot
  // in 15 bits: the eighth copy of 4,100 functions ends past slot 32767.
  files["big"] = functions("f", 4100);
  std::string copies;
  for (int i = 0; i < 7; i++) copies += "inherit \"big\";\n";
  files["top"] = copies;
  EXPECT_NE(provide("top"), nullptr) << errors.substr(0, 300);
  files["top"] = copies + "inherit \"big\";\n";
  EXPECT_NE(failure("top").find("Too many functions (limit 32767)"), std::string::npos) << errors.substr(0, 300);
}

TEST_F(InheritTest, InheritedCallsAreTypeCheckedLikeOwnOnes) {
  // lib/typed numbers its class 0; the caller's own class comes first, so an
  // unmapped class word would name the wrong class.
  files["lib/typed"] =
      "class pt { int x; }\nvoid foo(string a, string b) {}\nint take(class pt p) { return 1; }\n";
  files["lib/mid"] = "inherit \"lib/typed\";\n";
  files["lib/untyped"] = "#pragma no_save_types\nvoid foo(string a, string b) {}\n";
  struct {
    const char *source;
    const char *message;  // null: compiles cleanly
  } cases[] = {
      {"inherit \"lib/mid\";\nvoid f() { foo(1, \"x\"); }\n",
       "Bad type for argument 1 of foo ( string vs int )"},
      {"inherit \"lib/mid\";\nvoid f(string s) { foo(s, ({})); }\n",
       "Bad type for argument 2 of foo ( string vs mixed * )"},
      {"class zz { int q; }\ninherit \"lib/typed\";\nint f() { class zz z; return take(z); }\n",
       "Bad type for argument 1 of take ( class vs class )"},
      {"class zz { int q; }\ninherit \"lib/typed\";\nint f() { class pt p; return take(p); }\n", nullptr},
      // Untyped callers are not checked, nor calls into a program that kept no types.
      {"inherit \"lib/mid\";\nf() { foo(1, 2); }\n", nullptr},
      {"inherit \"lib/untyped\";\nvoid f() { foo(1, 2); }\n", nullptr},
  };
  for (auto &c : cases) {
    files["top"] = c.source;
    program_t *prog = build("top");
    if (c.message) {
      EXPECT_EQ(prog, nullptr) << c.source;
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.source << "\n" << errors;
    } else {
      EXPECT_NE(prog, nullptr) << c.source << "\n" << errors;
    }
  }
  // "old type behavior" turns the check off for inherited calls too.
  int64_t saved = CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR);
  CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR) = 1;
  files["top"] = cases[0].source;
  EXPECT_NE(build("top"), nullptr) << errors;
  CONFIG_INT(CFG_OLD_TYPE_BEHAVIOR) = saved;
}

TEST_F(InheritTest, PrivateMembersStayInsideTheirProgram) {
  files["base"] =
      "private int secret = 3;\n"
      "private int hidden() { return secret; }\n"
      "int reveal() { return hidden() + secret; }\n";
  struct {
    const char *source;
    const char *message;
  } cases[] = {
      {"inherit \"base\";\nint g() { return hidden(); }\n",
       "Illegal to call inherited private function 'hidden'"},
      {"inherit \"base\";\nint g() { return secret; }\n", "Illegal to use private variable 'secret'"},
  };
  for (auto &c : cases) {
    files["top"] = c.source;
    EXPECT_NE(failure("top").find(c.message), std::string::npos) << c.source << "\n" << errors;
  }
  // Inside its own program the private function and variable still work.
  files["top"] = "inherit \"base\";\nint g() { return reveal(); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "g"), "6");
}

TEST_F(InheritTest, NomaskCannotBeRedefined) {
  files["base"] = "nomask int f() { return 1; }\nnomask int v;\n";
  files["top"] = "inherit \"base\";\nint f() { return 2; }\n";
  EXPECT_NE(failure("top").find("Illegal to redefine 'nomask' function 'f'."), std::string::npos) << errors;
  files["top"] = "inherit \"base\";\nint v;\n";
  EXPECT_NE(failure("top").find("Illegal to redefine 'nomask' variable 'v'."), std::string::npos) << errors;
  // A prototype of a nomask function is no redefinition.
  files["top"] = "inherit \"base\";\nint f();\nint g() { return f(); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "g"), "1");
  // Two inherits that both bring the nomask function clash as well.
  files["other"] = "int f() { return 3; }\n";
  files["top"] = "inherit \"other\";\ninherit \"base\";\ninherit \"other\";\n";
  EXPECT_NE(failure("top").find("Illegal to redefine 'nomask' function 'f'."), std::string::npos) << errors;
}

TEST_F(InheritTest, OverridesAndTheInheritedSlot) {
  // base calls hook() through its own slot; the inheritor's definition
  // serves that slot.
  files["base"] = "string hook() { return \"base\"; }\nstring run_hook() { return hook(); }\n";
  files["top"] = "inherit \"base\";\nstring hook() { return \"top+\" + ::hook(); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "run_hook"), "\"top+base\"");
  // A prototype before the inherit gives way to the inherited body.
  files["proto"] = "string hook();\ninherit \"base\";\nstring g() { return hook(); }\n";
  ob = provide("proto");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "g"), "\"base\"");
}

TEST_F(InheritTest, DiamondKeepsOneCopyPerPath) {
  files["counter"] = "int n;\nvoid bump() { n++; }\nint count() { return n; }\n";
  files["left"] = "inherit \"counter\";\nvoid left_bump() { bump(); }\nint left_count() { return count(); }\n";
  files["right"] = "inherit \"counter\";\nint right_count() { return count(); }\n";
  files["top"] =
      "inherit \"left\";\ninherit \"right\";\n"
      "mixed f() { left_bump(); left_bump(); left::bump(); "
      "return ({ left_count(), right_count(), count(), left::count() }); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  // Each path keeps its own variables.  The last path's definitions serve
  // every unqualified call, also those made inside the left path's code;
  // only left::bump() and left::count() reach the left path's copy.
  EXPECT_EQ(run(ob, "f"), "({ /* sizeof() == 4 */\n  2,\n  2,\n  2,\n  1\n})");
}

TEST_F(InheritTest, DiamondWithDefaultArguments) {
  // The defaults' hidden functions are nomask; reaching them a second time
  // through another path to the same program is no redefinition.  Each path
  // computes its default with its own copy of the variables.
  files["shape"] =
      "int base = 10;\n"
      "void set_base(int b) { base = b; }\n"
      "int f(int x: (: base :)) { return x; }\n";
  files["left"] = "inherit \"shape\";\nint left_f() { return f(); }\n";
  files["right"] = "inherit \"shape\";\nint right_f() { return f(); }\n";
  files["top"] =
      "#pragma warnings\n"
      "inherit \"left\";\ninherit \"right\";\n"
      "mixed g() {\n"
      "  mixed *r = ({ call_other(this_object(), \"f\"), call_other(this_object(), \"f\", 3),\n"
      "                evaluate((: f :)), evaluate((: f :), 3), f(), left_f() });\n"
      "  left::set_base(7);\n"
      "  return r + ({ left::f(), right::f(), f(), left::f(4) });\n"
      "}\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr) << errors;
  EXPECT_EQ(errors.find("#__"), std::string::npos) << errors;
  EXPECT_EQ(run(ob, "g"),
            "({ /* sizeof() == 10 */\n  10,\n  3,\n  10,\n  3,\n  10,\n  10,\n"
            "  7,\n  10,\n  10,\n  4\n})");
  // A nomask function of another program is still a redefinition.
  files["other"] = "int f(int x: (: 1 :)) { return x; }\n";
  files["bad"] = "inherit \"other\";\nnomask int f(int x: (: 2 :)) { return x; }\n";
  files["top"] = "inherit \"bad\";\ninherit \"other\";\n";
  EXPECT_NE(failure("top").find("Illegal to redefine 'nomask' function 'f'."), std::string::npos) << errors;
}

TEST_F(InheritTest, OverloadWarnings) {
  files["a"] = "int f() { return 1; }\n";
  files["b"] = "int f() { return 2; }\n";
  files["top"] = "#pragma warnings\ninherit \"a\";\ninherit \"b\";\nint g() { return f(); }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  EXPECT_NE(errors.find("f() inherited from both /b.c and /a.c; using the definition in /b.c."),
            std::string::npos)
      << errors;
  EXPECT_EQ(run(ob, "g"), "2");
  files["own"] =
      "#pragma warnings\ninherit \"a\";\ninherit \"b\";\nint f() { return a::f() + b::f(); }\n";
  ob = provide("own");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(errors.find("inherited from both"), std::string::npos) << errors;
  EXPECT_EQ(run(ob, "f"), "3");
}

TEST_F(InheritTest, ClassesMergeByName) {
  files["a"] = "class point { int x; int y; }\nint sum(class point p) { return p->x + p->y; }\n";
  files["b"] = "class point { int x; int y; }\nclass point origin;\n";
  files["c"] = "class point { int x; string y; }\n";
  // The class is entered once; both programs' uses of it are this class.
  files["top"] =
      "#pragma strict_types\ninherit \"a\";\ninherit \"b\";\n"
      "int f() { class point p = origin; return p ? sum(p) : -1; }\n";
  object_t *ob = provide("top");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "f"), "-1");
  files["top"] = "inherit \"a\";\ninherit \"c\";\n";
  EXPECT_NE(failure("top").find("Definitions of class 'point' disagree."), std::string::npos) << errors;
}

TEST_F(InheritTest, SimulatedEfunClassesAreKnownToEveryProgram) {
  files["sefun"] = "class pair { int a; int b; }\n";
  object_t *sefun = provide("sefun");
  ASSERT_NE(sefun, nullptr);
  simul_efun_ob = sefun;
  struct Restore {
    ~Restore() { simul_efun_ob = nullptr; }
  } restore;
  files["user"] = "#pragma strict_types\nint f(class pair p) { return p->a + p->b; }\n";
  EXPECT_NE(build("user"), nullptr) << errors;
  // The same class again is accepted; a different one is not.
  files["user"] = "class pair { int a; int b; }\nint f(class pair p) { return p->a; }\n";
  EXPECT_NE(build("user"), nullptr) << errors;
  files["user"] = "class pair { int a; }\n";
  EXPECT_NE(failure("user").find("Illegal to redefine class 'pair',"), std::string::npos) << errors;
}

TEST_F(InheritTest, NamesOfFormerSimulatedEfunsLoseEachCompilesMeanings) {
  // A name stops being a simulated efun when the tables are cleared or when
  // a new simulated-efun object lacks it.  Its identifier entry stays in
  // the table; what a compile attaches to it must end with that compile,
  // or the next compile chains inherited definitions onto a stale function
  // number (and leaks them) and resolves the name to an unrelated function.
  files["sefun"] = "int doubled(int x) { return 2 * x; }\n";
  files["sefun_next"] = "int tripled(int x) { return 3 * x; }\n";
  files["lib/math"] = "int doubled(int x) { return x + x; }\n";
  files["top"] = "inherit \"lib/math\";\nint g() { return doubled(4); }\n";
  files["other"] = "int unrelated() { return 1; }\nint g() { return doubled(4); }\n";
  struct Restore {
    ~Restore() { clear_simul_efuns(); }
  } restore;
  for (bool reload : {false, true}) {
    object_t *ob = provide("sefun");
    ASSERT_NE(ob, nullptr) << errors;
    set_simul_efun(ob);
    if (reload) {
      ob = provide("sefun_next");
      ASSERT_NE(ob, nullptr) << errors;
      set_simul_efun(ob);
    } else {
      clear_simul_efuns();
    }
    for (int i = 0; i < 3; i++) ASSERT_NE(build("top"), nullptr) << errors;
    EXPECT_NE(failure("other").find("Undefined function doubled"), std::string::npos)
        << (reload ? "reloaded" : "cleared") << "\n" << errors;
    clear_simul_efuns();
    for (const std::string &name : registered) ObjectTable::instance()->remove(name);
    registered.clear();
  }
}

TEST_F(InheritTest, InheritedVariablesTakeSlotsOfTheirOwn) {
  // Two inherits of the same 33,000 names are 66,000 slots, the second half
  // redeclarations: past the 16-bit count, refused, not wrapped to 464.
  std::string globals;
  for (int i = 0; i < 33000; i++) globals += "int v" + std::to_string(i) + ";";
  files["a"] = globals + "\n";
  files["b"] = globals + "\n";
  files["top"] = "inherit \"a\";\ninherit \"b\";\nint f() { v0 = 1; return v0; }\n";
  EXPECT_NE(failure("top").find("Too many global variables"), std::string::npos) << errors.substr(0, 500);
}

TEST_F(InheritTest, PrototypesMatchTheirDefinitions) {
  struct {
    const char *source;
    const char *message;  // null: compiles without that warning
  } cases[] = {
      {"#pragma warnings\nint f(int a);\nint f(int a, int b) { return a + b; }\n",
       "Number of arguments to 'f' disagrees with previous definition."},
      {"#pragma warnings\nint f(int a);\nstring f(int a) { return \"\"; }\n",
       "Previous function prototype for f does not match current function in return type"},
      {"int f() { return 1; }\nint f() { return 2; }\n", "Redeclaration of function 'f'."},
  };
  for (auto &c : cases) {
    files["top"] = c.source;
    build("top");
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.source << "\n" << errors;
  }
  // A prototype and its definition make one function.
  files["ok"] = "int f(int a);\nint g() { return f(2); }\nint f(int a) { return a * 3; }\n";
  object_t *ob = provide("ok");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(run(ob, "g"), "6");
}

}  // namespace
