#include "vm/internal/base/debug.h"

#include <cstring>
#include <vector>

#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "compiler/internal/lexer_utils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/simulate.h"

void add_space(outbuffer_t *out, int n) {
  if (n <= 0) return;
  int room = outbuf_extend(out, n);
  if (room <= 0) return;
  if (room > n) room = n;
  for (int i = 0; i < room; i++) out->buffer[out->real_size + i] = ' ';
  out->real_size += room;
  out->buffer[out->real_size] = '\0';
}

namespace {

// The master's "object_name", asked about every live object written, runs
// LPC that may change or free the containers around that object.  So each
// container is written while a counted copy of its value is held, and a
// mapping from counted copies of its pairs (its nodes may go).
struct value_hold_t {
  svalue_t v = const0;
  explicit value_hold_t(const svalue_t *from) {
    // A released value has nothing left to count.
    if (!(from->type & T_FREED)) assign_svalue_no_free(&v, from);
  }
  value_hold_t(const value_hold_t &) = delete;
  value_hold_t &operator=(const value_hold_t &) = delete;
  ~value_hold_t() { int_free_svalue(&v); }
};

// Counted copies of values, released when it goes.
struct values_hold_t {
  std::vector<svalue_t> items;
  values_hold_t() = default;
  values_hold_t(const values_hold_t &) = delete;
  values_hold_t &operator=(const values_hold_t &) = delete;
  ~values_hold_t() {
    for (svalue_t &v : items) int_free_svalue(&v);
  }
};

// The pairs of m in bucket order, key before value, each counted.  A count
// refused partway raises out of the constructor, which runs no destructor of
// this record; the copies live in the base record, complete before the first
// is taken, whose destructor releases those already taken.
struct pairs_hold_t : values_hold_t {
  explicit pairs_hold_t(const mapping_t *m) {
    items.reserve(2 * static_cast<size_t>(MAP_COUNT(m)));
    for (uint32_t b = 0; b <= m->table_size; b++) {
      for (mapping_node_t *node = m->table[b]; node; node = node->next) {
        for (int k = 0; k < 2; k++) {
          items.push_back(const0);
          assign_svalue_no_free(&items.back(), &node->values[k]);
        }
      }
    }
  }
};

}  // namespace

static void funptr_to_string(funptr_t *fp, outbuffer_t *out, int indent) {
  outbuf_add(out, "(: ");
  switch (fp->hdr.type) {
    case FP_EFUN:
      outbuf_add(out, query_instr_name(fp->f.efun.index));
      break;
    case FP_SIMUL: {
      const char *name = hook_simul_name(fp->f.simul.index);
      outbuf_add(out, name ? name : "<removed simul_efun>");
      break;
    }
    case FP_FUNCTIONAL:
    case FP_FUNCTIONAL | FP_NOT_BINDABLE: {
      int n = fp->f.functional.num_arg;
      outbuf_add(out, "<code>(");
      for (int i = 1; i <= n; i++) outbuf_addv(out, i < n ? "$%i, " : "$%i", i);
      outbuf_add(out, ")");
      break;
    }
    case FP_LOCAL | FP_NOT_BINDABLE: {
      object_t *owner = fp->hdr.owner;
      // A stale pointer's index belongs to the program the owner ran before
      // its recompile: looked up in the new one it names another function,
      // or none.  It is as uncallable as one whose owner is gone.
      if (!owner || (owner->flags & O_DESTRUCTED) || funp_is_stale(fp)) {
        outbuf_add(out, "0");
      } else {
        outbuf_add(out, function_name(owner->prog, fp->f.local.index));
      }
      break;
    }
    default:
      break;
  }
  if (fp->hdr.args) {
    for (int i = 0; i < fp->hdr.args->size; i++) {
      outbuf_add(out, ", ");
      svalue_to_string(&fp->hdr.args->item[i], out, indent, 0, 0);
    }
  }
  outbuf_add(out, " :)");
}

