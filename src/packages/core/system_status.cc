// Efuns through which the mudlib inspects and manages the running server:
// memory and cache reports, size estimates, process resource use, load
// averages, the object dump, the configured ports, and shutdown.  The
// reports read the counters other modules keep; nothing here changes them.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#ifdef HAVE_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include "backend.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/stralloc.h"
#include "compiler/internal/scratchpad.h"
#include "net/interactive.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/call_out.h"
#include "packages/core/heart_beat.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/class.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/mapping_ops.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/otable.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

using ull = unsigned long long;

// ---- the memory report ------------------------------------------------------------------

void add_row(outbuffer_t *out, const char *name, uint64_t count, uint64_t bytes) {
  // The casts match %llu whatever type uint64_t is on the platform. The widths 20, 8 and 8 are
  // repeated by the rows written elsewhere in this report, so the columns line up if they change
  // together.
  outbuf_addv(out, "%-20s %8llu %8llu\n", name, static_cast<ull>(count), static_cast<ull>(bytes));
}

// Walks the whole free list, so the cost of a report grows with the number of free nodes.
uint64_t free_map_nodes() {
  uint64_t n = 0;
  for (mapping_node_s *node = free_nodes; node; node = node->next) n++;
  return n;
}

// The rows of objects, programs and values; their bytes.  Actions are kept
// by a module that is not part of this build yet, so their row shows none.
uint64_t table_rows(outbuffer_t *out) {
  uint64_t sentences = 0, interactives = all_users.size();
  uint64_t interactive_bytes = interactives * sizeof(interactive_t);
  uint64_t free_nodes_count = free_map_nodes();
  uint64_t free_bytes = free_nodes_count * sizeof(mapping_node_s);
  uint64_t node_bytes = total_mapping_nodes * sizeof(mapping_node_s);
  // A null out suppresses the rows, but the sum below is still formed; the quiet total depends on
  // that.
  if (out) {
    add_row(out, "Sentences", sentences, 0);
    add_row(out, "Objects", tot_alloc_object, tot_alloc_object_size);
    add_row(out, "Interactives", interactives, interactive_bytes);
    add_row(out, "Prog blocks", total_num_prog_blocks, total_prog_block_size);
    add_row(out, "Arrays", num_arrays, total_array_size);
    add_row(out, "Classes", num_classes, total_class_size);
    outbuf_addv(out, "%-20s %8llu %8llu (nodes %llu, size %llu, free %llu, size %llu)\n",
                "Mappings", static_cast<ull>(num_mappings), static_cast<ull>(total_mapping_size),
                static_cast<ull>(total_mapping_nodes), static_cast<ull>(node_bytes),
                static_cast<ull>(free_nodes_count), static_cast<ull>(free_bytes));
  }
  // The node and free-node sizes appear in the parentheses of the mapping row and are not added
  // separately here.
  return tot_alloc_object_size + interactive_bytes + total_prog_block_size + total_array_size +
         total_class_size + total_mapping_size;
}

// Counts the entries alone, which is why the report labels the figure as without overhead.
uint64_t apply_cache_bytes() { return apply_cache_items * sizeof(lookup_entry_s); }

void apply_cache_block(outbuffer_t *out) {
  // Before the first lookup the rate is 0.0, which avoids a division by zero. With 200 lookups and
  // 150 hits it is 75.00.
  double hits = apply_cache_lookups ? 100.0 * static_cast<double>(apply_cache_hits) /
                                          static_cast<double>(apply_cache_lookups)
                                    : 0.0;
  outbuf_add(out, "Apply lookup cache information\n");
  outbuf_add(out, "-------------------------------\n");
  outbuf_addv(out, "%% cache hits:    %10.2f\n", hits);
  outbuf_addv(out, "total lookup:     %10lu\n", static_cast<unsigned long>(apply_cache_lookups));
  outbuf_addv(out, "cache hits:      %10lu\n", static_cast<unsigned long>(apply_cache_hits));
  outbuf_addv(out, "cache size (bytes w/o overhead):  %10lu\n",
              static_cast<unsigned long>(apply_cache_bytes()));
}

