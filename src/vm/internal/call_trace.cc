#include "vm/internal/call_trace.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/internal/log.h"
#include "base/internal/outbuf.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/tracing.h"
#include "compiler/internal/lexer_utils.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/base/program.h"
#include "vm/internal/base/value_summary.h"

namespace {

bool dump_trace_in_progress = false;

// What a frame was running.  The innermost frame's registers are the
// globals; a lower frame's were saved in the frame directly above it.
struct frame_view {
  program_t *prog;
  object_t *ob;
  char *pc;
  svalue_t *fp;
};

frame_view view_of(const control_stack_t *p) {
  if (p == csp) return {current_prog, current_object, pc, fp};
  const control_stack_t *above = p + 1;
  return {above->prog, above->ob, above->pc, above->fp};
}

std::string value_text(svalue_t *v) {
  // The text of an object asks the master, and its count may be refused.
  outbuffer_owner_t text;
  svalue_to_string(v, &text.out, 0, 0, 0);
  return text.text();
}

std::string funp_text(funptr_t *funp) {
  svalue_t v = {T_FUNCTION, 0, {}};
  v.u.fp = funp;
  return value_text(&v);
}

const char *object_name(const object_t *ob) { return ob && ob->obname ? ob->obname : "<none>"; }

// Argument and local counts of the code a frame runs; false for frames
// without them (catch and fake frames).
bool frame_counts(const control_stack_t *p, const program_t *prog, int *num_arg, int *num_local) {
  switch (p->framekind & FRAME_MASK) {
    case FRAME_FUNCTION:
      if (const function_t *f = frame_function(p, prog)) {
        *num_arg = f->num_arg;
        *num_local = f->num_local;
        return true;
      }
      return false;
    case FRAME_FUNP:
      *num_arg = p->fr.funp->f.functional.num_arg;
      *num_local = p->fr.funp->f.functional.num_local;
      return true;
    default:
      return false;
  }
}

// Each value's text is escaped and cut for the log: a string argument holds
// whatever the caller passed, and an array's text spans lines.
void dump_values(const char *label, svalue_t *first, int n) {
  debug_message("%s", label);
  for (int i = 0; i < n; i++) {
    if (i) debug_message(", ");
    debug_message("%s", logged_text(value_text(&first[i])).c_str());
  }
  debug_message("]\n");
}

// The operand that follows an instruction, when the distance to the next
// recorded instruction shows its size.
std::string operand_text(const char *at, const char *next) {
  if (!at || !next) return "";
  switch (next - at) {
    case 2:
      return std::to_string(static_cast<int8_t>(at[1]));
    case 3: {
      int16_t v;
      std::memcpy(&v, at + 1, sizeof v);
      return std::to_string(v);
    }
    case 5: {
      int32_t v;
      std::memcpy(&v, at + 1, sizeof v);
      return std::to_string(v);
    }
    default:
      return "";
  }
}

void dump_instruction_ring() {
  debug_message("Recent instruction trace:\n");
  for (int k = 0; k < INSTRUCTION_RING_SIZE; k++) {
    int i = (instruction_ring_last + k) % INSTRUCTION_RING_SIZE;
    if (!previous_pc[i]) continue;
    int next = (i + 1) % INSTRUCTION_RING_SIZE;
    debug_message("%p: %3d %8s %-25s (%d)\n", static_cast<void *>(previous_pc[i]),
                  previous_instruction[i], operand_text(previous_pc[i], previous_pc[next]).c_str(),
                  query_instr_name(previous_instruction[i]), stack_size[i] + 1);
  }
}

// Stores value (moved) under a string key.
void map_insert(mapping_t *m, const char *key, svalue_t value) {
  svalue_t k = {T_STRING, STRING_CONSTANT, {}};
  k.u.string = const_cast<char *>(key);
  *find_for_insert(m, &k, 1) = value;
}

svalue_t string_value(char *malloced) {
  svalue_t v = {T_STRING, STRING_MALLOC, {}};
  v.u.string = malloced;
  return v;
}

svalue_t number_value(LPC_INT n) {
  svalue_t v = {T_NUMBER, 0, {}};
  v.u.number = n;
  return v;
}

// Stores under key an array of counted copies of first[0..n).  The array is
// in m before any copy is counted, so that a refused count frees it with m.
void insert_copies(mapping_t *m, const char *key, svalue_t *first, int n) {
  svalue_t v = {T_ARRAY, 0, {}};
  v.u.arr = allocate_array(n);
  map_insert(m, key, v);
  for (int i = 0; i < n; i++) assign_svalue_no_free(&v.u.arr->item[i], &first[i]);
}

// Fills slot with the mapping that describes frame p.  The mapping is in
// the slot before anything is counted into it.
void frame_mapping(const control_stack_t *p, bool innermost, svalue_t *slot) {
  frame_view v = view_of(p);
  mapping_t *m = allocate_mapping(6);
  slot->type = T_MAPPING;
  slot->subtype = 0;
  slot->u.map = m;
  int kind = p->framekind & FRAME_MASK;
  const char *name;
  std::string funp_name;
  if (kind == FRAME_CATCH) {
    name = "CATCH";
  } else if (kind == FRAME_FAKE) {
    name = "<fake>";
  } else if (kind == FRAME_FUNP) {
    funp_name = funp_text(p->fr.funp);
    name = funp_name.c_str();
  } else {
    const function_t *f = frame_function(p, v.prog);
    name = f ? f->funcname : "<unknown>";
  }
  map_insert(m, "function", string_value(string_copy(name)));
  if (v.prog) map_insert(m, "program", string_value(add_slash(v.prog->filename)));
  if (v.ob) {
    add_ref(v.ob, "get_svalue_trace");
    svalue_t ob = {T_OBJECT, 0, {}};
    ob.u.ob = v.ob;
    map_insert(m, "object", ob);
  }
  const char *file = nullptr;
  int line = 0;
  get_explicit_line_number_info(v.pc, v.prog, &file, &line);
  if (file) map_insert(m, "file", string_value(add_slash(file)));
  map_insert(m, "line", number_value(line));

  int num_arg, num_local;
  if (frame_counts(p, v.prog, &num_arg, &num_local) && v.fp) {
    if (!innermost || num_arg > 0) insert_copies(m, "arguments", v.fp, num_arg);
    if (num_local > 0) insert_copies(m, "locals", v.fp + num_arg, num_local);
  }
}

// Least-recently-used cache of trace ids by code address.
constexpr size_t TRACE_ID_CACHE_SIZE = 4096;
using trace_id_t = std::shared_ptr<const std::string>;
std::list<std::pair<const char *, trace_id_t>> trace_id_order;  // most recent first
std::unordered_map<const char *, decltype(trace_id_order)::iterator> trace_id_cache;

const char *object_name_or_null(const object_t *ob) {
  return ob && ob->obname ? ob->obname : "null";
}

}  // namespace

