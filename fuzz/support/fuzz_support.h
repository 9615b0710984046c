// Set-up shared by the fuzz targets: the runtime state a target needs, made
// once per process, and a guard that takes the LPC errors of one input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/compiler_utils.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

// The default configuration, the shared-string and instruction tables, and an
// empty working directory of its own, so that nothing an input names (an
// include file, say) is found or written outside it.  The directory goes
// with what the inputs left in it when the process exits.
inline void fuzz_runtime_init() {
  load_config_text("");
  init_strings();
  init_instrs();
  static char dir[] = "/tmp/tarnwick-fuzz-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
}

// Runs fn inside a catch; false when it raised an LPC error.  The stacks are
// back where they were either way, and an exceeded evaluation limit is over.
template <typename Fn>
bool fuzz_protected(Fn &&fn) {
  if (run_caught(fn)) return true;
  max_eval_error = 0;
  too_deep_error = 0;
  outoftime = 0;
  int_free_svalue(&catch_value);
  catch_value = const1;
  return false;
}