void call_out_block(outbuffer_t *out) {
  outbuf_add(out, "Call out information:\n");
  outbuf_add(out, "---------------------\n");
  outbuf_addv(out, "Number of allocated call outs: %8llu, %8llu bytes.\n",
              static_cast<ull>(num_pending_call_outs()), static_cast<ull>(call_out_bytes()));
  outbuf_addv(out, "Current handle map bucket: %llu\n", static_cast<ull>(call_out_handle_buckets()));
  outbuf_addv(out, "Current handle map load_factor: %f\n", call_out_handle_load_factor());
  outbuf_addv(out, "Current object map bucket: %llu\n", static_cast<ull>(call_out_owner_buckets()));
  outbuf_addv(out, "Current object map load_factor: %f\n", call_out_owner_load_factor());
  // The owner lists are unlinked as call-outs go: never any garbage.
  outbuf_addv(out, "Number of garbage entry in object map: %llu\n", 0ULL);
}

// The bytes of the distinct strings plus their bookkeeping; this sum, not the bytes asked for,
// enters the grand total.
uint64_t string_bytes() { return bytes_distinct_strings + overhead_bytes; }

void string_block(outbuffer_t *out) {
  outbuf_add(out, "All strings:\n");
  outbuf_add(out, "-------------------------\t Strings    Bytes\n");
  outbuf_addv(out, "%-20s %8llu %8llu + %llu overhead\n", "All strings",
              static_cast<ull>(num_distinct_strings), static_cast<ull>(bytes_distinct_strings),
              static_cast<ull>(overhead_bytes));
  outbuf_addv(out, "Total asked for\t\t\t%8llu %8llu\n", static_cast<ull>(allocd_strings),
              static_cast<ull>(allocd_bytes));
  // Compares what is stored with what was asked for, so sharing lowers it: 400 distinct bytes for
  // 1000 requested give 40%. Nothing requested gives 0.
  double required = allocd_bytes ? 100.0 * static_cast<double>(bytes_distinct_strings) /
                                       static_cast<double>(allocd_bytes)
                                 : 0.0;
  outbuf_addv(out, "Space actually required/total string bytes %f%%\n", required);
  double avg = num_str_searches
                   ? static_cast<double>(search_len) / static_cast<double>(num_str_searches)
                   : 0.0;
  outbuf_addv(out, "Searches: %llu\tAverage search length: %6.3f\n",
              static_cast<ull>(num_str_searches), avg);
  // Strings per table slot. The warning needs more than 0.75: 3000 strings in 4000 slots stay
  // silent, 3001 bring it up.
  double load = htable_size ? static_cast<double>(num_distinct_strings) / htable_size : 0.0;
  outbuf_addv(out, "Table size: %d, Load factor: %f\n", htable_size, load);
  if (load > 0.75) {
    outbuf_add(out,
               "String pool is overloaded, please consider increase in the config 'hash table "
               "size'!\n");
  }
}

uint64_t scratch_bytes(const scratch_stats_t &s) {
  return static_cast<uint64_t>(s.chunk_count) * s.peak_cycle_bytes;
}

}  // namespace

