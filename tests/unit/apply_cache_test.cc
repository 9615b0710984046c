#include "vm/internal/base/apply_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "program_builder.h"

namespace {

class ApplyCache : public ::testing::Test {
 protected:
  void SetUp() override {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    init_strings();
  }
  void TearDown() override { deinit_strings(); }
};

constexpr uint16_t PROTOTYPE = 0x8, UNDEFINED = 0x2;

}  // namespace

// Own definitions hide inherited ones; of two inherits defining a name the
// later wins; a prototype is served by the inherited definition.
TEST_F(ApplyCache, LookupFollowsHidingRules) {
  program_t *base1 = build_program("base1.c", {{"reset"}, {"both"}, {"only1"}});
  program_t *base2 = build_program("base2.c", {{"both"}, {"proto"}});
  program_t *prog = build_program("room.c", {{"reset"}, {"proto", PROTOTYPE}, {"gone", UNDEFINED}},
                                  {{base1}, {base2}});
  ASSERT_EQ(prog->last_inherited, 5);
  prog->inherit[1].variable_index_offset = 7;  // seen through the entry
  // The visibility an entry carries is the looked-up program's, not that of
  // the program defining the function.
  constexpr uint16_t kVisibility = DECL_HIDDEN | DECL_PRIVATE | DECL_PROTECTED | DECL_PUBLIC;
  prog->function_flags[3] = static_cast<uint16_t>((prog->function_flags[3] & ~kVisibility) |
                                                  DECL_PROTECTED);
  base2->function_flags[base2->last_inherited] |= DECL_PUBLIC;
  // Optional parameters need default filling, unless an ellipsis takes the rest.
  base1->function_table[2].num_arg = 2;
  base1->function_table[2].min_arg = 1;
  prog->function_table[0].num_arg = 2;
  prog->function_table[0].min_arg = 1;
  prog->function_flags[prog->last_inherited] |= FUNC_ELLIPSIS;

  struct {
    const char *name;
    program_t *defined_in;
    int row, function_offset, variable_offset, runtime_index;
  } cases[] = {
      {"reset", prog, 0, 0, 0, 5},    // own hides base1's
      {"both", base2, 0, 3, 7, 3},    // later inherit hides earlier
      {"only1", base1, 2, 0, 0, 2},
      {"proto", base2, 1, 3, 7, 4},   // prototype here, body inherited
  };
  for (const auto &c : cases) {
    lookup_entry_s e = apply_cache_lookup(c.name, prog);
    EXPECT_EQ(e.progp, c.defined_in) << c.name;
    EXPECT_EQ(e.funp, &c.defined_in->function_table[c.row]) << c.name;
    EXPECT_EQ(e.function_index_offset, c.function_offset) << c.name;
    EXPECT_EQ(e.variable_index_offset, c.variable_offset) << c.name;
    EXPECT_EQ(e.runtime_index, c.runtime_index) << c.name;
    EXPECT_EQ(e.row, c.row) << c.name;
    EXPECT_EQ(e.flags, c.defined_in->function_flags[c.defined_in->last_inherited + c.row])
        << c.name;
    EXPECT_EQ(e.visibility, prog->function_flags[c.runtime_index] & kVisibility) << c.name;
  }
  EXPECT_EQ(apply_cache_lookup("both", prog).visibility, DECL_PROTECTED);
  EXPECT_TRUE(apply_cache_lookup("only1", prog).fills_defaults);
  EXPECT_FALSE(apply_cache_lookup("reset", prog).fills_defaults);  // ellipsis
  EXPECT_FALSE(apply_cache_lookup("both", prog).fills_defaults);
  lookup_entry_s gone = apply_cache_lookup("gone", prog);
  EXPECT_EQ(gone.progp, nullptr);
  EXPECT_EQ(gone.funp, nullptr);

  free_prog(&base1);
  free_prog(&base2);
  EXPECT_EQ(base1, reinterpret_cast<program_t *>(2));  // still inherited
  free_prog(&prog);
  EXPECT_EQ(prog, reinterpret_cast<program_t *>(4));
}

