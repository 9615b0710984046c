/*
 * Implements the fixture that compiles LPC source, makes objects from it and returns results as
 * text. A source passes through compile, which records the program for TearDown, then object and
 * call___INIT, and then run. LPC errors are caught at each stage and become strings or test
 * failures, so a failing source doesn't end the test program.
 */
#include "lpc_host.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/internal/outbuf.h"
#include "compiler/internal/compiler.h"
#include "compiler/internal/disassembler.h"
#include "compiler/internal/identifiers.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/program.h"

void LpcTest::SetUp() {
  VmTest::SetUp();
  init_identifier_table();
}

void LpcTest::TearDown() {
  // Objects first (they hold program references), then the programs, both
  // before the string table goes.
  for (object_t *ob : objects) destruct_test_object(ob);
  objects.clear();
  // free_prog gets the address of the loop's copy, so the vector still holds the old pointers
  // until it is cleared.
  for (program_t *p : programs) free_prog(&p);
  programs.clear();
  VmTest::TearDown();
}

program_t *LpcTest::compile(const std::string &source, const char *name) {
  // The caller's setting is put back even after an LPC error, because catch_lpc_error returns the
  // error as text.
  bool quiet = g_compile.diags_quiet;
  g_compile.diags_quiet = true;
  program_t *prog = nullptr;
  // An error leaves prog null; its text then goes ahead of the diagnostics in errors, which is
  // replaced on each compile.
  std::string error = catch_lpc_error([&] { prog = compile_file(source, name, nullptr); });
  g_compile.diags_quiet = quiet;
  errors = error.empty() ? "" : "error: " + error;
  for (const Diagnostic &d : g_compile.diags) errors += render_diagnostic(d, false) + "\n";
  if (prog) programs.push_back(prog);
  return prog;
}

object_t *LpcTest::load(const std::string &source, const char *name) {
  program_t *prog = compile(source, name);
  EXPECT_NE(prog, nullptr) << source << "\n" << errors;
  if (!prog) return nullptr;
  object_t *ob = object(prog, name);
  std::string error = catch_lpc_error([&] { call___INIT(ob); });
  // A failing initialiser fails the test, but the object is still returned.
  EXPECT_EQ(error, "") << source;
  return ob;
}

std::string LpcTest::run(object_t *ob, const char *fun, std::initializer_list<LPC_INT> args) {
  std::string error = call(ob, fun, args);
  if (!error.empty()) return "error: " + error;
  if (!got_result) return "no such function";
  outbuffer_t out = {};
  svalue_to_string(&result, &out, 0, 0, 0);
  // The buffer may be null when nothing was written, and a std::string can't be built from null.
  std::string text = out.buffer ? out.buffer : "";
  if (out.buffer) free_malloc_string(out.buffer);
  return text;
}

std::string LpcTest::eval(const std::string &source, const char *fun,
                          std::initializer_list<LPC_INT> args) {
  // Doesn't go through load, which would record a test failure: here a failure is returned as text
  // that a test may expect.
  program_t *prog = compile(source);
  if (!prog) return "compile error: " + errors;
  object_t *ob = object(prog, "host.c");
  std::string error = catch_lpc_error([&] { call___INIT(ob); });
  if (!error.empty()) return "error: " + error;
  return run(ob, fun, args);
}

// What write(f) puts into a memory stream.
static std::string capture_stream(const std::function<void(FILE *)> &write) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  write(f);
  // The stream must be closed before text and size are read; only a flush or close brings them up
  // to date. The buffer is then the caller's to free.
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

std::string LpcTest::disassembly(program_t *prog) {
  return capture_stream([prog](FILE *f) {
    DisSink sink{f};
    disassemble(sink, prog->program, 0, prog->program_size, prog);
  });
}

std::string LpcTest::dump(program_t *prog, int flags) {
  return capture_stream([prog, flags](FILE *f) { dump_prog(prog, f, flags); });
}
