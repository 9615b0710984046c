// Fuzz target: one input is the text of an LPC source file, run through the
// preprocessor, the parser and the code generator.  Any outcome but a crash,
// a leak or a hang is fine: a program, diagnostics, or an LPC error.
//
// Inputs may inherit the two base programs loaded at start ("/std/base" and
// "/std/living", which inherits it) and include <base.h>, which names them:
// merging inherited functions, variables and classes, default arguments and
// "::" calls are only reached by programs that inherit.  An inherit of any
// other file stops the compile, as an unloaded inherit does.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "compiler/internal/compiler.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/lexer_utils.h"
#include "support/fuzz_support.h"
#include "vm/internal/base/program.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/object_loader.h"

namespace {

const char *const kBaseHeader =
    "#define BASE \"/std/base\"\n"
    "#define LIVING \"/std/living\"\n"
    "#define STEP 2\n";

const char *const kBase =
    "#include <base.h>\n"
    "class pair { mixed left; mixed right; }\n"
    "int count;\n"
    "int one() { return 1; }\n"
    "int add(int a, int b: (: STEP :)) { return a + b; }\n"
    "function adder() { return (: add :); }\n"
    "nomask string name() { return \"base\"; }\n"
    "private int secret() { return 7; }\n"
    "protected class pair make_pair(mixed l, mixed r) {\n"
    "  return new(class pair, left: l, right: r);\n"
    "}\n"
    "void create() { count = one() + secret(); }\n";

const char *const kLiving =
    "#include <base.h>\n"
    "inherit BASE;\n"
    "int hp = 10;\n"
    "int heal(int n: (: 5 :), string why: (: name() :)) { hp = ::add(hp, n); return hp; }\n"
    "function healer() { return (: heal, 1 :); }\n"
    "void create() { ::create(); }\n";

void put_file(const char *path, const char *text) {
  std::ofstream out(path);
  out << text;
  if (!out) std::abort();
}

// The include directory and the base programs, loaded as objects so that an
// inherit finds them.
void load_bases() {
  if (mkdir("include", 0700) != 0 || mkdir("std", 0700) != 0) std::abort();
  put_file("include/base.h", kBaseHeader);
  put_file("std/base.c", kBase);
  put_file("std/living.c", kLiving);
  set_inc_list("/include");
  bool loaded = fuzz_protected([] {
    load_object("std/base", 0);
    load_object("std/living", 0);
  });
  num_objects_this_thread = 0;
  if (!loaded || !find_object2("std/living")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    fuzz_runtime_init();
    CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 0;
    init_identifier_table();
    g_compile.diags_quiet = true;
    load_bases();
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
