// The identifier table: reserved words, efuns, and the per-compile sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/internal/grammar.autogen.h"
#include "compiler/internal/identifiers.h"
#include "front_end_support.h"
#include "vm/internal/base/instrs.h"

namespace {

class IdentifiersTest : public ::testing::Test {
 protected:
  void SetUp() override { front_end_setup(); }
  void TearDown() override { free_unused_identifiers(); }
};

TEST_F(IdentifiersTest, ReservedWordsAndEfuns) {
  ident_hash_elem_t *s = lookup_ident("struct");
  ident_hash_elem_t *c = lookup_ident("class");
  ASSERT_TRUE(s && c);
  EXPECT_LT(s->token, 0);
  EXPECT_EQ(s->token & IHE_TOKEN_MASK, L_CLASS);
  EXPECT_EQ(c->token & IHE_TOKEN_MASK, L_CLASS);
  EXPECT_EQ(lookup_ident("mapping")->sem_value, CT_MAPPING);
  EXPECT_EQ(lookup_ident("asm")->token & IHE_TOKEN_MASK, 0);

  // The visible call_other is an efun; its hidden twin behind "->" has no
  // entry of its own but is remembered by row.
  ident_hash_elem_t *co = lookup_ident("call_other");
  ASSERT_TRUE(co);
  EXPECT_TRUE(co->token & IHE_EFUN);
  ASSERT_GE(arrow_efun, 0);
  EXPECT_STREQ(predefs[arrow_efun].word, "call_other");
  EXPECT_NE(co->dn.efun_num, arrow_efun);
  EXPECT_GE(this_efun, 0);
  EXPECT_GE(to_buffer_efun, 0);
  EXPECT_EQ(lookup_ident("no_such_name_here"), nullptr);
}

TEST_F(IdentifiersTest, ProgramMeaningsOnEfunNamesEndWithTheCompile) {
  ident_hash_elem_t *w = lookup_ident("write");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->sem_value, 1);
  // A function named like an efun takes the permanent entry for the compile.
  front_end_result_t r = compile_to_ast("void write(string s) {} void f() { write(\"x\"); }");
  EXPECT_EQ(r.num_errors, 0) << rendered_diagnostics(r);
  EXPECT_NE(r.ast_text.find("F_CALL_FUNCTION_BY_ADDRESS 0"), std::string::npos) << r.ast_text;
  // Afterwards the meaning is gone and write is the efun again.
  EXPECT_EQ(w->dn.function_num, -1);
  EXPECT_EQ(w->sem_value, 1);
  r = compile_to_ast("void f() { write(\"x\"); }");
  EXPECT_NE(r.ast_text.find("(efun write"), std::string::npos) << r.ast_text;
  // So is a global of that name, and a local leaves no trace either.
  compile_to_ast("int write; void f(int write) { write = 1; }");
  EXPECT_EQ(w->dn.global_num, -1);
  EXPECT_EQ(w->dn.local_num, -1);
  EXPECT_EQ(w->sem_value, 1);
}

TEST_F(IdentifiersTest, PerCompileEntriesAndLongNames) {
  std::string n4095(4095, 'a'), n4096(4096, 'b');
  ident_hash_elem_t *a = find_or_add_ident(n4095.c_str(), 2);
  ident_hash_elem_t *b = find_or_add_ident(n4096.c_str(), 2);
  EXPECT_NE(a->name, n4095.c_str());  // copied
  EXPECT_EQ(std::string(a->name), n4095);
  EXPECT_EQ(std::string(b->name), n4096);
  // Without a meaning a per-compile entry is unknown to lookups.
  EXPECT_EQ(lookup_ident(n4095.c_str()), nullptr);
  a->dn.local_num = 0;
  a->sem_value = 1;
  EXPECT_EQ(lookup_ident(n4095.c_str()), a);
  free_unused_identifiers();
  EXPECT_EQ(lookup_ident(n4095.c_str()), nullptr);
  // Every bucket's entry point is a permanent entry again.
  for (unsigned i = 0; i < IDENT_HASH_SIZE; i++) {
    ident_hash_elem_t *e = ident_bucket_entry(i);
    if (e) {
      EXPECT_TRUE(e->token & IHE_PERMANENT) << i;
    }
  }
}

TEST_F(IdentifiersTest, RepeatedLookupsOfAnEfunNameDoNotCorruptTheSweep) {
  // A permanent entry found twice before it gains a meaning must still be
  // cleaned exactly once.
  find_or_add_ident("write", 1);
  ident_hash_elem_t *w = find_or_add_ident("write", 1);
  w->dn.global_num = 0;
  w->sem_value++;
  free_unused_identifiers();
  EXPECT_EQ(w->dn.global_num, -1);
  EXPECT_EQ(w->sem_value, 1);
}

}  // namespace
