// The text side of shell evaluation: the session's variables, recognising a
// single declaration, the expression and statement forms of a snippet, and
// the LPC source of the short-lived object that runs it.
#pragma once

#include <string>
#include <vector>

// What the shell keeps between snippets.
struct Session {
  std::vector<std::string> var_names;     // in order of first declaration
  std::vector<std::string> saved_values;  // save_variable text of each, "" until a snapshot
  int counter = 0;                        // number of the next snippet object
};

// A snippet that is exactly one variable declaration.
struct Declaration {
  std::string name;
  std::string init;  // from "=" to before the final ";"; empty when absent
  bool has_init = false;
};

// Whether the whole text is one declaration of a typed variable; a match
// never crosses a line end.
bool match_single_declaration(const std::string &text, Declaration *out);

// How a snippet is tried.
enum class SnippetMode {
  NOTHING,     // blank: succeeds with no output
  EXPRESSION,  // tried as an expression, then as statements
  STATEMENTS,  // starts like a statement: run as statements at once
};

// Strips the trailing line ends, turns a declaration into its assignment
// (registering a new name in the session) and chooses the mode.  text is
// replaced by the snippet to run.
SnippetMode prepare_snippet(Session *session, std::string *text);
// The expression form: one trailing ";" (and anything after it) dropped.
std::string expression_text(const std::string &text);
// The statement form: a ";" added unless the text ends in ";" or "}".
std::string statement_text(const std::string &text);

// The eval body running an expression, keeping its value, or statements.
std::string expression_body(const std::string &expr);
std::string statement_body(const std::string &statements);
// The full source of a snippet object running body with the session's
// variables restored first.
std::string snippet_source(const Session &session, const std::string &body);
// How many lines open that source: one declaration per session variable,
// in order, then the one of the value and error variables.
int snippet_declaration_lines(const Session &session);
// The name of snippet object number n.
std::string snippet_object_name(int n);
