// Default argument values.
#include "compiler/internal/default_args.h"

#include <algorithm>
#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/trees.h"

namespace {

// Numbers the hidden functions for the life of the process, so that their
// names never repeat.
int default_arg_seq;

constexpr int kMaxDefaultedArgs = 16;

}  // namespace

parse_node_t *add_default_arguments(int fn, const char *name, int num_arg, bool ellipsis,
                                    parse_node_t *tree) {
  if (ellipsis) return tree;
  // Only the parameters that were given a row have one to read: past the
  // local bound the rest were refused.
  num_arg = std::min(num_arg, current_number_of_locals);
  bool any = false;
  for (int i = 0; i < num_arg; i++) any |= locals_ptr[i].funcptr_default != nullptr;
  if (!any) return tree;
  if (num_arg > kMaxDefaultedArgs) {
    yyerror("Functions with default arguments can only have %d args", kMaxDefaultedArgs);
    return tree;
  }
  int access = function_def(fn)->flags & MOD_ACCESS_MASK;
  bool seen_default = false;
  for (int i = 0; i < num_arg; i++) {
    parse_node_t *value = locals_ptr[i].funcptr_default;
    if (!value) {
      if (seen_default) {
        yyerror("Function arguments with default value closure must be specified continuously.");
      }
      continue;
    }
    seen_default = true;
    const char *param = locals_ptr[i].ihe ? locals_ptr[i].ihe->name : "";
    std::string hidden =
        "#__" + std::to_string(default_arg_seq++) + "_" + name + "_" + param;
    int num = define_new_function(hidden.c_str(), 0, 0, access | MOD_NOMASK,
                                  type_of_locals_ptr[i] & ~(LOCAL_FLAG_REF | LOCAL_FLAG_UNUSED));
    if (num < 0) continue;
    // The entry names the hidden function's row of this file's function
    // table (assembly renumbers it to the sorted row), not its definition
    // number: definitions count inherited functions too.
    long hidden_row = function_def(num)->index;
    // Re-read the row: defining a function may move the function table.
    function_t *row = function_row(function_def(fn));
    row->default_args_findex[i] = (uint16_t)hidden_row;
    row->min_arg--;

    parse_node_t *ret = new_node();
    ret->kind = NODE_RETURN;
    ret->type = 0;
    ret->v.number = 0;
    ret->l.expr = nullptr;
    ret->r.expr = value;
    tree = make_seq(tree, make_function_node(num, ret));
  }
  return tree;
}
