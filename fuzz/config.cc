// Fuzz target: one input is the text of a configuration file.  The reader
// reports what it refuses and fills its tables; it must never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/internal/rc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  load_config_text(std::string(reinterpret_cast<const char *>(data), size));
  return 0;
}
