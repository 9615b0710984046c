// Fuzz target: one input is the text of an LPC source file, run through the
// preprocessor, the parser and the code generator.  Any outcome but a crash,
// a leak or a hang is fine: a program, diagnostics, or an LPC error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/identifiers.h"
#include "support/fuzz_support.h"
#include "vm/internal/base/program.h"
#include "vm/internal/eval_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    fuzz_runtime_init();
    CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 0;
    init_identifier_table();
    g_compile.diags_quiet = true;
    // A compile runs under the evaluation limit, as in the driver: input that
    // expands without end stops with the evaluation-limit error (0.5 s here,
    // short of the fuzzer's hang timeout).
    max_eval_cost = 500000;
    return true;
  }();
  (void)ready;
  std::string source(reinterpret_cast<const char *>(data), size);
  program_t *prog = nullptr;
  set_eval(max_eval_cost);
  // As the object loader compiles: a fatal scanner error is an LPC error.
  fuzz_protected([&] { prog = compile_file(source, "/fuzz.c", &g_driver_vm_context); });
  set_eval(0);
  if (prog) free_prog(&prog);
  g_compile.diags.clear();
  return 0;
}
