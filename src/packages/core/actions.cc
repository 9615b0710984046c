// add_action and the command parser, with the efuns around them.
#include "packages/core/actions.h"

#include <cstdio>
#include <cstring>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "net/interactive.h"
#include "packages/core/c_string_arg.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/destruct.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/messages.h"
#include "vm/internal/simulate.h"

const char *last_verb = nullptr;
uint64_t tot_alloc_sentence = 0;

namespace {

sentence_t *sent_free = nullptr;

// Longest line the command efun takes, terminator included.
constexpr size_t kCommandBuffer = 1000;

bool live(const object_t *ob) { return ob && !(ob->flags & O_DESTRUCTED); }

// Puts the command giver back and forgets the verb however an action call
// ends.
struct action_call_guard {
  explicit action_call_guard(object_t *giver) { save_command_giver(giver); }
  ~action_call_guard() {
    restore_command_giver();
    last_verb = nullptr;
  }
  action_call_guard(const action_call_guard &) = delete;
  action_call_guard &operator=(const action_call_guard &) = delete;
};

// ob stands where it may give giver actions: giver itself, inside it, its
// environment, or beside it (two objects without environment count).
bool near_enough(object_t *ob, object_t *giver) {
  return ob == giver || ob->super == giver || giver->super == ob || ob->super == giver->super;
}

// Blanks out ESC bytes when "no ansi" is on and the input was not stripped
// before "process_input" already.
void blank_escapes(char *line) {
  if (!CONFIG_INT(CFG_NO_ANSI) || CONFIG_INT(CFG_STRIP_BEFORE_PROCESS_INPUT)) return;
  for (char *p = line; *p; p++) {
    if (*p == 0x1B) *p = ' ';
  }
}

// The notify-fail message of a connected giver without a taker for its
// line, or the configured default.
void tell_fail_message(object_t *giver) {
  interactive_t *user = giver->interactive;
  if (user->iflags & IFLAG_FAIL_FUNCTION) {
    funptr_t *fp = user->default_err_message.f;
    user->default_err_message.f = nullptr;
    user->iflags &= ~IFLAG_FAIL_FUNCTION;
    // Held on the stack: the pointer is released however the call ends.
    check_stack(1);
    sp++;
    sp->type = T_FUNCTION;
    sp->subtype = 0;
    sp->u.fp = fp;
    svalue_t *r;
    {
      command_giver_guard guard(giver);
      r = call_function_pointer(fp, 0);
    }
    if (r->type == T_STRING && live(giver) && giver->interactive)
      tell_object(giver, r->u.string, COUNTED_STRLEN(r->u.string));
    pop_stack();
  } else if (char *msg = user->default_err_message.s) {
    user->default_err_message.s = nullptr;
    push_shared_string(msg);
    free_string(msg);  // the stack holds the reference now
    tell_object(giver, sp->u.string, COUNTED_STRLEN(sp->u.string));
    pop_stack();
  } else if (const char *dflt = config_str[CFG_DEFAULT_FAIL_MESSAGE]) {
    tell_object(giver, dflt, std::strlen(dflt));
  }
}

void count_move(object_t *definer) {
  if (definer->stats.domain) definer->stats.domain->moves++;
  if (definer->stats.author) definer->stats.author->moves++;
}

// The length of the verb copy: at most 99 bytes, not ending inside a
// character.
size_t verb_copy_length(const char *verb, size_t len) {
  if (len > 99) len = static_cast<size_t>(u8_truncate(reinterpret_cast<const unsigned char *>(verb), 99));
  return len;
}

}  // namespace

sentence_t *alloc_sentence() {
  sentence_t *s = sent_free;
  if (s) {
    sent_free = s->next;
  } else {
    s = new sentence_t;
    tot_alloc_sentence++;
  }
  *s = sentence_t{};
  return s;
}

void free_sentence(sentence_t *s) {
  if (s->flags & ACTION_FUNPTR) {
    if (s->function.f) free_funp(s->function.f);
  } else if (s->function.s) {
    free_string(s->function.s);
  }
  s->function.s = nullptr;
  if (s->verb) free_string(s->verb);
  s->verb = nullptr;
  s->next = sent_free;
  sent_free = s;
}

