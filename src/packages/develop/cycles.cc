// Reference cycle finder: has_cycle, find_cycles and break_cycles.
//
// Values are freed by reference count without a collector, so a container
// that reaches itself is never freed.  One iterative depth-first walk finds
// the references that close loops; it keeps its own stack so that deep data
// cannot exhaust the native stack, and enters each container once.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"

namespace {

enum class WalkMode { has, find, brk };

// Where a loop-closing reference sits.
enum SlotKind : uint32_t {
  SLOT_ELEMENT = 0,    // element of an array or class
  SLOT_MAP_VALUE = 1,  // value of a mapping entry
  SLOT_MAP_KEY = 2,    // key of a mapping entry
  SLOT_FUNC_ARGS = 3,  // bound arguments of a function pointer
};

struct PendingFix {
  SlotKind kind;
  svalue_t container;  // holds a reference to the container whose slot closes the loop
  svalue_t *slot;      // the slot inside it; null for SLOT_FUNC_ARGS
};

struct WalkResult {
  bool found = false;
  std::vector<std::string> paths;  // find mode
  std::vector<PendingFix> fixes;   // break mode
  ~WalkResult() {
    for (PendingFix &f : fixes) int_free_svalue(&f.container);
  }
};

// One container on the walk stack.
struct Frame {
  uint16_t type;
  void *u;  // the array, class, mapping or function pointer
  int idx;  // next element; a mapping's bucket; a function's 0 until its args were taken
  mapping_node_s *node;  // current mapping node
  int phase;             // mapping: 0 key next, 1 value next
};

inline void *container_of(const svalue_t *v) {
  switch (v->type) {
    case T_ARRAY:
    case T_CLASS:
      return v->u.arr;
    case T_MAPPING:
      return v->u.map;
    case T_FUNCTION:
      return v->u.fp;
    default:
      return nullptr;
  }
}

Frame frame_for(uint16_t type, void *u) {
  Frame f = {type, u, 0, nullptr, 0};
  if (type == T_MAPPING) f.node = static_cast<mapping_t *>(u)->table[0];
  return f;
}

// The text of a mapping key inside a path.
std::string render_key(const svalue_t *k) {
  char buf[64];
  switch (k->type) {
    case T_NUMBER:
      snprintf(buf, sizeof buf, "%lld", static_cast<long long>(k->u.number));
      return buf;
    case T_REAL:
      snprintf(buf, sizeof buf, "%g", k->u.real);
      return buf;
    case T_STRING: {
      int len = static_cast<int>(svalue_strlen(k));
      if (len > 32) len = u8_truncate(reinterpret_cast<const unsigned char *>(k->u.string), 32);
      return "\"" + std::string(k->u.string, static_cast<size_t>(len)) + "\"";
    }
    case T_OBJECT:
      return std::string("OBJ(") + k->u.ob->obname + ")";
    case T_ARRAY:
      return "<array>";
    case T_MAPPING:
      return "<mapping>";
    case T_FUNCTION:
      return "<function>";
    case T_CLASS:
      return "<class>";
    default:
      return "<...>";
  }
}

void cycle_walk(svalue_t *root, WalkMode mode, WalkResult &result) {
  void *root_c = container_of(root);
  if (!root_c) return;
  std::unordered_map<const void *, uint8_t> colour;  // 1 on the stack, 2 finished
  std::vector<Frame> stack;
  std::vector<std::string> labels;  // one per frame but the root
  colour[root_c] = 1;
  stack.push_back(frame_for(root->type, root_c));

  while (!stack.empty()) {
    if (mode == WalkMode::has && result.found) break;
    Frame &f = stack.back();
    svalue_t args_value;  // a function's bound arguments seen as an array value
    svalue_t *child = nullptr;
    SlotKind kind = SLOT_ELEMENT;
    std::string label;
    bool want_label = mode == WalkMode::find;

    switch (f.type) {
      case T_ARRAY:
      case T_CLASS: {
        array_t *a = static_cast<array_t *>(f.u);
        if (f.idx < a->size) {
          child = &a->item[f.idx];
          if (want_label)
            label = (f.type == T_ARRAY ? "[" : ".") + std::to_string(f.idx) +
                    (f.type == T_ARRAY ? "]" : "");
          f.idx++;
        }
        break;
      }
      case T_MAPPING: {
        mapping_t *m = static_cast<mapping_t *>(f.u);
        while (!f.node && static_cast<uint32_t>(f.idx) < m->table_size) f.node = m->table[++f.idx];
        if (!f.node) break;
        if (f.phase == 0) {
          child = &f.node->values[0];
          kind = SLOT_MAP_KEY;
          if (want_label) label = "[key " + render_key(&f.node->values[0]) + "]";
          f.phase = 1;
        } else {
          child = &f.node->values[1];
          kind = SLOT_MAP_VALUE;
          if (want_label) label = "[" + render_key(&f.node->values[0]) + "]";
          f.node = f.node->next;
          f.phase = 0;
        }
        break;
      }
      case T_FUNCTION: {
        funptr_t *fp = static_cast<funptr_t *>(f.u);
        if (f.idx == 0) {
          f.idx = 1;
          if (fp->hdr.args) {
            args_value = {T_ARRAY, 0, {}};
            args_value.u.arr = fp->hdr.args;
            child = &args_value;
            kind = SLOT_FUNC_ARGS;
            if (want_label) label = "(args)";
          }
        }
        break;
      }
    }

    if (!child) {  // the frame is finished
      colour[f.u] = 2;
      stack.pop_back();
      if (!stack.empty() && mode == WalkMode::find) labels.pop_back();
      continue;
    }

    void *c = container_of(child);
    if (!c) continue;
    uint8_t &col = colour[c];
    if (col == 0) {
      col = 1;
      stack.push_back(frame_for(child->type, c));
      if (mode == WalkMode::find) labels.push_back(std::move(label));
    } else if (col == 1) {
      result.found = true;
      if (mode == WalkMode::find) {
        std::string path;
        for (const std::string &l : labels) path += l;
        path += label;
        result.paths.push_back(std::move(path));
      } else if (mode == WalkMode::brk) {
        Frame &cur = stack.back();
        svalue_t holder = {cur.type, 0, {}};
        switch (cur.type) {
          case T_MAPPING:
            holder.u.map = static_cast<mapping_t *>(cur.u);
            break;
          case T_FUNCTION:
            holder.u.fp = static_cast<funptr_t *>(cur.u);
            break;
          default:
            holder.u.arr = static_cast<array_t *>(cur.u);
        }
        PendingFix fix = {kind, {}, kind == SLOT_FUNC_ARGS ? nullptr : child};
        assign_svalue_no_free(&fix.container, &holder);
        result.fixes.push_back(fix);
      }
    }
  }
}

}  // namespace

