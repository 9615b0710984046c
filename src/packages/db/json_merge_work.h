// The work of SQLite's json_patch(T, P), counted without doing the merge.
// The engine's merge looks each member of a patch object up among the
// members of the target object at the same place by reading them in order,
// and each time it adds a member the target lacks it walks the whole patch
// object again to drop its nulls: both grow with the product of two member
// counts, in one step of the engine.  Knowing that work beforehand lets a
// caller refuse only the merges that would hold the server.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of steps of the engine's merge of patch into target (both JSON
// texts, read up to their first NUL as the engine reads them), about a
// nanosecond each: each target member read during a lookup, more where its
// name is as long as the one looked up (and more again per 32 bytes alike)
// or its value is an array or object to step over, each patch member
// visited while dropping nulls, and the processor's wrong guesses where
// such outcomes are mixed.  Stops counting soon past `bound`, returning
// more than it.  Text the engine would refuse as
// malformed may count anything: the engine fails on it before merging.
uint64_t json_merge_work(const char *target, size_t target_len, const char *patch, size_t patch_len,
                         uint64_t bound);