// Writes the report at the given level and returns the byte total. Level 1 is the long form, other
// levels give the short rows, and -1 only adds up. At level 1 and above out must be a real buffer,
// since it is written to without a check. Both branches add the object table, the heart beats and
// the table rows to the total; the remaining parts are added once, outside them.
int calculate_and_maybe_print_memory_info(outbuffer_t *out, int verbose) {
  if (verbose == -1) out = nullptr;
  // Taken once, so the printed scratchpad figures and the share in the total come from the same
  // snapshot.
  scratch_stats_t scratch = scratch_stats();
  uint64_t total = apply_cache_bytes();
  uint64_t callouts = call_out_bytes();
  ObjectTable *table = ObjectTable::instance();

  if (verbose == 1) {
    apply_cache_block(out);
    outbuf_add(out, "\n");
    total += table->showStatus(out, 1);
    outbuf_add(out, "\n");
    total += heart_beat_status(out, 1);
    outbuf_add(out, "\n");
    call_out_block(out);
    outbuf_add(out, "\n");
    outbuf_add(out, "Memory statistics\n");
    outbuf_add(out, "------------------------------\n");
    total += table_rows(out);
    outbuf_add(out, "\n");
    // Prints the heart beat block a second time; its return value is dropped here because the
    // first call has already been added to the total.
    heart_beat_status(out, 1);
    outbuf_add(out, "\n");
    string_block(out);
    outbuf_add(out, "\n");
    outbuf_add(out, "compile scratchpad:\n");
    outbuf_add(out, "-------------------------\n");
    outbuf_addv(out,
                "Retained chunks:\t\t%4d (%zu bytes, %zu heap)\nPeak compile bytes:\t%zu\n"
                "Chunk mallocs:\t\t%zu\nCompiles (resets):\t%zu\n",
                scratch.chunk_count, static_cast<size_t>(scratch_bytes(scratch)),
                static_cast<size_t>(scratch_bytes(scratch)), scratch.peak_cycle_bytes,
                scratch.chunk_mallocs, scratch.reset_count);
    outbuf_add(out, "\n");
  } else {
    // Level 0 and above 1 (and -1, which writes nothing): the short rows.
    bool spaced = verbose > 1;
    // At level -1 out is null, so direct writes in this branch stand behind this test or behind
    // spaced, which is true only above level 1.
    if (out) {
      outbuf_addv(out, "%-20s %8lu %8lu\n", "Apply cache",
                  static_cast<unsigned long>(apply_cache_items),
                  static_cast<unsigned long>(apply_cache_bytes()));
    }
    if (spaced) outbuf_add(out, "\n");
    // The table is handed 2 in place of -1, together with the null buffer; heart_beat_status below
    // receives the -1 itself.
    total += table->showStatus(out, verbose == -1 ? 2 : verbose);
    if (spaced) outbuf_add(out, "\n");
    total += heart_beat_status(out, verbose);
    if (spaced) outbuf_add(out, "\n");
    if (out) {
      outbuf_addv(out, "%-20s %8llu %8llu (buckets %zu)\n", "call out",
                  static_cast<ull>(num_pending_call_outs()), static_cast<ull>(callouts),
                  call_out_handle_buckets());
    }
    if (spaced) {
      outbuf_add(out, "\n");
      outbuf_add(out, "Memory statistics\n");
      outbuf_add(out, "------------------------------\n");
    }
    total += table_rows(out);
    if (spaced) {
      // Printed again under the statistics heading without being added, as in the long form.
      heart_beat_status(out, verbose);
      outbuf_add(out, "\n");
    }
    if (out) {
      outbuf_addv(out, "%-20s %8llu %8llu + %llu overhead\n", "All strings",
                  static_cast<ull>(num_distinct_strings),
                  static_cast<ull>(bytes_distinct_strings), static_cast<ull>(overhead_bytes));
      if (spaced) outbuf_add(out, "\n");
      outbuf_addv(out, "compile scratchpad:\t\t\t%8zu %8zu\n",
                  static_cast<size_t>(scratch.chunk_count),
                  static_cast<size_t>(scratch_bytes(scratch)));
      if (spaced) outbuf_add(out, "\n");
    }
  }
  // The shares that neither branch has added. The apply cache is already in, since total started
  // with it.
  total += callouts + string_bytes() + scratch_bytes(scratch);
  return static_cast<int>(total);
}

// ---- size estimates -----------------------------------------------------------------

namespace {

// Nesting of the running estimate; values deeper than 100 levels count 0.
int svalue_size_depth = 0;

// Raises the nesting count for the lifetime of one svalue_size call. The destructor lowers it
// again on whichever return is taken, so the many exits of the switch need no code of their own.
struct depth_guard {
  depth_guard() { svalue_size_depth++; }
  ~depth_guard() { svalue_size_depth--; }
};

}  // namespace

