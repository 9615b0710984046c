// Running shell snippets as short-lived objects.
#include "shell/snippet_eval.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/internal/outbuf.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler.h"
#include "packages/core/sprintf.h"
#include "shell/snippet_loops.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/destruct.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/master.h"
#include "vm/internal/object_loader.h"
#include "vm/internal/simulate.h"

namespace {

// Runs fn and takes every LPC error it raises.  Returns false when one
// arrived, with its text (the message without its '*' and line end, or the
// thrown value's "%O" text) in *text.  A catch frame stands under fn so that
// the error's text is kept; the stacks are back where they were either way,
// and the error leaves no mark of an exceeded evaluation cost or a too deep
// recursion for the next snippet.
template <typename Fn>
bool run_protected(Fn &&fn, std::string *text) {
  if (run_caught(fn)) return true;
  outoftime = 0;
  text->clear();
  if (catch_value.type == T_STRING) {
    *text = catch_value.u.string;
    if (!text->empty() && (*text)[0] == '*') text->erase(0, 1);
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  } else {
    // Only a thrown value gets here, and it is plain data: its literal text
    // is written without calling into LPC.
    outbuffer_owner_t value;
    svalue_to_string(&catch_value, &value.out, 0, 0, 0);
    if (value.out.buffer) *text = value.out.buffer;
  }
  int_free_svalue(&catch_value);
  catch_value = const1;
  return false;
}

// Sets the compile state's quiet flag for a compile and clears it again,
// also when the compile raises.
struct QuietDiagnostics {
  QuietDiagnostics() { g_compile.diags_quiet = true; }
  ~QuietDiagnostics() { g_compile.diags_quiet = false; }
};

// Each step of an attempt is an execution of its own with a fresh evaluation
// limit (the catch frame under it hides that it starts at the top level);
// no deadline is left running while the shell waits for input.
struct EvalDeadline {
  EvalDeadline() { set_eval(max_eval_cost); }
  ~EvalDeadline() { set_eval(0); }
};

// Holds a reference to the snippet object, so that a snippet destructing it
// leaves a record to test until the attempt ends.
struct ObjectRef {
  object_t *ob = nullptr;
  ~ObjectRef() {
    if (ob) free_object(&ob, "tarnwick");
  }
};

// Holds a counted copy of a value across calls that may replace
// apply_ret_value.
struct HeldValue {
  svalue_t v = const0;
  explicit HeldValue(const svalue_t *from) { assign_svalue_no_free(&v, from); }
  ~HeldValue() { int_free_svalue(&v); }
};

// The "%O" text of v; empty when formatting yields nothing.
std::string value_text(svalue_t *v) {
  char *s = string_print_formatted("%O", 1, v);
  if (!s) return "";
  std::string text(s, COUNTED_STRLEN(s));
  free_malloc_string(s);
  return text;
}

std::string string_of(const svalue_t *v) { return std::string(v->u.string, COUNTED_STRLEN(v->u.string)); }

// Destructs the snippet object unless it already is, then sweeps the
// destructed objects (the shell runs no main loop to do it); an error on the
// way is dropped (the snippet's outcome stands).
void destruct_snippet(object_t *ob) {
  std::string ignored;
  run_protected(
      [&] {
        EvalDeadline deadline;
        if (!(ob->flags & O_DESTRUCTED)) {
          // A loop the snippet made among the values only it holds would
          // otherwise outlive it.
          if (ob->prog) open_loops_held_only_by(ob->variables, ob->prog->num_variables_total);
          destruct_object(ob);
        }
        remove_destructed_objects();
      },
      &ignored);
}

// Reads the snippet's ({ caught error, value }) into the outcome.
int read_outcome(const svalue_t *ret, bool want_result, std::string *result, std::string *error) {
  if (!ret || ret->type != T_ARRAY || ret->u.arr->size != 2) return SNIPPET_RAN;
  HeldValue pair(ret);
  svalue_t *caught = &pair.v.u.arr->item[0];
  svalue_t *value = &pair.v.u.arr->item[1];
  if (caught->type == T_NUMBER && caught->u.number == 0) {
    if (want_result) *result = value_text(value);
    return SNIPPET_RAN;
  }
  if (caught->type == T_STRING) {
    std::string text = string_of(caught);
    if (!text.empty() && text[0] == '*') text.erase(0, 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    *error = text;
  } else {
    *error = value_text(caught);
    if (error->empty()) *error = "runtime error";
  }
  return SNIPPET_RUNTIME_ERROR;
}

// Replaces the saved value of every variable whose snapshot element is a
// string.
void take_snapshot(Session &session, const svalue_t *ret) {
  if (!ret || ret->type != T_ARRAY) return;
  const array_t *arr = ret->u.arr;
  size_t n = std::min(static_cast<size_t>(arr->size), session.var_names.size());
  for (size_t k = 0; k < n; k++)
    if (arr->item[k].type == T_STRING) session.saved_values[k] = string_of(&arr->item[k]);
}

// Whether an error of the compile of session's source stands on a line that
// declares variables, after those of the known_vars earlier session
// variables: only a new variable's name can fail there.
bool fails_at_declarations(const std::vector<Diagnostic> &diags, const Session &session,
                           size_t known_vars) {
  int last = snippet_declaration_lines(session);
  for (const Diagnostic &d : diags) {
    if (d.is_warning || !d.included_from.empty()) continue;
    if (d.line > static_cast<int>(known_vars) && d.line <= last) return true;
  }
  return false;
}

}  // namespace

int RunAttempt(Session &session, const std::string &body, bool want_result, std::string *result,
               std::string *error, std::vector<Diagnostic> *diags) {
  // Object names are kept without their leading '/'.
  std::string name = snippet_object_name(session.counter++).substr(1);
  std::string source = snippet_source(session, body);
  if (diags) diags->clear();
  // Snippets are compiled, loaded and destructed on the master's behalf.
  // The master in force is taken at each step: a snippet that destructs the
  // master leaves a fresh copy in master_ob, and the old record, which holds
  // no reference from here, goes with the sweep at the attempt's end.
  current_object = master_ob;

  ObjectRef held;
  std::string text;
  bool loaded = run_protected(
      [&] {
        EvalDeadline deadline;
        QuietDiagnostics quiet;
        object_t *ob = load_object_from_source(source.c_str(), name.c_str());
        if (ob) {
          add_ref(ob, "tarnwick");
          held.ob = ob;
        }
      },
      &text);
  if (diags) *diags = g_compile.diags;
  if (!loaded || !held.ob) {
    *error = text.empty() ? "compile error" : text;
    return SNIPPET_NOT_LOADED;
  }

  object_t *ob = held.ob;
  int outcome = SNIPPET_RAN;
  bool ran = run_protected(
      [&] {
        EvalDeadline deadline;
        // The catch frame under this call brings the current object back.
        current_object = ob;
        apply("__tarnwick_eval", ob, 0, ORIGIN_DRIVER);
        if (ob->flags & O_DESTRUCTED) return;
        outcome = read_outcome(apply("__tarnwick_outcome", ob, 0, ORIGIN_DRIVER), want_result,
                               result, error);
        if ((ob->flags & O_DESTRUCTED) || session.var_names.empty()) return;
        take_snapshot(session, apply("__tarnwick_snapshot", ob, 0, ORIGIN_DRIVER));
      },
      &text);
  current_object = master_ob;
  destruct_snippet(ob);
  if (!ran) {
    *error = text.empty() ? "runtime error" : text;
    return SNIPPET_RUNTIME_ERROR;
  }
  return outcome;
}

bool Eval(Session &session, const std::string &snippet, std::string *out, bool colour) {
  std::string text = snippet;
  size_t known_vars = session.var_names.size();
  SnippetMode mode = prepare_snippet(&session, &text);
  if (mode == SnippetMode::NOTHING) return true;

  std::string result, error;
  if (mode == SnippetMode::EXPRESSION) {
    int outcome = RunAttempt(session, expression_body(expression_text(text)), true, &result, &error);
    if (outcome == SNIPPET_RAN) {
      *out += result + "\n";
      return true;
    }
    if (outcome == SNIPPET_RUNTIME_ERROR) {
      *out += "error: " + error + "\n";
      return false;
    }
    error.clear();
  }

  std::vector<Diagnostic> diags;
  int outcome = RunAttempt(session, statement_body(statement_text(text)), false, &result, &error,
                           &diags);
  if (outcome == SNIPPET_RAN) {
    for (const Diagnostic &d : diags)
      if (d.is_warning) *out += render_diagnostic(d, colour) + "\n";
    return true;
  }
  if (outcome == SNIPPET_NOT_LOADED && session.var_names.size() > known_vars &&
      fails_at_declarations(diags, session, known_vars)) {
    // The new name is one no variable can have ("int if;"): kept, it would
    // break every later snippet, which all declare it.  A name whose
    // snippet failed elsewhere stays declared.
    session.var_names.pop_back();
    session.saved_values.pop_back();
  }
  if (outcome == SNIPPET_NOT_LOADED && !diags.empty()) {
    for (const Diagnostic &d : diags) *out += render_diagnostic(d, colour) + "\n";
    return false;
  }
  *out += "error: " + error + "\n";
  return false;
}

bool Eval(Session &session, const std::string &text) {
  std::string out;
  bool ok = Eval(session, text, &out, isatty(STDOUT_FILENO));
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return ok;
}