void add_action(svalue_t *function, const char *verb, int flags) {
  if (!live(current_object)) return;
  object_t *ob = current_object;
  while (ob->shadowing) ob = ob->shadowing;

  if (ob != current_object && function->type == T_STRING) {
    lookup_entry_s e = apply_cache_lookup(function->u.string, ob->prog);
    if (e.progp) {
      uint16_t f = ob->prog->function_flags[e.runtime_index];
      if (!(f & (FUNC_UNDEFINED | FUNC_PROTOTYPE)) && (f & (DECL_HIDDEN | DECL_PRIVATE | DECL_PROTECTED)))
        return;
    }
  }
  object_t *giver = command_giver;
  if (!live(giver) || !near_enough(ob, giver)) return;

  if (function->type != T_STRING) add_counted_ref(&function->u.fp->hdr);
  sentence_t *s = alloc_sentence();
  if (function->type == T_STRING) {
    s->function.s = make_shared_string(function->u.string);
    s->flags = flags;
  } else {
    s->function.f = function->u.fp;
    s->flags = flags | ACTION_FUNPTR;
  }
  s->ob = ob;
  s->verb = make_shared_string(verb);
  s->next = giver->sent;
  giver->sent = s;
  if (s->flags & ACTION_FUNPTR) {
    debug_log(DBG_add_action, "--Add action '%s' (ob: %s func: <function>)\n", logged_text(verb).c_str(),
              logged_text(ob->obname).c_str());
  } else {
    debug_log(DBG_add_action, "--Add action '%s' (ob: %s func: '%s')\n", logged_text(verb).c_str(),
              logged_text(ob->obname).c_str(), logged_text(s->function.s).c_str());
  }
}

int remove_sent(object_t *ob, object_t *user) {
  if (!(user->flags & O_ENABLE_COMMANDS)) return 0;
  int removed = 0;
  for (sentence_t **link = &user->sent; *link;) {
    sentence_t *s = *link;
    if (s->ob != ob) {
      link = &s->next;
      continue;
    }
    debug_log(DBG_add_action, "--Unlinking sentence %s\n", logged_text(s->verb ? s->verb : "").c_str());
    *link = s->next;
    free_sentence(s);
    removed++;
    illegal_sentence_ob = ob;
    illegal_sentence_action = 2;
  }
  return removed;
}

void free_all_sentences(object_t *ob) {
  while (sentence_t *s = ob->sent) {
    ob->sent = s->next;
    free_sentence(s);
  }
}

