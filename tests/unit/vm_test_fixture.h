// Fixture for tests that run bytecode: a fresh string table and instruction
// table, objects released at the end, and both stacks checked to be back
// where they started.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "bytecode_builder.h"
#include "compiler/internal/compiler_utils.h"
#include "packages/mudlib_stats/mudlib_stats.h"
#include "packages/uids/uids.h"
#include "test_support.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CONFIG_INT(CFG_HASH_TABLE_SIZE) = 1024;
    CONFIG_INT(CFG_MAX_STRING_LENGTH) = 200000;
    CONFIG_INT(CFG_MAX_ARRAY_SIZE) = 15000;
    CONFIG_INT(CFG_MAX_MAPPING_SIZE) = 15000;
    CONFIG_INT(CFG_MAX_BUFFER_SIZE) = 15000;
    CONFIG_INT(CFG_GAMETICK_MSEC) = 1000;
    // Calls by name load missing objects, nested this deep at most.
    CONFIG_INT(CFG_INHERIT_CHAIN_SIZE) = 30;
    // Switches a test may have turned on, when tests share a process.
    CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 0;
    CONFIG_INT(CFG_CALL_OTHER_TYPE_CHECK) = 0;
    CONFIG_INT(CFG_CALL_OTHER_WARN) = 0;
    CONFIG_INT(CFG_TRACE_CODE) = 0;
    init_strings();
    init_instrs();
    base_sp = sp;
    base_csp = csp;
  }
  void TearDown() override {
    EXPECT_EQ(sp, base_sp) << "value stack back where it started";
    EXPECT_EQ(csp, base_csp) << "control stack back where it started";
    for (object_t *ob : objects) destruct_test_object(ob);
    int_free_svalue(&apply_ret_value);
    apply_ret_value = const0;
    int_free_svalue(&catch_value);
    catch_value = const1;
    // Uid and statistics records hold shared strings of this table.
    clear_uids();
    clear_stat_lists();
    deinit_strings();
  }

  // A new object running prog, released by TearDown.
  object_t *object(program_t *prog, const char *name = "test_ob") {
    objects.push_back(make_test_object(prog, name));
    return objects.back();
  }

  // Applies fun with integer arguments (origin driver); the result is left
  // in `result` (number) and the error text, if any, returned.
  std::string call(object_t *ob, const char *fun, std::initializer_list<LPC_INT> args = {}) {
    got_result = false;
    return catch_lpc_error([&] {
      for (LPC_INT a : args) push_number(a);
      svalue_t *ret = apply(fun, ob, static_cast<int>(args.size()), ORIGIN_DRIVER);
      if (ret) {
        got_result = true;
        result = *ret;
      }
    });
  }

  svalue_t *base_sp = nullptr;
  control_stack_t *base_csp = nullptr;
  std::vector<object_t *> objects;
  svalue_t result = {};  // a copy of apply_ret_value; valid until the next call
  bool got_result = false;
};
