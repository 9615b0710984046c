// Diagnostic efuns for driver and mudlib developers: debug_info describes an
// object, its program or its variables; refs reports a reference count;
// dump_stralloc lists the shared strings; dump_jemalloc dumps the allocator.
#include <cstdio>
#include <cstring>
#ifdef HAVE_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/stralloc.h"
#include "net/interactive.h"
#include "packages/core/c_string_arg.h"
#include "vm/internal/base/apply_cache.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/buffer.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/valid_path.h"
#include "vm/internal/simulate.h"

namespace {

const char *truth(bool b) { return b ? "TRUE" : "FALSE"; }

// One "NAME : TRUE/FALSE" line of the object state per flag bit.
struct flag_line {
  const char *format;
  uint32_t bit;
};

// N comes from the array type, so a row can be added to a table without touching a count. Each
// row's format must hold exactly one %s, because the single argument passed for it is the text
// from truth.
template <size_t N>
void add_flag_lines(outbuffer_t *out, const flag_line (&lines)[N], uint32_t bits) {
  for (const auto &l : lines) outbuf_addv(out, l.format, truth(bits & l.bit));
}

void object_state(outbuffer_t *out, object_t *ob) {
  static const flag_line flags[] = {
      {"O_HEART_BEAT      : %s\n", O_HEART_BEAT},       {"O_IS_WIZARD       : %s\n", O_IS_WIZARD},
      {"O_ENABLE_COMMANDS : %s\n", O_ENABLE_COMMANDS},  {"O_CLONE           : %s\n", O_CLONE},
      {"O_VIRTUAL         : %s\n", O_VIRTUAL},          {"O_DESTRUCTED      : %s\n", O_DESTRUCTED},
      {"O_ONCE_INTERACTIVE: %s\n", O_ONCE_INTERACTIVE}, {"O_RESET_STATE     : %s\n", O_RESET_STATE},
      {"O_WILL_CLEAN_UP   : %s\n", O_WILL_CLEAN_UP},    {"O_WILL_RESET      : %s\n", O_WILL_RESET},
      {"O_NOTIFY_DESTRUCT : %s\n", O_NOTIFY_DESTRUCT},
  };
  // A connected object's protocols, from its connection's flags.
  static const flag_line protocols[] = {
      {"O_ZMP             : %s\n", IFLAG_ZMP}, {"O_GMCP            : %s\n", IFLAG_GMCP},
      {"O_MXP             : %s\n", IFLAG_MXP}, {"O_COMPRESS        : %s\n", IFLAG_MCCP},
      {"O_MSP             : %s\n", IFLAG_MSP}, {"O_MSDP            : %s\n", IFLAG_MSDP},
  };
  add_flag_lines(out, flags, ob->flags);
  // The protocol bits live in the connection's iflags, not in ob->flags, so these lines appear
  // only while the object has an interactive structure to read.
  if (ob->interactive) add_flag_lines(out, protocols, ob->interactive->iflags);
  if (!CONFIG_INT(CFG_NO_RESETS)) outbuf_addv(out, "next_reset  : %lld\n", static_cast<long long>(ob->next_reset));
  outbuf_addv(out, "total light : %d\n", ob->total_light);
  outbuf_addv(out, "time_of_ref : %llu\n", static_cast<unsigned long long>(ob->time_of_ref));
  outbuf_addv(out, "ref         : %d\n", static_cast<int>(ob->ref));
  outbuf_addv(out, "name        : '/%s'\n", ob->obname);
  outbuf_addv(out, "next_all    : OBJ(/%s)\n", ob->next_all ? ob->next_all->obname : "NULL");
  if (obj_list == ob) outbuf_add(out, "This object is the head of the object list.\n");
  // The list is singly linked, so the predecessor is found by walking from the head. The printed
  // position is the predecessor's count from 1, which equals this object's own index from 0: in a
  // list A, B, C, asking about C stops at B and prints 2. The head has no predecessor, so it gets
  // the line above instead.
  int position = 1;
  for (object_t *p = obj_list; p; p = p->next_all, position++) {
    if (p->next_all != ob) continue;
    outbuf_addv(out, "Previous object in object list: OBJ(/%s)\n", p->obname);
    outbuf_addv(out, "position in object list:%d\n", position);
  }
}

void program_state(outbuffer_t *out, const program_t *prog) {
  // Inherited and own functions share one flags table. With 7 inherited and 3 defined there are 10
  // slots, and the line below reports 20 bytes at two bytes a slot.
  int slots = prog->last_inherited + prog->num_functions_defined;
  outbuf_addv(out, "program ref's %d\n", static_cast<int>(prog->ref));
  outbuf_addv(out, "Name /%s\n", prog->filename);
  outbuf_addv(out, "program size %d\n", prog->program_size);
  outbuf_addv(out, "function flags table %d (%lu) \n", slots, static_cast<unsigned long>(slots * 2));
  outbuf_addv(out, "compiler function table %u (%llu) \n", prog->num_functions_defined,
              static_cast<unsigned long long>(prog->num_functions_defined * sizeof(function_t)));
  outbuf_addv(out, "num strings %d\n", prog->num_strings);
  outbuf_addv(out, "num vars %u (%llu)\n", prog->num_variables_defined,
              static_cast<unsigned long long>(prog->num_variables_defined * (sizeof(char *) + 2)));
  outbuf_addv(out, "num inherits %d (%lu)\n", prog->num_inherited,
              static_cast<unsigned long>(prog->num_inherited * sizeof(inherit_t)));
  outbuf_addv(out, "total size %d\n", prog->total_size);
}

void variable_state(outbuffer_t *out, object_t *ob) {
  auto limit = CONFIG_INT(CFG_MAX_STRING_LENGTH);
  for (int i = 0; i < ob->prog->num_variables_total; i++) {
    outbuf_addv(out, "%s: ", variable_name(ob->prog, i));
    svalue_to_string(&ob->variables[i], out, 2, 0, 0);
    // Once the text has reached the configured maximum string length, no further newline is
    // appended.
    if (out->real_size < limit) outbuf_addchar(out, '\n');
  }
}

}  // namespace

