#include "packages/db/json_merge_work.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The steps of the engine's merge, member by member: two for each target
// member read while looking up a patch member, one for each patch member
// visited while the nulls of a patch object are dropped.
TEST(JsonMergeWork, CountsTheStepsOfTheEnginesMerge) {
  struct case_t {
    const char *target, *patch;
    uint64_t work;
  } cases[] = {
      // Two members added: each walks the patch's two members.
      {R"({})", R"({"a":1,"b":2})", 2 + 2},
      // Found at the first member, then at the second.
      {R"({"a":1,"b":1})", R"({"a":2})", 2},
      {R"({"a":1,"b":1})", R"({"b":null})", 4},
      // Not found: both target members read; a null adds nothing.
      {R"({"a":1,"b":1})", R"({"x":null})", 4},
      // Added: the walk goes into objects among the values, not arrays.
      {R"({"a":1})", R"({"x":{"y":{"z":null}},"w":[{"v":null}]})", 2 + 4 + 2 + 4},
      // Only members of the same object are paired, recursively.
      {R"({"n":{"a":1,"b":2,"c":3},"m":0})", R"({"n":{"c":null}})", 2 + 6},
      // An object in place of a value that is no object loses its nulls.
      {R"({"a":1})", R"({"a":{"x":null,"y":{"z":1}}})", 2 + 3},
      // The first member of a name is found; once replaced, a later patch
      // member of that name leaves it.
      {R"({"a":1,"a":{}})", R"({"a":{"x":1},"a":{"y":{"z":1}}})", 2 + 1 + 2},
      // Two patches of the same object both merge into it.
      {R"({"a":{"b":1}})", R"({"a":{"x":1},"a":{"y":2}})", 2 + (2 + 1) + 2 + (2 + 1)},
      // A target that is no object: one walk of the patch.
      {R"([1,2])", R"({"a":null,"b":{"c":null}})", 3},
      // A patch that is no object replaces the target.
      {R"({"a":1})", R"([{"a":1}])", 0},
      // Spaces, escapes as written, strings holding JSON's own signs.
      {" { \"a\\\"b\" : \"x:}\" , \"c\" : 1 } ", R"({"a\"b":null,"c":2})", 2 + 4},
      {R"({"\u0061":1})", R"({"a":1})", 2 + 1},
      // Malformed text counts nothing: the engine fails before merging.
      {R"({"a":1)", R"({"b":1})", 0},
      {R"({})", R"({"a" 1})", 0},
      {R"({})", R"({"a":1}})", 0},
      {R"({})", R"({1:2})", 0},
  };
  for (const case_t &c : cases)
    EXPECT_EQ(c.work,
              json_merge_work(c.target, strlen(c.target), c.patch, strlen(c.patch), UINT64_MAX))
        << c.target << " <- " << c.patch;
}

// The text ends at its first NUL, as the engine reads it; nesting past the
// engine's depth is malformed; the count stops soon after the bound.
TEST(JsonMergeWork, ReadsAsTheEngineReadsAndStopsAtTheBound) {
  std::string target = "{}";
  std::string patch = std::string(R"({"a":1})") + '\0' + "garbage";
  EXPECT_EQ(1u, json_merge_work(target.data(), target.size(), patch.data(), patch.size(), 100));

  // A target that is no object: the patch's one member is walked.
  std::string deep = std::string(2000, '[') + std::string(2000, ']');
  std::string deeper = std::string(2001, '[') + std::string(2001, ']');
  EXPECT_EQ(1u, json_merge_work(deep.data(), deep.size(), patch.data(), patch.size(), 100));
  EXPECT_EQ(0u, json_merge_work(deeper.data(), deeper.size(), patch.data(), patch.size(), 100));

  std::string wide = "{";
  for (int i = 0; i < 100000; i++) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  wide += "}";
  uint64_t work = json_merge_work("{}", 2, wide.data(), wide.size(), 1000);
  EXPECT_GT(work, 1000u);
  EXPECT_LT(work, 1000u + 2 * 100000u);
}

}  // namespace
