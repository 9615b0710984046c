#include "vm/internal/base/object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "base/internal/rc.h"
#include "program_builder.h"
#include "test_support.h"
#include "vm/internal/base/interpret.h"

namespace {

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    CONFIG_INT(CFG_GAMETICK_MSEC) = 1000;
    CONFIG_INT(CFG_TIME_TO_RESET) = 900;
    CONFIG_INT(CFG_RANDOMIZED_RESETS) = 0;
    CONFIG_INT(CFG_MAX_EVAL_COST) = 1000000;
    init_strings();
    reset_machine(1);
  }
  void TearDown() override { deinit_strings(); }

  // A destructed object as destruction leaves it, ready for release.
  static object_t *dead_object(const char *name, program_t *prog = nullptr) {
    object_t *ob = get_empty_object(prog ? prog->num_variables_total : 0);
    ob->obname = strdup(name);
    ob->prog = prog;
    ob->flags |= O_DESTRUCTED;
    return ob;
  }
};

}  // namespace

TEST_F(ObjectTest, EmptyObjectHasOneUndefinedSlotAndIsCounted) {
  uint64_t count = tot_alloc_object, size = tot_alloc_object_size;
  object_t *ob = get_empty_object(0);
  EXPECT_EQ(ob->ref, 1u);
  EXPECT_EQ(ob->flags, 0);
  EXPECT_TRUE(is_undefined(&ob->variables[0]));
  EXPECT_EQ(tot_alloc_object, count + 1);
  EXPECT_EQ(tot_alloc_object_size, size + sizeof(object_t) + sizeof(svalue_t));

  object_t *three = get_empty_object(3);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(is_undefined(&three->variables[i]));
  EXPECT_EQ(tot_alloc_object_size, size + 2 * sizeof(object_t) + 4 * sizeof(svalue_t));

  for (object_t *o : {ob, three}) {
    o->flags |= O_DESTRUCTED;
    free_object(&o, "test");
  }
  EXPECT_EQ(tot_alloc_object, count);
}

// Releasing leaves a marker in the holder's pointer: 9 while others hold the
// object, 1 once it is gone.  The last release takes the object's program
// reference; the program stays while a function pointer still holds it.
TEST_F(ObjectTest, ReleaseMarkersAndProgramLifetime) {
  uint64_t blocks = total_num_prog_blocks;
  program_t *prog = build_program("thing.c", {{"create"}}, {}, {"v"});
  prog->func_ref = 1;  // a function pointer holds it
  object_t *ob = dead_object("thing", prog);
  object_t *second = ob;
  add_ref(second, "test");

  object_t *holder = ob;
  free_object(&holder, "test");
  EXPECT_EQ(holder, reinterpret_cast<object_t *>(9));
  EXPECT_EQ(ob->ref, 1u);

  object_t *null_holder = nullptr;
  free_object(&null_holder, "test");
  EXPECT_EQ(null_holder, nullptr);

  free_object(&second, "test");
  EXPECT_EQ(second, reinterpret_cast<object_t *>(1));
  EXPECT_EQ(prog->ref, 0u);  // survives through func_ref
  EXPECT_EQ(total_num_prog_blocks, blocks + 1);

  prog->func_ref = 0;
  deallocate_program(prog);
  EXPECT_EQ(total_num_prog_blocks, blocks);
}

TEST_F(ObjectTest, FreeProgMarkers) {
  program_t *prog = build_program("p.c", {});
  prog->ref = 2;
  prog->func_ref = 1;
  program_t *h1 = prog, *h2 = prog;
  free_prog(&h1);
  EXPECT_EQ(h1, reinterpret_cast<program_t *>(2));
  free_prog(&h2);
  EXPECT_EQ(h2, reinterpret_cast<program_t *>(3));
  prog->func_ref = 0;
  prog->ref = 1;
  free_prog(&prog);
  EXPECT_EQ(prog, reinterpret_cast<program_t *>(4));
}

// Releasing an object unlinks it from the destructed list wherever it sits.
TEST_F(ObjectTest, ReleaseUnlinksFromDestructedList) {
  object_t *a = dead_object("a"), *b = dead_object("b"), *c = dead_object("c");
  obj_list_destruct = a;
  a->next_all = b;
  b->prev_all = a;
  b->next_all = c;
  c->prev_all = b;

  free_object(&b, "test");  // middle
  EXPECT_EQ(a->next_all, c);
  EXPECT_EQ(c->prev_all, a);
  free_object(&a, "test");  // head
  EXPECT_EQ(obj_list_destruct, c);
  EXPECT_EQ(c->prev_all, nullptr);
  free_object(&c, "test");
  EXPECT_EQ(obj_list_destruct, nullptr);
}

TEST_F(ObjectTest, NextResetIsTimeToResetInTicks) {
  struct {
    int time_to_reset, gametick_msec;
    int64_t ticks;
  } cases[] = {{900, 1000, 900}, {900, 3000, 300}, {0, 1000, 1}, {10, 3000, 4}};
  for (const auto &c : cases) {
    CONFIG_INT(CFG_TIME_TO_RESET) = c.time_to_reset;
    CONFIG_INT(CFG_GAMETICK_MSEC) = c.gametick_msec;
    EXPECT_EQ(next_reset_time() - static_cast<int64_t>(g_current_gametick), c.ticks)
        << c.time_to_reset << "s at " << c.gametick_msec << "ms";
  }
  // Randomised: between half the interval and the whole of it.
  CONFIG_INT(CFG_RANDOMIZED_RESETS) = 1;
  CONFIG_INT(CFG_TIME_TO_RESET) = 900;
  CONFIG_INT(CFG_GAMETICK_MSEC) = 1000;
  for (int i = 0; i < 50; i++) {
    int64_t ticks = next_reset_time() - static_cast<int64_t>(g_current_gametick);
    EXPECT_GE(ticks, 450);
    EXPECT_LT(ticks, 900);
  }
}