int user_parser(char *line) {
  object_t *giver = command_giver;
  debug_log(DBG_add_action, "cmd [/%s]: '%s'\n", logged_text(giver->obname).c_str(),
            logged_text(line).c_str());

  size_t len = std::strlen(line);
  while (len && line[len - 1] == ' ') line[--len] = '\0';
  if (len == 0) return 0;

  const char *blank = std::strchr(line, ' ');
  size_t verb_len = blank ? static_cast<size_t>(blank - line) : len;
  const char *verb_key = findstring(line, verb_len);
  char verb_copy[100];
  size_t copy_len = verb_copy_length(line, verb_len);
  std::memcpy(verb_copy, line, copy_len);
  verb_copy[copy_len] = '\0';

  int saved_action = illegal_sentence_action;
  illegal_sentence_action = 0;

  for (sentence_t *s = giver->sent; s;) {
    size_t slen = COUNTED_STRLEN(s->verb);
    bool match;
    if (s->flags & (ACTION_PREFIX | ACTION_NO_SPACE)) {
      match = slen <= len && std::memcmp(line, s->verb, slen) == 0;
    } else {
      match = slen == 0 || s->verb == verb_key;
    }
    if (!match) {
      s = s->next;
      continue;
    }

    object_t *definer = s->ob;
    bool found;
    {
      action_call_guard guard(giver);
      if (s->flags & ACTION_NO_SPACE) {
        last_verb = copy_len > slen ? verb_copy + slen : "";
      } else if (slen == 0 || (s->flags & ACTION_PREFIX)) {
        last_verb = verb_copy;
      } else {
        last_verb = s->verb;
      }
      if (!(s->flags & ACTION_FUNPTR))
        debug_log(DBG_add_action, "Local command %s on /%s\n", logged_text(s->function.s).c_str(),
                  logged_text(definer->obname).c_str());

      int origin = current_object ? ORIGIN_EFUN : ORIGIN_DRIVER;
      // An action that parts its definer from the giver frees the record,
      // and with it the pointer, while the pointer runs: a counted copy on
      // the stack, below the argument, holds it until the call has ended.
      funptr_t *funp = (s->flags & ACTION_FUNPTR) ? s->function.f : nullptr;
      if (funp) {
        check_stack(1);
        add_counted_ref(&funp->hdr);
        ++sp;
        sp->type = T_FUNCTION;
        sp->subtype = 0;
        sp->u.fp = funp;
      }
      if (s->flags & ACTION_NO_SPACE) {
        copy_and_push_string(line + slen);
      } else if (line[verb_len] == ' ') {
        copy_and_push_string(line + verb_len + 1);
      } else {
        push_undefined();
      }
      if (funp) {
        call_function_pointer(funp, 1);
        pop_stack();  // the held pointer
        found = true;
      } else {
        if (s->function.s[0] == '#') error("Illegal function name.\n");
        call_origin = origin;
        found = apply_low_shared(s->function.s, definer, 1);
        if (found) {
          free_svalue(&apply_ret_value, "user_parser");
          apply_ret_value = *sp--;
        }
      }
    }

    if (!found && s == giver->sent) {
      char buf[256];
      std::snprintf(buf, sizeof buf, "Function for verb '%s' not found.\n", s->verb);
      error("%s", buf);
    }
    if (!found || (apply_ret_value.type == T_NUMBER && apply_ret_value.u.number == 0)) {
      if (illegal_sentence_action == 1) {
        error("Illegal to call remove_action() [caller was /%s] from a verb returning zero.\n",
              illegal_sentence_ob->obname);
      }
      if (illegal_sentence_action == 2) {
        error(
            "Illegal to move or destruct an object (/%s) defining actions from a verb "
            "function(%s) in object(/%s) which returns zero.\n",
            illegal_sentence_ob->obname, verb_copy, definer->obname);
      }
      s = s->next;
      continue;
    }

    if (giver->interactive && !(giver->flags & O_IS_WIZARD)) count_move(definer);
    if (illegal_sentence_action == 0) illegal_sentence_action = saved_action;
    return 1;
  }

  if (giver->interactive) tell_fail_message(giver);
  illegal_sentence_action = saved_action;
  return 0;
}

void safe_parse_command(char *line, object_t *user) {
  error_context_t ctx;
  save_context(&ctx);
  try {
    blank_escapes(line);
    command_giver_guard guard(user);
    user_parser(line);
  } catch (const lpc_error_t &) {
    restore_context(&ctx);
  }
  pop_context(&ctx);
}

// ---- efuns ----------------------------------------------------------------------------

// add_action(function, verb or verbs, [flags])
void f_add_action() {
  int flags = 0;
  if (st_num_arg == 3) {
    flags = static_cast<int>(sp->u.number & 3);
    pop_stack();
  }
  svalue_t *verb = sp;
  svalue_t *function = sp - 1;
  // The names are kept as C strings: every one is vetted before the first
  // action is added.
  if (function->type == T_STRING) c_string_arg(function, 1, "add_action");
  if (verb->type == T_ARRAY) {
    array_t *verbs = verb->u.arr;
    c_string_items(verbs, 2, "add_action");
    for (int i = 0; i < verbs->size; i++) {
      svalue_t *v = &verbs->item[i];
      if (v->type == T_STRING) add_action(function, v->u.string, flags);
    }
  } else {
    add_action(function, c_string_arg(verb, 2, "add_action"), flags);
  }
  pop_2_elems();
}

