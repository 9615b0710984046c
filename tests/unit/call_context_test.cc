// Call-context efuns and call_other run from LPC: origins and previous
// objects through chains of calls, the call stack, calls to missing, private
// and destructed targets, and bind.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lpc_host.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/object.h"
#include "vm/internal/otable.h"

void f_bind();

namespace {

// Value text on one line: size comments dropped, white space runs joined.
std::string flat(const std::string &text) {
  if (text.rfind("error: ", 0) == 0) return text;
  std::string s = std::regex_replace(text, std::regex(R"(/\* sizeof\(\) == \d+ \*/)"), "");
  return std::regex_replace(s, std::regex(R"(\s+)"), " ");
}

class CallContextTest : public LpcTest {
 protected:
  void SetUp() override {
    LpcTest::SetUp();
    CONFIG_INT(CFG_MAX_CALL_DEPTH) = 150;
  }
  // An object running source, findable by name.
  object_t *named(const std::string &source, const char *name) {
    object_t *ob = load(source, name);
    if (ob) {
      ObjectTable::instance()->insert(ob);
      registered.push_back(name);
    }
    return ob;
  }
  void TearDown() override {
    for (const std::string &n : registered) ObjectTable::instance()->remove(n);
    LpcTest::TearDown();
  }
  std::string call_flat(object_t *ob, const char *fun) { return flat(run(ob, fun)); }
  // The test host runs every call under a frame of its own, below the
  // frames of the calls themselves: call stacks are compared by their start.
  void expect_starts(object_t *ob, const char *fun, const std::string &start) {
    std::string got = call_flat(ob, fun);
    EXPECT_EQ(got.substr(0, start.size()), start) << fun << ": " << got;
  }

  std::vector<std::string> registered;
};

// a calls b, b calls c; c reports what it sees.
TEST_F(CallContextTest, ChainOfCalls) {
  named(R"(
mixed h() {
  return ({ origin(), previous_object(), previous_object(1), previous_object(2),
            all_previous_objects(), call_stack(3) });
}
mixed stack() { return ({ call_stack(0), call_stack(1), call_stack(2) }); }
)",
        "c");
  object_t *b = named(R"(
mixed g() { return "c"->h(); }
mixed s() { return "c"->stack(); }
string loc() { return origin(); }
mixed l() { return loc(); }
)",
        "b");
  object_t *a = named(R"(
mixed f() { return "b"->g(); }
mixed s() { return "b"->s(); }
mixed o() { return ({ origin(), previous_object(), all_previous_objects(), this_object(), this_player() }); }
)",
                      "a");
  expect_starts(a, "f", "({ \"call_other\", /b, /a, 0, ({ /b, /a }), ({ \"call_other\", \"call_other\", \"driver\"");
  std::string stacks = call_flat(a, "s");
  for (const char *part : {"({ \"/c\", \"/b\", \"/a\"", "({ /c, /b, /a", "({ \"stack\", \"s\", \"s\""})
    EXPECT_NE(stacks.find(part), std::string::npos) << part << " in " << stacks;
  // Called by the driver: no previous object at all.
  EXPECT_EQ(call_flat(a, "o"), "({ \"driver\", 0, ({ }), /a, 0 })");
  EXPECT_EQ(run(b, "l"), "\"local\"");
}

TEST_F(CallContextTest, CallStackKinds) {
  object_t *a = load(R"(
mixed in_catch() { mixed r; catch(r = call_stack(2)); return r; }
mixed bad() { return call_stack(5); }
mixed where() { return call_stack(4); }
)",
                     "a");
  EXPECT_NE(run(a, "in_catch").find("\"CATCH\""), std::string::npos) << run(a, "in_catch");
  EXPECT_EQ(run(a, "bad"), "error: First argument of call_stack() must be 0, 1, 2, 3, or 4.\n");
  expect_starts(a, "where", "({ \"/a:4\"");
}