// Estimates the bytes behind a value by recursion, with fixed charges for headers and slots. A
// value reached through two references is counted twice. Numbers, objects and other types without
// a case count 0, and the container around them adds the charge for their slot.
int svalue_size(svalue_t *v) {
  // Also ends the recursion for a container that holds itself, which would otherwise not
  // terminate.
  if (svalue_size_depth >= 100) return 0;
  depth_guard nest;
  switch (v->type) {
    case T_STRING:
      // Counts up to the first NUL, plus one for the terminator: "abc" gives 4.
      return static_cast<int>(std::strlen(v->u.string) + 1);
    case T_ARRAY:
    case T_CLASS: {
      // Classes keep their members in the same array layout, so both types share this case. ({ 1,
      // "abc" }) gives 24 + (0 + 16) + (4 + 16) = 60.
      int total = 24;
      for (int i = 0; i < v->u.arr->size; i++) total += svalue_size(&v->u.arr->item[i]) + 16;
      return total;
    }
    case T_MAPPING: {
      int total = 48;
      mapping_t *m = v->u.map;
      // table_size is the highest bucket index, not the number of buckets, so the loop includes it
      // and runs down to 0. The signed counter lets the test b >= 0 end it. A mapping with the
      // single pair "ab": 5 gives 48 + 3 + 0 + 40 = 91.
      for (int64_t b = m->table_size; b >= 0; b--) {
        for (mapping_node_s *n = m->table[b]; n; n = n->next)
          total += svalue_size(&n->values[0]) + svalue_size(&n->values[1]) + 40;
      }
      return total;
    }
    case T_FUNCTION: {
      funptr_t *fp = v->u.fp;
      int total = 32;
      if (fp->hdr.args) {
        // Bound arguments are a bare array, so a temporary value is wrapped around them to reuse
        // the array case. It borrows the pointer: no reference is taken, and none may be released.
        svalue_t args{T_ARRAY, 0, {}};
        args.u.arr = fp->hdr.args;
        total += svalue_size(&args) + 32;
      }
      // Adds a charge for the part that depends on the kind of function pointer. Without bound
      // arguments, a functional comes to 56 and a local one to 48.
      switch (fp->hdr.type & FP_MASK) {
        case FP_FUNCTIONAL:
          total += 24;
          break;
        case FP_LOCAL:
          total += 16;
          break;
        default:
          total += 2;
          break;
      }
      return total;
    }
    case T_BUFFER:
      // The data plus a fixed 11 bytes, so a buffer of 100 bytes gives 111.
      return static_cast<int>(v->u.buf->size) + 11;
    default:
      return 0;
  }
}

namespace {

// The object record, its variables' estimates, and its program unless
// `with_prog` is off.
uint64_t object_size(object_t *ob, bool with_prog) {
  uint64_t total = sizeof(object_t);
  if (with_prog) total += static_cast<uint64_t>(ob->prog->total_size);
  // Starts each object with the full 100 levels. This must not run from inside svalue_size, whose
  // count it would wipe out.
  svalue_size_depth = 0;
  // Each variable costs 16 bytes for its slot, even when its value counts 0.
  for (int i = 0; i < ob->prog->num_variables_total; i++)
    total += 16 + static_cast<uint64_t>(svalue_size(&ob->variables[i]));
  return total;
}

std::string dump_line(object_t *ob) {
  // A clone uses the program of its blueprint, so the program's size is left out of its line and
  // does not appear once for each clone.
  bool shared_prog = (ob->flags & O_CLONE) != 0;
  char line[1024];
  // The columns are the name, the estimated size, the reference count, a heart beat mark, and the
  // name of ob->super or two dashes if there is none. The number in parentheses is a constant 0.
  std::snprintf(line, sizeof line, "%-20s %zu ref %2d %s %s (%d)\n", ob->obname,
                static_cast<size_t>(object_size(ob, !shared_prog)), static_cast<int>(ob->ref),
                (ob->flags & O_HEART_BEAT) ? "HB" : "  ", ob->super ? ob->super->obname : "--", 0);
  return line;
}

// Lets unique_ptr close the dump file on leaving dumpstat; it is not called for a null pointer, so
// a failed open needs no special handling.
struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};

}  // namespace

void dumpstat(const char *file) {
  // The check is made for the current object and for writing. What it returns, not the caller's
  // string, is the path that gets opened.
  const char *path = check_valid_path(file, current_object, "dumpallobj", 1);
  // The message supplies its own slash, so a leading one is skipped: both /x and x are reported as
  // '/x'.
  if (!path) error("Invalid path '/%s' for writing.\n", file[0] == '/' ? file + 1 : file);
  std::unique_ptr<FILE, file_closer> f(fopen_regular_file(path, "w"));
  if (!f) error("Unable to open '/%s' for writing.\n", path);
  // Asked once, before the list is walked; the answer holds for each hidden object in it.
  bool show_hidden = hook_master_valid_hide(current_object);
  for (object_t *ob = obj_list; ob; ob = ob->next_all) {
    if ((ob->flags & O_HIDDEN) && !show_hidden) continue;
    std::string line = dump_line(ob);
    std::fwrite(line.data(), 1, line.size(), f.get());
  }
}