void svalue_to_string(svalue_t *obj, outbuffer_t *out, int indent, int trailing, int indent2) {
  // Every container adds at least 2 to indent, so this bounds the recursion.
  if (indent > 20) {
    outbuf_add(out, "...");
    return;
  }
  // A full buffer takes nothing more, so the walk ends there: ten levels of
  // shared wide arrays are a walk of astronomically many paths.
  if (out->buffer && out->real_size >= CONFIG_INT(CFG_MAX_STRING_LENGTH)) return;
  if (!indent2) add_space(out, indent);

  switch (obj->type & ~T_FREED) {
    case T_INVALID:
      outbuf_add(out, "T_INVALID");
      break;
    case T_LVALUE:
      outbuf_add(out, "lvalue: ");
      svalue_to_string(obj->u.lvalue, out, indent + 2, trailing, 0);
      return;
    case T_REF:
      if (!obj->u.ref->lvalue) {
        kill_ref(obj->u.ref);
        break;
      }
      outbuf_add(out, "ref: ");
      svalue_to_string(obj->u.ref->lvalue, out, indent + 2, trailing, 0);
      return;
    case T_NUMBER:
      outbuf_addv(out, "%lld", static_cast<long long>(obj->u.number));
      break;
    case T_REAL:
      outbuf_addv(out, "%f", obj->u.real);
      break;
    case T_STRING:
      outbuf_add(out, "\"");
      outbuf_add_n(out, obj->u.string, svalue_strlen(obj));
      outbuf_add(out, "\"");
      break;
    case T_CLASS: {
      value_hold_t hold(obj);
      array_t *arr = obj->u.arr;
      int n = arr->size;
      outbuf_addv(out, "CLASS( %d%s", n, n == 1 ? " element\n" : " elements\n");
      for (int i = 0; i < n; i++) svalue_to_string(&arr->item[i], out, indent + 2, i < n - 1, 0);
      outbuf_add(out, "\n");
      add_space(out, indent);
      outbuf_add(out, " )");
      break;
    }
    case T_ARRAY: {
      value_hold_t hold(obj);
      array_t *arr = obj->u.arr;
      int n = arr->size;
      if (n == 0) {
        outbuf_add(out, "({ })");
        break;
      }
      outbuf_addv(out, "({ /* sizeof() == %d */\n", n);
      for (int i = 0; i < n; i++) svalue_to_string(&arr->item[i], out, indent + 2, i < n - 1, 0);
      outbuf_add(out, "\n");
      add_space(out, indent);
      outbuf_add(out, "})");
      break;
    }
    case T_BUFFER: {
      buffer_t *b = obj->u.buf;
      if (b->size == 0) {
        outbuf_add(out, "BUFFER ( )");
        break;
      }
      outbuf_addv(out, "BUFFER ( /* sizeof() == %u */\n", b->size);
      for (uint32_t i = 0; i < b->size; i++) {
        add_space(out, indent + 2);
        outbuf_addv(out, i + 1 < b->size ? "0x%hhx,\n" : "0x%hhx", b->item[i]);
      }
      outbuf_add(out, "\n");
      add_space(out, indent);
      outbuf_add(out, ")");
      break;
    }
    case T_MAPPING: {
      mapping_t *m = obj->u.map;
      if (MAP_COUNT(m) == 0) {
        outbuf_add(out, "([ ])");
        break;
      }
      outbuf_addv(out, "([ /* sizeof() == %u */\n", MAP_COUNT(m));
      pairs_hold_t pairs(m);
      for (size_t k = 0; k + 1 < pairs.items.size(); k += 2) {
        svalue_to_string(&pairs.items[k], out, indent + 2, 0, 0);
        outbuf_add(out, " : ");
        svalue_to_string(&pairs.items[k + 1], out, indent + 4, 1, 1);
      }
      add_space(out, indent);
      outbuf_add(out, "])");
      break;
    }
    case T_OBJECT: {
      object_t *ob = obj->u.ob;
      if (ob->flags & O_DESTRUCTED) {
        outbuf_add(out, "0");
        break;
      }
      outbuf_addv(out, "/%s", ob->obname);
      if (!max_eval_error && !too_deep_error) {
        const char *name = hook_master_object_name(ob);
        if (name) outbuf_addv(out, " (\"%s\")", name);
      }
      break;
    }
    case T_FUNCTION: {
      value_hold_t hold(obj);
      funptr_to_string(obj->u.fp, out, indent);
      break;
    }
    default:
      outbuf_addv(out, "!ERROR: GARBAGE SVALUE: %x!", obj->type);
      break;
  }
  if (trailing) outbuf_add(out, ",\n");
}

void svalue_to_message(svalue_t *value, outbuffer_t *out) {
  outbuffer_owner_t text;
  svalue_to_string(value, &text.out, 0, 0, 0);
  if (!text.out.buffer) return;
  const char *p = text.out.buffer;
  const char *end = p + text.out.real_size;
  while (true) {
    const char *nul = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(end - p)));
    outbuf_add_n(out, p, static_cast<size_t>((nul ? nul : end) - p));
    if (!nul) break;
    outbuf_add(out, "\\x00");
    p = nul + 1;
  }
}
