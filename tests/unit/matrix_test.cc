#include <cmath>

#include "efun_test_support.h"

namespace {

class MatrixTest : public EfunTest {
 protected:
  // A 16-float matrix value from the given elements.
  static Val matrix(std::vector<double> m) {
    std::vector<Val> items;
    for (double x : m) items.push_back(Val(x));
    return Val::arr(items);
  }
  static Val identity() { return matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
  // The first 16 elements of the result, each within 1e-9 of want.
  void expect_matrix(std::vector<double> want) {
    ASSERT_EQ(got.type, T_ARRAY);
    ASSERT_GE(got.u.arr->size, 16);
    for (int i = 0; i < 16; i++) {
      ASSERT_EQ(got.u.arr->item[i].type, T_REAL);
      EXPECT_NEAR(got.u.arr->item[i].u.real, want[i], 1e-9) << "element " << i;
    }
  }
};

TEST_F(MatrixTest, Constructions) {
  ASSERT_EQ(call(f_id_matrix, {}), "");
  expect_matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});

  ASSERT_EQ(call(f_translate, {identity(), 1.0, 2.0, 3.0}), "");
  expect_matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});

  // Translation then scale: the translation row is scaled too.
  ASSERT_EQ(
      call(f_scale, {matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}), 2.0, 3.0, 4.0}), "");
  expect_matrix({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1});

  ASSERT_EQ(call(f_rotate_z, {identity(), 90.0}), "");
  expect_matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  ASSERT_EQ(call(f_rotate_x, {identity(), 90.0}), "");
  expect_matrix({1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1});
  ASSERT_EQ(call(f_rotate_y, {identity(), 90.0}), "");
  expect_matrix({0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
}

TEST_F(MatrixTest, TransformsChangeTheArrayInPlace) {
  svalue_t m = {};
  make_value(identity(), &m);
  ASSERT_EQ(call(f_translate, {Val::value(m), 5.0, 0.0, 0.0}), "");
  EXPECT_EQ(got.u.arr, m.u.arr);
  EXPECT_EQ(m.u.arr->item[12].u.real, 5.0);
  int_free_svalue(&m);
}

TEST_F(MatrixTest, DegreesUseTheFixedConstant) {
  ASSERT_EQ(call(f_rotate_z, {identity(), 180.0}), "");
  EXPECT_EQ(got.u.arr->item[0].u.real, cos(180.0 * 0.01745329252));
}

TEST_F(MatrixTest, ArgumentErrors) {
  std::vector<Val> seventeen = identity().items;
  seventeen.push_back(Val(7));  // past the first 16: ignored and kept
  std::vector<Val> with_int(16, Val(0.0));
  with_int[3] = Val(1);
  struct Case {
    void (*f)();
    std::vector<Val> args;
    const char *want;
  } cases[] = {
      {f_translate,
       {Val::arr({1.0, 2.0}), 1.0, 1.0, 1.0},
       "matrix transform requires a 16-element array.\n"},
      {f_rotate_x,
       {Val::arr(with_int), 1.0},
       "matrix transform requires a 16-element float array.\n"},
      {f_scale, {identity(), 1.0, 2, 1.0}, "Bad Argument 3 to scale()\n"},
      {f_lookat_rotate2,
       {identity(), 0.0, 0.0, 0.0, 1.0, 1.0, 1},
       "Bad Argument 7 to lookat_rotate2()\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.f, c.args), c.want) << c.want;

  ASSERT_EQ(call(f_translate, {Val::arr(seventeen), 1.0, 1.0, 1.0}), "");
  ASSERT_EQ(got.u.arr->size, 17);
  EXPECT_EQ(show(&got.u.arr->item[16]), "7");
  EXPECT_EQ(got.u.arr->item[12].u.real, 1.0);
}

TEST_F(MatrixTest, IdentityNeedsRoomForSixteen) {
  CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 15;
  EXPECT_EQ(run(f_id_matrix, {}), "Illegal array size.\n");
}

TEST_F(MatrixTest, LookAt) {
  // Eye at the origin looking down +z with reference (1, 0, 0):
  // n = (0,0,1), v = n x r = (0,1,0), u = v x n = (1,0,0).
  ASSERT_EQ(call(f_lookat_rotate, {identity(), 0.0, 0.0, 5.0}), "");
  expect_matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});

  // Eye (1,2,3) on the target: n stays 0 and no division by 0 happens.
  ASSERT_EQ(call(f_lookat_rotate,
                 {matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}), 1.0, 2.0, 3.0}),
            "");
  for (int i = 0; i < 16; i++) EXPECT_FALSE(std::isnan(got.u.arr->item[i].u.real)) << i;
  EXPECT_EQ(got.u.arr->item[2].u.real, 0.0);

  // lookat_rotate2 ignores the old contents: eye (0,0,0), target (1,0,0),
  // reference up: n = (1,0,0), v = (0,0,1), u = v x n = (0,1,0).
  ASSERT_EQ(
      call(f_lookat_rotate2, {matrix(std::vector<double>(16, 9.0)), 0.0, 0.0, 0.0, 1.0, 0.0, 0.0}),
      "");
  expect_matrix({0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1});
}

}  // namespace