// ---- efuns ----------------------------------------------------------------------------

void f_shutdown() {
  // Without an argument the exit code is 0.
  int exit_code = 0;
  if (st_num_arg > 0) {
    if (sp->type != T_NUMBER) bad_arg(1, EFUN_shutdown);
    exit_code = static_cast<int>(sp->u.number);
    pop_stack();
  }
  shutdownYarnd(exit_code);
}

void f_mud_status() {
  // Read before the pop, which frees the stack slot for the text pushed at the end.
  int verbose = static_cast<int>(sp->u.number);
  pop_stack();
  outbuffer_t out{};
  if (verbose) {
    char cwd[4096];
    outbuf_addv(&out, "current working directory: %s\n", getcwd(cwd, sizeof cwd) ? cwd : "");
    outbuf_add(&out, "\n");
    outbuf_add(&out, "add_message statistics\n");
    outbuf_add(&out, "------------------------------\n");
    // Without packets the average is 0, which avoids a division by zero. 3000 bytes in 20 packets
    // give 150.00.
    double average = add_message_calls && inet_packets
                         ? static_cast<double>(inet_volume) / static_cast<double>(inet_packets)
                         : 0.0;
    outbuf_addv(&out,
                "Calls to add_message: %8llu   Packets: %8llu   Average packet size: %.2lf "
                "bytes\n\n",
                static_cast<ull>(add_message_calls), static_cast<ull>(inet_packets), average);
    outbuf_add(&out, "\n");
    outbuf_add(&out, "Hash table of living objects:\n");
    outbuf_add(&out, "-----------------------------\n");
    // Prints constants: the row keeps its place in the report but reads no counter.
    outbuf_addv(&out, "%d living named objects, average search length: %4.2f\n\n", 0, 0.0);
    outbuf_add(&out, "\n");
  }
  uint64_t total = static_cast<uint64_t>(calculate_and_maybe_print_memory_info(&out, verbose));
  if (verbose) {
    outbuf_add(&out, "\n");
    outbuf_add(&out, "Summary\n");
    outbuf_add(&out, "------------------------------\n");
  }
  outbuf_addv(&out, "Total accounted: %8llu\n", static_cast<ull>(total));
  rusage ru;
  // On Linux ru_maxrss is in kilobytes, hence the factor: 2048 becomes 2097152 bytes. If the call
  // fails, the line is left out.
  if (getrusage(RUSAGE_SELF, &ru) == 0)
    outbuf_addv(&out, "Max RSS: %8llu\n", static_cast<ull>(ru.ru_maxrss) * 1024);
  outbuf_push(&out);
}

void f_cache_stats() {
  outbuffer_t out{};
  apply_cache_block(&out);
  outbuf_push(&out);
}

#ifdef HAVE_JEMALLOC
// Has the shape of jemalloc's write callback: the opaque first argument is the buffer that
// f_malloc_status passes along, and the text arrives in pieces that are appended in order.
static void append_malloc_stats(void *out, const char *text) {
  outbuf_add(static_cast<outbuffer_t *>(out), text);
}
#endif

// The report of the allocator actually linked: jemalloc's own statistics,
// or the system allocator's one line.
void f_malloc_status() {
  outbuffer_t out{};
#ifdef HAVE_JEMALLOC
  // The null options string asks for jemalloc's default set of statistics.
  malloc_stats_print(append_malloc_stats, &out, nullptr);
#else
  outbuf_add(&out, "Using system malloc.\n");
#endif
  outbuf_push(&out);
}

// Without an argument it pushes the server's total, computed silently through level -1; with an
// object it pushes that object's estimate.
void f_memory_info() {
  if (st_num_arg == 0) {
    push_number(calculate_and_maybe_print_memory_info(nullptr, -1));
    return;
  }
  if (sp->type != T_OBJECT) bad_arg(1, EFUN_memory_info);
  // Includes the program even for a clone, unlike the lines of the object dump. The size is taken
  // before the pop, which gives up the stack's reference to the object.
  auto size = static_cast<LPC_INT>(object_size(sp->u.ob, true));
  pop_stack();
  push_number(size);
}

