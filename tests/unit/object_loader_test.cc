// Object loading, the master object, simulated efuns and the path gate, run
// against a small mudlib written into a temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "backend.h"
#include "base/internal/rc.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/includes.h"
#include "compiler/internal/lexer_utils.h"
#include "compiler/internal/source_stream.h"
#include "lpc_host.h"
#include "packages/core/object_efuns.h"
#include "packages/core/replace_program.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "packages/uids/uids.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/destruct.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/otable.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/recompile.h"
#include "vm/internal/simul_efun.h"
#include "vm/internal/valid_path.h"

namespace fs = std::filesystem;

namespace {

// A master that answers every apply the loader asks, with a few refusals
// keyed on the names the tests use.
const char *const kMaster = R"(
string get_root_uid() { return "ROOT"; }
string get_bb_uid() { return "BACKBONE"; }
string author_file(string f) { return "author"; }
string domain_file(string f) { return "domain"; }
string creator_file(string f) { return f[0..5] == "/virt/" ? "VIRT" : "CREATOR"; }
mixed valid_read(string path, object ob, string fun) {
  string p = path[0..0] == "/" ? path[1..] : path;
  if (p == "deny" || p == "secret.h") return 0;
  if (p == "redirect") return "/other";
  if (p == "slash") return "/";
  if (p == "dotdot") return "a/../b";
  if (p == "err") error("refused by raising\n");
  return 1;
}
int valid_object(object ob) { return !ob->deny_me(); }
mixed clone_args;
object compile_object(string name, int clone, mixed args) {
  if (name[0..5] != "/virt/") return 0;
  clone_args = args;
  return load_object(clone ? "virt_clone" : "virt_base");
}
mixed query_clone_args() { return clone_args; }
mixed get_include_path(string file) {
  if (file == "/ip_add.c") return ({ "/extra" });
  if (file == "/ip_default.c") return ({ "first", ":DEFAULT:", "/last" });
  if (file == "/ip_raise.c") error("no include path\n");
  if (file == "/ip_int.c") return 7;
  if (file == "/ip_dotdot.c") return ({ "/extra", "../up" });
  if (file == "/ip_mixed.c") return ({ "/extra", 1 });
  if (file == "/ip_slash.c") return ({ ":DEFAULT:", "/std/include/" });
  return ({ ":DEFAULT:" });
}
mixed include_file(string main, string current, string name) {
  if (name == "given.h") return ({ "#define GIVEN 7" });
  if (name == "bad.h") return ({ 1 });
  if (name == "refused.h") return 0;
  return name;
}
)";

class LoaderTest : public LpcTest {
 protected:
  void SetUp() override {
    LpcTest::SetUp();
    CONFIG_INT(CFG_INHERIT_CHAIN_SIZE) = 30;
    char tmpl[] = "/tmp/loader_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    old_cwd = fs::current_path();
    fs::current_path(dir);
    saved_master_file = config_str[CFG_MASTER_FILE];
    config_str[CFG_MASTER_FILE] = const_cast<char *>("master");
    install_include_hooks();
  }
  void TearDown() override {
    clear_simul_efuns();
    clear_master();
    num_objects_this_thread = 0;
    release_objects();
    config_str[CFG_MASTER_FILE] = saved_master_file;
    fs::current_path(old_cwd);
    fs::remove_all(dir);
    LpcTest::TearDown();
  }

  // Destructs every loaded object and sweeps them, as the periodic sweep
  // would.
  void release_objects() {
    while (obj_list) {
      object_t *ob = obj_list;
      std::string err = catch_lpc_error([&] { destruct_object(ob); });
      EXPECT_EQ(err, "");
      if (obj_list == ob) break;
    }
    remove_destructed_objects();
  }

  void write(const std::string &path, const std::string &text) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(path) << text;
  }

  // load_object's result: the object's name, "null", or "error: " and text.
  std::string load_name(const char *name) {
    object_t *ob = nullptr;
    std::string err = catch_lpc_error([&] { ob = load_object(name, 1); });
    if (!err.empty()) return "error: " + err;
    return ob ? ob->obname : "null";
  }

  // A host object running source, with a uid so that it may load objects.
  object_t *host(const std::string &source) {
    object_t *ob = LpcTest::load(source, "host.c");
    if (ob) ob->uid = ob->euid = add_uid("HOST");
    return ob;
  }

  void install_master() {
    write("master.c", kMaster);
    std::string err = catch_lpc_error([&] { init_master("master"); });
    ASSERT_EQ(err, "");
    ASSERT_NE(master_ob, nullptr);
  }

  fs::path dir, old_cwd;
  char *saved_master_file = nullptr;
};

