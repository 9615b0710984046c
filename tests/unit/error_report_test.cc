// Reports of LPC errors: the default report, the master's "error_handler"
// with its mapping, errors inside that handler, and fatal errors.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"
#include "lpc_host.h"
#include "value_builders.h"
#include "backend.h"
#include "vm/internal/call_trace.h"
#include "vm/internal/destruct.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/otable.h"
#include "vm/internal/simul_efun.h"

namespace {

std::string captured(const std::function<void()> &fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

const char *const kBad = R"(void f() {
  error("boom\n");
}
mixed g(int n) {
  mixed r;
  r = catch(error("caught\n"));
  return r;
}
)";

class ErrorReport : public LpcTest {
 protected:
  // Runs fun in ob under a native error context that no catch frame marks,
  // so an error in it is reported as uncaught; the debug output is returned.
  std::string uncaught(object_t *ob, const char *fun, std::initializer_list<LPC_INT> args = {}) {
    return captured([&] {
      error_context_t ctx;
      save_context(&ctx);
      try {
        for (LPC_INT a : args) push_number(a);
        apply(fun, ob, static_cast<int>(args.size()), ORIGIN_DRIVER);
      } catch (const lpc_error_t &) {
        restore_context(&ctx);
      }
      pop_context(&ctx);
    });
  }
};

TEST_F(ErrorReport, UncaughtErrorWithoutMasterHandlerWritesTheLocationLine) {
  object_t *ob = load(kBad, "bad.c");
  EXPECT_EQ(uncaught(ob, "f"), "boom\nprogram: /bad.c, object: /bad.c, file: /bad.c:2\n");
}

TEST_F(ErrorReport, CaughtErrorWithHandlerOffWritesLocationAndTrace) {
  object_t *ob = load(kBad, "bad.c");
  EXPECT_EQ(uncaught(ob, "g", {7}),
            "*caught\nprogram: /bad.c, object: /bad.c, file: /bad.c:6\n"
            "--- trace ---\n"
            "--- frame 1 ----\n"
            "Object: /bad.c, Program: /bad.c\n   in <catch>() at /bad.c:6\n"
            "--- frame 0 ----\n"
            "Object: /bad.c, Program: /bad.c\n   in g() at /bad.c:6\n"
            "arguments: [7]\n"
            "locals: [0]\n"
            "--- end trace ---\n");
}

TEST_F(ErrorReport, TraceLinesCutAt255AndNoSlashBeforeAngleNames) {
  std::string long_name(300, 'x');
  std::string out = captured([&] {
    dump_trace_line("f", "<fake>", "<none>", "/a.c:1");
    dump_trace_line("f", long_name.c_str(), long_name.c_str(), "/a.c:1");
  });
  std::string first = "Object: <none>, Program: <fake>\n   in f() at /a.c:1\n";
  ASSERT_GE(out.size(), first.size());
  EXPECT_EQ(out.substr(0, first.size()), first);
  // Each name is cut for the log first, then the line as a whole.
  std::string shown = long_name.substr(0, 200) + "...(+100 bytes)";
  EXPECT_EQ(out.substr(first.size()), ("Object: /" + shown + ", Program: /" + shown).substr(0, 255));
}

TEST_F(ErrorReport, FatalDumpsStateAndAbortsInAChildProcess) {
  object_t *ob = load("int f(int a) { return a; }", "victim.c");
  // The dump goes to standard output; send it where the death test looks.
  scratch_dir_t scratch;
  EXPECT_DEATH(
      {
        dup2(2, 1);
        scratch.enter();
        push_number(41);
        current_object = ob;
        current_prog = ob->prog;
        pc = ob->prog->program;
        fatal("broken beyond %s", "repair");
      },
      "\\*\\*\\*\\*\\*\\*\\*\\* FATAL ERROR: broken beyond repair\n"
      "(.|\n)*\\(current object was /victim.c\\)\n"
      "(.|\n)*VM state:\n  current_object = 0x[0-9a-f]+ \\(victim.c\\)\n"
      "(.|\n)*current program:\n"
      "(.|\n)*Zorvane driver attempting to exit gracefully.\n");
}

TEST_F(ErrorReport, FatalMessageQuotingAnErrorIsEscapedInTheLog) {
  // The statistics files fatal() saves go to the scratch directory.
  scratch_dir_t scratch;
  EXPECT_DEATH(
      {
        dup2(2, 1);
        scratch.enter();
        fatal("error() without a context: %s", "boom\x1b[2J\r\nforged line\n");
      },
      "FATAL ERROR: error\\(\\) without a context: boom\\\\x1B\\[2J\\\\r\\\\nforged line\n\n");
}

