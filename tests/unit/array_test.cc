/*
 * Checks how arrays are allocated, copied, sliced, resized and joined into strings, with an eye to
 * who owns what afterwards. The fixture records the global array counters before each test and
 * requires the same figures at the end, so a leaked or doubly released array shows up even when
 * the contents were right. Slicing and resizing consume the array they are given and may return
 * the same block, so callers must go on with the returned pointer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "test_support.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/svalue.h"

namespace {

svalue_t number(LPC_INT n) {
  svalue_t v{T_NUMBER, 0, {0}};
  v.u.number = n;
  return v;
}

// An array holding the numbers 0 .. n-1.
array_t *counting_array(int n) {
  array_t *a = allocate_array(n);
  for (int i = 0; i < n; i++) a->item[i] = number(i);
  return a;
}

// Reads the number field without looking at the type, so it suits arrays of numbers only.
std::vector<LPC_INT> numbers_of(const array_t *a) {
  std::vector<LPC_INT> out;
  for (int i = 0; i < a->size; i++) out.push_back(a->item[i].u.number);
  return out;
}

class ArrayTest : public ::testing::Test {
 protected:
  // The settings come before init_strings, which sets up the string table.
  void SetUp() override {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 100;
    init_strings();
    // Taken as a baseline rather than expected to be zero, since the counters are global to the
    // process.
    arrays_before = num_arrays;
    bytes_before = total_array_size;
  }
  void TearDown() override {
    EXPECT_EQ(num_arrays, arrays_before) << "every array made by the test is released";
    EXPECT_EQ(total_array_size, bytes_before);
    deinit_strings();
  }
  uint64_t arrays_before = 0, bytes_before = 0;
};

TEST_F(ArrayTest, SizeLimits) {
  EXPECT_EQ(allocate_array(0), &the_null_array);
  EXPECT_EQ(allocate_empty_array(0), &the_null_array);
  // Five releases with no matching allocations: the shared empty array has to survive them.
  for (int i = 0; i < 5; i++) free_array(&the_null_array);  // never freed

  array_t *max = allocate_array(100);
  EXPECT_EQ(max->size, 100);
  EXPECT_EQ(max->item[99].type, T_NUMBER);
  EXPECT_EQ(max->ref, 1u);

  struct Case {
    const char *what;
    std::function<void()> fn;
  } cases[] = {
      {"one above the limit", [] { allocate_array(101); }},
      {"negative", [] { allocate_empty_array(-1); }},
      {"copy of an array longer than a lowered limit", [&] {
         CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 99;
         copy_array(max);
       }},
  };
  for (auto &c : cases) EXPECT_EQ(catch_lpc_error(c.fn), "Illegal array size.\n") << c.what;
  // This relies on the limit of 99 left by the last case. The range 0 to 99 includes both ends and
  // so asks for 100 elements.
  EXPECT_EQ(catch_lpc_error([&] { slice_array(max, 0, 99); }), "array slice too big");
  free_array(max);
}

TEST_F(ArrayTest, CopyTakesReferencesAndDropsDestructedObjects) {
  object_t gone{};
  gone.ref = 1;
  gone.flags = O_DESTRUCTED;
  char *text = make_shared_string("element");
  array_t *a = allocate_empty_array(3);
  a->item[0] = number(7);
  a->item[1] = svalue_t{T_STRING, STRING_SHARED, {0}};
  // The reference from make_shared_string passes to the array; no extra one is taken.
  a->item[1].u.string = text;
  a->item[2] = svalue_t{T_OBJECT, 0, {0}};
  a->item[2].u.ob = &gone;

  array_t *c = copy_array(a);
  EXPECT_NE(c, a);
  EXPECT_EQ(c->item[0].u.number, 7);
  EXPECT_EQ(c->item[1].u.string, text);
  // One reference for each array. The destructed object gets none, as its copy became an undefined
  // value.
  EXPECT_EQ(COUNTED_REF(text), 2);
  EXPECT_TRUE(is_undefined(&c->item[2]));
  EXPECT_EQ(gone.ref, 1u);
  EXPECT_EQ(a->item[2].type, T_OBJECT) << "the source keeps its element";
  free_array(c);

  a->item[2] = const0;  // the stand-in object is not a real one to release
  free_array(a);
  EXPECT_EQ(findstring("element"), nullptr);
}

TEST_F(ArrayTest, Slices) {
  struct Case {
    int from, to;
    bool shared;  // another holder keeps the source
    std::vector<LPC_INT> expected;
  } cases[] = {
      {1, 3, false, {1, 2, 3}},
      {1, 3, true, {1, 2, 3}},
      {-5, 1, false, {0, 1}},
      {3, 99, false, {3, 4}},
      {3, 99, true, {3, 4}},
      {0, 4, false, {0, 1, 2, 3, 4}},
      {4, 2, false, {}},
      {4, 2, true, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << (c.shared ? " shared" : ""));
    array_t *a = counting_array(5);
    // slice_array uses up one reference, so this second one keeps the source alive to be compared
    // afterwards.
    if (c.shared) a->ref++;
    uint64_t blocks = num_arrays;
    array_t *s = slice_array(a, c.from, c.to);
    EXPECT_EQ(numbers_of(s), c.expected);
    if (c.expected.empty()) {
      EXPECT_EQ(s, &the_null_array);
    } else {
      // A block held only by the caller is reused (realloc may move it).
      EXPECT_EQ(num_arrays, c.shared ? blocks + 1 : blocks);
      EXPECT_EQ(s->ref, 1u);
    }
    if (c.shared) {
      EXPECT_EQ(a->ref, 1u);
      EXPECT_EQ(numbers_of(a), (std::vector<LPC_INT>{0, 1, 2, 3, 4})) << "the source is unchanged";
      free_array(a);
    }
    // Without another holder, a is no longer valid here; only the slice may be released.
    free_array(s);
  }
}

TEST_F(ArrayTest, ReusedSliceReleasesTheCutElements) {
  char *text = make_shared_string("cut away");
  array_t *a = allocate_empty_array(4);
  for (int i = 0; i < 4; i++) {
    a->item[i] = svalue_t{T_STRING, STRING_SHARED, {0}};
    // Four elements need four references: the first takes the original, the others add one each.
    a->item[i].u.string = i == 0 ? text : ref_string(text);
  }
  array_t *s = slice_array(a, 1, 2);
  // Elements 1 and 2 remain. Those cut off at both ends, 0 and 3, gave up their references when
  // the block was reused.
  EXPECT_EQ(COUNTED_REF(text), 2);
  free_array(s);
  EXPECT_EQ(findstring("cut away"), nullptr);
}

TEST_F(ArrayTest, Resize) {
  array_t *a = counting_array(3);
  a = resize_array(a, 5);
  EXPECT_EQ(a->size, 5);
  EXPECT_EQ(total_array_size, bytes_before + sizeof(array_t) + 5 * sizeof(svalue_t));
  // The added slots are filled before anything reads them.
  a->item[3] = number(3);
  a->item[4] = number(4);
  EXPECT_EQ(numbers_of(a), (std::vector<LPC_INT>{0, 1, 2, 3, 4}));
  // Shrinking to nothing releases the block, so a must not be freed again.
  EXPECT_EQ(resize_array(a, 0), &the_null_array);  // counters back where they were

  // The shared empty array is never reallocated: growing it gives a new block.
  array_t *grown = resize_array(&the_null_array, 2);
  EXPECT_NE(grown, &the_null_array);
  EXPECT_EQ(grown->size, 2);
  EXPECT_EQ(the_null_array.size, 0);
  grown->item[0] = grown->item[1] = const0;
  free_array(grown);
}

TEST_F(ArrayTest, Implode) {
  char *b_text = string_copy("b");
  svalue_t a_str{T_STRING, STRING_CONSTANT, {0}}, b_str{T_STRING, STRING_MALLOC, {0}};
  a_str.u.string = const_cast<char *>("a");
  b_str.u.string = b_text;
  svalue_t empty_arr{T_ARRAY, 0, {0}};
  empty_arr.u.arr = &the_null_array;

  // Only strings are joined, and a separator goes between strings, not between elements: the
  // number and the empty array in the first case leave no stray comma.
  struct Case {
    std::vector<svalue_t> items;
    std::string expected;
  } cases[] = {
      {{number(1), a_str, empty_arr, b_str}, "a, b"},
      {{number(1), number(2)}, ""},
      {{}, ""},
      {{a_str}, "a"},
  };
  for (auto &c : cases) {
    array_t *arr = int_allocate_empty_array(c.items.size());
    for (size_t i = 0; i < c.items.size(); i++) arr->item[i] = c.items[i];
    // The length 2 decides how much of the separator is used, so "xyz" must not appear.
    char *joined = implode_string(arr, ", xyz", 2);
    EXPECT_EQ(std::string(joined, COUNTED_STRLEN(joined)), c.expected);
    EXPECT_EQ(MSTR_BLOCK(joined)->ref, 1);
    free_malloc_string(joined);
    // The items were copied in without taking references. free_array would release the text of
    // "b", which is freed once at the end of the test.
    free_empty_array(arr);  // the items belong to this test
  }
  free_malloc_string(b_text);
}

}  // namespace
