// Calling efuns natively in tests: arguments written as a short list of
// values, pushed on the value stack, the f_<name> entry run inside a catch,
// and the result rendered as compact text so that tables of cases stay short.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "test_support.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm_test_fixture.h"

// Every efun entry point.
#define EFUN(num, name, ...) void f_##name();
#include "vm/internal/efun_defs.h"

// One argument of a call.
struct Val {
  enum Kind { INT, REAL, STR, BUF, ARR, CLS, SV } kind = INT;
  LPC_INT i = 0;
  double r = 0;
  std::string s;
  std::vector<Val> items;
  svalue_t sv = {};  // SV: pushed as a counted copy

  Val(int v) : i(v) {}
  Val(LPC_INT v) : i(v) {}
  Val(double v) : kind(REAL), r(v) {}
  Val(const char *v) : kind(STR), s(v) {}
  Val(std::string v) : kind(STR), s(std::move(v)) {}
  static Val buf(std::string bytes) {
    Val v(0);
    v.kind = BUF;
    v.s = std::move(bytes);
    return v;
  }
  static Val arr(std::vector<Val> items) {
    Val v(0);
    v.kind = ARR;
    v.items = std::move(items);
    return v;
  }
  static Val cls(std::vector<Val> items) {
    Val v = arr(std::move(items));
    v.kind = CLS;
    return v;
  }
  static Val value(const svalue_t &sv) {
    Val v(0);
    v.kind = SV;
    v.sv = sv;
    return v;
  }
};

// Writes v into the empty slot `to`, holding one reference.
inline void make_value(const Val &v, svalue_t *to) {
  *to = const0;
  switch (v.kind) {
    case Val::INT:
      to->u.number = v.i;
      break;
    case Val::REAL:
      to->type = T_REAL;
      to->u.real = v.r;
      break;
    case Val::STR: {
      char *s = new_string(static_cast<uint32_t>(v.s.size()));
      memcpy(s, v.s.data(), v.s.size());
      s[v.s.size()] = '\0';
      to->type = T_STRING;
      to->subtype = STRING_MALLOC;
      to->u.string = s;
      break;
    }
    case Val::BUF: {
      buffer_t *b = allocate_buffer(static_cast<int32_t>(v.s.size()));
      if (!v.s.empty()) memcpy(b->item, v.s.data(), v.s.size());
      to->type = T_BUFFER;
      to->u.buf = b;
      break;
    }
    case Val::ARR:
    case Val::CLS: {
      int n = static_cast<int>(v.items.size());
      array_t *a = v.kind == Val::CLS ? allocate_class(n) : allocate_empty_array(n);
      for (int k = 0; k < n; k++) {
        if (v.kind == Val::CLS) int_free_svalue(&a->item[k]);
        make_value(v.items[k], &a->item[k]);
      }
      to->type = v.kind == Val::CLS ? T_CLASS : T_ARRAY;
      to->u.arr = a;
      break;
    }
    case Val::SV:
      assign_svalue_no_free(to, &v.sv);
      break;
  }
}

// Compact text of a value: 42, 1.5, "text", <buf 61 62>, ({ 1, "a" }),
// class( 1, 2 ), <mapping>, <function>, OBJ(name).
inline std::string show(const svalue_t *v) {
  char tmp[64];
  switch (v->type) {
    case T_NUMBER:
      return std::to_string(v->u.number);
    case T_REAL:
      snprintf(tmp, sizeof tmp, "%.10g", v->u.real);
      return tmp;
    case T_STRING:
      return "\"" + std::string(v->u.string) + "\"";
    case T_BUFFER: {
      std::string s = "<buf";
      for (uint32_t k = 0; k < v->u.buf->size; k++) {
        snprintf(tmp, sizeof tmp, " %02x", v->u.buf->item[k]);
        s += tmp;
      }
      return s + ">";
    }
    case T_ARRAY:
    case T_CLASS: {
      std::string s = v->type == T_ARRAY ? "({" : "class(";
      for (int k = 0; k < v->u.arr->size; k++) s += (k ? ", " : " ") + show(&v->u.arr->item[k]);
      return s + (v->u.arr->size ? " " : "") + (v->type == T_ARRAY ? "})" : ")");
    }
    case T_MAPPING:
      return "<mapping>";
    case T_FUNCTION:
      return "<function>";
    case T_OBJECT:
      return std::string("OBJ(") + v->u.ob->obname + ")";
    default:
      return "<type " + std::to_string(v->type) + ">";
  }
}

class EfunTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    CONFIG_INT(CFG_MAX_BITFIELD_BITS) = 1200;
    CONFIG_INT(CFG_SANE_EXPLODE_STRING) = 1;
    CONFIG_INT(CFG_REVERSIBLE_EXPLODE_STRING) = 0;
    CONFIG_INT(CFG_SPRINTF_ADD_JUSTIFIED_IGNORE_ANSI) = 1;
  }

  // Pushes args, runs efun f with st_num_arg = args.size() inside a catch and
  // returns the error text, or "" with the result kept in `got` (released by
  // the next call or by TearDown).
  std::string call(void (*f)(), const std::vector<Val> &args) {
    drop();
    svalue_t *before = sp;
    std::string err = catch_lpc_error([&] {
      for (const Val &a : args) {
        check_stack(1);
        make_value(a, ++sp);
      }
      st_num_arg = static_cast<int>(args.size());
      f();
      EXPECT_EQ(sp, before + 1) << "one result in place of the arguments";
      got = *sp;
      sp--;
      held = true;
    });
    return err;
  }

  // The result's text, or the error text when f raised one.
  std::string run(void (*f)(), const std::vector<Val> &args) {
    std::string err = call(f, args);
    return err.empty() ? show(&got) : err;
  }

  void drop() {
    if (held) int_free_svalue(&got);
    held = false;
  }

  void TearDown() override {
    drop();
    VmTest::TearDown();
  }

  svalue_t got = {};
  bool held = false;
};
