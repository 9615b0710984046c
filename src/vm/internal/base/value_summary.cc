/*
 * Turns one LPC value into a small JSON tree by switching on its type. Arrays, classes and
 * mappings call back into the same switch for their elements with depth raised by one; everything
 * else is finished on the spot. The constants below cap the width at each level, the depth check
 * caps the nesting, and containers above their own thresholds also report their full size.
 */
#include "vm/internal/base/value_summary.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "base/internal/stralloc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/svalue.h"

namespace {

constexpr int32_t MAX_DEPTH = 256;
constexpr int MAX_STRING_BYTES = 32;
constexpr int32_t MAX_ELEMENTS = 3;
// Higher than MAX_ELEMENTS, so an array of 7 shows three elements and no marker, while one of 11
// shows three followed by "...(len:11)".
constexpr int32_t ARRAY_MARKER_ABOVE = 10;
constexpr uint32_t MAX_BUFFER_BYTES = 10;
constexpr uint32_t MAX_MAPPING_ENTRIES = 5;

std::string length_marker(uint64_t len) { return "...(len:" + std::to_string(len) + ")"; }

nlohmann::json string_summary(const svalue_t *v) {
  const char *s = v->u.string;
  uint64_t len = svalue_strlen(v);
  // A string of 31 bytes comes back whole; one of exactly 32 already takes the path below and ends
  // in "...(len:32)".
  if (len < MAX_STRING_BYTES) return std::string(s, len);
  int keep = u8_truncate(reinterpret_cast<const unsigned char *>(s), MAX_STRING_BYTES);
  return std::string(s, keep) + length_marker(len);
}

nlohmann::json array_summary(const array_t *a, int32_t depth) {
  nlohmann::json out = nlohmann::json::array();
  for (int32_t i = 0; i < a->size && i < MAX_ELEMENTS; i++) {
    out.push_back(svalue_to_json_summary(&a->item[i], depth + 1));
  }
  if (a->size > ARRAY_MARKER_ABOVE) out.push_back(length_marker(a->size));
  return out;
}

nlohmann::json buffer_summary(const buffer_t *b) {
  nlohmann::json out = nlohmann::json::array();
  for (uint32_t i = 0; i < b->size && i < MAX_BUFFER_BYTES; i++) out.push_back(b->item[i]);
  if (b->size > MAX_BUFFER_BYTES) out.push_back(length_marker(b->size));
  return out;
}

nlohmann::json mapping_summary(const mapping_t *m, int32_t depth) {
  nlohmann::json out = nlohmann::json::object();
  uint32_t count = MAP_COUNT(m);
  uint32_t written = 0;
  // table_size is the last bucket index, not the number of buckets, hence the <=. Both loops test
  // written, so reaching the cap inside a chain ends the bucket walk too.
  for (uint32_t b = 0; b <= m->table_size && written < MAX_MAPPING_ENTRIES; b++) {
    for (const mapping_node_t *n = m->table[b]; n && written < MAX_MAPPING_ENTRIES; n = n->next) {
      const svalue_t *key = &n->values[0];
      // A key that is not a string is named by its slot: it identifies the
      // entry without printing the key.
      std::string name = key->type == T_STRING
                             ? std::string(key->u.string, svalue_strlen(key))
                             : std::to_string(reinterpret_cast<uintptr_t>(key));
      out[name] = svalue_to_json_summary(&n->values[1], depth + 1);
      written++;
    }
  }
  // Also added at exactly five entries, when none was left out. Set after the loop, it replaces an
  // entry whose own key is "_sizeof".
  if (count >= MAX_MAPPING_ENTRIES) out["_sizeof"] = std::to_string(count);
  return out;
}

}  // namespace

nlohmann::json svalue_to_json_summary(const svalue_t *v, int32_t depth) {
  // Ends the recursion for an array that contains itself.
  if (depth >= MAX_DEPTH) return "truncated";
  switch (v->type & ~T_FREED) {
    case T_INVALID:
      return "T_INVALID";
    case T_LVALUE:
      return {{"lvalue", reinterpret_cast<uintptr_t>(v->u.lvalue)}};
    case T_NUMBER:
      return v->u.number;
    case T_REAL:
      return v->u.real;
    case T_STRING:
      return string_summary(v);
    case T_ARRAY:
    case T_CLASS:
      return array_summary(v->u.arr, depth);
    case T_OBJECT:
      // The enclosing array keeps a destructed object distinct from the number 0.
      if (v->u.ob->flags & O_DESTRUCTED) return nlohmann::json::array({0});
      return std::string("/") + v->u.ob->obname;
    case T_MAPPING:
      return mapping_summary(v->u.map, depth);
    case T_FUNCTION:
      return "function";
    case T_BUFFER:
      return buffer_summary(v->u.buf);
    case T_REF:
      return {{"ref", reinterpret_cast<uintptr_t>(v->u.ref->lvalue)}};
    default:
      return "unknown svalue";
  }
}
