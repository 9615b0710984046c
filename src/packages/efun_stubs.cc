// Stand-ins for the efuns whose implementation does not exist yet.  Each one
// raises an LPC error naming its efun.  When an efun gets its real f_<name>,
// delete its STUB line here (the linker reports a definition made twice).
#include "packages/efun_stubs.h"

#include "vm/internal/simulate.h"

namespace {

[[noreturn]] void efun_not_implemented(const char *name) {
  if (name[0] == '_') name++;  // _call_other is call_other to LPC code
  error("Efun %s() is not implemented yet.\n", name);
}

std::vector<stub_efun_t> &stub_list() {
  static std::vector<stub_efun_t> list;
  return list;
}

// Enters one stand-in into the list at start-up.
struct stub_entry_t {
  stub_entry_t(const char *name, void (*fn)()) { stub_list().push_back({name, fn}); }
};

}  // namespace

const std::vector<stub_efun_t> &stub_efuns() { return stub_list(); }

#define STUB(name) \
  void f_##name() { efun_not_implemented(#name); } \
  static const stub_entry_t stub_entry_##name(#name, f_##name);