// The table is built once, at the first lookup of an interned name, and the
// counters follow every lookup that reaches it; freeing the program takes its
// entries out of the item count.
TEST_F(ApplyCache, TableBuiltLazilyAndCounted) {
  program_t *prog = build_program("counted.c", {{"create"}, {"init"}, {"proto", PROTOTYPE}});
  uint64_t items = apply_cache_items, lookups = apply_cache_lookups, hits = apply_cache_hits;

  EXPECT_EQ(apply_cache_lookup("never interned anywhere", prog).funp, nullptr);
  EXPECT_EQ(prog->apply_lookup_table, nullptr);
  EXPECT_EQ(apply_cache_lookups, lookups);

  EXPECT_NE(apply_cache_lookup("create", prog).funp, nullptr);
  EXPECT_NE(prog->apply_lookup_table, nullptr);
  EXPECT_EQ(apply_cache_items, items + 2);  // the prototype has no entry
  EXPECT_EQ(apply_cache_lookups, lookups + 1);
  EXPECT_EQ(apply_cache_hits, hits + 1);

  EXPECT_NE(apply_cache_lookup("create", prog).funp, nullptr);
  EXPECT_EQ(apply_cache_lookup("proto", prog).funp, nullptr);  // interned, not defined
  EXPECT_EQ(apply_cache_lookups, lookups + 3);
  EXPECT_EQ(apply_cache_hits, hits + 2);
  EXPECT_EQ(apply_cache_items, items + 2);

  free_prog(&prog);
  EXPECT_EQ(apply_cache_items, items);
}

// Enough names that many share a first slot: every one is still found with
// its own definition, an own definition still hides the inherited one of the
// same name, and an interned name defined nowhere is a miss.
TEST_F(ApplyCache, ManyNamesAllFound) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++) names.push_back("fn" + std::to_string(i));
  std::vector<test_function> base_funs, own_funs;
  for (int i = 0; i < 300; i++) (i < 200 ? base_funs : own_funs).push_back({names[i].c_str()});
  own_funs.push_back({names[0].c_str()});  // hides the inherited fn0
  program_t *base = build_program("base.c", base_funs);
  program_t *prog = build_program("many.c", own_funs, {{base}});
  uint64_t items = apply_cache_items;

  for (int i = 0; i < 300; i++) {
    lookup_entry_s e = apply_cache_lookup(names[i].c_str(), prog);
    bool own = i == 0 || i >= 200;
    int row = i == 0 ? 100 : own ? i - 200 : i;
    ASSERT_EQ(e.progp, own ? prog : base) << names[i];
    EXPECT_EQ(e.funp, &e.progp->function_table[row]) << names[i];
    EXPECT_EQ(e.runtime_index, own ? 200 + row : row) << names[i];
  }
  EXPECT_EQ(apply_cache_items, items + 300);
  const char *interned = make_shared_string("not a function");
  EXPECT_EQ(apply_cache_lookup(interned, prog).funp, nullptr);
  // A shared name is its own key.
  EXPECT_EQ(apply_cache_lookup_shared(prog->function_table[5].funcname, prog).funp,
            &prog->function_table[5]);
  EXPECT_EQ(apply_cache_lookup_shared(interned, prog).funp, nullptr);
  free_string(interned);

  free_prog(&base);
  free_prog(&prog);
  EXPECT_EQ(apply_cache_items, items);
}

TEST_F(ApplyCache, FindFuncEntryResolvesSlots) {
  program_t *a = build_program("a.c", {{"a0"}, {"a1"}});
  program_t *b = build_program("b.c", {{"b0"}});
  program_t *inner = build_program("inner.c", {{"i0"}});
  program_t *c = build_program("c.c", {{"c0"}}, {{inner}});  // slots: i0, c0
  // Slots 0-1 a, 2 b, 3-4 c (inherited through c), 5 own, 6 alias of slot 2.
  program_t *prog = build_program("top.c", {{"own"}, {"alias"}}, {{a}, {b}, {c}}, {},
                                  {{6, static_cast<uint16_t>(0x8000 | 2)}});
  struct {
    int slot;
    program_t *defined_in;
    int row;
  } cases[] = {
      {0, a, 0}, {1, a, 1}, {2, b, 0},
      {3, inner, 0},  // exactly the third inherit's offset, then one level deeper
      {4, c, 0},      {5, prog, 0}, {6, b, 0},
  };
  for (const auto &cs : cases) {
    EXPECT_EQ(find_func_entry(prog, cs.slot), &cs.defined_in->function_table[cs.row]) << cs.slot;
  }
  for (program_t *p : {a, b, inner, c, prog}) free_prog(&p);
}

TEST_F(ApplyCache, VariableNamesThroughInherits) {
  program_t *inner = build_program("inner.c", {}, {}, {"i0", "i1"});
  program_t *mid = build_program("mid.c", {}, {{inner}}, {"m0"});  // i0 i1 m0
  program_t *other = build_program("other.c", {}, {}, {"o0"});
  program_t *prog = build_program("top.c", {}, {{mid}, {other}}, {"t0", "t1"});
  const char *expected[] = {"i0", "i1", "m0", "o0", "t0", "t1"};
  ASSERT_EQ(prog->num_variables_total, 6);
  for (int i = 0; i < 6; i++) EXPECT_STREQ(variable_name(prog, i), expected[i]) << i;
  for (program_t *p : {inner, mid, other, prog}) free_prog(&p);
}
