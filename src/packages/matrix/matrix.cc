// The matrix package: 4x4 transformation matrices held in arrays of 16
// floats, row-major (m[4r + c] is row r, column c), for row vectors: a point
// (x, y, z, 1) times the matrix.  Transformations multiply on the right and
// change the given array in place.
#include <cmath>

#include "base/internal/rc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// The decimal constant the package has always used, not the exact pi / 180.
constexpr double DEGREES_TO_RADIANS = 0.01745329252;

using Matrix = double[16];
struct Vec3 {
  double x, y, z;
};

// The matrix argument at v, checked: at least 16 elements, the first 16
// floats.
array_t *matrix_arg(svalue_t *v) {
  array_t *a = v->u.arr;
  if (a->size < 16) error("matrix transform requires a 16-element array.\n");
  for (int i = 0; i < 16; i++)
    if (a->item[i].type != T_REAL) error("matrix transform requires a 16-element float array.\n");
  return a;
}

// Argument `arg` (1-based) of efun `efun` whose first argument is at base.
double float_arg(svalue_t *base, int arg, int efun) {
  svalue_t *v = base + arg - 1;
  if (v->type != T_REAL) bad_arg(arg, efun);
  return v->u.real;
}

// m := m x t, every term included so that infinities and NaNs spread.
void multiply_into(array_t *m, const Matrix t) {
  Matrix r;
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++) {
      double sum = 0;
      for (int k = 0; k < 4; k++) sum += m->item[row * 4 + k].u.real * t[k * 4 + col];
      r[row * 4 + col] = sum;
    }
  for (int i = 0; i < 16; i++) m->item[i].u.real = r[i];
}

// Leaves the matrix (first of n arguments) as the result.
void finish(int n) { pop_n_elems(n - 1); }

// The common shape of translate and scale: matrix and three floats.
void transform3(int efun, void (*build)(Matrix, double, double, double)) {
  svalue_t *base = sp - 3;
  array_t *m = matrix_arg(base);
  double x = float_arg(base, 2, efun), y = float_arg(base, 3, efun), z = float_arg(base, 4, efun);
  Matrix t;
  build(t, x, y, z);
  multiply_into(m, t);
  finish(4);
}

// The common shape of the rotations: matrix and an angle in degrees.
void rotate(int efun, void (*build)(Matrix, double, double)) {
  svalue_t *base = sp - 1;
  array_t *m = matrix_arg(base);
  double a = float_arg(base, 2, efun) * DEGREES_TO_RADIANS;
  Matrix t;
  build(t, cos(a), sin(a));
  multiply_into(m, t);
  finish(2);
}

void set_rows(Matrix t, std::initializer_list<double> v) {
  int i = 0;
  for (double x : v) t[i++] = x;
}

Vec3 cross(const Vec3 &a, const Vec3 &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Divides by the length unless it is exactly 0.
void normalize(Vec3 &v) {
  double len = sqrt(dot(v, v));
  if (len != 0) {
    v.x /= len;
    v.y /= len;
    v.z /= len;
  }
}

// Writes the view matrix of eye e looking at target, with reference vector r.
void look_at(array_t *m, Vec3 e, Vec3 target, Vec3 r) {
  Vec3 n = {target.x - e.x, target.y - e.y, target.z - e.z};
  normalize(n);
  Vec3 v = cross(n, r);
  normalize(v);
  Vec3 u = cross(v, n);
  normalize(u);
  double out[16] = {u.x, v.x, n.x, 0, u.y,       v.y,       n.y,       0,
                    u.z, v.z, n.z, 0, dot(e, u), dot(e, v), dot(e, n), 1};
  for (int i = 0; i < 16; i++) m->item[i].u.real = out[i];
}

}  // namespace

void f_id_matrix() {
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 16) error("Illegal array size.\n");
  array_t *m = allocate_empty_array(16);
  for (int i = 0; i < 16; i++) {
    m->item[i].type = T_REAL;
    m->item[i].subtype = 0;
    m->item[i].u.real = (i % 5 == 0) ? 1.0 : 0.0;
  }
  push_refed_array(m);
}

void f_translate() {
  transform3(EFUN_translate, [](Matrix t, double x, double y, double z) {
    set_rows(t, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
  });
}

void f_scale() {
  transform3(EFUN_scale, [](Matrix t, double x, double y, double z) {
    set_rows(t, {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1});
  });
}

void f_rotate_x() {
  rotate(EFUN_rotate_x, [](Matrix t, double c, double s) {
    set_rows(t, {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1});
  });
}

void f_rotate_y() {
  rotate(EFUN_rotate_y, [](Matrix t, double c, double s) {
    set_rows(t, {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1});
  });
}

void f_rotate_z() {
  rotate(EFUN_rotate_z, [](Matrix t, double c, double s) {
    set_rows(t, {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  });
}

void f_lookat_rotate() {
  svalue_t *base = sp - 3;
  array_t *m = matrix_arg(base);
  Vec3 target = {float_arg(base, 2, EFUN_lookat_rotate), float_arg(base, 3, EFUN_lookat_rotate),
                 float_arg(base, 4, EFUN_lookat_rotate)};
  // Eye and reference are read before anything is written.
  Vec3 e = {m->item[12].u.real, m->item[13].u.real, m->item[14].u.real};
  Vec3 r = {m->item[0].u.real, m->item[4].u.real, m->item[8].u.real};
  look_at(m, e, target, r);
  finish(4);
}

void f_lookat_rotate2() {
  svalue_t *base = sp - 6;
  array_t *m = matrix_arg(base);
  double a[6];
  for (int i = 0; i < 6; i++) a[i] = float_arg(base, i + 2, EFUN_lookat_rotate2);
  look_at(m, {a[0], a[1], a[2]}, {a[3], a[4], a[5]}, {0, 1, 0});
  finish(7);
}
