/*
 * Checks how tagged values are copied and released. assign_svalue_no_free copies into a slot
 * without releasing what was there, and int_free_svalue gives the reference back. The tests watch
 * this through block counts, global allocation counters and the type left in the slot. Values
 * whose release runs a function append to a shared log, which shows the order in which a
 * compound's members go; the log is emptied before each test because it is global.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "test_support.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/svalue.h"
#include "vm/internal/simulate.h"

namespace {

// Order in which error-handler values ran.
std::vector<int> handler_log;
// Each N makes a separate plain function, so it fits the argument-free pointer an error-handler
// value holds and still tells the log which value ran.
template <int N>
void log_handler() {
  handler_log.push_back(N);
}
void throwing_handler() { error("handler failed\n"); }

svalue_t handler_value(void (*fn)()) {
  svalue_t v{T_ERROR_HANDLER, 0, {0}};
  v.u.error_handler = fn;
  return v;
}

// Takes over the caller's reference: a->ref is not raised, so releasing the value gives up the
// count the array was allocated with.
svalue_t array_value(array_t *a) {
  svalue_t v{T_ARRAY, 0, {0}};
  v.u.arr = a;
  return v;
}

class SvalueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 15000;
    CONFIG_INT(CFG_MAX_BUFFER_SIZE) = 1048576;
    init_strings();
    handler_log.clear();
  }
  void TearDown() override { deinit_strings(); }
};

TEST_F(SvalueTest, CopyAndReleaseCountStrings) {
  char *shared = make_shared_string("shared text");
  char *malloced = string_copy("private");
  char *permanent = make_shared_string("forever");
  // A count of 0 marks a string that is not counted: copying and releasing must leave it at 0, not
  // raise it to 1.
  COUNTED_REF(permanent) = 0;
  char *unsized = new_string(MSTR_SIZE_UNKNOWN);  // counts no bytes
  struct Case {
    const char *name;
    svalue_t v;
    uint16_t refs_after_copy;  // block count after one copy
  };
  Case cases[] = {
      {"shared", {T_STRING, STRING_SHARED, {0}}, 2},
      {"malloc", {T_STRING, STRING_MALLOC, {0}}, 2},
      {"permanent", {T_STRING, STRING_SHARED, {0}}, 0},
      {"malloc of unknown size", {T_STRING, STRING_MALLOC, {0}}, 2},
  };
  cases[0].v.u.string = shared;
  cases[1].v.u.string = malloced;
  cases[2].v.u.string = permanent;
  cases[3].v.u.string = unsized;

  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t strings = allocd_strings, bytes = allocd_bytes;
    // Each reference adds a whole string to the statistics although the block is shared: copying
    // "private" adds one string and 7 + 1 = 8 bytes.
    uint64_t size_bytes = COUNTED_STRLEN(c.v.u.string) == MSTR_SIZE_UNKNOWN
                              ? 0
                              : COUNTED_STRLEN(c.v.u.string) + 1;
    svalue_t copy;
    assign_svalue_no_free(&copy, &c.v);
    EXPECT_EQ(copy.u.string, c.v.u.string);
    EXPECT_EQ(COUNTED_REF(c.v.u.string), c.refs_after_copy);
    EXPECT_EQ(allocd_strings, strings + 1);
    EXPECT_EQ(allocd_bytes, bytes + size_bytes);
    int_free_svalue(&copy);
    // A string slot is marked freed even though c.v still points at the block, unlike an array
    // slot, which keeps its type until the last holder goes.
    EXPECT_EQ(copy.type, T_STRING | T_FREED);
    EXPECT_EQ(allocd_strings, strings);
    EXPECT_EQ(allocd_bytes, bytes);
  }
  free_string(shared);
  free_malloc_string(malloced);
  free_malloc_string(unsized);

  // A constant string is neither counted nor freed.
  svalue_t constant{T_STRING, STRING_CONSTANT, {0}};
  constant.u.string = const_cast<char *>("literal");
  uint64_t strings = allocd_strings;
  svalue_t copy;
  assign_svalue_no_free(&copy, &constant);
  int_free_svalue(&copy);
  EXPECT_EQ(allocd_strings, strings);
}

TEST_F(SvalueTest, ReleaseMarksFreedOnlyAtTheLastHolder) {
  array_t *a = allocate_array(2);
  svalue_t first = array_value(a), second;
  assign_svalue_no_free(&second, &first);
  EXPECT_EQ(a->ref, 2u);

  int_free_svalue(&first);
  EXPECT_EQ(first.type, T_ARRAY) << "a release that leaves holders keeps the type";
  EXPECT_EQ(a->ref, 1u);

  uint64_t arrays = num_arrays;
  int_free_svalue(&second);
  EXPECT_EQ(second.type, T_ARRAY | T_FREED);
  EXPECT_EQ(num_arrays, arrays - 1);
  int_free_svalue(&second);  // a marked slot releases nothing again

  // Copying a freed slot clears the flag, except for the lone flag.
  svalue_t freed_number{T_NUMBER | T_FREED, 0, {7}}, lone{T_FREED, 0, {0}}, out;
  // Clearing the flag from T_FREED alone would leave a type of 0, so that value is copied as it
  // is.
  assign_svalue_no_free(&out, &freed_number);
  EXPECT_EQ(out.type, T_NUMBER);
  assign_svalue_no_free(&out, &lone);
  EXPECT_EQ(out.type, T_FREED);
}

TEST_F(SvalueTest, AssignOverTheContainerOfTheSource) {
  // `to` holds the only reference to the array that holds `from`.
  array_t *inner = allocate_array(1);
  array_t *outer = allocate_empty_array(1);
  outer->item[0] = array_value(inner);
  svalue_t slot = array_value(outer);
  // The new reference to inner must be taken before outer is released, because that release frees
  // the very slot being read. The count of inner goes 1, 2, then back to 1 as outer lets go of its
  // element.
  assign_svalue(&slot, &outer->item[0]);
  EXPECT_EQ(slot.u.arr, inner);
  EXPECT_EQ(inner->ref, 1u);
  int_free_svalue(&slot);
}

TEST_F(SvalueTest, DeeplyNestedArraysFreeInConstantStack) {
  uint64_t arrays = num_arrays;
  const int depth = 100000;
  // Level k holds [level k+1, handler]; handlers mark the order of release.
  array_t *outer = nullptr;
  // Built from the innermost array outwards, each new array taking over the only reference to the
  // one before; one release at the top therefore has to reach all 100000.
  for (int k = depth - 1; k >= 0; k--) {
    array_t *a = allocate_empty_array(2);
    a->item[0] = outer ? array_value(outer) : const0;
    a->item[1] = handler_value(k == 0 ? log_handler<0> : k == depth - 1 ? log_handler<2> : log_handler<1>);
    outer = a;
  }
  svalue_t v = array_value(outer);
  // A release that called itself for each level would need 100000 nested frames, more than the
  // small stack is meant to hold.
  run_on_small_stack([&] { int_free_svalue(&v); });
  EXPECT_EQ(num_arrays, arrays);
  ASSERT_EQ(handler_log.size(), static_cast<size_t>(depth));
  EXPECT_EQ(handler_log.front(), 0) << "the outermost array is released first";
  EXPECT_EQ(handler_log.back(), 2) << "the innermost array is released last";
}

TEST_F(SvalueTest, ClassMembersReleaseLastFirst) {
  uint64_t classes = num_classes, bytes = total_class_size;
  array_t *c = allocate_class(3);
  EXPECT_EQ(num_classes, classes + 1);
  c->item[0] = handler_value(log_handler<0>);
  c->item[1] = handler_value(log_handler<1>);
  c->item[2] = handler_value(log_handler<2>);
  svalue_t v{T_CLASS, 0, {0}};
  v.u.arr = c;
  int_free_svalue(&v);
  EXPECT_EQ(handler_log, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(num_classes, classes);
  EXPECT_EQ(total_class_size, bytes);

  // free_class releases the same way; an empty class still has room for one.
  array_t *empty = allocate_class(0);
  EXPECT_GT(total_class_size, bytes);
  free_class(empty);
  EXPECT_EQ(total_class_size, bytes);
}

TEST_F(SvalueTest, ErrorDuringACompoundReleaseDoesNotStopLaterReleases) {
  uint64_t arrays = num_arrays;
  array_t *bad = allocate_empty_array(2);
  bad->item[0] = array_value(allocate_array(3));
  // The handler sits in the last slot and raises its error before slot 0 is reached, so the nested
  // array is still allocated afterwards.
  bad->item[1] = handler_value(throwing_handler);
  svalue_t v = array_value(bad);
  EXPECT_EQ(catch_lpc_error([&] { int_free_svalue(&v); }), "handler failed\n");

  // A later compound release is not merely queued behind the one that failed.
  array_t *later = allocate_empty_array(1);
  later->item[0] = array_value(allocate_array(1));
  svalue_t w = array_value(later);
  int_free_svalue(&w);
  // The two left are bad and its nested array; later and its element are already gone.
  EXPECT_EQ(num_arrays, arrays + 2);

  dealloc_array(bad);  // what the failed release left behind
  EXPECT_EQ(num_arrays, arrays);
}

TEST_F(SvalueTest, Buffers) {
  uint32_t refs = null_buf.ref;
  buffer_t *a = allocate_buffer(0), *b = allocate_buffer(0);
  EXPECT_EQ(a, &null_buf);
  EXPECT_EQ(b, &null_buf);
  EXPECT_EQ(null_buf.ref, refs + 2);
  // Five releases here and one through v outnumber the two references taken above, so the shared
  // empty buffer must survive a count that no longer balances.
  for (int i = 0; i < 5; i++) free_buffer(&null_buf);  // never freed
  svalue_t v{T_BUFFER, 0, {0}};
  v.u.buf = &null_buf;
  int_free_svalue(&v);
  EXPECT_EQ(null_buf.size, 0u);

  buffer_t *max = allocate_buffer(1048576);
  EXPECT_EQ(max->size, 1048576u);
  EXPECT_EQ(max->item[1048575], 0);
  free_buffer(max);

  for (int32_t size : {1048577, -1}) {
    EXPECT_EQ(catch_lpc_error([&] { allocate_buffer(size); }), "Illegal buffer size.\n") << size;
  }
}

TEST_F(SvalueTest, ObjectCopies) {
  object_t ob{};
  ob.obname = const_cast<char *>("room/well");
  svalue_t v{T_OBJECT, 0, {0}}, copy;
  v.u.ob = &ob;

  ob.flags = O_DESTRUCTED;
  ob.ref = 1;
  assign_svalue_no_free(&copy, &v);
  EXPECT_TRUE(is_undefined(&copy)) << "a destructed object reads as undefined";
  EXPECT_EQ(ob.ref, 1u);

  ob.flags = 0;
  // The copy raises 0xFFFFFFF7 to 0xFFFFFFF8, which printed as a signed 32-bit number is -8.
  ob.ref = 0xFFFFFFF7u;
  testing::internal::CaptureStdout();
  assign_svalue_no_free(&copy, &v);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Ref count dangerously high: room/well (-8) calling from assign_svalue_no_free\n"),
            std::string::npos);
  EXPECT_EQ(copy.u.ob, &ob);

  // A count about to wrap refuses the copy instead of restarting at zero.
  ob.ref = 0xFFFFFFFFu;
  EXPECT_EQ(catch_lpc_error([&] { assign_svalue_no_free(&copy, &v); }),
            "Too many references to one value.\n");
  EXPECT_EQ(ob.ref, 0xFFFFFFFFu);
  // The slot is left undefined, so releasing it later cannot lower a count that was never raised.
  EXPECT_TRUE(is_undefined(&copy));
}

TEST_F(SvalueTest, ErrorHandlerRunsOnceWhenReleased) {
  svalue_t v = handler_value(log_handler<5>);
  int_free_svalue(&v);
  int_free_svalue(&v);
  EXPECT_EQ(handler_log, (std::vector<int>{5}));
  EXPECT_EQ(v.type, T_ERROR_HANDLER | T_FREED);
}

}  // namespace
