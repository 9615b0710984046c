#include "packages/db/json_merge_work.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "allocation_watch.h"

namespace {

// The steps of the engine's merge, member by member: one for each target
// member read while looking up a patch member, two more where the names
// are as long, one more per 32 bytes they share, six for each wrong guess
// (the rarer of two outcomes mixed), four more to step over an array or
// object, and one for each patch member visited (or object entered) while
// the nulls of a patch object are dropped.
TEST(JsonMergeWork, CountsTheStepsOfTheEnginesMerge) {
  const std::string a32(32, 'a');
  struct case_t {
    std::string target, patch;
    uint64_t work;
  } cases[] = {
      // Two members added: each walks the patch's two members.
      {R"({})", R"({"a":1,"b":2})", 2 + 2},
      // Found at the first member, then at the second, names as long.
      {R"({"a":1,"b":1})", R"({"a":2})", 1 + 2},
      {R"({"a":1,"b":1})", R"({"b":null})", 2 * (1 + 2)},
      // Names of another length are read and not compared; a null adds
      // nothing.
      {R"({"aa":1,"bbb":1})", R"({"x":null})", 2},
      // Lengths that agree and not, mixed: one wrong guess.
      {R"({"a":1,"bb":1,"c":1})", R"({"x":null})", 3 + 2 * 2 + 6},
      // Long names: 32 bytes alike cost one more, and the name found is
      // compared whole.
      {R"({")" + a32 + R"(1":1})", R"({")" + a32 + R"(2":null})", 1 + 2 + 1},
      {R"({"b)" + a32 + R"(":1})", R"({"c)" + a32 + R"(":null})", 1 + 2},
      {R"({")" + a32 + a32 + R"(":1})", R"({")" + a32 + a32 + R"(":2})", 1 + 2 + 2},
      // Some of the names alike past 32 bytes and some not: a wrong guess.
      {R"({")" + a32 + R"(1":1,"b)" + a32 + R"(":1})", R"({")" + a32 + R"(2":null})",
       2 * (1 + 2) + 1 + 6},
      // Only the names a lookup passes over before its own are compared,
      // in whatever order the patch looks them up.
      {R"({")" + a32 + R"(1":1,")" + a32 + R"(2":1,")" + a32 + R"(3":1})",
       R"({")" + a32 + R"(3":2,")" + a32 + R"(1":2})", (3 * (1 + 2) + 1 + 2) + (1 + 2 + 1)},
      // Stepping over an array or object value.
      {R"({"aa":[1,2]})", R"({"x":null})", 1 + 4},
      {R"({"aa":[1,2],"bb":{},"cc":3})", R"({"x":null})", 3 + 4 + 4 + 6},
      // Added: the walk goes into objects among the values (a call each)
      // and steps over arrays.
      {R"({"aa":1})", R"({"x":[1],"y":{"z":null}})", 2 * (1 + 2 + 4 + 1 + 1)},
      // Only members of the same object are paired, recursively.
      {R"({"n":{"a":1,"b":2,"c":3},"m":0})", R"({"n":{"c":null}})", (1 + 2) + 4 + 3 * (1 + 2)},
      // An object in place of a value that is no object loses its nulls.
      {R"({"a":1})", R"({"a":{"x":null,"y":{"z":1}}})", (1 + 2) + 2 + 1 + 1},
      // The first member of a name is found; once replaced, a later patch
      // member of that name leaves it.
      {R"({"a":1,"a":{}})", R"({"a":{"x":1},"a":{"y":{"z":1}}})", 3 + 1 + 3},
      // Two patches of the same object both merge into it.
      {R"({"a":{"b":1}})", R"({"a":{"x":1},"a":{"y":2}})", 2 * ((3 + 4) + (3 + 1))},
      // A target that is no object: one walk of the patch.
      {R"([1,2])", R"({"a":null,"b":{"c":null}})", 2 + 1 + 1},
      // A patch that is no object replaces the target.
      {R"({"a":1})", R"([{"a":1}])", 0},
      // Spaces, escapes as written, strings holding JSON's own signs.
      {" { \"a\\\"b\" : \"x:}\" , \"c\" : 1 } ", R"({"a\"b":null,"c":2})", 3 + (2 + 2 + 6)},
      {R"({"\u0061":1})", R"({"a":1})", 1 + 1},
      // Malformed text counts nothing: the engine fails before merging.
      {R"({"a":1)", R"({"b":1})", 0},
      {R"({})", R"({"a" 1})", 0},
      {R"({})", R"({"a":1}})", 0},
      {R"({})", R"({1:2})", 0},
  };
  for (const case_t &c : cases)
    EXPECT_EQ(c.work, json_merge_work(c.target.data(), c.target.size(), c.patch.data(),
                                      c.patch.size(), UINT64_MAX))
        << c.target << " <- " << c.patch;
}

// Stepping over arrays costs more where the members holding them fall in
// few sets of the cache, their distances in bytes sharing a large power of
// two: 600 members of 128 nodes (2 KiB) each do, of 127 nodes do not.
TEST(JsonMergeWork, StepsOverValuesFarApartAtMoreCost) {
  auto holding = [](int zeros) {
    std::string array = "[0";
    for (int k = 1; k < zeros; k++) array += ",0";
    array += "]";
    std::string target = "{";
    for (int i = 0; i < 600; i++)
      target += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + array;
    return target + "}";
  };
  const std::string patch = R"({"x":null})";
  for (auto [zeros, steps] : {std::pair{126, 1 + 20}, std::pair{125, 1 + 4}}) {
    std::string target = holding(zeros);
    EXPECT_EQ(600u * steps, json_merge_work(target.data(), target.size(), patch.data(),
                                            patch.size(), UINT64_MAX))
        << zeros;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The bytes json_merge_work allocates for the merge of patch into target.
size_t bytes_allocated_by_count(const std::string &target, const std::string &patch) {
  return watch_allocations([&] {
           json_merge_work(target.data(), target.size(), patch.data(), patch.size(), UINT64_MAX);
         }).allocated;
}
#endif

// The engine compares names that differ at their first bytes no further,
// however long they are: counting the merge holds no more for names of
// 64 KiB than for names of 40 bytes (it held a node per 32 bytes of each).
TEST(JsonMergeWork, NamesUnlikeFromTheStartCostNoMoreForTheirLength) {
#if defined(__SANITIZE_ADDRESS__)
  auto object = [](int members, size_t length, int first, const char *value) {
    std::string text = "{";
    for (int i = 0; i < members; i++) {
      std::string name = std::to_string(first + i);
      name.resize(length, 'x');
      text += (i ? ",\"" : "\"") + name + "\":" + value;
    }
    return text + "}";
  };
  size_t bytes[2];
  for (size_t length : {40, 64 << 10}) {
    std::string target = object(16, length, 0, "1"), patch = object(1, length, 100, "null");
    bytes[length > 40] = bytes_allocated_by_count(target, patch);
  }
  EXPECT_LT(bytes[1], 2 * bytes[0]) << bytes[0];
#else
  GTEST_SKIP() << "allocations are counted by the sanitizer build";
#endif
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