const function_t *frame_function(const control_stack_t *p, const program_t *prog) {
  if (!prog || p->fr.table_index < 0 || p->fr.table_index >= prog->num_functions_defined) {
    return nullptr;
  }
  return &prog->function_table[p->fr.table_index];
}

void dump_trace_line(const char *fname, const char *pname, const char *obname, const char *where) {
  char line[256];
  // A function pointer's name shows the values bound into it.
  snprintf(line, sizeof line, "Object: %s%s, Program: %s%s\n   in %s() at %s\n",
           obname[0] == '<' ? "" : "/", logged_text(obname).c_str(), pname[0] == '<' ? "" : "/",
           logged_text(pname).c_str(), logged_text(fname).c_str(), logged_text(where).c_str());
  debug_message("%s", line);
}

const char *dump_trace(int how) {
  if (!current_prog || csp < control_stack || dump_trace_in_progress) return nullptr;
  dump_trace_in_progress = true;
  if (how) dump_instruction_ring();
  debug_message("--- trace ---\n");
  const char *heart_beat_object = nullptr;
  for (control_stack_t *p = csp; p >= control_stack; p--) {
    frame_view v = view_of(p);
    debug_message("--- frame %td ----\n", p - control_stack);
    const char *pname = v.prog ? v.prog->filename : "<none>";
    const char *obname = object_name(v.ob);
    const char *where = get_line_number(v.pc, v.prog);
    switch (p->framekind & FRAME_MASK) {
      case FRAME_CATCH:
        dump_trace_line("<catch>", pname, obname, where);
        break;
      case FRAME_FAKE:
        dump_trace_line("<fake>", pname, obname, where);
        break;
      case FRAME_FUNP:
        dump_trace_line(funp_text(p->fr.funp).c_str(), pname, obname, where);
        break;
      default: {
        const function_t *f = frame_function(p, v.prog);
        const char *fname = f ? f->funcname : "<unknown>";
        dump_trace_line(fname, pname, obname, where);
        // A heart beat frame names the object the heart beat ran in; the
        // lowest such frame wins.
        if (std::strcmp(fname, "heart_beat") == 0) {
          heart_beat_object = p->ob ? p->ob->obname : nullptr;
        }
        break;
      }
    }
    int num_arg, num_local;
    if (frame_counts(p, v.prog, &num_arg, &num_local) && v.fp) {
      if (num_arg) dump_values("arguments: [", v.fp, num_arg);
      if (num_local) dump_values("locals: [", v.fp + num_arg, num_local);
    }
  }
  debug_message("--- end trace ---\n");
  dump_trace_in_progress = false;
  return heart_beat_object;
}

