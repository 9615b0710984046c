// Lists of objects: the recursive inventory of a chain of containers far
// deeper than the native stack allows one frame per level.
#include "vm/internal/base/object_lists.h"

#include <string>
#include <vector>

#include "lpc_host.h"
#include "value_builders.h"
#include "vm/internal/base/object.h"
#include "vm/internal/destruct.h"

namespace {

class ObjectLists : public LpcTest {
 protected:
  void TearDown() override {
    num_hidden = saved_hidden;
    LpcTest::TearDown();
  }
  int saved_hidden = num_hidden;
};

// Each object inside the previous one; the innermost is hidden, so the walk
// that looks for hidden objects goes all the way down too.  Every form of
// deep_inventory lists the whole chain in order, on a 256 KiB stack.
TEST_F(ObjectLists, DeepInventoryOfAChainOfAnyDepth) {
  const int depth = 20000;
  CONFIG_INT(CFG_MAX_ARRAY_SIZE) = depth + 1;
  program_t *link = compile("int x;", "link.c");
  ASSERT_NE(link, nullptr) << errors;
  std::vector<object_t *> chain;
  for (int i = 0; i < depth; i++) {
    object_t *ob = object(link, "link");
    if (i) {
      ob->super = chain.back();
      chain.back()->contains = ob;
    }
    chain.push_back(ob);
  }
  chain.back()->flags |= O_HIDDEN;
  num_hidden++;

  object_t *asker = load(R"(
object top, first, last;
// The size of the list and whether it runs from first to last.
string check(object *inv) {
  return sizeof(inv) + (inv[0] == first ? " first" : "") + (inv[<1] == last ? " last" : "");
}
string plain() { return check(deep_inventory(top)); }
string filtered() { return check(deep_inventory(top, (: 1 :))); }
string of_array() { return check(deep_inventory(({ top }))[1..]); }
string descend_only() { return check(deep_inventory(top, (: $1 == first ? 3 : 1 :))); }
)",
                         "asker.c");
  ASSERT_NE(asker, nullptr) << errors;
  asker->variables[0] = object_value(chain[0]);
  asker->variables[1] = object_value(chain[1]);
  asker->variables[2] = object_value(chain.back());

  const std::string whole = std::to_string(depth - 1) + " first last";
  struct {
    const char *fun;
    std::string want;
  } cases[] = {
      {"plain", whole},
      {"filtered", whole},
      {"of_array", whole},
      {"descend_only", std::to_string(depth - 2) + " last"},
  };
  for (const auto &c : cases) {
    std::string got;
    run_on_small_stack([&] { got = run(asker, c.fun); });
    EXPECT_EQ(got, "\"" + c.want + "\"") << c.fun;
  }
}

}  // namespace