// Creation and reset of an object whose program defines neither "create" nor
// "reset": both end in the reset state; a failed reset stops further resets.
TEST_F(ObjectTest, CreateAndResetWithoutFunctions) {
  program_t *prog = build_program("plain.c", {});
  object_t *ob = get_empty_object(0);
  ob->obname = strdup("plain");
  ob->prog = prog;
  ob->flags = O_WILL_RESET;

  call_create(ob, 0);
  EXPECT_TRUE(ob->flags & O_RESET_STATE);
  EXPECT_EQ(ob->next_reset, static_cast<int64_t>(g_current_gametick) + 900);

  ob->flags &= ~O_RESET_STATE;
  object_t **saved = cgsp;
  reset_object(ob);
  EXPECT_FALSE(ob->flags & O_WILL_RESET);
  EXPECT_TRUE(ob->flags & O_RESET_STATE);
  EXPECT_EQ(cgsp, saved);

  ob->flags |= O_DESTRUCTED;
  free_object(&ob, "test");
}

TEST_F(ObjectTest, HiddenObjectVisibility) {
  object_t plain{}, hidden{}, viewer{};
  hidden.flags = O_HIDDEN;
  object_t *saved = current_object;
  current_object = &viewer;
  EXPECT_EQ(object_visible(&plain), 1);
  viewer.flags = O_HIDDEN;  // a hidden object sees hidden ones without asking
  EXPECT_EQ(object_visible(&hidden), 1);
  current_object = saved;
}

// Each saved command giver keeps its reference; the stack refuses a save
// beyond its bound instead of writing past it.
TEST_F(ObjectTest, CommandGiverStack) {
  object_t *giver = get_empty_object(0);
  giver->obname = strdup("giver");
  object_t **bottom = cgsp;

  save_command_giver(giver);
  EXPECT_EQ(command_giver, giver);
  EXPECT_EQ(giver->ref, 2u);
  save_command_giver(nullptr);
  EXPECT_EQ(command_giver, nullptr);
  restore_command_giver();
  EXPECT_EQ(command_giver, giver);
  EXPECT_EQ(giver->ref, 2u);
  restore_command_giver();
  EXPECT_EQ(command_giver, nullptr);
  EXPECT_EQ(giver->ref, 1u);
  EXPECT_EQ(cgsp, bottom);

  int saved = 0;
  std::string err;
  while (err.empty() && saved < CG_STACK_SIZE + 1) {
    err = catch_lpc_error([&] { save_command_giver(giver); });
    if (err.empty()) saved++;
  }
  EXPECT_EQ(saved, CG_STACK_SIZE - 1);
  EXPECT_EQ(err, "Too many nested command givers.\n");
  EXPECT_EQ(giver->ref, 1u + saved);
  while (cgsp != bottom) restore_command_giver();
  EXPECT_EQ(giver->ref, 1u);

  giver->flags |= O_DESTRUCTED;
  free_object(&giver, "test");
}

// A count at its maximum refuses another reference instead of wrapping (a
// wrap would free what is still in use).
TEST_F(ObjectTest, ReferenceCountsRefuseToWrap) {
  object_t ob{};
  ob.obname = const_cast<char *>("busy");
  ob.ref = 0xFFFFFFFFu;
  EXPECT_EQ(catch_lpc_error([&] { add_ref(&ob, "test"); }), "Too many references to object /busy.\n");
  EXPECT_EQ(ob.ref, 0xFFFFFFFFu);

  program_t *prog = build_program("busy.c", {});
  prog->ref = UINT32_MAX;
  EXPECT_EQ(catch_lpc_error([&] { reference_prog(prog, "test"); }),
            "Too many references to program /busy.c.\n");
  EXPECT_EQ(prog->ref, UINT32_MAX);
  prog->ref = 1;
  reference_prog(prog, "test");
  EXPECT_EQ(prog->ref, 2u);
  prog->ref = 1;
  free_prog(&prog);
}

TEST_F(ObjectTest, PrintHelpers) {
  EXPECT_EQ(print_object_ptr(nullptr), "null");
  EXPECT_EQ(print_program_ptr(nullptr), "null");
  EXPECT_EQ(print_pc(nullptr, nullptr), "null");

  object_t ob{};
  ob.obname = const_cast<char *>("room#3");
  std::string text = print_object_ptr(&ob);
  EXPECT_EQ(text.substr(0, 2), "0x");
  EXPECT_EQ(text.substr(text.size() - 9), " (room#3)");

  char code[0x20] = {};
  program_t prog{};
  prog.program = code;
  prog.filename = "room.c";
  text = print_pc(&prog, code + 0x1a);
  EXPECT_EQ(text.substr(0, 2), "0x");
  EXPECT_EQ(text.substr(text.size() - 13), " (addr: 001a)");
  EXPECT_EQ(print_program_ptr(&prog).substr(print_program_ptr(&prog).size() - 9), " (room.c)");
}