void f_has_cycle() {
  WalkResult r;
  cycle_walk(sp, WalkMode::has, r);
  int_free_svalue(sp);
  *sp = r.found ? const1 : const0;
}

void f_find_cycles() {
  WalkResult r;
  cycle_walk(sp, WalkMode::find, r);
  size_t n = r.paths.size();
  size_t max_items = static_cast<size_t>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  if (n > max_items) n = max_items;
  array_t *arr = allocate_empty_array(static_cast<int>(n));
  for (size_t i = 0; i < n; i++) {
    const std::string &p = r.paths[i];
    put_malloced_string(&arr->item[i], new_counted_string(p.data(), string_length_kept(p.data(), p.size())));
  }
  int_free_svalue(sp);
  sp->type = T_ARRAY;
  sp->subtype = 0;
  sp->u.arr = arr;
}

void f_break_cycles() {
  WalkResult r;
  cycle_walk(sp, WalkMode::brk, r);
  LPC_INT count = 0;
  // Values and bound arguments first: deleting mapping entries would
  // invalidate the slots of the other fixes.
  for (PendingFix &f : r.fixes) {
    if (f.kind == SLOT_ELEMENT || f.kind == SLOT_MAP_VALUE) {
      assign_svalue(f.slot, &const0);
      count++;
    } else if (f.kind == SLOT_FUNC_ARGS) {
      funptr_t *fp = f.container.u.fp;
      if (fp->hdr.args) {
        array_t *old = fp->hdr.args;
        fp->hdr.args = allocate_array(old->size);
        free_array(old);
      }
      count++;
    }
  }
  for (PendingFix &f : r.fixes) {
    if (f.kind != SLOT_MAP_KEY) continue;
    // The key is copied first: deleting the entry releases the slot.
    svalue_t key;
    assign_svalue_no_free(&key, f.slot);
    mapping_delete(f.container.u.map, &key);
    int_free_svalue(&key);
    count++;
  }
  int_free_svalue(sp);
  sp->type = T_NUMBER;
  sp->subtype = 0;
  sp->u.number = count;
}