array_t *get_svalue_trace() {
  if (!current_prog || csp < control_stack) return &the_null_array;
  int frames = static_cast<int>(csp - control_stack) + 1;
  array_t *a = int_allocate_empty_array(frames);
  for (int i = 0; i < frames; i++) a->item[i] = const0;
  array_hold_t held(a);
  for (int i = 0; i < frames; i++) {
    control_stack_t *p = control_stack + i;
    frame_mapping(p, p == csp, &a->item[i]);
  }
  return held.hand_over();
}

std::shared_ptr<const std::string> get_trace_id(control_stack_t *frame, char *code) {
  auto hit = trace_id_cache.find(code);
  if (hit != trace_id_cache.end()) {
    trace_id_order.splice(trace_id_order.begin(), trace_id_order, hit->second);
    return hit->second->second;
  }
  std::string text;
  if ((frame->framekind & FRAME_MASK) == FRAME_FUNCTION) {
    if (const function_t *f = frame_function(frame, current_prog)) text = f->funcname;
  }
  text += " at ";
  // Line lookups take an address past the instruction being run; at the
  // very first byte of a function they would name the line before it.
  text += get_line_number(code + 1, current_prog);
  auto id = std::make_shared<const std::string>(std::move(text));
  if (trace_id_order.size() >= TRACE_ID_CACHE_SIZE) {
    trace_id_cache.erase(trace_id_order.back().first);
    trace_id_order.pop_back();
  }
  trace_id_order.emplace_front(code, id);
  trace_id_cache[code] = trace_id_order.begin();
  return id;
}

nlohmann::json get_trace_args(svalue_t *top, int count) {
  nlohmann::json args = nlohmann::json::array();
  for (svalue_t *v = top - count + 1; v <= top; v++) args.push_back(svalue_to_json_summary(v, 0));
  return args;
}

nlohmann::json get_trace_context(control_stack_t *frame, svalue_t *top) {
  nlohmann::json context = nlohmann::json::object();
  if (!CONFIG_INT(CFG_TRACE_LPC_EXECUTION_CONTEXT)) return context;
  if ((frame->framekind & FRAME_MASK) == FRAME_FUNCTION) {
    if (const function_t *f = frame_function(frame, current_prog)) {
      context["args"] = get_trace_args(top, f->num_arg);
    }
  }
  context["previous_object"] = object_name_or_null(frame->prev_ob);
  context["current_object"] = object_name_or_null(frame->ob);
  return context;
}

void trace_call_begin(char *code) {
  csp->trace_id = get_trace_id(csp, code);
  // A function's arguments are the first slots of its frame, below its
  // locals; other frames have none.
  int num_arg = 0;
  if ((csp->framekind & FRAME_MASK) == FRAME_FUNCTION) {
    if (const function_t *f = frame_function(csp, current_prog)) num_arg = f->num_arg;
  }
  Tracer::begin(*csp->trace_id, EventCategory::LPC_FUNCTION,
                get_trace_context(csp, fp + num_arg - 1));
}

void call_efun_traced(int n, bool with_args) {
  if (with_args || CONFIG_INT(CFG_TRACE_LPC_EXECUTION_CONTEXT)) {
    svalue_t *top = sp;
    int count = st_num_arg;
    ScopedTracer scope(instrs[n].name, EventCategory::LPC_EFUN,
                       [top, count] { return nlohmann::json{{"args", get_trace_args(top, count)}}; });
    efun_table[n - EFUN_BASE]();
    return;
  }
  ScopedTracer scope(instrs[n].name, EventCategory::LPC_EFUN);
  efun_table[n - EFUN_BASE]();
}