TEST(FilenameToObname, NormalisesSlashesAndExtensions) {
  struct {
    const char *in;
    size_t size;
    const char *out;
  } cases[] = {
      {"/a//b.c", 100, "a/b"},   {"a/b", 100, "a/b"},     {"a/b.lpc", 100, "a/b"},
      {"a.lpc.c", 100, "a"},     {".c", 100, ".c"},       {".lpc", 100, ".lpc"},
      {"///x///y", 100, "x/y"},  {"abcdef.c", 5, "abcd"}, {"ab.c", 5, "ab"},
  };
  for (const auto &c : cases) {
    char buf[100];
    filename_to_obname(c.in, buf, c.size);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST_F(LoaderTest, LoadsFromSourceRunningInitialisersAndCreate) {
  write("a/b.c", "int x = 2; int y; void create() { y = x * 10; } int f() { return y; }");
  object_t *ob = nullptr;
  ASSERT_EQ(catch_lpc_error([&] { ob = load_object("/a//b.c", 1); }), "");
  ASSERT_NE(ob, nullptr);
  EXPECT_STREQ(ob->obname, "a/b");
  EXPECT_EQ(run(ob, "f"), "20");
  EXPECT_TRUE(ob->flags & O_WILL_RESET);
  EXPECT_FALSE(ob->flags & O_WILL_CLEAN_UP);
  EXPECT_GT(ob->load_time, 0);
  // Every spelling of the name finds the one object.
  for (const char *name : {"a/b", "/a/b.c", "a//b.lpc"}) EXPECT_EQ(find_object(name), ob) << name;
}

TEST_F(LoaderTest, PrefersLpcSourceAndNotesCleanUp) {
  write("x.lpc", "int f() { return 1; } int clean_up(int n) { return 0; }");
  write("x.c", "int f() { return 2; }");
  ASSERT_EQ(load_name("x"), "x");
  object_t *ob = find_object2("x");
  EXPECT_EQ(run(ob, "f"), "1");
  EXPECT_TRUE(ob->flags & O_WILL_CLEAN_UP);
  // An explicit extension picks that file.
  write("y.lpc", "int f() { return 1; }");
  write("y.c", "int f() { return 2; }");
  ASSERT_EQ(load_name("y.c"), "y");
  EXPECT_EQ(run(find_object2("y"), "f"), "2");
}

TEST_F(LoaderTest, RefusedAndMissingNames) {
  write("bad.c", "int f( { }");
  fs::create_directories("dir");
  std::string long_name(400, 'n');
  // Within the limit, in two segments (a file name has at most 255 bytes).
  std::string just_fits = std::string(200, 'm') + "/" + std::string(198, 'm');
  write(just_fits + ".c", "int f() { return 1; }");
  struct {
    std::string name;
    std::string expect;
  } cases[] = {
      {"x#12", "error: Cannot load a clone.\n"},
      {"nothere", "null"},
      {"dir", "null"},  // a directory is no source file
      {"bad", "error: Error in loading object '/bad'\n"},
      {long_name, "error: Object name too long: more than 399 bytes.\n"},
      {"/" + long_name + ".c", "error: Object name too long: more than 399 bytes.\n"},
      {just_fits, just_fits},
  };
  for (const auto &c : cases) EXPECT_EQ(load_name(c.name.c_str()), c.expect) << c.name;
  // find_object of a name beyond its limit finds nothing and loads nothing.
  std::string huge(2048, 'h');
  EXPECT_EQ(find_object(huge.c_str()), nullptr);
  EXPECT_EQ(find_object2(huge.c_str()), nullptr);
}

TEST_F(LoaderTest, NestedLoadsStopAtTheInheritChainSize) {
  CONFIG_INT(CFG_INHERIT_CHAIN_SIZE) = 3;
  for (int i = 0; i < 4; i++) {
    write("n" + std::to_string(i) + ".c",
          "void create() { load_object(\"n" + std::to_string(i + 1) + "\"); }");
  }
  write("n4.c", "int f() { return 1; }");
  EXPECT_EQ(load_name("n0"), "error: Inherit chain too deep: > 3 when trying to load 'n3'.\n");
  num_objects_this_thread = 0;
  EXPECT_EQ(load_name("n3"), "n3");  // n3 and n4 load within the limit
  EXPECT_NE(find_object2("n4"), nullptr);
  EXPECT_EQ(num_objects_this_thread, 0);
}

TEST_F(LoaderTest, PendingInheritsLoadFirst) {
  write("base.c", "int b() { return 4; }");
  write("mid.c", "inherit \"base\"; int m() { return b() + 1; }");
  write("child.c", "inherit \"/mid.c\"; int f() { return m() * 10; }");
  write("self.c", "inherit \"self\"; int f() { return 1; }");
  write("orphan.c", "inherit \"nobase\"; int f() { return 1; }");
  ASSERT_EQ(load_name("child"), "child");
  EXPECT_EQ(run(find_object2("child"), "f"), "50");
  EXPECT_NE(find_object2("mid"), nullptr);
  EXPECT_NE(find_object2("base"), nullptr);
  EXPECT_EQ(load_name("self"), "error: Illegal to inherit self.\n");
  EXPECT_EQ(load_name("orphan"), "error: Inherited file '/nobase' does not exist!\n");
  object_t *mem = nullptr;
  ASSERT_EQ(catch_lpc_error([&] {
              mem = load_object_from_source("inherit \"base\"; int f() { return b() * 2; }", "mem");
            }),
            "");
  EXPECT_EQ(run(mem, "f"), "8");
  EXPECT_EQ(catch_lpc_error([&] { load_object_from_source("int f( {", "mem2"); }),
            "Error compiling in-memory source for '/mem2'.\n");
}

TEST_F(LoaderTest, FindObjectEfunLoadsOnlyWhenAsked) {
  write("t.c", "int f() { return 5; }");
  object_t *host_ob = host(R"(
    int loaded() { return find_object("t") != 0; }
    int load_it() { return load_object("/t.c")->f(); }
    int missing() { return load_object("none") == 0; }
  )");
  EXPECT_EQ(run(host_ob, "loaded"), "0");
  EXPECT_EQ(find_object2("t"), nullptr);
  EXPECT_EQ(run(host_ob, "load_it"), "5");
  EXPECT_EQ(run(host_ob, "loaded"), "1");
  EXPECT_EQ(run(host_ob, "missing"), "1");
}

// A loaded object whose count is at its top: finding it by name, and the
// trial load that moves it aside, raise before anything changes; the name
// (a string of the call's own) is freed once, and the object keeps its name.
TEST_F(LoaderTest, ARefusedCountLeavesTheNamedObjectAsItWas) {
  write("t.c", "int f() { return 5; }");
  ASSERT_EQ(load_name("t"), "t");
  object_t *t = find_object2("t");
  ASSERT_NE(t, nullptr);
  object_t *host_ob = host(R"(
    mixed find() { return find_object(sprintf("/%s", "t")); }
    mixed trial() { return test_load("/t"); }
  )");
  const uint32_t was = t->ref;
  t->ref = 0xFFFFFFFFu;
  for (const char *fun : {"find", "trial"}) {
    EXPECT_EQ(run(host_ob, fun), "error: Too many references to object /t.\n") << fun;
    EXPECT_EQ(t->ref, 0xFFFFFFFFu) << fun;
  }
  t->ref = was;
  EXPECT_EQ(find_object2("t"), t);
  EXPECT_EQ(run(host_ob, "trial"), "1");
  EXPECT_EQ(find_object2("t"), t);
}

TEST_F(LoaderTest, CallOtherByNameLoadsTheObject) {
  write("callee.c", "int f(int x) { return x + 1; }");
  object_t *host_ob = host("int g() { return \"/callee\"->f(41); }");
  EXPECT_EQ(run(host_ob, "g"), "42");
  EXPECT_NE(find_object2("callee"), nullptr);
}

TEST_F(LoaderTest, MasterAppliesResolvedByRow) {
  svalue_t *none = nullptr;
  ASSERT_EQ(catch_lpc_error([&] {
              push_number(1);
              none = apply_master_ob(APPLY_VALID_READ, 1);
            }),
            "");
  EXPECT_EQ(none, MASTER_NOT_LOADED);
  install_master();
  EXPECT_EQ(master_applies[APPLY_ERROR_HANDLER].func, nullptr);
  EXPECT_NE(master_applies[APPLY_CREATOR_FILE].func, nullptr);
  EXPECT_EQ(master_applies[APPLY_PARSER_PREPOS_LIST].func,
            master_applies[APPLY_PARSE_COMMAND_PREPOS_LIST].func);
  EXPECT_STREQ(applies_table[APPLY_PARSE_COMMAND_PREPOS_LIST], "parse_command_prepos_list");
  svalue_t *ret = nullptr;
  ASSERT_EQ(catch_lpc_error([&] { ret = apply_master_ob(APPLY_ERROR_HANDLER, 0); }), "");
  EXPECT_EQ(ret, nullptr);
  ASSERT_EQ(catch_lpc_error([&] { ret = apply_master_ob(APPLY_GET_BB_UID, 0); }), "");
  ASSERT_NE(ret, nullptr);
  EXPECT_STREQ(ret->u.string, "BACKBONE");
  // The master's own uid is the root uid.
  ASSERT_NE(master_ob->uid, nullptr);
  EXPECT_STREQ(master_ob->uid->name, "ROOT");
}

// The master's applies are resolved once per program of the master: a
// master recompiled in place, one whose program is replaced by an inherited
// one, and a new master after a destruct each answer a clone with their own
// code, with the same arguments in the same order.  The first master reaches
// its applies through inherits (index offsets) and fills a default argument.
TEST_F(LoaderTest, MasterAppliesFollowEveryChangeOfTheMaster) {
  write("mpad.c", "int pad1 = 11, pad2 = 22;");
  write("mbase.c", R"(
string *log = ({});
string tag = "base";
string take_log() { string s = implode(log, "|"); log = ({}); return s; }
string get_root_uid() { return "ROOT"; }
string get_bb_uid() { return "BACKBONE"; }
string author_file(string f) { log += ({ "author " + f }); return "A-" + tag; }
string creator_file(string f) { log += ({ "creator " + f }); return "C-" + tag; }
)");
  const std::string head = "inherit \"/mpad\";\ninherit \"/mbase\";\n"
                           "void become_base() { replace_program(\"/mbase\"); }\n";
  write("thing.c", "int x;");
  write("master.c", head + R"(
string domain_file(string f, string how: (: tag :)) {
  log += ({ "domain " + f + " " + how });
  return "D-" + tag;
})");
  std::string err = catch_lpc_error([&] { init_master("master"); });
  ASSERT_EQ(err, "");
  object_t *h = host("object f() { return clone_object(\"/thing\"); }");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(load_name("thing"), "thing");
  run(master_ob, "take_log");  // the loads so far

  struct {
    const char *step;
    std::function<void()> change;
    const char *log;  // the applies seen, "@" standing for the clone's name
    const char *uid, *author, *privs;
  } steps[] = {
      {"first", [] {}, "domain @ base|author @|creator @", "C-base", "A-base", nullptr},
      {"recompiled",
       [&] {
         write("master.c", head + R"(
string privs_file(string f) { log += ({ "privs " + f }); return "P-" + tag; }
string creator_file(string f) { log += ({ "creator2 " + f }); return "C2"; })");
         ASSERT_EQ(catch_lpc_error([&] { recompile_object(master_ob); }), "");
       },
       "author @|privs @|creator2 @", "C2", "A-base", "P-base"},
      {"replaced program",
       [&] {
         run(master_ob, "become_base");
         replace_programs();
       },
       "author @|creator @", "C-base", "A-base", nullptr},
      {"new master",
       [&] {
         write("master.c", head + "string creator_file(string f) { log += ({ \"new \" + f }); "
                                  "return \"C3\"; }");
         object_t *old = master_ob;
         ASSERT_EQ(catch_lpc_error([&] { destruct_object(old); }), "");
         ASSERT_NE(master_ob, old);
       },
       "author @|new @", "C3", "A-base", nullptr},
  };
  for (const auto &s : steps) {
    s.change();
    run(h, "f");
    object_t *made = obj_list;
    ASSERT_EQ(std::string(made->obname).substr(0, 6), "thing#") << s.step;
    std::string log = s.log, name = std::string("/") + made->obname;
    for (size_t at; (at = log.find('@')) != std::string::npos;) log.replace(at, 1, name);
    EXPECT_EQ(run(master_ob, "take_log"), "\"" + log + "\"") << s.step;
    EXPECT_STREQ(made->uid->name, s.uid) << s.step;
    ASSERT_NE(made->stats.author, nullptr) << s.step;
    EXPECT_STREQ(made->stats.author->name, s.author) << s.step;
    if (s.privs) {
      EXPECT_STREQ(made->privs, s.privs) << s.step;
    } else {
      EXPECT_EQ(made->privs, nullptr) << s.step;
    }
  }
}

TEST_F(LoaderTest, MasterDecidesLoads) {
  install_master();
  write("deny.c", "int f() { return 1; }");
  write("other.c", "int f() { return 2; }");
  write("denied.c", "int deny_me() { return 1; }");
  write("virt_base.c", "int started; void virtual_start() { started = 1; } int f() { return started; }");
  write("plain.c", "int f() { return 3; }");
  struct {
    const char *name;
    const char *expect;
  } cases[] = {
      {"deny", "error: Read access denied.\n"},
      {"../x", "error: Read access denied.\n"},
      {"err", "error: Read access denied.\n"},
      {"redirect", "redirect"},  // named as asked, compiled from other.c
      {"denied", "error: master object: valid_object() denied permission to load '/denied'.\n"},
      {"virt/thing", "virt/thing"},
      {"plain", "plain"},
  };
  for (const auto &c : cases) EXPECT_EQ(load_name(c.name), c.expect) << c.name;
  EXPECT_EQ(run(find_object2("redirect"), "f"), "2");
  EXPECT_EQ(find_object2("denied"), nullptr) << "a denied object is destructed";

  object_t *virt = find_object2("virt/thing");
  ASSERT_NE(virt, nullptr);
  EXPECT_TRUE(virt->flags & O_VIRTUAL);
  EXPECT_FALSE(virt->flags & O_CLONE);
  EXPECT_EQ(find_object2("virt_base"), nullptr) << "renamed, not copied";
  EXPECT_EQ(run(virt, "f"), "1");
  EXPECT_STREQ(virt->uid->name, "VIRT");
  EXPECT_STREQ(find_object2("plain")->uid->name, "CREATOR");
}

TEST_F(LoaderTest, VirtualClonesAreNumbered) {
  install_master();
  write("virt_clone.c", "int f() { return 1; }");
  object_t *first = nullptr, *second = nullptr;
  ASSERT_EQ(catch_lpc_error([&] { first = load_virtual_object("virt/c", 1); }), "");
  ASSERT_NE(first, nullptr);
  // The creation arguments reach compile_object as one array.
  ASSERT_EQ(catch_lpc_error([&] {
              push_number(7);
              push_number(8);
              second = load_virtual_object("virt/c", 3);
            }),
            "");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(run(master_ob, "query_clone_args"), "({ /* sizeof() == 2 */\n  7,\n  8\n})");
  std::string a = first->obname, b = second->obname;
  EXPECT_EQ(a.rfind("virt/c#", 0), 0u) << a;
  EXPECT_EQ(b.rfind("virt/c#", 0), 0u) << b;
  EXPECT_EQ(std::stoul(b.substr(7)), std::stoul(a.substr(7)) + 1);
  for (object_t *ob : {first, second}) {
    EXPECT_TRUE(ob->flags & O_CLONE);
    EXPECT_TRUE(ob->flags & O_VIRTUAL);
    EXPECT_EQ(find_object2(ob->obname), ob);
  }
}

TEST_F(LoaderTest, CloneNumbersCountUpThroughEveryCarry) {
  // 1,200 names in a row pass at least one carry into a new hundred and a
  // new thousand, wherever the counter stands.
  auto number = [](char *name) {
    std::string s = name;
    std::free(name);
    EXPECT_EQ(s.rfind("p/q#", 0), 0u) << s;
    EXPECT_TRUE(s.size() == 5 || s[4] != '0') << s;  // no leading zero after a carry
    return std::stoull(s.substr(4));
  };
  unsigned long long first = number(make_new_name("p/q"));
  for (unsigned long long k = 1; k <= 1200; k++) ASSERT_EQ(number(make_new_name("p/q")), first + k);
}

TEST_F(LoaderTest, FindingAgainSeesDestructsAndReusedEntries) {
  write("one.c", "int f() { return 1; }");
  write("two.c", "int f() { return 2; }");
  ASSERT_EQ(load_name("one"), "one");
  object_t *one = find_object2("/one");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(find_object2("one"), one);  // found again, the quick way
  ASSERT_EQ(catch_lpc_error([&] { destruct_object(one); }), "");
  EXPECT_EQ(find_object2("one"), nullptr);
  // The freed entry goes to the next object registered, under its own name.
  ASSERT_EQ(load_name("two"), "two");
  EXPECT_EQ(find_object2("one"), nullptr);
  EXPECT_EQ(run(find_object2("two"), "f"), "2");
  EXPECT_EQ(run(find_object2("/two.c"), "f"), "2");
}

TEST_F(LoaderTest, PresentCountsMatchingIds) {
  write("sword.c", "int id(string s) { return s == \"sword\"; }");
  write("shield.c", "int id(string s) { return s == \"shield\" || s == \"2\"; }");
  write("sword2.c", "int id(string s) { return s == \"sword\"; }");
  for (const char *n : {"sword", "shield", "sword2"}) ASSERT_EQ(load_name(n), n);
  object_t *sword = find_object2("sword"), *shield = find_object2("shield"),
           *sword2 = find_object2("sword2");
  sword->next_inv = shield;
  shield->next_inv = sword2;
  struct {
    const char *name;
    object_t *expect;
  } cases[] = {{"sword", sword},     {"sword 1", sword},   {"sword 2", sword2},
               {"sword 3", nullptr}, {"shield", shield},   {"2", shield},
               {"", nullptr},        {"sword x2", nullptr}};
  for (const auto &c : cases) {
    object_t *got = nullptr;
    ASSERT_EQ(catch_lpc_error([&] { got = object_present2(c.name, sword); }), "");
    EXPECT_EQ(got, c.expect) << c.name;
  }
  sword->next_inv = shield->next_inv = nullptr;
}

TEST_F(LoaderTest, VirtualNameMayNotDuplicateALoadedObject) {
  install_master();
  write("virt_base.c", "int f() { return 1; }");
  ASSERT_EQ(catch_lpc_error([&] { load_object("virt_base", 1); }), "");
  // compile_object hands back the already loaded virt_base under a new name
  // that another object holds already.
  write("virt/held.c", "int f() { return 2; }");
  ASSERT_EQ(load_name("virt/held"), "virt/held");
  fs::remove("virt/held.c");
  std::string err = catch_lpc_error([&] { load_virtual_object("virt/held", 0); });
  EXPECT_EQ(err, "Virtual object name duplicates an existing object name: 'virt/held'.\n");
  EXPECT_EQ(find_object2("virt_base"), nullptr);
}

TEST_F(LoaderTest, PathGate) {
  object_t *probe = host("int f() { return 1; }");
  // Before the master exists an object-less check passes the name unchanged.
  EXPECT_STREQ(check_valid_path("/a/b", nullptr, "read_file", 0), "/a/b");
  install_master();
  EXPECT_EQ(check_valid_path("/a/b", nullptr, "read_file", 0), nullptr);
  struct {
    const char *path;
    const char *expect;  // null: refused
  } cases[] = {
      {"/a/b", "a/b"},      {"/deny", nullptr}, {"/redirect", "other"}, {"/slash", "."},
      {"/dotdot", nullptr}, {"/err", nullptr},  {"//x", nullptr},       {"a/./b", nullptr},
      {"./a", nullptr},     {"a/.", "a/."},     {"x#12", "x#12"},       {"x#1a", nullptr},
      {"a/../b", nullptr},  {"/", "."},
  };
  for (const auto &c : cases) {
    const char *got = nullptr;
    ASSERT_EQ(catch_lpc_error([&] { got = check_valid_path(c.path, probe, "read_file", 0); }), "");
    if (c.expect) {
      EXPECT_STREQ(got, c.expect) << c.path;
    } else {
      EXPECT_EQ(got, nullptr) << c.path;
    }
  }
  // No valid_write in this master: writes are allowed, subject to the rule.
  EXPECT_STREQ(check_valid_path("/deny", probe, "write_file", 1), "deny");
  probe->flags |= O_DESTRUCTED;
  EXPECT_EQ(check_valid_path("/a/b", probe, "read_file", 0), nullptr);
  probe->flags &= ~O_DESTRUCTED;
}

TEST_F(LoaderTest, IncludesPassTheMaster) {
  install_master();
  write("secret.h", "#define S 1\n");
  write("open.h", "#define OPEN 3\n");
  struct {
    const char *source;
    const char *expect;
  } cases[] = {
      {"#include \"open.h\"\nint f() { return OPEN; }", "3"},
      {"#include \"given.h\"\nint f() { return GIVEN; }", "7"},
      {"#include \"secret.h\"\nint f() { return S; }", "Cannot #include secret.h"},
      {"#include \"bad.h\"\nint f() { return 0; }",
       "master::include_file: content for 'bad.h' must be an array of strings"},
      {"#include \"refused.h\"\nint f() { return 0; }",
       "#include of 'refused.h' denied by master::include_file"},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string name = "inc" + std::to_string(n++);
    write(name + ".c", c.source);
    std::string got = load_name(name.c_str());
    if (got == name) got = run(find_object2(name.c_str()), "f");
    if (std::strchr(c.expect, ' ')) {
      EXPECT_EQ(got, "error: Error in loading object '/" + name + "'\n") << c.source;
      bool found = false;
      for (const Diagnostic &d : g_compile.diags) found |= d.message.find(c.expect) != std::string::npos;
      EXPECT_TRUE(found) << c.expect;
    } else {
      EXPECT_EQ(got, c.expect) << c.source;
    }
  }
}

// The master's include path decides, per file, where <...> includes are
// found; ":DEFAULT:" stands for the configured directories, and a bad answer
// leaves the configured directories in force.
TEST_F(LoaderTest, TheMasterGivesEachFileItsIncludePath) {
  install_master();
  std::vector<std::string> saved = inc_list;
  set_inc_list("/inc");
  write("inc/cfg.h", "#define CFG 1\n");
  write("inc/both.h", "#define BOTH 4\n");
  write("first/both.h", "#define BOTH 3\n");
  write("last/last.h", "#define LAST 5\n");
  write("extra/extra.h", "#define EXTRA 2\n");
  const std::pair<const char *, const char *> cases[] = {
      {"ip_add", "#include <extra.h>\nint f() { return EXTRA; }"},
      {"ip_default",
       "#include <both.h>\n#include <cfg.h>\n#include <last.h>\n"
       "int f() { return BOTH * 100 + CFG * 10 + LAST; }"},
      {"ip_raise", "#include <cfg.h>\nint f() { return CFG; }"},
      {"ip_int", "#include <cfg.h>\nint f() { return CFG; }"},
      {"ip_dotdot", "#include <cfg.h>\nint f() { return CFG; }"},
      {"ip_mixed", "#include <cfg.h>\nint f() { return CFG; }"},
      {"ip_other", "#include <cfg.h>\nint f() { return CFG; }"},
  };
  const char *expect[] = {"2", "315", "1", "1", "1", "1", "1"};
  for (size_t i = 0; i < std::size(cases); i++) {
    write(std::string(cases[i].first) + ".c", cases[i].second);
    std::string got = load_name(cases[i].first);
    if (got == cases[i].first) got = run(find_object2(cases[i].first), "f");
    EXPECT_EQ(got, expect[i]) << cases[i].first;
  }
  // The master's path is for its own file only: the next compile searches
  // the configured directories again.
  EXPECT_EQ(inc_path, inc_list);
  write("ip_add2.c", "#include <extra.h>\nint f() { return EXTRA; }");
  EXPECT_EQ(load_name("ip_add2"), "error: Error in loading object '/ip_add2'\n");
  inc_list = saved;
  inc_path = saved;
}

// Include directories written with a trailing "/", in the configuration or
// in the master's answer, are searched like any other: the candidate is the
// directory, "/" and the name as built, and a file of that name at the
// mudlib root is not taken instead.
TEST_F(LoaderTest, IncludeDirectoriesWrittenWithATrailingSlash) {
  install_master();
  std::vector<std::string> saved = inc_list;
  set_inc_list("/include/");
  write("include/answer.h", "#define ANSWER 42\nstring answer_file() { return __FILE__; }\n");
  write("std/include/other.h", "#define OTHER 7\nstring other_file() { return __FILE__; }\n");
  write("answer.h", "#define ANSWER 1\n");
  write("other.h", "#define OTHER 1\n");
  write("ip_slash.c", "#include <answer.h>\n#include <other.h>\n"
                      "int f() { return ANSWER * 100 + OTHER; }\n"
                      "string files() { return answer_file() + \" \" + other_file(); }\n");
  std::string got = load_name("ip_slash");
  inc_list = saved;
  inc_path = saved;
  ASSERT_EQ(got, "ip_slash");
  object_t *ob = find_object2("ip_slash");
  EXPECT_EQ(run(ob, "f"), "4207");
  EXPECT_EQ(run(ob, "files"), "\"/include//answer.h /std/include//other.h\"");
}

TEST_F(LoaderTest, SimulatedEfunsKeepTheirNumbers) {
  write("simul.c", "int twice(int x) { return 2 * x; } protected int hidden() { return 0; }"
                   " string hello() { return \"hi\"; }");
  ASSERT_EQ(catch_lpc_error([&] { init_simul_efun("simul"); }), "");
  ASSERT_EQ(num_simul_efun, 2) << "protected functions are no simulated efuns";
  write("user.c", "int f() { return twice(21); } string g() { return hello(); }"
                  );
  ASSERT_EQ(load_name("user"), "user");
  object_t *user = find_object2("user");
  EXPECT_EQ(run(user, "f"), "42");
  EXPECT_EQ(run(user, "g"), "\"hi\"");
  int twice_number = -1;
  for (int i = 0; i < num_simul_efun; i++)
    if (simul_efun_name(i) && std::strcmp(simul_efun_name(i), "twice") == 0) twice_number = i;
  ASSERT_NE(twice_number, -1);

  // A new simulated-efun object without twice: its number stays taken.
  write("simul2.c", "string hello() { return \"hello\"; } int thrice(int x) { return 3 * x; }");
  ASSERT_EQ(load_name("simul2"), "simul2");
  set_simul_efun(find_object2("simul2"));
  EXPECT_EQ(num_simul_efun, 3);
  EXPECT_EQ(simul_efun_name(twice_number), nullptr);
  EXPECT_STREQ(simul_efun_name(2), "thrice");
  EXPECT_EQ(run(user, "f"), "error: Function is no longer a simul_efun.\n");
  EXPECT_EQ(run(user, "g"), "\"hello\"");
  write("user2.c", "int f() { return thrice(3); }");
  ASSERT_EQ(load_name("user2"), "user2");
  EXPECT_EQ(run(find_object2("user2"), "f"), "9");
}

TEST_F(LoaderTest, SimulatedCallOtherTakesOverTheArrow) {
  write("simul.c", "mixed call_other(mixed ob, string fun, mixed a) { return fun + \":\" + a; }");
  ASSERT_EQ(catch_lpc_error([&] { init_simul_efun("simul"); }), "");
  write("arrow.c", "mixed f() { return this_object()->g(5); }");
  ASSERT_EQ(load_name("arrow"), "arrow");
  EXPECT_EQ(run(find_object2("arrow"), "f"), "\"g:5\"");
}

TEST_F(LoaderTest, SimulatedEfunOfADestructedCallerGivesUndefined) {
  write("simul.c", "int one() { return 1; }");
  ASSERT_EQ(catch_lpc_error([&] { init_simul_efun("simul"); }), "");
  write("d.c", "int f() { destruct(this_object()); return one() + 5; }");
  ASSERT_EQ(load_name("d"), "d");
  EXPECT_EQ(run(find_object2("d"), "f"), "5");
}

// ---- recompiling in place ----------------------------------------------------------------

TEST_F(LoaderTest, RecompileCarriesVariablesOverByName) {
  write("rc.c",
        "int a = 1; string b = \"b\"; int gone = 5;\n"
        "void set() { a = 10; b = \"kept\"; gone = 50; }\n");
  ASSERT_EQ(load_name("rc"), "rc");
  object_t *ob = find_object2("rc");
  run(ob, "set");
  object_t *clone = nullptr;
  ASSERT_EQ(catch_lpc_error([&] { clone = clone_object("rc", 0); }), "");
  // The variables change places, one is renamed and one is new.
  write("rc.c",
        "string b = \"new\"; int fresh = 7; int a = 2;\n"
        "string get() { return sprintf(\"%d %s %d\", a, b, fresh); }\n");
  int moved = -1;
  ASSERT_EQ(catch_lpc_error([&] { moved = recompile_object(ob); }), "");
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(run(ob, "get"), "\"10 kept 7\"");
  EXPECT_EQ(run(clone, "get"), "\"1 b 7\"");
  EXPECT_EQ(ob->prog, clone->prog);
  EXPECT_EQ(ob->prog->num_variables_total, 3);

  EXPECT_EQ(catch_lpc_error([&] { recompile_object(clone); }),
            "recompile_object: pass the master copy, not a clone.\n");
  write("self.c", "int f() { return recompile_object(this_object()); }");
  ASSERT_EQ(load_name("self"), "self");
  EXPECT_EQ(run(find_object2("self"), "f"), "error: recompile_object: '/self' is currently executing.\n");
  write("rc.c", "int a = ;");
  EXPECT_EQ(catch_lpc_error([&] { recompile_object(ob); }),
            "recompile_object: error compiling '/rc.c'.\n");
  EXPECT_EQ(run(ob, "get"), "\"10 kept 7\"");
}

// A local pointer made before its owner was recompiled holds a function
// index of the old program.  Its text is "(: 0 :)", as for a gone owner,
// wherever it is written (%O, a call trace listing the locals that hold it),
// and calling it raises the stale-pointer error; the new program has fewer
// functions than the old one, or more.
TEST_F(LoaderTest, PointersMadeBeforeARecompileAreStale) {
  write("sp_base.c", "int base_a() { return 1; }\nint base_b() { return 2; }\n");
  std::string many = "inherit \"/sp_base\";\n";
  for (int i = 0; i < 12; i++) many += "int f" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
  many += "function ptr() { return (: f11 :); }\n";
  const std::string few = "function ptr() { return (: ptr :); }\n";
  struct {
    std::string before, after, fresh;
  } cases[] = {{many, few, "(: ptr :)"}, {few, many, "(: f11 :)"}};
  object_t *holder = host(
      "function p;\n"
      "void take() { p = \"/sp\"->ptr(); }\n"
      "string text() { return sprintf(\"%O\", p); }\n"
      "mixed call() { function kept = p; return evaluate(kept); }\n");
  ASSERT_NE(holder, nullptr);
  for (const auto &c : cases) {
    write("sp.c", c.before);
    ASSERT_EQ(load_name("sp"), "sp");
    object_t *ob = find_object2("sp");
    run(holder, "take");
    write("sp.c", c.after);
    int moved = -1;
    ASSERT_EQ(catch_lpc_error([&] { moved = recompile_object(ob); }), "");
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(run(holder, "text"), "\"(: 0 :)\"");
    testing::internal::CaptureStdout();
    std::string called = run(holder, "call");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(called, "error: Stale function pointer: owner /sp was recompiled since it was created.\n");
    EXPECT_NE(log.find("--- end trace ---"), std::string::npos) << log;
    EXPECT_NE(log.find("locals: [(: 0 :)]"), std::string::npos) << log;
    // A pointer made by the new program names its function.
    run(holder, "take");
    EXPECT_EQ(run(holder, "text"), "\"" + c.fresh + "\"");
    destruct_object(ob);
    remove_destructed_objects();
  }
}

// A replace_program request queued for an object still waiting to move (by
// the initialiser of one moved before it) is dropped when it moves: carried
// out later it would swap the new program for a part of the old one.
TEST_F(LoaderTest, RecompileDropsAReplaceProgramQueuedMeanwhile) {
  write("rp_base.c", "int base = 1; int kind() { return 1; }");
  write("rp.c", "inherit \"/rp_base\"; int n = 3; void queue() { replace_program(\"/rp_base\"); }");
  ASSERT_EQ(load_name("rp"), "rp");
  object_t *ob = find_object2("rp");
  object_t *clone = nullptr;
  ASSERT_EQ(catch_lpc_error([&] { clone = clone_object("rp", 0); }), "");
  // The newer clone moves first; its initialiser asks the master copy, not
  // moved yet, to queue a replacement.
  ASSERT_EQ(obj_list, clone);
  write("rp.c",
        "inherit \"/rp_base\"; int n = 3; int poke = (\"/rp\"->queue(), 1);\n"
        "int kind() { return 2; }");
  int moved = -1;
  ASSERT_EQ(catch_lpc_error([&] { moved = recompile_object(ob); }), "");
  EXPECT_EQ(moved, 2);
  EXPECT_FALSE(hook_pending_replace_program(ob));
  replace_programs();
  EXPECT_EQ(run(ob, "kind"), "2");
  EXPECT_EQ(run(clone, "kind"), "2");
}

// An initialiser that raises drops the error and leaves the object out of
// the count, but what was carried over by name stays.
TEST_F(LoaderTest, RecompileKeepsCarriedValuesWhenAnInitialiserFails) {
  write("boom.c", "int a; void set() { a = 10; }");
  ASSERT_EQ(load_name("boom"), "boom");
  object_t *ob = find_object2("boom");
  run(ob, "set");
  write("boom.c", "int a; int z; int boom = 10 / z; int get() { return a; }");
  int moved = -1;
  ASSERT_EQ(catch_lpc_error([&] { moved = recompile_object(ob); }), "");
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(run(ob, "get"), "10");
}

// Recompiling compiles as loading does, and its lines count in the
// compiled-lines average the same way.
TEST_F(LoaderTest, RecompileFeedsTheCompiledLinesAverageAsLoadingDoes) {
  static int64_t now = 6000000000;
  g_load_av_clock = [] { return now; };
  // The compile figure after whatever compiles in one second, the average
  // having decayed to nothing first.
  auto figure_after = [](const std::function<void()> &compile) {
    now += 1000000;
    update_compile_av(0);
    compile();
    now += 1;
    update_compile_av(0);
    std::string text = query_load_av();
    return text.substr(text.find(", ") + 2);
  };
  std::string source;
  for (int i = 0; i < 900; i++) source += "int v" + std::to_string(i) + ";\n";
  write("lines.c", source);
  std::string loaded = figure_after([&] { ASSERT_EQ(load_name("lines"), "lines"); });
  std::string recompiled = figure_after([&] {
    ASSERT_EQ(catch_lpc_error([&] { recompile_object(find_object2("lines")); }), "");
  });
  // 900 lines in one second, averaged with the factor exp(-1 / 900).
  EXPECT_EQ(loaded, "1.00 comp lines/s");
  EXPECT_EQ(recompiled, loaded);
  g_load_av_clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

// Sources read in pieces: a file of 378 KB whose "int v = 1;" lies past the
// first window, at the line *v_line; head is its first lines.
std::string source_past_a_window(const std::string &head, size_t *v_line) {
  const std::string pad = "// " + std::string(96, 'p') + "\n";
  std::string s = head;
  while (s.size() < 300000) s += pad;
  *v_line = (size_t)std::count(s.begin(), s.end(), '\n') + 1;
  s += "int v = 1;\n";
  while (s.size() < 378000) s += pad;
  return s + "int query_v() { return v; }\n";
}

// The master's check of an include, and what runs after it when the
// candidate is trigger.h: another writer acting while the compile waits.
include_path_check_t master_path_check;
std::function<void()> while_in_the_master;
std::optional<std::string> check_then_act(const std::string &candidate) {
  std::optional<std::string> answer = master_path_check(candidate);
  if (candidate == "trigger.h" && while_in_the_master) while_in_the_master();
  return answer;
}

// Reads of source files that fail past 300,000 bytes, in the second window.
ssize_t pread_failing_past_300000(int fd, void *buf, size_t n, off_t at) {
  if (at + (off_t)n > 300000) {
    errno = EIO;
    return -1;
  }
  return pread(fd, buf, n, at);
}

// Reads of source files on a volume that moves a file's modification time
// at each look, its text unchanged: each read sets the time on first.
ssize_t pread_moving_the_time(int fd, void *buf, size_t n, off_t at) {
  static time_t later = std::time(nullptr);
  const timespec times[2] = {{0, UTIME_OMIT}, {++later, 0}};
  futimens(fd, times);
  return pread(fd, buf, n, at);
}

// Reads of source files as pread_moving_the_time, their bytes counted; the
// read numbered rewrite_at_read (when not 0) first rewrites byte 30 of m.c.
size_t bytes_pread;
int reads_done, rewrite_at_read;
ssize_t pread_counted_moving_the_time(int fd, void *buf, size_t n, off_t at) {
  if (++reads_done == rewrite_at_read) {
    int w = open("m.c", O_WRONLY);
    if (w >= 0 && pwrite(w, "q", 1, 30) == 1) close(w);
  }
  const ssize_t r = pread_moving_the_time(fd, buf, n, at);
  if (r > 0) bytes_pread += (size_t)r;
  return r;
}

// Reads of source files that a signal interrupts every time past the first
// read_from bytes (of the file interrupted_file only, when named), counted;
// from the 10,000th the read fails instead, so that a reader that retries
// for ever shows in the count and not as a hang.
off_t read_from;
std::string interrupted_file;
size_t interrupted_reads;
ssize_t pread_interrupted_past(int fd, void *buf, size_t n, off_t at) {
  struct stat st, named;
  const bool that_file = interrupted_file.empty() || (fstat(fd, &st) == 0 && stat(interrupted_file.c_str(), &named) == 0 &&
                                                      st.st_ino == named.st_ino);
  if (!that_file || at + (off_t)n <= read_from) return pread(fd, buf, n, at);
  errno = ++interrupted_reads < 10000 ? EINTR : EIO;
  return -1;
}

size_t open_descriptors() {
  return (size_t)std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

class SourceReadTest : public LoaderTest {
 protected:
  // Loads m: its name and query_v's answer, or the error, then the file and
  // message of each diagnostic, each of which must lie after the first line
  // and not after v_line, where the scanner met the fault.
  std::string load_m(size_t v_line) {
    object_t *ob = nullptr;
    std::string err = catch_lpc_error([&] { ob = load_object("m", 1); });
    if (ob) {
      std::string got = std::string(ob->obname) + " " + run(ob, "query_v");
      destruct_object(ob);
      remove_destructed_objects();
      return got;
    }
    std::string got = "error: " + err;
    for (const Diagnostic &d : g_compile.diags) {
      got += " " + d.file + " " + d.message;
      EXPECT_GT(d.line, 1) << d.message;
      EXPECT_LE(d.line, (int)v_line) << d.message;
    }
    EXPECT_EQ(find_object2("m"), nullptr);
    return got;
  }
};

// A source rewritten in place or cut while its compile waits in the master
// is compiled neither as a mix nor as a prefix: the compile stops with an
// error at the first read that finds the text it read so far changed, and
// the load fails as any failed load does.  A change to a part not yet read
// is compiled with the rest of the file as the file holds it then; a file
// touched, appended to or replaced under its name still holds the text it
// was opened with, which compiles whole; one written over with a longer
// text is not read as that text cut at the old length.
TEST_F(SourceReadTest, ASourceChangedWhileItCompilesIsNeverLoadedAsAnotherText) {
  install_master();
  master_path_check = hook_include_path_check;
  hook_include_path_check = check_then_act;
  write("trigger.h", "// checked by the master\n");
  size_t v_line = 0;
  const std::string big = source_past_a_window("#include \"trigger.h\"\n", &v_line);
  const off_t v_at = (off_t)big.find("int v = 1;") + 8;
  auto in_place = [](const char *file, off_t at, char byte) {
    int fd = open(file, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
    close(fd);
  };
  auto cut = [](const char *file) { ASSERT_EQ(truncate(file, 300000), 0); };
  auto touch = [](const char *file) { fs::last_write_time(file, fs::file_time_type::clock::now()); };
  auto append = [](const char *file) { std::ofstream(file, std::ios::app) << "int w = ;\n"; };
  // Written over with a longer text: a comment line more in its second
  // window, so that its first bytes, read already, stay the same.
  auto rewrite_longer = [&](const char *file) {
    std::string longer = big;
    longer.insert(longer.find('\n', 270000) + 1, "// a line added\n");
    std::ofstream(file) << longer;
  };
  const std::string failed = "error: Error in loading object '/m'\n";
  // The include compiled whole, and m.c on after it to its own error.
  const std::string compiled_on = failed + " m.c syntax error, unexpected ';'";
  const struct {
    const char *what;
    bool from_include;  // the big file is big.h, included by m.c; else m.c
    std::function<void(const char *)> change;
    std::string expect;
  } cases[] = {
      {"unchanged", false, [](const char *) {}, "m 1"},
      {"v rewritten in place before it was read", false, [&](const char *f) { in_place(f, v_at, '2'); }, "m 2"},
      {"the first window rewritten in place", false, [&](const char *f) { in_place(f, 30, 'q'); },
       failed + " m.c Source file changed while it was compiled"},
      {"cut to 300,000 bytes", false, cut, failed + " m.c Source file changed while it was compiled"},
      {"replaced under its name", false,
       [&](const char *f) {
         std::string other = big;
         other[v_at] = '2';
         std::ofstream("new.c") << other;
         fs::rename("new.c", f);
       },
       "m 1"},
      {"touched", false, touch, "m 1"},
      {"appended to", false, append, "m 1"},
      {"rewritten longer", false, rewrite_longer, failed + " m.c Source file changed while it was compiled"},
      {"its time moving at each look", false, [](const char *) { source_pread = pread_moving_the_time; }, "m 1"},
      {"an include rewritten in place before it was read", true, [&](const char *f) { in_place(f, v_at, '2'); },
       compiled_on},
      {"an include's first window rewritten in place", true, [&](const char *f) { in_place(f, 30, 'q'); },
       failed + " big.h #include file changed while it was compiled"},
      {"an include cut", true, cut, failed + " big.h #include file changed while it was compiled"},
      {"an include touched and appended to", true, [&](const char *f) { touch(f), append(f); },
       compiled_on},
      {"an include rewritten longer", true, rewrite_longer,
       failed + " big.h #include file changed while it was compiled"},
  };
  const size_t descriptors = open_descriptors();
  for (const auto &c : cases) {
    const char *file = c.from_include ? "big.h" : "m.c";
    write(file, big);
    if (c.from_include) write("m.c", "#include \"big.h\"\nint later = ;\n");
    // An hour old: a write within the clock's tick after this still shows.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    while_in_the_master = [&] { c.change(file); };
    EXPECT_EQ(load_m(v_line), c.expect) << c.what;
    while_in_the_master = nullptr;
    source_pread = pread;
    EXPECT_EQ(open_descriptors(), descriptors) << c.what;
  }
  hook_include_path_check = master_path_check;
}

// On a volume whose time moves at every look, a long source is read again
// only when what was read has doubled since the last time, and at its end:
// a few times its length in all, not once per window for all read before.
// A change to what was read is still found before the compile ends.
TEST_F(SourceReadTest, ASourceWhoseTimeMovesAtEachLookIsReadAFewTimesAtMost) {
  install_master();
  std::string big = "int v = 1;\n";
  const std::string pad = "// " + std::string(96, 'p') + "\n";
  while (big.size() < 4 * 1024 * 1024) big += pad;
  big += "int query_v() { return v; }\n";
  const size_t lines = (size_t)std::count(big.begin(), big.end(), '\n') + 1;
  const struct {
    const char *what;
    int rewrite_at;
    std::string expect;
  } cases[] = {
      {"unchanged", 0, "m 1"},
      {"the first window rewritten midway", 8,
       "error: Error in loading object '/m'\n m.c Source file changed while it was compiled"},
  };
  for (const auto &c : cases) {
    write("m.c", big);
    fs::last_write_time("m.c", fs::file_time_type::clock::now() - std::chrono::hours(1));
    bytes_pread = 0, reads_done = 0, rewrite_at_read = c.rewrite_at;
    source_pread = pread_counted_moving_the_time;
    EXPECT_EQ(load_m(lines), c.expect) << c.what;
    source_pread = pread;
    EXPECT_GT(reads_done, c.rewrite_at) << c.what;
    EXPECT_LE(bytes_pread, 4 * big.size()) << c.what;
  }
}

// A read that fails past the first window ends the compile where the
// scanner is, with the error of an unreadable main file or include, and the
// load fails as any failed load does; nothing after it is compiled.  A read
// that a signal interrupts is tried again, a few times, and then fails so.
TEST_F(SourceReadTest, AReadErrorPastTheFirstWindowFailsTheLoad) {
  install_master();
  size_t v_line = 0;
  const std::string big = source_past_a_window("int first;\n", &v_line);
  const struct {
    const char *what;
    bool from_include;
    ssize_t (*reader)(int, void *, size_t, off_t);
    std::string expect;
  } cases[] = {
      {"main file", false, pread_failing_past_300000,
       "error: Error in loading object '/m'\n m.c could not read source file"},
      {"include", true, pread_failing_past_300000,
       "error: Error in loading object '/m'\n big.h Cannot read #include file"},
      {"main file interrupted", false, pread_interrupted_past,
       "error: Error in loading object '/m'\n m.c could not read source file"},
      {"include interrupted", true, pread_interrupted_past,
       "error: Error in loading object '/m'\n big.h Cannot read #include file"},
  };
  const size_t descriptors = open_descriptors();
  for (const auto &c : cases) {
    write(c.from_include ? "big.h" : "m.c", big);
    if (c.from_include) write("m.c", "#include \"big.h\"\nint later = ;\n");
    read_from = 300000;
    interrupted_reads = 0;
    source_pread = c.reader;
    std::string got = load_m(v_line);
    source_pread = pread;
    EXPECT_EQ(got, c.expect) << c.what;
    EXPECT_LT(interrupted_reads, 100u) << c.what;
    EXPECT_EQ(open_descriptors(), descriptors) << c.what;
  }
}

// A short source, read whole at its opening, that a signal interrupts at
// every read fails its load as an unreadable one, after a few tries.
TEST_F(SourceReadTest, AShortSourceInterruptedAtEveryReadFailsTheLoad) {
  install_master();
  write("m.c", "int v = 1;\n");
  write("n.c", "#include \"short.h\"\n");
  write("short.h", "int v = 1;\n");
  const struct {
    const char *file;
    const char *interrupted;
    std::string expect;
  } cases[] = {
      {"m", "m.c", "Error in loading object '/m'\n m.c could not read source file"},
      {"n", "short.h", "Error in loading object '/n'\n n.c Cannot read #include file"},
  };
  for (const auto &c : cases) {
    read_from = 0;
    interrupted_file = c.interrupted;
    interrupted_reads = 0;
    source_pread = pread_interrupted_past;
    object_t *ob = nullptr;
    std::string err = catch_lpc_error([&] { ob = load_object(c.file, 1); });
    source_pread = pread;
    interrupted_file.clear();
    EXPECT_EQ(ob, nullptr) << c.file;
    for (const Diagnostic &d : g_compile.diags) err += " " + d.file + " " + d.message;
    EXPECT_EQ(err, c.expect) << c.file;
    EXPECT_LT(interrupted_reads, 100u) << c.file;
  }
}

}  // namespace
