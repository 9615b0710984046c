// The path gate and the compiler's include hooks into the master.
#include "vm/internal/valid_path.h"

#include <cstring>

#include "base/internal/file.h"
#include "base/internal/log.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/includes.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/master.h"

// Keeps the caller's own name: a private copy (cut to the maximum string
// length) replaces whatever apply_ret_value held.
static const char *retain_path(const char *path) {
  int_free_svalue(&apply_ret_value);
  apply_ret_value.type = T_STRING;
  apply_ret_value.subtype = STRING_MALLOC;
  apply_ret_value.u.string = string_copy(path);
  return apply_ret_value.u.string;
}

const char *check_valid_path(const char *path, object_t *ob, const char *call_fun, int writeflg) {
  if (!ob) {
    // Before any LPC object runs, start-up reads files unchecked.
    if (!master_ob) return retain_path(path);
    return nullptr;
  }
  if (ob->flags & O_DESTRUCTED) return nullptr;

  int fun = writeflg ? APPLY_VALID_WRITE : APPLY_VALID_READ;
  // The catching call answers null both for a missing apply and for an error
  // in it: only the second refuses.
  bool defined = master_defines(fun);
  copy_and_push_string(path);
  push_object(ob);
  push_constant_string(call_fun);
  svalue_t *v = safe_apply_master_ob(fun, 3);

  const char *name;
  if (v == MASTER_NOT_LOADED || !defined) {
    name = retain_path(path);
  } else if (!v) {
    return nullptr;
  } else if (v->type == T_NUMBER && v->u.number == 0) {
    return nullptr;
  } else if (v->type == T_STRING) {
    // A name holding a NUL byte names no path, never the one before the
    // NUL: refused like a failing apply.
    name = c_string_answer(v);
    if (!name) return nullptr;
  } else {
    name = retain_path(path);
  }

  if (*name == '/') name++;
  if (!*name) return ".";
  return legal_path(name) ? name : nullptr;
}

// The master's "include_file" answer for one #include.
static include_answer_t master_include_file(const std::string &main_file,
                                            const std::string &current_file,
                                            const std::string &name) {
  include_answer_t answer;
  if (!master_ob) return answer;
  copy_and_push_string(main_file.c_str());
  copy_and_push_string(current_file.c_str());
  copy_and_push_string(name.c_str());
  svalue_t *v = safe_apply_master_ob(APPLY_INCLUDE_FILE, 3);
  if (!v || v == MASTER_NOT_LOADED) return answer;
  if (v->type == T_STRING) {
    // A name holding a NUL is no answer, never the name before the NUL.
    const char *replaced = c_string_answer(v);
    if (replaced && name != replaced) {
      answer.kind = include_answer_t::NAME;
      answer.name = replaced;
    }
    return answer;
  }
  if (v->type == T_ARRAY) {
    array_t *arr = v->u.arr;
    for (int i = 0; i < arr->size; i++) {
      if (arr->item[i].type != T_STRING) {
        answer.kind = include_answer_t::BAD_CONTENT;
        answer.lines.clear();
        return answer;
      }
      answer.lines.emplace_back(arr->item[i].u.string);
    }
    answer.kind = include_answer_t::CONTENT;
    return answer;
  }
  answer.kind = include_answer_t::DENIED;
  return answer;
}

// An include candidate goes through the gate as a read by the master.
static std::optional<std::string> include_path_check(const std::string &candidate) {
  const char *path = check_valid_path(candidate.c_str(), master_ob, "include", 0);
  if (!path) return std::nullopt;
  return std::string(path);
}

// The master's "get_include_path" for one compile.  ":DEFAULT:" stands for
// the configured directories; a bad answer is logged and the configured
// directories stay in force.
static std::optional<std::vector<std::string>> master_include_path(const std::string &file) {
  if (!master_ob) return std::nullopt;
  copy_and_push_string(file.c_str());
  svalue_t *v = safe_apply_master_ob(APPLY_GET_INCLUDE_PATH, 1);
  if (!v || v == MASTER_NOT_LOADED) return std::nullopt;
  if (v->type != T_ARRAY) {
    debug_message("'master::get_include_path' must return 'string *'\n");
    return std::nullopt;
  }
  array_t *arr = v->u.arr;
  if (arr->size == 0) {
    debug_message("got empty include path for 'master::get_include_path(%s)'\n", logged_text(file).c_str());
    return std::nullopt;
  }
  std::vector<std::string> dirs;
  for (int i = 0; i < arr->size; i++) {
    // A directory holding a NUL byte would be searched as the text before
    // it: the list is refused like one with an element that is no string.
    const char *dir = c_string_answer(&arr->item[i]);
    if (!dir) {
      debug_message("'master::get_include_path(%s)' must return 'string *'\n", logged_text(file).c_str());
      return std::nullopt;
    }
    if (std::strcmp(dir, ":DEFAULT:") == 0) {
      dirs.insert(dirs.end(), inc_list.begin(), inc_list.end());
      continue;
    }
    if (!legal_path(*dir == '/' ? dir + 1 : dir)) {
      debug_message("'master::get_include_path(%s)' returns invalid value '%s', must give paths "
                    "without any '..'\n",
                    logged_text(file).c_str(), logged_text(dir).c_str());
      return std::nullopt;
    }
    dirs.emplace_back(dir);
  }
  return dirs;
}

void install_include_hooks() {
  hook_master_include_path = master_include_path;
  hook_master_include_file = master_include_file;
  hook_include_path_check = include_path_check;
}