TEST_F(CallContextTest, CallOther) {
  named(R"(
string name() { return "b"; }
int add(int x, int y) { return x + y; }
private int secret() { return 1; }
object self() { return this_object(); }
mixed change(mixed *a, int n) { a += ({ n }); n = 9; return ({ a, n }); }
void fail(mixed *a, string s) { error("no " + s + "\n"); }
)",
        "b");
  named("string name() { return \"c\"; }", "c");
  object_t *a = load(R"(
object gone;
mixed missing() { return ({ "b"->nothing(), undefinedp("b"->nothing()) }); }
mixed hidden() { return undefinedp("b"->secret()); }
mixed nowhere() { return "nowhere"->name(); }
mixed many() { return call_other(({ "b", "nowhere", "c", 5 }), "name"); }
mixed args() { return ({ "b"->add(2, 3), call_other("b", ({ "add", 1 }), 2) }); }
mixed bad_fun() { return call_other("b", ({ 1, 2 })); }
void keep() { gone = "b"->self(); }
mixed to_gone() { return gone->name(); }
mixed gone_in_array() { return call_other(({ gone, "c" }), "name"); }
mixed built_name() { string f = "ad"; f += "d"; return call_other("b", f, 4, 5); }
mixed counts() { return ({ "b"->add(1, 2, 3), "b"->add(7), "b"->nothing(({ 1 }), "x"), 8 }); }
mixed own_args() { mixed *x = ({ 1 }); int n = 2; mixed r = "b"->change(x, n); return ({ r, x, n }); }
mixed loop() { int i, s; for (i = 0; i < 200; i++) s = "b"->add(s, i); return s; }
mixed many_args() { return call_other(({ "b", "c", "b" }), "add", 20, 1); }
mixed caught() { mixed *x = ({ 1 }); string s = "s"; s += "t"; return ({ catch("b"->fail(x, s)), x, s }); }
)",
                     "a");
  struct {
    const char *fun;
    const char *want;
  } cases[] = {
      {"missing", "({ 0, 1 })"},
      {"hidden", "1"},
      {"nowhere", "error: call_other() couldn't find object 'nowhere'.\n"},
      {"many", "({ \"b\", 0, \"c\", 0 })"},
      {"args", "({ 5, 3 })"},
      {"bad_fun", "error: call_other: 1st elem of array for arg 2 must be a string\n"},
      // A name made at run time is looked up by its text.
      {"built_name", "9"},
      // Surplus arguments dropped, missing ones 0, a missing function's
      // arguments popped: the values around the calls stay in place.
      {"counts", "({ 3, 7, 0, 8 })"},
      // The callee's parameters are its own: the caller's values are unchanged.
      {"own_args", "({ ({ ({ 1, 2 }), 9 }), ({ 1 }), 2 })"},
      {"loop", "19900"},
      {"many_args", "({ 21, 0, 21 })"},
      // An error in the callee releases its arguments once, with the frame.
      {"caught", "({ \"*no st \", ({ 1 }), \"st\" })"},
  };
  for (const auto &c : cases) EXPECT_EQ(call_flat(a, c.fun), c.want) << c.fun;

  // A target destructed after it was stored answers undefined.
  run(a, "keep");
  objects[0]->flags |= O_DESTRUCTED;
  EXPECT_EQ(call_flat(a, "gone_in_array"), "({ 0, \"c\" })");
  expect_starts(a, "to_gone", "error: Bad argument 1 to EFUN call_other()");
}

TEST_F(CallContextTest, Bind) {
  object_t *a = load("int f() { return 1; }", "a");
  object_t *b = load("int g() { return 2; }", "b");
  current_object = a;
  funptr_t *efun_fp = make_efun_funp(EFUN_intp, nullptr);
  funptr_t *local_fp = make_lfun_funp(0, nullptr);
  current_object = nullptr;

  auto bind = [&](funptr_t *fp, object_t *to) {
    std::string err = catch_lpc_error([&] {
      check_stack(2);
      fp->hdr.ref++;
      ++sp;
      sp->type = T_FUNCTION;
      sp->subtype = 0;
      sp->u.fp = fp;
      push_object(to);
      f_bind();
    });
    return err;
  };

  // To its own owner: the very same pointer.
  EXPECT_EQ(bind(efun_fp, a), "");
  EXPECT_EQ(sp->u.fp, efun_fp);
  pop_stack();

  // To another object: a new pointer owned by it; the old one keeps its owner.
  EXPECT_EQ(bind(efun_fp, b), "");
  EXPECT_NE(sp->u.fp, efun_fp);
  EXPECT_EQ(sp->u.fp->hdr.owner, b);
  EXPECT_EQ(sp->u.fp->f.efun.index, EFUN_intp);
  EXPECT_EQ(efun_fp->hdr.owner, a);
  pop_stack();

  EXPECT_EQ(bind(local_fp, b), "Illegal to rebind a pointer to a local function.\n");

  free_funp(efun_fp);
  free_funp(local_fp);
}

}  // namespace
