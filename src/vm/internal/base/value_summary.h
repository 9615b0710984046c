// A short, bounded JSON picture of an LPC value for diagnostics: trace-event
// arguments and the fatal-error stack dump.  Reads values only: takes no
// references, changes nothing, raises no LPC error.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

struct svalue_t;

// The summary of v.  Callers pass depth 0; at depth 256 the result is
// "truncated".  Strings keep 32 bytes, arrays and classes 3 elements,
// buffers 10 bytes and mappings 5 entries, with "...(len:N)" markers.
nlohmann::json svalue_to_json_summary(const svalue_t *v, int32_t depth = 0);
