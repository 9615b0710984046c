// Test helpers: building LPC values tersely and reading them back as text.
//
//   svalue_t a = arr({num(1), str("x"), real(0.5)});
//   EXPECT_EQ(text(a), "({1,\"x\",0.5})");
//
// Mappings render with their pairs sorted by text, so expectations do not
// depend on bucket order.
#pragma once

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/internal/stralloc.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/svalue.h"

inline svalue_t num(LPC_INT n) {
  svalue_t v = {T_NUMBER, 0, {}};
  v.u.number = n;
  return v;
}

inline svalue_t real(double d) {
  svalue_t v = {T_REAL, 0, {}};
  v.u.real = d;
  return v;
}

// A private (malloc'd) string, as a run-time concatenation makes.
inline svalue_t str(const char *s) {
  svalue_t v = {T_STRING, STRING_MALLOC, {}};
  v.u.string = string_copy(s);
  return v;
}

inline svalue_t shared(const char *s) {
  svalue_t v = {T_STRING, STRING_SHARED, {}};
  v.u.string = make_shared_string(s);
  return v;
}

// An array taking over the given values.
inline svalue_t arr(std::initializer_list<svalue_t> items) {
  svalue_t v = {T_ARRAY, 0, {}};
  v.u.arr = allocate_empty_array(static_cast<int>(items.size()));
  int i = 0;
  for (const svalue_t &item : items) v.u.arr->item[i++] = item;
  return v;
}

// A mapping taking over the given keys and values.
inline svalue_t map(std::initializer_list<std::pair<svalue_t, svalue_t>> pairs) {
  svalue_t v = {T_MAPPING, 0, {}};
  v.u.map = allocate_mapping(static_cast<int>(pairs.size()));
  for (auto p : pairs) {
    svalue_t *slot = find_for_insert(v.u.map, &p.first, 1);
    *slot = p.second;
    int_free_svalue(&p.first);
  }
  return v;
}

inline svalue_t object_value(object_t *ob) {
  svalue_t v = {T_OBJECT, 0, {}};
  v.u.ob = ob;
  ob->ref++;
  return v;
}

inline svalue_t array_value(array_t *a) {
  svalue_t v = {T_ARRAY, 0, {}};
  v.u.arr = a;
  return v;
}

inline svalue_t mapping_value(mapping_t *m) {
  svalue_t v = {T_MAPPING, 0, {}};
  v.u.map = m;
  return v;
}

// Compact text of a value: 1, 0.5, "s", ({...}), ([k:v,...]) with sorted
// pairs, ob:<name>.
inline std::string text(const svalue_t *v) {
  switch (v->type) {
    case T_NUMBER:
      return std::to_string(v->u.number);
    case T_REAL: {
      char b[40];
      snprintf(b, sizeof b, "%g", v->u.real);
      return b;
    }
    case T_STRING:
      return std::string("\"") + v->u.string + "\"";
    case T_OBJECT:
      return std::string("ob:") + v->u.ob->obname;
    case T_ARRAY: {
      std::string s = "({";
      for (int i = 0; i < v->u.arr->size; i++) s += (i ? "," : "") + text(&v->u.arr->item[i]);
      return s + "})";
    }
    case T_MAPPING: {
      std::vector<std::string> pairs;
      mapping_t *m = v->u.map;
      for (int64_t i = m->table_size; i >= 0; i--)
        for (mapping_node_s *n = m->table[i]; n; n = n->next)
          pairs.push_back(text(&n->values[0]) + ":" + text(&n->values[1]));
      std::sort(pairs.begin(), pairs.end());
      std::string s = "([";
      for (size_t i = 0; i < pairs.size(); i++) s += (i ? "," : "") + pairs[i];
      return s + "])";
    }
    default:
      return "<type " + std::to_string(v->type) + ">";
  }
}

inline std::string text(svalue_t v) { return text(&v); }

// The text of v, which is released.
inline std::string take_text(svalue_t v) {
  std::string s = text(&v);
  int_free_svalue(&v);
  return s;
}

// A program with one function "nothing" and no other, for objects that
// should lack whatever function a test calls.
#include "bytecode_builder.h"
inline program_t *plain_program(const char *file) {
  ProgramBuilder b(file);
  b.function("nothing").op(F_RETURN_ZERO);
  return b.build();
}