void f_rusage() {
  rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    // A failed query yields an empty mapping instead of an error.
    push_mapping(allocate_mapping(0));
    // push_mapping adds a reference to the one from the allocation; dropping that one leaves the
    // stack as sole owner, so the mapping is freed when the value is popped.
    sp->u.map->ref--;
    return;
  }
  // Whole milliseconds, with the rest cut off: 2 s and 345678 us give 2345.
  auto msecs = [](const timeval &tv) {
    return static_cast<LPC_INT>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  };
  // The two times are converted; the other fields are passed on in the units getrusage uses, so
  // maxrss is not scaled here as it is in f_mud_status.
  const std::pair<const char *, LPC_INT> fields[] = {
      {"utime", msecs(ru.ru_utime)}, {"stime", msecs(ru.ru_stime)}, {"maxrss", ru.ru_maxrss},
      {"ixrss", ru.ru_ixrss},       {"idrss", ru.ru_idrss},       {"isrss", ru.ru_isrss},
      {"minflt", ru.ru_minflt},     {"majflt", ru.ru_majflt},     {"nswap", ru.ru_nswap},
      {"inblock", ru.ru_inblock},   {"oublock", ru.ru_oublock},   {"msgsnd", ru.ru_msgsnd},
      {"msgrcv", ru.ru_msgrcv},     {"nsignals", ru.ru_nsignals}, {"nvcsw", ru.ru_nvcsw},
      {"nivcsw", ru.ru_nivcsw},
  };
  // Sized for the 16 fields above.
  mapping_t *m = allocate_mapping(16);
  for (const auto &[name, value] : fields) add_mapping_pair(m, name, value);
  push_mapping(m);
  m->ref--;
}

void f_query_load_average() { copy_and_push_string(query_load_av()); }

void f_dumpallobj() {
  if (st_num_arg == 0) {
    dumpstat("/OBJ_DUMP");
    return;
  }
  // The string argument stays on the stack until the dump is written, because dumpstat still reads
  // it for its path check and messages.
  dumpstat(c_string_arg(sp, 1, "dumpallobj"));
  pop_stack();
}

void f_dump_file_descriptors() {
  copy_and_push_string("ERROR: dump_file_descriptors is no longer supported.");
}

void f_sys_network_ports() {
  static const char *const kinds[] = {"unknown", "telnet", "binary", "ascii", "mud", "websocket"};
  // Each row has four entries, so a smaller array limit cannot hold one.
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 4) error("Illegal array size.\n");
  // Counts the defined ports first so that the result has its exact size. The second loop skips by
  // the same test, which is what makes it fill each slot.
  int count = 0;
  for (const port_def_t &p : external_port) {
    if (p.kind != PORT_UNDEFINED) count++;
  }
  array_t *ports = allocate_empty_array(count);
  int i = 0;
  for (int index = 0; index < NUM_EXTERNAL_PORTS; index++) {
    const port_def_t &p = external_port[index];
    if (p.kind == PORT_UNDEFINED) continue;
    array_t *row = allocate_empty_array(4);
    // A kind outside the table is reported as "unknown" instead of indexing past its end.
    const char *kind = p.kind > 0 && p.kind <= PORT_WEBSOCKET ? kinds[p.kind] : kinds[0];
    // Port numbers start at 1, and the 0 holds the place of the kind's name. The last entry is 1
    // only when both certificate and key are set. The second port, on 8080 with no TLS files,
    // becomes ({ 2, kind, 8080, 0 }).
    LPC_INT numbers[] = {index + 1, 0, p.port, !p.tls_cert.empty() && !p.tls_key.empty()};
    for (int j = 0; j < 4; j++) {
      row->item[j].type = T_NUMBER;
      row->item[j].subtype = 0;
      row->item[j].u.number = numbers[j];
    }
    // Replaces the placeholder number, which holds nothing to release, by a reference to the
    // shared name.
    row->item[1].type = T_STRING;
    row->item[1].subtype = STRING_SHARED;
    row->item[1].u.string = make_shared_string(kind);
    ports->item[i].type = T_ARRAY;
    ports->item[i].subtype = 0;
    // The row's reference from its allocation passes to the outer array, so it is not released
    // here.
    ports->item[i].u.arr = row;
    i++;
  }
  push_refed_array(ports);
}
