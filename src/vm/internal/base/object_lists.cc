// Inventories, inherit lists and the list of all objects as LPC arrays.
#include "vm/internal/base/object_lists.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/destruct.h"
#include "vm/internal/master.h"
#include "vm/internal/simulate.h"

object_t *next_in_tree(object_t *x, object_t *root, bool descend) {
  if (descend && x->contains) return x->contains;
  for (; x != root; x = x->super) {
    if (x->next_inv) return x->next_inv;
  }
  return nullptr;
}

namespace {

// May the current object see hidden objects?  Asked of the master at most
// once per walk, at the first hidden object met.
class HideRule {
 public:
  explicit HideRule(bool override_rule = false) : answer_(override_rule ? 2 : 0) {}
  bool listed(object_t *ob) {
    if (!(ob->flags & O_HIDDEN)) return true;
    if (answer_ == 0) answer_ = ask() ? 2 : 1;
    return answer_ == 2;
  }
  // Asks now when a hidden object lies inside ob (at any depth when deep),
  // so that counting and unfiltered walks follow inventory links while no
  // LPC runs.
  void settle(object_t *ob, bool deep) {
    if (answer_ == 0 && num_hidden > 0 && holds_hidden(ob, deep)) answer_ = ask() ? 2 : 1;
  }

 private:
  static bool holds_hidden(object_t *ob, bool deep) {
    for (object_t *x = ob->contains; x; x = deep ? next_in_tree(x, ob, true) : x->next_inv) {
      if (x->flags & O_HIDDEN) return true;
    }
    return false;
  }
  static bool ask() {
    if (!current_object) return false;
    if (!master_ob) return true;
    push_object(current_object);
    svalue_t *v = safe_apply_master_ob(APPLY_VALID_HIDE, 1);
    return v && v != MASTER_NOT_LOADED && !(v->type == T_NUMBER && v->u.number == 0);
  }
  int answer_;  // 0 not asked, 1 hidden left out, 2 hidden listed
};

void put_object(svalue_t *slot, object_t *ob) {
  add_ref(ob, "object list");
  slot->type = T_OBJECT;
  slot->subtype = 0;
  slot->u.ob = ob;
}

int max_array_size() { return static_cast<int>(CONFIG_INT(CFG_MAX_ARRAY_SIZE)); }

// The listed objects inside ob at any depth; the contents of an object left
// out are left out too.  The hide rule must be settled (no LPC runs).
long count_deep(object_t *ob, HideRule &rule) {
  long n = 0;
  for (object_t *x = ob->contains; x;) {
    bool listed = rule.listed(x);
    n += listed;
    x = next_in_tree(x, ob, listed);
  }
  return n;
}

// Fills a result array that sits on the value stack.
class DeepWalk {
 public:
  DeepWalk(array_t *result, funptr_t *fp, HideRule &rule) : result_(result), fp_(fp), rule_(rule) {}

  bool full() const { return filled_ >= result_->size; }
  bool aborted() const { return aborted_; }
  int filled() const { return filled_; }
  void append(object_t *ob) { put_object(&result_->item[filled_++], ob); }

  // Walks the inventory of ob.  Without a filter nothing runs LPC (the hide
  // rule is settled before the walk), so the links are followed directly.
  // With one, each level is walked from its inventory as it stood when the
  // level began: an entry that the filter moved out or destructed before it
  // is reached is skipped, and objects moved in meanwhile are not listed.
  // The levels open at once are kept in a list, not on the native stack, so
  // a chain of objects each inside the previous one may be of any depth.
  void walk(object_t *ob) {
    if (!fp_) {
      for (object_t *x = ob->contains; x && !full();) {
        bool listed = rule_.listed(x);
        if (listed) append(x);
        x = next_in_tree(x, ob, listed);
      }
      return;
    }
    std::vector<std::unique_ptr<level_t>> levels;
    levels.push_back(std::make_unique<level_t>(ob));
    while (!levels.empty() && !full() && !aborted_) {
      level_t &level = *levels.back();
      if (level.next == level.held.obs.size()) {
        levels.pop_back();
        continue;
      }
      object_t *x = level.held.obs[level.next++];
      if (still_inside(x, level.ob) && visit_filtered(x, true))
        levels.push_back(std::make_unique<level_t>(x));
    }
  }

  // Asks the filter about x and takes it as the answer says; hide_check false
  // for the elements of an array (listed whatever their flag).  True when the
  // walk is to descend into x.
  bool visit_filtered(object_t *x, bool hide_check) {
    push_object(x);
    svalue_t *r = call_function_pointer(fp_, 1);
    if (!current_object || (current_object->flags & O_DESTRUCTED)) {
      aborted_ = true;
      return false;
    }
    if (r->type != T_NUMBER || r->u.number <= 0) return false;
    LPC_INT answer = r->u.number;
    if ((x->flags & O_DESTRUCTED) || (hide_check && !rule_.listed(x))) return false;
    if (answer != 3) append(x);
    return answer == 1 || answer == 3;
  }

