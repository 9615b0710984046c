// The remembered call_other: the frame of a call whose calling place
// remembers what its name found, pushed without a lookup.  Inline, for the
// interpreter loop that meets the call.
#pragma once

#include "backend.h"
#include "base/internal/rc.h"
#include "base/internal/tracing.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/call_other_sites.h"
#include "vm/internal/base/frame_inline.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"

// As enter_call_other, for the call the calling place remembers only:
// null when the call is anything else (nothing done; enter_call_other takes
// it).  arg[0] and arg[1] must be an object and a string; the registers
// saved.
[[gnu::always_inline]] inline char *enter_remembered_call_other(svalue_t *arg, int num_arg) {
  object_t *ob = arg[0].u.ob;
  call_other_sites_t *sites = current_prog->call_other_sites;
  // No slots yet: the lookup makes them.
  if (!sites) [[unlikely]]
    return nullptr;
  const call_other_site_t *site = call_other_slot(sites, pc);
  // What the lookup would find: no shadow to walk, the same definition,
  // public, so allowed from anywhere; no reset to run, no argument types to
  // check, no trace scope to open.
  if ((ob->flags & O_DESTRUCTED) || site->name != arg[1].u.string || site->target != ob->prog ||
      site->serial != ob->prog->serial || ob->shadowed || !current_object ||
      (current_object->flags & O_DESTRUCTED) || Tracer::enabled()) [[unlikely]]
    return nullptr;
  const lookup_entry_s &entry = *site->entry;
  uint64_t now = g_current_gametick;
  if (lazy_reset_due(ob, now) ||
      (CONFIG_INT(CFG_CALL_OTHER_TYPE_CHECK) && !(entry.flags & FUNC_VARARGS))) [[unlikely]]
    return nullptr;
  // Counted as the lookup it stands for.
  apply_cache_lookups++;
  apply_cache_hits++;
  call_origin = 0;
  ob->time_of_ref = now;
  ob->flags &= ~O_RESET_STATE;
  if (site->bare_args == num_arg - 2)
    return enter_found_function<true>(entry, ob, num_arg - 2, ORIGIN_CALL_OTHER,
                                      FRAME_FUNCTION | FRAME_OB_CHANGE | FRAME_CALL_OTHER);
  return enter_found_function(entry, ob, num_arg - 2, ORIGIN_CALL_OTHER,
                              FRAME_FUNCTION | FRAME_OB_CHANGE | FRAME_CALL_OTHER);
}
