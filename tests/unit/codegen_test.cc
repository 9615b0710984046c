// Code generation round trips: LPC source compiled, disassembled and run.
#include <gtest/gtest.h>

#include <string>

#include "compiler/internal/compiler.h"
#include "lpc_host.h"
#include "vm/internal/base/program.h"

namespace {

class CodegenTest : public LpcTest {};

TEST_F(CodegenTest, Smoke) {
  EXPECT_EQ(eval("int f() { return 1 + 2; }"), "3");
  program_t *p = compile("int g(int a) { return a; } int f() { return g(5) - 1; }");
  ASSERT_NE(p, nullptr) << errors;
  std::printf("%s", disassembly(p).c_str());
}

}  // namespace
