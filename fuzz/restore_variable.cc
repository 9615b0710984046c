// Fuzz target: one input is a saved-value text as restore_variable reads it.
// A value that restores is saved, and what the driver writes it must read
// back.  The first save may lose what the text format cannot hold (a float's
// digits past the sixth, and so map two keys to one); from then on a round
// trip must keep the value: saving and restoring it again gives the same
// elements, mappings compared regardless of their order.  A float too large
// for a double reads as infinity, whose text ("inf") the format does not
// read back: such values are left out of the round trip.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fuzz_support.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/saved_value.h"

namespace {

// The value's saved text; false when saving refused it (too deep).
bool save_text(svalue_t *v, std::string *text) {
  return fuzz_protected([&] {
    std::string buf;
    save_svalue(v, buf);
    *text = std::move(buf);
  });
}

// Restores text into *v: false on a format error or a raised size limit.
bool restore_text(const std::string &text, svalue_t *v) {
  std::string copy = text;  // restore_svalue rewrites its input
  int err = 0;
  bool ok = fuzz_protected([&] { err = restore_svalue(copy.data(), v); });
  return ok && err == 0;
}

bool has_non_finite(const svalue_t *v) {
  if (v->type == T_REAL) return !std::isfinite(v->u.real);
  if (v->type == T_ARRAY || v->type == T_CLASS) {
    for (int i = 0; i < v->u.arr->size; i++) {
      if (has_non_finite(&v->u.arr->item[i])) return true;
    }
  }
  if (v->type == T_MAPPING) {
    const mapping_t *m = v->u.map;
    for (uint32_t b = 0; b <= m->table_size; b++) {
      for (const mapping_node_t *n = m->table[b]; n; n = n->next) {
        if (has_non_finite(&n->values[0]) || has_non_finite(&n->values[1])) return true;
      }
    }
  }
  return false;
}

// The value as text with every mapping's entries in sorted order.
std::string canonical(svalue_t *v) {
  std::string out;
  if (v->type == T_ARRAY || v->type == T_CLASS) {
    out = v->type == T_ARRAY ? "({" : "(/";
    for (int i = 0; i < v->u.arr->size; i++) out += canonical(&v->u.arr->item[i]) + ",";
    return out + (v->type == T_ARRAY ? "})" : "/)");
  }
  if (v->type == T_MAPPING) {
    std::vector<std::string> entries;
    mapping_t *m = v->u.map;
    for (uint32_t b = 0; b <= m->table_size; b++) {
      for (mapping_node_t *n = m->table[b]; n; n = n->next) {
        entries.push_back(canonical(&n->values[0]) + ":" + canonical(&n->values[1]));
      }
    }
    std::sort(entries.begin(), entries.end());
    out = "([";
    for (const std::string &e : entries) out += e + ",";
    return out + "])";
  }
  save_text(v, &out);
  return out;
}

[[noreturn]] void mismatch(const char *what, const std::string &a, const std::string &b) {
  std::fprintf(stderr, "round trip %s:\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    fuzz_runtime_init();
    CONFIG_INT(CFG_MUDLIB_ERROR_HANDLER) = 0;
    return true;
  }();
  (void)ready;
  svalue_t first = const0;
  if (!restore_text(std::string(reinterpret_cast<const char *>(data), size), &first)) return 0;
  std::string saved;
  bool savable = !has_non_finite(&first) && save_text(&first, &saved);
  free_svalue(&first, "fuzz");
  if (!savable) return 0;
  svalue_t second = const0, third = const0;
  if (!restore_text(saved, &second)) mismatch("does not restore", saved, "");
  std::string again;
  if (!save_text(&second, &again)) mismatch("does not save again", saved, "");
  if (!restore_text(again, &third)) mismatch("does not restore again", saved, again);
  std::string a = canonical(&second), b = canonical(&third);
  free_svalue(&second, "fuzz");
  free_svalue(&third, "fuzz");
  if (a != b) mismatch("changed the value", a, b);
  return 0;
}
