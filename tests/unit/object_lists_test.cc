// Lists of objects: the recursive inventory of a chain of containers far
// deeper than the native stack allows one frame per level.
#include "vm/internal/base/object_lists.h"

#include <string>
#include <vector>

#include "lpc_host.h"
#include "value_builders.h"
#include "vm/internal/base/object.h"
#include "vm/internal/destruct.h"
#include "vm/internal/interp_hooks.h"

namespace {

class ObjectLists : public LpcTest {
 protected:
  void TearDown() override {
    num_hidden = saved_hidden;
    LpcTest::TearDown();
  }
  // depth objects of prog, each inside the previous one.
  std::vector<object_t *> chain_of(program_t *prog, int depth) {
    std::vector<object_t *> chain;
    for (int i = 0; i < depth; i++) {
      object_t *ob = object(prog, "link");
      if (i) {
        ob->super = chain.back();
        chain.back()->contains = ob;
      }
      chain.push_back(ob);
    }
    return chain;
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
  std::vector<object_t *> chain = chain_of(link, depth);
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

// The parser's candidate search walks the speaker's environment to any
// depth too: a sentence spoken beside a chain of 20,000 nested visible
// containers finds the outermost on a 256 KiB stack.
TEST_F(ObjectLists, TheParserWalksAChainOfAnyDepth) {
  const int depth = 20000;
  program_t *link = compile(R"(
int named;
void setup(int top) { named = top; parse_init(); }
string *parse_command_id_list() { return ({ named ? "top" : "link" }); }
int inventory_visible() { return 1; }
int inventory_accessible() { return 1; }
int direct_look_obj(mixed ob, string name) { return 1; }
)",
                            "link.c");
  ASSERT_NE(link, nullptr) << errors;
  std::vector<object_t *> chain = chain_of(link, depth);
  object_t *verbs = load(R"(
object seen;
void setup() { parse_init(); parse_add_rule("look", "OBJ"); }
int can_look_obj(object ob, string name) { return 1; }
int do_look_obj(object ob, string name) { seen = ob; return 1; }
object query_seen() { return seen; }
)",
                         "verbs.c");
  ASSERT_NE(verbs, nullptr) << errors;
  object_t *speaker = load(R"(
object top, verbs;
// Every link learns its ids, then the sentence is parsed and run.
mixed speak() {
  parse_init();
  for (object ob = top; ob; ob = first_inventory(ob)) ob->setup(ob == top);
  return ({ parse_sentence("look top"), verbs->query_seen() == top });
}
)",
                           "speaker.c");
  ASSERT_NE(speaker, nullptr) << errors;
  // The speaker stands in a room beside the chain's outermost link.
  object_t *room = object(link, "room");
  room->contains = speaker;
  speaker->super = room;
  speaker->next_inv = chain[0];
  chain[0]->super = room;
  speaker->variables[0] = object_value(chain[0]);
  speaker->variables[1] = object_value(verbs);
  EXPECT_EQ(run(verbs, "setup"), "0");
  std::string got;
  run_on_small_stack([&] { got = run(speaker, "speak"); });
  EXPECT_EQ(got, "({ /* sizeof() == 2 */\n  1,\n  1\n})");
  for (object_t *ob : objects) {
    if (ob->pinfo) hook_remove_parser_info(ob);
  }
}

}  // namespace