// A master whose error handler describes the mapping it receives, raises
// for "nested" and catches an error of its own for "inner catch".
const char *const kMaster = R"(string get_root_uid() { return "ROOT"; }
string get_bb_uid() { return "BACKBONE"; }
string author_file(string) { return "author"; }
string domain_file(string) { return "domain"; }
void crash(string msg, object cg, object ob) {
  debug_message("crash apply: " + msg + " / " + (ob ? "with object" : "no object"));
}
string error_handler(mapping m, int caught) {
  mapping top;
  if (m["error"] == "*nested\n") error("handler broke\n");
  if (m["error"] == "*inner catch\n") catch(error("in handler\n"));
  top = sizeof(m["trace"]) ? m["trace"][sizeof(m["trace"]) - 1] : ([]);
  return "handled " + m["error"] + "program " + m["program"] + " file " + m["file"] +
         " line " + m["line"] + " caught " + caught + " object " + (m["object"] ? 1 : 0) +
         " keys " + sizeof(m) + " frames " + sizeof(m["trace"]) + " top " + top["function"] +
         " at " + top["file"] + ":" + top["line"] + " entries " + sizeof(top) + "/" +
         (sizeof(m["trace"]) ? sizeof(m["trace"][0]) : 0) + "\n";
}
string creator_file(string) { return "CREATOR"; }
)";

class MasterErrorReport : public ErrorReport {
 protected:
  void SetUp() override {
    ErrorReport::SetUp();
    char tmpl[] = "/tmp/error_report_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::ofstream("master.c") << kMaster;
    CONFIG_INT(CFG_INHERIT_CHAIN_SIZE) = 30;
    saved_master_file = config_str[CFG_MASTER_FILE];
    config_str[CFG_MASTER_FILE] = const_cast<char *>("master");
    ASSERT_EQ(catch_lpc_error([&] { init_master("master"); }), "");
    CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 1;
  }
  void TearDown() override {
    // The master leaves like any object: destructed, swept, released.
    object_t *master = master_ob;
    add_ref(master, "test");
    clear_master();
    destruct_object(master);
    captured([] {
      call_remove_destructed_objects();
      clear_tick_events();
    });
    free_object(&master, "test");
    CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 0;
    config_str[CFG_MASTER_FILE] = saved_master_file;
    std::filesystem::current_path(old_cwd);
    std::filesystem::remove_all(dir);
    ErrorReport::TearDown();
  }
  std::filesystem::path dir, old_cwd;
  char *saved_master_file = nullptr;
};

const char *const kRaises = R"(void f(string what) {
  error(what);
}
mixed g() {
  return catch(error("caught\n"));
}
)";

TEST_F(MasterErrorReport, UncaughtAndCaughtErrorsReachTheMasterWithTheirMapping) {
  object_t *ob = load("void f() {\n  error(\"boom\\n\");\n}\nmixed g() {\n  return catch(error(\"caught\\n\"));\n}\n", "bad.c");
  EXPECT_EQ(uncaught(ob, "f"),
            "handled *boom\nprogram /bad.c file /bad.c line 2 caught 0 object 1 keys 6 frames 1 "
            "top f at /bad.c:2 entries 5/5\n");
  EXPECT_EQ(uncaught(ob, "g"),
            "handled *caught\nprogram /bad.c file /bad.c line 5 caught 1 object 1 keys 6 frames 2 "
            "top CATCH at /bad.c:5 entries 5/6\n");
  EXPECT_EQ(num_error, 0);
  EXPECT_EQ(num_mudlib_error, 0);
}

TEST_F(MasterErrorReport, ErrorInsideTheHandlerIsLoggedAndUnwindsToTheFirstContext) {
  object_t *ob = load(kRaises, "raiser.c");
  std::string out = captured([&] {
    error_context_t ctx;
    save_context(&ctx);
    try {
      copy_and_push_string("nested\n");
      apply("f", ob, 1, ORIGIN_DRIVER);
      ADD_FAILURE() << "no error";
    } catch (const lpc_error_t &) {
      restore_context(&ctx);
    }
    pop_context(&ctx);
  });
  // Whole but for the text of the error mapping, whose order is the hash's
  // and which is cut for the log like every argument's text.
  std::string head =
      "Error in mudlib error handler: *handler broke\n"
      "program: /master.c, object: /master, file: /master.c:10\n"
      "--- trace ---\n"
      "--- frame 1 ----\n"
      "Object: /master, Program: /master.c\n   in error_handler() at /master.c:10\n"
      "arguments: [([ /* sizeof() == 6 */\\n";
  std::string tail =
      " bytes), 0]\n"
      "locals: [0]\n"
      "--- frame 0 ----\n"
      "Object: /raiser.c, Program: /raiser.c\n   in f() at /raiser.c:2\n"
      "arguments: [\"nested\\n\"]\n"
      "--- end trace ---\n";
  ASSERT_GE(out.size(), head.size() + tail.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find("handled"), std::string::npos) << "the master was asked again";
  EXPECT_EQ(num_mudlib_error, 0);
  EXPECT_EQ(num_error, 0);
}

