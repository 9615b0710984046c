// Test host: compiles an LPC source text and calls functions in it, without
// a master object.  Tests derive their fixture from LpcTest.
//
//   object_t *ob = load("int f() { return 1 + 2; }");
//   EXPECT_EQ(run(ob, "f"), "3");
#pragma once

#include <string>

#include "vm_test_fixture.h"

struct program_t;

class LpcTest : public VmTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Compiles source as file name; the program (one reference, released by
  // TearDown) or null, the rendered diagnostics in `errors` either way.
  program_t *compile(const std::string &source, const char *name = "host.c");
  // An object running source with its initialisers run; null (and a test
  // failure) when the source does not compile.
  object_t *load(const std::string &source, const char *name = "host.c");
  // Calls fun in ob with integer arguments: the result as LPC value text, or
  // "error: " and the error text.
  std::string run(object_t *ob, const char *fun, std::initializer_list<LPC_INT> args = {});
  // load and run in one: "compile error: " and the diagnostics on failure.
  std::string eval(const std::string &source, const char *fun = "f",
                   std::initializer_list<LPC_INT> args = {});
  // The disassembly of prog's code (no function table or strings).
  std::string disassembly(program_t *prog);
  // The whole program dump of prog with the dump flags given.
  static std::string dump(program_t *prog, int flags);

  std::string errors;  // diagnostics of the last compile, one per line
  std::vector<program_t *> programs;
};
