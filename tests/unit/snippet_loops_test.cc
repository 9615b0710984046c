// Opening the reference loops that only a snippet's variables hold.
#include "shell/snippet_loops.h"

#include <gtest/gtest.h>

#include "lpc_host.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"

namespace {

class SnippetLoops : public LpcTest {
 protected:
  // Releases every variable of ob, as the sweep does for a destructed one.
  static void release_variables(object_t *ob) {
    for (int i = 0; i < ob->prog->num_variables_total; i++) {
      int_free_svalue(&ob->variables[i]);
      ob->variables[i] = const0;
    }
  }
};

TEST_F(SnippetLoops, LoopsHeldOnlyByTheRootsGoWithThem) {
  // Two arrays that hold themselves (compared, as a snippet might), a loop
  // of two through a mapping value and a class, and a plain value beside.
  object_t *ob = load(R"(
class pair { mixed first; mixed second; }
mixed a, b, m, plain;
void make() {
  class pair c = new(class pair);
  a = ({ 0, 1 }); a[0] = a;
  b = ({ 0, 1 }); b[0] = b;
  a[1] = (a == b);
  m = ([ "c" : c ]);
  c->first = m;
  c->second = ({ a });
  plain = ({ 1, 2 });
}
)", "snippet.c");
  uint64_t arrays = num_arrays, mappings = num_mappings;
  ASSERT_EQ(run(ob, "make"), "0");
  open_loops_held_only_by(ob->variables, ob->prog->num_variables_total);
  release_variables(ob);
  EXPECT_EQ(num_arrays, arrays);
  EXPECT_EQ(num_mappings, mappings);
}

TEST_F(SnippetLoops, ALoopHeldFromElsewhereStays) {
  object_t *ob = load(R"(
mixed a;
mixed make() { a = ({ 0 }); a[0] = a; return a; }
int intact() { return a[0] == a; }
)", "snippet.c");
  object_t *keeper = load("mixed kept;", "keeper.c");
  ASSERT_EQ(call(ob, "make"), "");
  assign_svalue_no_free(&keeper->variables[0], &result);  // the keeper holds the loop too
  open_loops_held_only_by(ob->variables, ob->prog->num_variables_total);
  EXPECT_EQ(run(ob, "intact"), "1");
  // Opened by hand so that the test leaves nothing behind.
  array_t *a = keeper->variables[0].u.arr;
  svalue_t inner = a->item[0];
  a->item[0] = const0;
  int_free_svalue(&inner);
}

}  // namespace