// The report's mapping is built where the error unwinds: when the current
// object's count is refused, by the report itself or by the trace's first
// frame, nothing built for the master is kept and the refusal is logged as an
// error in the handler.
TEST_F(MasterErrorReport, ARefusedCountKeepsNothingOfTheReport) {
  object_t *ob = load(kBad, "bad.c");
  for (uint32_t set : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
    const uint32_t was = ob->ref;
    ob->ref = set;
    std::string out = uncaught(ob, "f");
    EXPECT_EQ(ob->ref, set);
    ob->ref = was;
    EXPECT_NE(out.find("Error in mudlib error handler: *Too many references to object /bad.c.\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("handled"), std::string::npos) << out;
    EXPECT_EQ(num_mudlib_error, 0);
    EXPECT_EQ(num_error, 0);
  }
  EXPECT_EQ(uncaught(ob, "f").rfind("handled *boom\n", 0), 0u);
}

TEST_F(MasterErrorReport, ErrorCaughtInsideTheHandlerLetsLaterErrorsReachTheMaster) {
  object_t *ob = load(kRaises, "raiser.c");
  std::string out = captured([&] {
    error_context_t ctx;
    save_context(&ctx);
    try {
      copy_and_push_string("inner catch\n");
      apply("f", ob, 1, ORIGIN_DRIVER);
    } catch (const lpc_error_t &) {
      restore_context(&ctx);
    }
    pop_context(&ctx);
  });
  EXPECT_EQ(out.rfind("Error in error handler: *in handler\n"
                      "program: /master.c, object: /master, file: /master.c:11\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("handled *inner catch\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("trace suppressed"), std::string::npos) << out;
  EXPECT_EQ(num_mudlib_error, 0);
  EXPECT_EQ(num_error, 0);
  // The master is still asked about the next error.
  EXPECT_EQ(uncaught(ob, "g").rfind("handled *caught\n", 0), 0u);
}

// The text of a traced value asks the master about each object in it: an
// object whose count is refused there ends the text, and what was written of
// it is freed with the error.
TEST_F(MasterErrorReport, ATracedObjectWhoseCountIsRefusedLeavesNoText) {
  CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 0;
  object_t *ob = load("mixed h(object *all) { return catch(error(\"caught\\n\")); }", "h.c");
  object_t *it = load("int x;", "it.c");
  ASSERT_TRUE(ob && it);
  const uint32_t was = it->ref;
  std::string out = captured([&] {
    EXPECT_EQ(catch_lpc_error([&] {
                array_t *all = allocate_array(1);
                all->item[0] = object_value(it);
                push_refed_array(all);
                it->ref = 0xFFFFFFFFu;
                apply("h", ob, 1, ORIGIN_DRIVER);
              }),
              "");
  });
  EXPECT_NE(out.find("arguments: [*Too many references to object /it.c.\n"), std::string::npos) << out;
  EXPECT_EQ(it->ref, 0xFFFFFFFFu - 1) << out;
  it->ref = was;
}

TEST_F(MasterErrorReport, FatalErrorCallsTheMastersCrashApply) {
  CONFIG_INT(CFG_TRAP_CRASHES) = 1;
  scratch_dir_t scratch;
  EXPECT_DEATH(
      {
        dup2(2, 1);
        scratch.enter();
        fatal("gone %d", 1);
      },
      "FATAL ERROR: gone 1\n(.|\n)*Zorvane driver attempting to exit gracefully.\n"
      "(.|\n)*crash apply: gone 1 / no object\n"
      "(.|\n)*crash\\(\\) in master called successfully.  Aborting.\n");
  // A current object whose count is at its top goes to the apply as 0: the
  // report raises nothing where no error can be caught.
  object_t *ob = load(kBad, "bad.c");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        scratch.enter();
        current_object = ob;
        ob->ref = 0xFFFFFFFFu;
        fatal("gone %d", 2);
      },
      "crash apply: gone 2 / no object\n"
      "(.|\n)*crash\\(\\) in master called successfully.  Aborting.\n");
  CONFIG_INT(CFG_TRAP_CRASHES) = 0;
}

// The master destructed: a copy that loads and answers "get_root_uid"
// takes over its name; any other copy is destructed again and the old
// master stays in force.
TEST_F(MasterErrorReport, DestructedMasterIsReplacedOnlyByAWorkingCopy) {
  object_t *old = master_ob;
  struct {
    const char *source;
    const char *error;
  } failing[] = {
      {"int x;", "Destruct on vital object failed: new copy has no working get_root_uid().\n"},
      {"int get_root_uid() { return 1; }",
       "Destruct on vital object failed: new copy has no working get_root_uid().\n"},
      // Installed, it would end the process: no uid is named by the text
      // before the NUL.
      {"string get_root_uid() { return \"R\\0x\"; }",
       "Destruct on vital object failed: new copy has no working get_root_uid().\n"},
      {"int x", "Destruct on vital object failed: new copy failed to reload."},
      {"void create() { error(\"no\\n\"); }\nstring get_root_uid() { return \"R\"; }",
       "Destruct on vital object failed: new copy failed to reload."},
      // A copy gone by itself must not take the old master's name entry along.
      {"void create() { destruct(this_object()); }\nstring get_root_uid() { return \"R\"; }",
       "Destruct on vital object failed: new copy failed to reload."},
  };
  for (const auto &c : failing) {
    std::ofstream("master.c") << c.source;
    std::string err;
    std::string out = captured([&] { err = catch_lpc_error([&] { destruct_object(old); }); });
    EXPECT_EQ(err, c.error) << c.source << "\n" << out;
    EXPECT_EQ(master_ob, old);
    EXPECT_FALSE(old->flags & O_DESTRUCTED);
    EXPECT_STREQ(old->obname, "master");
    EXPECT_EQ(ObjectTable::instance()->find("master"), old) << c.source;
  }
  for (object_t *x = obj_list_destruct; x; x = x->next_all) EXPECT_NE(x, old);

  std::ofstream("master.c") << kMaster;
  captured([&] { EXPECT_EQ(catch_lpc_error([&] { destruct_object(old); }), ""); });
  EXPECT_NE(master_ob, old);
  EXPECT_TRUE(old->flags & O_DESTRUCTED);
  EXPECT_STREQ(master_ob->obname, "master");
  EXPECT_STREQ(old->obname, "master");
  EXPECT_EQ(ObjectTable::instance()->find("master"), master_ob);
  EXPECT_EQ(obj_list_destruct, old);
}

// A vital object whose new copy does not compile: the load's error reaches
// the master's handler as caught exactly when the destruct runs inside a
// catch, which also takes the destruct's own failure.
TEST_F(MasterErrorReport, FailedReloadOfAVitalObjectIsCaughtWhereTheDestructIs) {
  std::ofstream("simul.c") << "int one() { return 1; }";
  ASSERT_EQ(catch_lpc_error([&] { init_simul_efun("simul"); }), "");
  object_t *simul = simul_efun_ob;
  object_t *caller = load(R"(
mixed master_in_catch() { return catch(destruct(master())); }
void master_outside() { destruct(master()); }
mixed simul_in_catch() { return catch(destruct(find_object("/simul"))); }
void simul_outside() { destruct(find_object("/simul")); }
)",
                          "caller.c");
  std::ofstream("master.c") << "int x";
  std::ofstream("simul.c") << "int y";
  struct {
    const char *fun;
    const char *load_error;
    const char *caught;
  } cases[] = {
      {"master_in_catch", "handled *Error in loading object '/master'", "caught 1"},
      {"master_outside", "handled *Error in loading object '/master'", "caught 0"},
      {"simul_in_catch", "handled *Error in loading object '/simul'", "caught 1"},
      {"simul_outside", "handled *Error in loading object '/simul'", "caught 0"},
  };
  for (const auto &c : cases) {
    std::string out = uncaught(caller, c.fun);
    size_t at = out.find(c.load_error);
    ASSERT_NE(at, std::string::npos) << c.fun << "\n" << out;
    size_t end = out.find("handled", at + 1);
    std::string report = out.substr(at, end == std::string::npos ? end : end - at);
    EXPECT_NE(report.find(c.caught), std::string::npos) << c.fun << "\n" << report;
    EXPECT_NE(out.find("handled *Destruct on vital object failed: new copy failed to reload."),
              std::string::npos)
        << c.fun << "\n" << out;
    EXPECT_FALSE(master_ob->flags & O_DESTRUCTED);
    EXPECT_EQ(simul_efun_ob, simul);
  }
  clear_simul_efuns();
  destruct_object(simul);
}

}  // namespace
