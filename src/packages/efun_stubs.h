// The efuns still served by stand-ins (efun_stubs.cc), so that code and
// tests can tell them from the real ones.
#pragma once

#include <vector>

struct stub_efun_t {
  const char *name;  // as in its STUB line
  void (*fn)();      // its entry in efun_table
};

// Every stand-in, in the order of the STUB lines.
const std::vector<stub_efun_t> &stub_efuns();
