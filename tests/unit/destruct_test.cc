// Object destruction: values that refer to a destructed object, notification
// and shadows, inventories and move_or_destruct, the sweep, and replacing the
// master object.
#include "vm/internal/destruct.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend.h"
#include "lpc_host.h"
#include "value_builders.h"
#include "vm/internal/base/object.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/otable.h"

namespace {

class Destruct : public LpcTest {
 protected:
  void TearDown() override {
    restrict_destruct = nullptr;
    LpcTest::TearDown();
  }
};

TEST_F(Destruct, DestructedObjectReadsAsUndefinedEverywhere) {
  object_t *victim = load("int x;", "victim.c");
  object_t *holder = load(R"(
object o;
int f() {
  object here = o;
  destruct(o);
  return (here == 0) + (o == 0) * 10 + undefinedp(o) * 100;
}
)", "holder.c");
  holder->variables[0] = object_value(victim);
  EXPECT_EQ(run(holder, "f"), "111");
  EXPECT_TRUE(victim->flags & O_DESTRUCTED);
  EXPECT_EQ(obj_list_destruct, victim);

  // A value on the stack is turned into the number 0 at once.
  object_t *other = load("int y;", "other.c");
  push_object(other);
  destruct_object(other);
  EXPECT_EQ(sp->type, T_NUMBER);
  EXPECT_EQ(sp->u.number, 0);
  pop_stack();
  // A second destruct finds nothing to do.
  destruct_object(other);
}

// The walk over the value stack may end early only once no reference but
// the object list's is left: a slot far down is cleared when references held
// elsewhere (here, extra counted holders) keep the count up, and slots above
// and between are left as they were.
TEST_F(Destruct, EveryStackSlotOfTheObjectIsClearedWhereverItLies) {
  struct {
    const char *layout;  // bottom to top: o the object, x another object, n a number
    int held;            // references held off the stack
  } cases[] = {
      {"o", 0},       {"nnnnnno", 0}, {"onnnnnn", 0}, {"onnnnnn", 2},
      {"oxnonxo", 0}, {"oxnonxo", 1}, {"nxnnxnn", 1}, {"xonnnnnnnnnnnnnx", 3},
  };
  for (const auto &c : cases) {
    object_t *ob = load("int y;", "victim.c");
    object_t *other = load("int z;", "other.c");
    std::string layout = c.layout;
    svalue_t *bottom = sp + 1;
    for (char k : layout) {
      if (k == 'n') push_number(7);
      if (k == 'o') push_object(ob);
      if (k == 'x') push_object(other);
    }
    for (int i = 0; i < c.held; i++) add_ref(ob, "held elsewhere");
    destruct_object(ob);
    for (size_t i = 0; i < layout.size(); i++) {
      svalue_t *v = bottom + i;
      if (layout[i] == 'x') {
        EXPECT_TRUE(v->type == T_OBJECT && v->u.ob == other) << c.layout << " slot " << i;
      } else {
        EXPECT_TRUE(v->type == T_NUMBER && v->u.number == (layout[i] == 'n' ? 7 : 0))
            << c.layout << " slot " << i;
      }
    }
    EXPECT_EQ(ob->ref, 1u + c.held) << c.layout;
    pop_n_elems(static_cast<int>(layout.size()));
    for (int i = 0; i < c.held; i++) {
      object_t *held = ob;
      free_object(&held, "held elsewhere");
    }
    destruct_object(other);
  }
}

TEST_F(Destruct, ShadowedObjectIsToldOnceAndItsShadowsGoFirst) {
  const char *src = R"(
int told;
void on_destruct() { told++; }
)";
  object_t *ob = load(src, "base.c");
  object_t *shadow = load(src, "shadow.c");
  object_t *top = load(src, "top.c");
  ob->shadowed = shadow;
  shadow->shadowing = ob;
  shadow->shadowed = top;
  top->shadowing = shadow;
  for (object_t *x : {ob, shadow, top}) x->flags |= O_NOTIFY_DESTRUCT;

  destruct_object(ob);
  // Each ran its own "on_destruct" once: none was answered by a shadow.
  for (object_t *x : {ob, shadow, top}) {
    EXPECT_TRUE(x->flags & O_DESTRUCTED) << x->obname;
    EXPECT_EQ(x->variables[0].u.number, 1) << x->obname;
    EXPECT_EQ(x->shadowed, nullptr);
    EXPECT_EQ(x->shadowing, nullptr);
  }
  // The queue is newest first: the shadows went before the object.
  EXPECT_EQ(obj_list_destruct, ob);
  EXPECT_EQ(ob->next_all, shadow);
  EXPECT_EQ(shadow->next_all, top);
}

TEST_F(Destruct, MiddleShadowIsSplicedOutAndToldItself) {
  const char *src = "int told; void on_destruct() { told++; }";
  object_t *ob = load(src, "base.c");
  object_t *middle = load(src, "middle.c");
  object_t *top = load(src, "top.c");
  middle->flags |= O_NOTIFY_DESTRUCT;
  ob->shadowed = middle;
  middle->shadowing = ob;
  middle->shadowed = top;
  top->shadowing = middle;
  destruct_object(middle);
  EXPECT_EQ(ob->shadowed, top);
  EXPECT_EQ(top->shadowing, ob);
  EXPECT_FALSE(top->flags & O_DESTRUCTED);
  EXPECT_EQ(middle->variables[0].u.number, 1);
  EXPECT_EQ(top->variables[0].u.number, 0);
  ob->shadowed = top->shadowing = nullptr;
}