// The object is on top of the stack and the mode lies beneath it, which is why a bad mode is
// reported as argument 1. Modes 1 and 2 add no text for an object without a program.
void f_debug_info() {
  object_t *ob = sp->u.ob;
  LPC_INT mode = sp[-1].u.number;
  outbuffer_owner_t text;
  switch (mode) {
    case 0: object_state(&text.out, ob); break;
    case 1:
      if (ob->prog) program_state(&text.out, ob->prog);
      break;
    case 2:
      if (ob->prog) variable_state(&text.out, ob);
      break;
    default: bad_arg(1, EFUN_debug_info);
  }
  // The arguments are popped only after the text is complete, since ob is read through the stack
  // slot that keeps it referenced.
  pop_2_elems();
  outbuf_push(&text.out);
}

// The stack slot holding the argument counts as one reference, so 1 is subtracted: an array held
// by one variable has a count of 2 during the call and yields 1. Types without a counter, such as
// numbers, yield -1. The count must be read before pop_stack, which may free the value.
void f_refs() {
  LPC_INT r = -1;
  switch (sp->type) {
    case T_STRING:
      // Only strings flagged STRING_COUNTED carry a counter that COUNTED_REF can read; other
      // strings keep the -1.
      if (sp->subtype & STRING_COUNTED) r = COUNTED_REF(sp->u.string) - 1;
      break;
    case T_ARRAY:
    case T_CLASS: r = static_cast<LPC_INT>(sp->u.arr->ref) - 1; break;
    case T_OBJECT: r = static_cast<LPC_INT>(sp->u.ob->ref) - 1; break;
    case T_MAPPING: r = static_cast<LPC_INT>(sp->u.map->ref) - 1; break;
    case T_FUNCTION: r = static_cast<LPC_INT>(sp->u.fp->hdr.ref) - 1; break;
    case T_BUFFER: r = static_cast<LPC_INT>(sp->u.buf->ref) - 1; break;
    default: break;
  }
  pop_stack();
  push_number(r);
}

// Writes the table to the file and also leaves the same text on the stack as the result. The
// argument stays on the stack until the end because the error message still reads the path string
// from it.
void f_dump_stralloc() {
  const char *path = check_valid_path(c_string_arg(sp, 1, "dump_stralloc"), current_object, "debugmalloc", 1);
  if (!path) error("Invalid path '%s' for writing.\n", sp->u.string);
  FILE *f = fopen_regular_file(path, "w");
  if (!f) error("Unable to open %s for writing.\n", path);
  outbuffer_owner_t text;
  // The FILE is a raw handle, so an exception from the dump has to close it here before travelling
  // on.
  try {
    dump_stralloc(&text.out);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  // The buffer pointer is null when no text was collected, and then the file is simply left empty.
  if (text.out.buffer) std::fwrite(text.out.buffer, 1, static_cast<size_t>(text.out.real_size), f);
  std::fclose(f);
  pop_stack();
  outbuf_push(&text.out);
}

void f_dump_jemalloc() {
#ifdef HAVE_JEMALLOC
  // The result code is ignored: if heap profiling is not active this call fails and the statistics
  // are still printed. With null callbacks jemalloc writes them to its default message output,
  // normally stderr.
  mallctl("prof.dump", nullptr, nullptr, nullptr, 0);
  malloc_stats_print(nullptr, nullptr, nullptr);
#else
  std::fputs("dump_jemalloc: this driver is built without jemalloc; no allocator statistics.\n", stderr);
#endif
}