// remove_action(function, verb): 1 when an action of the current object
// went.
void f_remove_action() {
  svalue_t *function = sp - 1;
  if (function->type == T_STRING) c_string_arg(function, 1, "remove_action");
  const char *verb = c_string_arg(sp, 2, "remove_action");
  object_t *holder = command_giver ? command_giver : current_object;
  int result = 0;
  if (holder) {
    for (sentence_t **link = &holder->sent; *link; link = &(*link)->next) {
      sentence_t *s = *link;
      if (s->ob != current_object || !s->verb || std::strcmp(s->verb, verb) != 0) continue;
      bool same;
      if (function->type == T_STRING) {
        same = !(s->flags & ACTION_FUNPTR) && std::strcmp(s->function.s, function->u.string) == 0;
      } else {
        same = (s->flags & ACTION_FUNPTR) && s->function.f == function->u.fp;
      }
      if (!same) continue;
      *link = s->next;
      free_sentence(s);
      illegal_sentence_action = 1;
      illegal_sentence_ob = current_object;
      result = 1;
      break;
    }
  }
  pop_2_elems();
  push_number(result);
}

// command(line): runs the line as the current object's own command.
void f_command() {
  // The parser reads the line up to a NUL byte.
  c_string_arg(sp, 1, "command");
  if (!live(current_object)) {
    pop_stack();
    push_number(0);
    return;
  }
  size_t len = COUNTED_STRLEN(sp->u.string);
  if (len >= kCommandBuffer) error("Too long command.\n");
  char buf[kCommandBuffer];
  std::memcpy(buf, sp->u.string, len + 1);
  blank_escapes(buf);

  uint64_t limit_before = max_eval_cost;
  int accepted;
  {
    command_giver_guard guard(current_object);
    accepted = user_parser(buf);
  }
  LPC_INT result = 0;
  if (accepted) {
    result = max_eval_cost < limit_before ? static_cast<LPC_INT>(limit_before - max_eval_cost) : 1;
  }
  pop_stack();
  push_number(result);
}

// commands(): ({ verb, flags, defining object, function name }) per action
// of the current object.
void f_commands() {
  object_t *ob = current_object;
  int n = 0;
  int max = static_cast<int>(CONFIG_INT(CFG_MAX_ARRAY_SIZE));
  for (sentence_t *s = ob ? ob->sent : nullptr; s && s->verb && n < max; s = s->next) n++;
  // The result is on the stack, and each row in it, before anything is
  // counted into them: a refused count frees what was built.
  array_t *result = allocate_array(n);
  push_refed_array(result);
  sentence_t *s = ob ? ob->sent : nullptr;
  for (int i = 0; i < n; i++, s = s->next) {
    array_t *row = allocate_array(4);
    result->item[i].type = T_ARRAY;
    result->item[i].u.arr = row;
    row->item[0].type = T_STRING;
    row->item[0].subtype = STRING_SHARED;
    row->item[0].u.string = ref_string(s->verb);
    row->item[1].u.number = s->flags;
    if (live(s->ob)) {
      add_ref(s->ob, "f_commands");
      row->item[2].type = T_OBJECT;
      row->item[2].u.ob = s->ob;
    } else {
      row->item[2] = const0u;
    }
    row->item[3].type = T_STRING;
    if (s->flags & ACTION_FUNPTR) {
      row->item[3].subtype = STRING_CONSTANT;
      row->item[3].u.string = const_cast<char *>("<function>");
    } else {
      row->item[3].subtype = STRING_SHARED;
      row->item[3].u.string = ref_string(s->function.s);
    }
  }
}

void f_query_verb() {
  if (last_verb) {
    copy_and_push_string(last_verb);
  } else {
    push_number(0);
  }
}

// notify_fail(message): the message a connected command giver gets when no
// action takes its line.
void f_notify_fail() {
  interactive_t *user = command_giver ? command_giver->interactive : nullptr;
  if (user) {
    // Counted before the old message goes: a refused count keeps it.
    if (sp->type != T_STRING) add_counted_ref(&sp->u.fp->hdr);
    if (user->iflags & IFLAG_FAIL_FUNCTION) {
      if (user->default_err_message.f) free_funp(user->default_err_message.f);
      user->iflags &= ~IFLAG_FAIL_FUNCTION;
    } else if (user->default_err_message.s) {
      free_string(user->default_err_message.s);
    }
    user->default_err_message.s = nullptr;
    if (sp->type == T_STRING) {
      user->default_err_message.s = make_shared_string(sp->u.string);
    } else {
      user->default_err_message.f = sp->u.fp;
      user->iflags |= IFLAG_FAIL_FUNCTION;
    }
  }
  pop_stack();
}