TEST_F(Destruct, InventoryMovesOrIsDestructed) {
  object_t *room = load("int x;", "room.c");
  object_t *outside = load("int x;", "outside.c");
  const char *stays = R"(
mixed dest;
void move_or_destruct(mixed to) { dest = to; }
)";
  object_t *a = load(stays, "a.c");
  object_t *b = load(stays, "b.c");
  room->super = outside;
  outside->contains = room;
  room->contains = a;
  a->super = room;
  a->next_inv = b;
  b->super = room;
  room->total_light = 3;
  outside->total_light = 5;

  destruct_object(room);
  for (object_t *x : {a, b}) {
    EXPECT_TRUE(x->flags & O_DESTRUCTED) << x->obname;
    // Each was offered the room's environment first.
    ASSERT_EQ(x->variables[0].type, T_OBJECT) << x->obname;
    EXPECT_EQ(x->variables[0].u.ob, outside);
  }
  EXPECT_EQ(room->contains, nullptr);
  EXPECT_EQ(outside->contains, nullptr);
  EXPECT_EQ(outside->total_light, 2);
  EXPECT_EQ(room->super, nullptr);
  for (object_t *x : {a, b}) int_free_svalue(&x->variables[0]);
}

TEST_F(Destruct, OnlyTheMovingObjectMayBeDestructedFromMoveOrDestruct) {
  object_t *room = load("int x;", "room.c");
  object_t *bystander = load("int x;", "bystander.c");
  object_t *item = load(R"(
object other;
void move_or_destruct(mixed to) { destruct(other); }
)", "item.c");
  item->variables[0] = object_value(bystander);
  room->contains = item;
  item->super = room;
  EXPECT_EQ(catch_lpc_error([&] { destruct_object(room); }),
            "Only this_object() can be destructed from move_or_destruct.\n");
  EXPECT_EQ(restrict_destruct, nullptr);
  EXPECT_FALSE(room->flags & O_DESTRUCTED);
  EXPECT_FALSE(bystander->flags & O_DESTRUCTED);
  room->contains = nullptr;
  item->super = nullptr;
}

// The objects on the destruct queue, newest first; at most limit of them.
static std::vector<object_t *> queued(size_t limit) {
  std::vector<object_t *> list;
  for (object_t *x = obj_list_destruct; x && list.size() < limit; x = x->next_all) list.push_back(x);
  return list;
}

TEST_F(Destruct, ContentThatDestructsItsContainerIsQueuedOnce) {
  // The item's "on_destruct" destructs the room that is destructing it: the
  // room's destruction is then complete, and the outer one must stop.
  object_t *room = load("int x;", "room.c");
  object_t *item = load(R"(
object room;
int told;
void on_destruct() { if (!told++) destruct(room); }
)", "item.c");
  item->variables[0] = object_value(room);
  item->flags |= O_NOTIFY_DESTRUCT;
  room->contains = item;
  item->super = room;
  for (object_t *x : {room, item}) add_ref(x, "the object list");

  destruct_object(room);
  EXPECT_TRUE(room->flags & O_DESTRUCTED);
  EXPECT_TRUE(item->flags & O_DESTRUCTED);
  std::vector<object_t *> list = queued(10);
  ASSERT_EQ(list, (std::vector<object_t *>{room, item}));
  call_remove_destructed_objects();
  EXPECT_EQ(obj_list_destruct, nullptr);
  testing::internal::CaptureStdout();
  clear_tick_events();
  testing::internal::GetCapturedStdout();
}

TEST_F(Destruct, DeepChainOfNestedObjects) {
  // Each object inside the previous one, far deeper than one native frame
  // per level would allow; each is told, and the innermost goes first.
  program_t *prog = compile("int told; void on_destruct() { told++; }", "link.c");
  ASSERT_NE(prog, nullptr);
  const size_t depth = 100000;
  std::vector<object_t *> chain;
  chain.reserve(depth);
  for (size_t i = 0; i < depth; i++) {
    object_t *ob = object(prog, "link");
    add_ref(ob, "the object list");
    ob->flags |= O_NOTIFY_DESTRUCT;
    if (i) {
      ob->super = chain.back();
      chain.back()->contains = ob;
    }
    chain.push_back(ob);
  }

  destruct_object(chain.front());
  size_t wrong = 0;
  for (object_t *ob : chain) {
    if (!(ob->flags & O_DESTRUCTED) || ob->super || ob->contains || ob->variables[0].u.number != 1) wrong++;
  }
  EXPECT_EQ(wrong, 0u);
  std::vector<object_t *> list = queued(depth + 1);
  ASSERT_EQ(list.size(), depth);
  EXPECT_EQ(list.front(), chain.front());
  EXPECT_EQ(list.back(), chain.back());
  remove_destructed_objects();
  EXPECT_EQ(obj_list_destruct, nullptr);
}

TEST_F(Destruct, SweepReleasesVariablesAndTheQueueReference) {
  object_t *ob = load(R"(
string s = "held" + "text";
mixed *a = ({ 1, 2 });
)", "swept.c");
  add_ref(ob, "the object list");  // as the loader's list holds one
  destruct_object(ob);
  EXPECT_EQ(ob->variables[0].type, T_STRING);  // still held until the sweep
  uint32_t refs = ob->ref;
  call_remove_destructed_objects();
  EXPECT_EQ(obj_list_destruct, nullptr);
  EXPECT_EQ(ob->ref, refs - 1);
  EXPECT_EQ(ob->variables[0].type, T_NUMBER);
  EXPECT_EQ(ob->variables[1].type, T_NUMBER);
  testing::internal::CaptureStdout();
  clear_tick_events();  // the sweep queued its next run
  testing::internal::GetCapturedStdout();
}

}  // namespace