 private:
  // One object whose inventory the filtered walk is going through.
  struct level_t {
    explicit level_t(object_t *env) : ob(env) { hold_inventory(held, env); }
    object_t *ob;
    object_holder_t held;  // its inventory when the level began
    size_t next = 0;       // the entry of `held` to visit next
  };

  array_t *result_;
  funptr_t *fp_;
  HideRule &rule_;
  int filled_ = 0;
  bool aborted_ = false;
};

// Takes the result off the stack: shrunk to what was filled when filtered,
// the empty array when the walk was aborted.
array_t *finish_walk(DeepWalk &walk, bool filtered) {
  array_t *result = sp->u.arr;
  sp--;
  if (walk.aborted()) {
    free_array(result);
    return &the_null_array;
  }
  if (filtered && walk.filled() < result->size) {
    // Slots past the filled ones hold no references.
    result = resize_array(result, static_cast<unsigned>(walk.filled()));
  }
  return result;
}

array_t *new_result_on_stack(long count) {
  int n = count > max_array_size() ? max_array_size() : static_cast<int>(count);
  array_t *result = allocate_array(n);
  push_refed_array(result);
  return result;
}

// "/" + the program's name, a new private string cut to "maximum string
// length"; "<function>" is kept as it is.
void put_program_name(svalue_t *slot, program_t *prog) {
  char *name = add_slash(prog->filename);
  size_t len = COUNTED_STRLEN(name);
  size_t kept = string_length_kept(name, len);
  if (kept < len) {
    char *cut = new_string(static_cast<uint32_t>(kept));
    std::memcpy(cut, name, kept);
    cut[kept] = '\0';
    free_malloc_string(name);
    name = cut;
  }
  slot->type = T_STRING;
  slot->subtype = STRING_MALLOC;
  slot->u.string = name;
}

}  // namespace

array_t *all_inventory(object_t *ob, int override) {
  if (!ob->contains) return &the_null_array;
  HideRule rule(override != 0);
  rule.settle(ob, false);
  int count = 0;
  for (object_t *x = ob->contains; x; x = x->next_inv) {
    if (rule.listed(x)) count++;
  }
  if (count == 0) return &the_null_array;
  if (count > max_array_size()) count = max_array_size();
  array_t *result = allocate_array(count);
  array_hold_t held(result);
  int i = 0;
  for (object_t *x = ob->contains; x && i < count; x = x->next_inv) {
    if (rule.listed(x)) put_object(&result->item[i++], x);
  }
  return held.hand_over();
}

array_t *deep_inventory(object_t *ob, int take_top, funptr_t *fp) {
  HideRule rule;
  rule.settle(ob, true);
  long count = count_deep(ob, rule) + (take_top ? 1 : 0);
  if (count == 0) return &the_null_array;
  array_t *result = new_result_on_stack(count);
  DeepWalk walk(result, fp, rule);
  if (take_top) walk.append(ob);
  walk.walk(ob);
  return finish_walk(walk, fp != nullptr);
}

array_t *deep_inventory_array(array_t *arr, funptr_t *fp) {
  HideRule rule;
  long count = 0;
  for (int i = 0; i < arr->size; i++) {
    if (arr->item[i].type == T_OBJECT) rule.settle(arr->item[i].u.ob, true);
  }
  for (int i = 0; i < arr->size; i++) {
    if (arr->item[i].type == T_OBJECT) count += 1 + count_deep(arr->item[i].u.ob, rule);
  }
  if (count == 0) return &the_null_array;
  array_t *result = new_result_on_stack(count);
  DeepWalk walk(result, fp, rule);
  for (int i = 0; i < arr->size && !walk.full() && !walk.aborted(); i++) {
    if (arr->item[i].type != T_OBJECT) continue;
    object_t *ob = arr->item[i].u.ob;
    if (ob->flags & O_DESTRUCTED) continue;
    if (fp) {
      if (walk.visit_filtered(ob, false)) walk.walk(ob);
    } else {
      walk.append(ob);
      walk.walk(ob);
    }
  }
  return finish_walk(walk, fp != nullptr);
}

array_t *inherit_list(program_t *prog) {
  if (prog->num_inherited == 0) return &the_null_array;
  array_t *result = allocate_empty_array(prog->num_inherited);
  for (int i = 0; i < prog->num_inherited; i++) put_program_name(&result->item[i], prog->inherit[i].prog);
  return result;
}

array_t *deep_inherit_list(program_t *prog) {
  constexpr size_t kMaxPrograms = 256;
  std::vector<program_t *> list{prog};
  for (size_t next = 0; next < list.size() && list.size() < kMaxPrograms; next++) {
    program_t *p = list[next];
    for (int i = 0; i < p->num_inherited && list.size() < kMaxPrograms; i++) {
      list.push_back(p->inherit[i].prog);
    }
  }
  if (list.size() == 1) return &the_null_array;
  array_t *result = allocate_empty_array(static_cast<int>(list.size() - 1));
  for (size_t i = 1; i < list.size(); i++) put_program_name(&result->item[i - 1], list[i]);
  return result;
}

// objects([filter]): every loaded object, newest first; a filter answering 0
// drops an object (the order of the rest is then not kept).
void f_objects() {
  bool with_filter = st_num_arg > 0;
  svalue_t *filter = with_filter ? sp : nullptr;
  if (with_filter && filter->type == T_STRING) c_string_arg(filter, 1, "objects");
  object_t *caller = current_object;

  bool hidden_listed = num_hidden == 0 || (caller && (caller->flags & O_HIDDEN));
  if (!hidden_listed) {
    if (!master_ob) {
      hidden_listed = true;
    } else {
      push_object(caller);
      svalue_t *v = safe_apply_master_ob(APPLY_VALID_HIDE, 1);
      hidden_listed = v && v != MASTER_NOT_LOADED && !(v->type == T_NUMBER && v->u.number == 0);
    }
  }

  // The scratch list holds references, so that a filter that destructs
  // objects leaves records to test; it lives on the stack so that an error
  // releases it.
  std::vector<object_t *> objs;
  for (object_t *ob = obj_list; ob; ob = ob->next_all) {
    if (!hidden_listed && (ob->flags & O_HIDDEN)) continue;
    objs.push_back(ob);
  }
  array_t *scratch = &the_null_array;
  if (!objs.empty()) {
    scratch = int_allocate_empty_array(static_cast<unsigned>(objs.size()));
    for (size_t i = 0; i < objs.size(); i++) scratch->item[i] = const0;
  }
  // On the stack before the references are counted in: a refused one frees it.
  push_refed_array(scratch);
  for (size_t i = 0; i < objs.size(); i++) put_object(&scratch->item[i], objs[i]);

  if (with_filter && !objs.empty()) {
    for (int i = 0; i < scratch->size; i++) {
      if (scratch->item[i].type != T_OBJECT) continue;
      object_t *ob = scratch->item[i].u.ob;
      // Destructed by an earlier call of the filter: not listed, not asked.
      if (ob->flags & O_DESTRUCTED) continue;
      push_object(ob);
      bool drop;
      if (filter->type == T_FUNCTION) {
        svalue_t *r = call_function_pointer(filter->u.fp, 1);
        drop = r->type == T_NUMBER && r->u.number == 0;
      } else {
        call_origin = ORIGIN_EFUN;
        if (!apply_low(filter->u.string, caller, 1)) {
          pop_2_elems();
          push_refed_array(&the_null_array);
          return;
        }
        free_svalue(&apply_ret_value, "f_objects");
        apply_ret_value = *sp--;
        drop = apply_ret_value.type == T_NUMBER && apply_ret_value.u.number == 0;
      }
      if (!caller || (caller->flags & O_DESTRUCTED)) {
        pop_2_elems();
        push_refed_array(&the_null_array);
        return;
      }
      if (drop) {
        free_svalue(&scratch->item[i], "f_objects");
        scratch->item[i] = const0;
      }
    }
  }

  // Compact: a removed or destructed entry takes the current last one.
  int n = scratch->size;
  for (int i = 0; i < n;) {
    svalue_t *v = &scratch->item[i];
    if (v->type == T_OBJECT && !(v->u.ob->flags & O_DESTRUCTED)) {
      i++;
      continue;
    }
    free_svalue(v, "f_objects");
    *v = scratch->item[--n];
    scratch->item[n] = const0;
  }
  int size = n > max_array_size() ? max_array_size() : n;
  array_t *result = allocate_empty_array(size);
  for (int i = 0; i < size; i++) {
    result->item[i] = scratch->item[i];
    scratch->item[i] = const0;
  }
  pop_stack();  // the scratch list
  if (with_filter) pop_stack();
  push_refed_array(result);
}

array_t *object_array(const std::vector<object_t *> &obs) {
  array_t *vec = allocate_array(static_cast<int>(obs.size()));
  array_hold_t held(vec);
  for (size_t i = 0; i < obs.size(); i++) put_object(&vec->item[i], obs[i]);
  return held.hand_over();
}
