// Perl-compatible regular expressions over the PCRE library (8-bit API):
// matching, filtering, extraction, all matches, tokenising by several
// patterns, and replacing captured groups with strings or callback results.
//
// Compiled patterns sit in a process-wide cache of 256 chains keyed by the
// pattern (a shared string: equal texts are one pointer) and the compile
// options; a hit moves to the front of its chain, and once more than 512
// patterns were entered a new one evicts the last entry of its chain.
//
// Matches run compiled to machine code where the library can (its JIT),
// on a stack of their own sized for subjects of "maximum string length", so
// that the depth of a match no longer depends on the native stack.  A match
// the JIT cannot run uses the library's interpreter, which recurses on the
// native stack: its recursion limit is derived from the stack space left.
// Every match also has a step limit, so a catastrophic pattern fails (no
// match) instead of hanging the server.
#include <pcre.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

namespace {

// A compiled pattern with its study data (the JIT code when the library
// could make it; null when studying gave nothing).
struct compiled_t {
  pcre *re = nullptr;
  pcre_extra *study = nullptr;
};

// One cache entry.
struct pcre_cache_bucket_t {
  pcre *compiled_pattern;  // null: the pattern failed to compile
  const char *pattern;     // shared string; holds a reference
  int compile_flags;       // the library's compile options
  int size;                // compiled size in bytes; 0 without a pattern
  pcre_cache_bucket_t *next;
  pcre_extra *study = nullptr;  // of compiled_pattern
  // The pattern compiled anchored, made on the first anchored match: the
  // JIT runs only unanchored code with match-time anchoring.
  compiled_t anchored;
  int pins = 0;          // running efuns that use this entry's patterns
  bool evicted = false;  // out of its chain; freed when the last pin goes
};

constexpr int PCRE_CACHE_BUCKETS = 256;
constexpr int PCRE_CACHE_LIMIT = 512;

struct pcre_cache_t {
  pcre_cache_bucket_t *buckets[PCRE_CACHE_BUCKETS];
};

pcre_cache_t pcre_cache;
// New entries made, up to PCRE_CACHE_LIMIT + 1 (evictions do not lower it).
int pcrecachesize;

// Steps of one match (the JIT counts backtracking points, the interpreter
// calls of its matcher).
constexpr unsigned long MATCH_LIMIT = 1000000;
// JIT stack bytes per subject byte: a repeated group with two captures uses
// 40 to 48 bytes an iteration.
constexpr size_t JIT_STACK_PER_SUBJECT_BYTE = 64;
constexpr size_t JIT_STACK_MIN = 1 << 20;
constexpr size_t JIT_STACK_MAX = size_t(1) << 30;
// Native stack left untouched by the interpreter's recursion, in bytes.
constexpr size_t NATIVE_STACK_RESERVE = 256 * 1024;

// LPC flag bits and the library options they select.
struct option_bit_t {
  int lpc;
  int library;
};
constexpr option_bit_t COMPILE_OPTIONS[] = {
    {0x10000, PCRE_CASELESS}, {0x20000, PCRE_MULTILINE}, {0x40000, PCRE_DOTALL},
    {0x80000, PCRE_UNGREEDY}, {0x100000, PCRE_EXTENDED},
};
constexpr int LPC_ANCHORED = 0x200000;

void unpin(pcre_cache_bucket_t *b);

// The state of one efun call.
struct pcre_t {
  pcre_cache_bucket_t *entry = nullptr;  // pinned while this call runs
  pcre *re = nullptr;                    // owned by the cache entry
  const char *error = nullptr;
  const char *pattern = nullptr;
  const char *subject = nullptr;
  const unsigned char *name_table = nullptr;
  int s_length = 0;
  int erroffset = 0;
  int find_all = 0;
  int namecount = 0;
  int name_entry_size = 0;
  int compile_flags = PCRE_UTF8;
  int exec_flags = 0;
  std::vector<int> ovector;
  int ovecsize = 0;
  int rc = PCRE_ERROR_NOMATCH;

  pcre_t() = default;
  pcre_t(const pcre_t &) = delete;
  pcre_t &operator=(const pcre_t &) = delete;
  ~pcre_t() {
    if (entry) unpin(entry);
  }

  // The string subject and pattern arguments of efun and its LPC flags.
  // The engine reads a pattern up to its first NUL: one holding a NUL is
  // refused rather than matched as the text before it.
  void take(const svalue_t *subject_arg, const svalue_t *pattern_arg, LPC_INT lpc_flags, const char *efun) {
    pattern = c_string_arg(pattern_arg, 2, efun);
    subject = subject_arg->u.string;
    s_length = static_cast<int>(svalue_strlen(subject_arg));
    set_flags(lpc_flags);
  }
  void set_flags(LPC_INT lpc_flags) {
    compile_flags = PCRE_UTF8;
    for (const option_bit_t &o : COMPILE_OPTIONS)
      if (lpc_flags & o.lpc) compile_flags |= o.library;
    exec_flags = (lpc_flags & LPC_ANCHORED) ? PCRE_ANCHORED : 0;
  }
  // Text of group n of the last match ("" when it did not take part).
  std::string group(int n) const {
    if (n >= rc || ovector[2 * n] < 0) return std::string();
    return std::string(subject + ovector[2 * n], static_cast<size_t>(ovector[2 * n + 1] - ovector[2 * n]));
  }
  bool group_set(int n) const { return n < rc && ovector[2 * n] >= 0; }
};

unsigned chain_of(const char *shared_pattern, int flags) {
  return (SHARED_BLOCK(shared_pattern)->hash ^ static_cast<unsigned>(flags)) & (PCRE_CACHE_BUCKETS - 1);
}

// The entry for the pair, moved to the front of its chain; null when absent.
pcre_cache_bucket_t *pcre_cache_lookup(const char *shared_pattern, int flags) {
  pcre_cache_bucket_t **head = &pcre_cache.buckets[chain_of(shared_pattern, flags)];
  for (pcre_cache_bucket_t **link = head; *link; link = &(*link)->next) {
    pcre_cache_bucket_t *b = *link;
    if (b->pattern == shared_pattern && b->compile_flags == flags) {
      *link = b->next;
      b->next = *head;
      *head = b;
      return b;
    }
  }
  return nullptr;
}

int compiled_size(pcre *re) {
  size_t size = 0;
  if (re) pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
  return static_cast<int>(size);
}

// The one JIT stack, reserved (not committed) for subjects of "maximum
// string length"; made again when that setting changes.  Matches do not
// nest, so one stack serves them all.
pcre_jit_stack *jit_stack;
size_t jit_stack_size;

pcre_jit_stack *jit_stack_for_match(void *) {
  size_t want = static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH)) * JIT_STACK_PER_SUBJECT_BYTE;
  want = want < JIT_STACK_MIN ? JIT_STACK_MIN : want > JIT_STACK_MAX ? JIT_STACK_MAX : want;
  if (jit_stack && jit_stack_size == want) return jit_stack;
  if (jit_stack) pcre_jit_stack_free(jit_stack);
  jit_stack = nullptr;
  // A reservation the system refuses is retried at half the size.
  for (size_t size = want; !jit_stack && size >= JIT_STACK_MIN; size /= 2) {
    jit_stack = pcre_jit_stack_alloc(32 * 1024, static_cast<int>(size));
  }
  jit_stack_size = want;
  return jit_stack;  // null: the library falls back to a small stack of its own
}

compiled_t compile_pattern(const char *pattern, int flags, const char **err, int *erroffset) {
  compiled_t c;
  c.re = pcre_compile(pattern, flags, err, erroffset, nullptr);
  if (!c.re) return c;
  const char *study_error = nullptr;
  c.study = pcre_study(c.re, PCRE_STUDY_JIT_COMPILE, &study_error);
  if (c.study) pcre_assign_jit_stack(c.study, jit_stack_for_match, nullptr);
  return c;
}

void free_compiled(pcre *re, pcre_extra *study) {
  if (study) pcre_free_study(study);
  if (re) pcre_free(re);
}

void free_bucket(pcre_cache_bucket_t *b) {
  free_compiled(b->compiled_pattern, b->study);
  free_compiled(b->anchored.re, b->anchored.study);
  free_string(b->pattern);
  delete b;
}

void unpin(pcre_cache_bucket_t *b) {
  if (--b->pins == 0 && b->evicted) free_bucket(b);
}

// Enters c (no pattern after a failed compile) for the pair; takes the
// caller's reference to shared_pattern.  Returns the entry.
pcre_cache_bucket_t *pcre_cache_pattern(const char *shared_pattern, int flags, compiled_t c) {
  pcre_cache_bucket_t **head = &pcre_cache.buckets[chain_of(shared_pattern, flags)];
  for (pcre_cache_bucket_t *b = *head; b; b = b->next) {
    if (b->pattern == shared_pattern && b->compile_flags == flags) {
      // Only an entry without a pattern is compiled again, and no running
      // call uses what it does not have.
      free_compiled(b->compiled_pattern, b->study);
      b->compiled_pattern = c.re;
      b->study = c.study;
      b->size = compiled_size(c.re);
      free_string(shared_pattern);
      return b;
    }
  }
  if (pcrecachesize <= PCRE_CACHE_LIMIT) {
    pcrecachesize++;
  } else if (*head) {
    pcre_cache_bucket_t **last = head;
    while ((*last)->next) last = &(*last)->next;
    pcre_cache_bucket_t *victim = *last;
    *last = nullptr;
    // A call still running (pcre_assoc holds several patterns) keeps it.
    victim->evicted = true;
    if (victim->pins == 0) free_bucket(victim);
  }
  *head = new pcre_cache_bucket_t{c.re, shared_pattern, flags, compiled_size(c.re), *head, c.study};
  return *head;
}

// Finds or compiles run's pattern (an LPC error when it does not compile)
// and sizes the offset vector.
void pcre_compile_cached(pcre_t *run) {
  const char *shared = make_shared_string(run->pattern);
  pcre_cache_bucket_t *b = pcre_cache_lookup(shared, run->compile_flags);
  if (b && b->compiled_pattern) {
    free_string(shared);
  } else {
    compiled_t c = compile_pattern(run->pattern, run->compile_flags, &run->error, &run->erroffset);
    b = pcre_cache_pattern(shared, run->compile_flags, c);
    if (!c.re) error("PCRE compilation failed at offset %d: %s\n", run->erroffset, run->error);
  }
  if (run->entry) unpin(run->entry);
  run->entry = b;
  b->pins++;
  run->re = b->compiled_pattern;
  int groups = 0;
  pcre_fullinfo(run->re, nullptr, PCRE_INFO_CAPTURECOUNT, &groups);
  pcre_fullinfo(run->re, nullptr, PCRE_INFO_NAMECOUNT, &run->namecount);
  pcre_fullinfo(run->re, nullptr, PCRE_INFO_NAMEENTRYSIZE, &run->name_entry_size);
  pcre_fullinfo(run->re, nullptr, PCRE_INFO_NAMETABLE, &run->name_table);
  run->ovecsize = 3 * (groups + 2);
  run->ovector.assign(static_cast<size_t>(run->ovecsize), -1);
}

// The interpreter's recursion limit: the native stack left below this
// frame, less a reserve, over twice the size the library gives for one
// level of its matcher.
unsigned long native_recursion_limit() {
  static char *stack_low;
  static size_t frame;
  if (!frame) {
    int r = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    frame = r < 0 ? static_cast<size_t>(-r) : 1024;
    pthread_attr_t attr;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &low, &size);
      pthread_attr_destroy(&attr);
    }
    stack_low = static_cast<char *>(low);
  }
  char *here = static_cast<char *>(__builtin_frame_address(0));
  if (!stack_low || here <= stack_low) return 1000;
  size_t left = static_cast<size_t>(here - stack_low);
  if (left <= NATIVE_STACK_RESERVE) return 1;
  return (left - NATIVE_STACK_RESERVE) / (2 * frame);
}

// The anchored form of run's pattern, compiled on first use.
const compiled_t &anchored_form(pcre_t *run) {
  compiled_t &a = run->entry->anchored;
  if (!a.re) {
    const char *err = nullptr;
    int erroffset = 0;
    a = compile_pattern(run->pattern, run->compile_flags | PCRE_ANCHORED, &err, &erroffset);
  }
  return a;
}

// One match of run's pattern on subject from offset with extra options.
int pcre_run(pcre_t *run, const char *subject, int length, int offset, int options) {
  // The match limit bounds one match; the evaluation limit bounds the many
  // that one efun call may run.
  check_eval_limit();
  options |= run->exec_flags;
  pcre *re = run->re;
  const pcre_extra *study = run->entry->study;
  if (options & PCRE_ANCHORED) {
    // The same pattern compiled anchored matches as match-time anchoring
    // does, and the JIT can run it.
    const compiled_t &a = anchored_form(run);
    if (a.re) {
      re = a.re;
      study = a.study;
      options &= ~PCRE_ANCHORED;
    }
  }
  pcre_extra extra = study ? *study : pcre_extra{};
  extra.flags |= PCRE_EXTRA_MATCH_LIMIT;
  extra.match_limit = MATCH_LIMIT;
  int jit = 0;
  if (!study || pcre_fullinfo(re, study, PCRE_INFO_JIT, &jit) != 0 || !jit) {
    extra.flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit_recursion = native_recursion_limit();
  }
  run->subject = subject;
  run->s_length = length;
  run->rc = pcre_exec(re, &extra, subject, length, offset, options, run->ovector.data(), run->ovecsize);
  return run->rc;
}

// Compiles (through the cache) and runs one match on the whole subject.
void pcre_magic(pcre_t *run) {
  pcre_compile_cached(run);
  pcre_run(run, run->subject, run->s_length, 0, 0);
}

int string_length(const svalue_t *v) { return static_cast<int>(svalue_strlen(v)); }

svalue_t number_value(LPC_INT n) { return {T_NUMBER, 0, {.number = n}}; }

void put_string(svalue_t *slot, const std::string &s) {
  put_malloced_string(slot, new_counted_string(s.data(), s.size()));
}

void return_array(int num_arg, array_t *a) {
  pop_n_elems(num_arg);
  push_refed_array(a);
}

void return_subject(int num_arg) {
  // The subject is argument 1: drop everything above it.
  pop_n_elems(num_arg - 1);
}

// The subject with group i (1-based) replaced by replacements[i - 1]; groups
// that did not take part, or start inside a group already replaced, stay.
std::string pcre_get_replace(const pcre_t &run, const std::vector<std::string> &replacements) {
  // The length first: a text past "maximum string length" is refused before
  // it is built, as every string-building efun refuses it.
  size_t len = static_cast<size_t>(run.s_length);
  for (int i = 1, pos = 0; i < run.rc; i++) {
    int start = run.ovector[2 * i], end = run.ovector[2 * i + 1];
    if (start < 0 || start < pos) continue;
    len = len - static_cast<size_t>(end - start) + replacements[static_cast<size_t>(i - 1)].size();
    pos = end;
  }
  if (len > static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH))) error("Maximum string length exceeded.\n");
  std::string out;
  out.reserve(len);
  int pos = 0;
  for (int i = 1; i < run.rc; i++) {
    int start = run.ovector[2 * i], end = run.ovector[2 * i + 1];
    if (start < 0 || start < pos) continue;
    out.append(run.subject + pos, static_cast<size_t>(start - pos));
    out += replacements[static_cast<size_t>(i - 1)];
    pos = end;
  }
  out.append(run.subject + pos, static_cast<size_t>(run.s_length - pos));
  return out;
}

void check_int_arg(int num_arg, int n, const char *efun) {
  svalue_t *arg = sp - num_arg + 1;
  if (num_arg >= n && arg[n - 1].type != T_NUMBER) error("Bad argument %d to %s()\n", n, efun);
}

}  // namespace

void f_pcre_version() { push_constant_string(pcre_version()); }

void f_pcre_match() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  check_int_arg(num_arg, 4, "pcre_match");
  check_int_arg(num_arg, 3, "pcre_match");
  pcre_t run;
  if (arg[0].type == T_STRING) {
    run.take(&arg[0], &arg[1], num_arg >= 3 ? arg[2].u.number : 0, "pcre_match");
    pcre_magic(&run);
    pop_n_elems(num_arg);
    push_number(run.rc >= 0 ? 1 : 0);
    return;
  }
  // take() sets the pattern for a string subject; an array has it set here.
  run.pattern = c_string_arg(&arg[1], 2, "pcre_match");
  array_t *v = arg[0].u.arr;
  LPC_INT mode = num_arg >= 3 ? arg[2].u.number : 0;
  run.set_flags(num_arg >= 4 ? arg[3].u.number : 0);
  if (v->size == 0) {
    return_array(num_arg, allocate_empty_array(0));
    return;
  }
  pcre_compile_cached(&run);
  bool keep_matches = !(mode & 2);
  std::vector<int> kept;
  for (int i = 0; i < v->size; i++) {
    if (v->item[i].type != T_STRING) continue;
    bool matched = pcre_run(&run, v->item[i].u.string, string_length(&v->item[i]), 0, 0) >= 0;
    if (matched == keep_matches) kept.push_back(i);
  }
  bool with_index = mode & 1;
  array_t *res = allocate_empty_array(static_cast<int>(kept.size()) * (with_index ? 2 : 1));
  int j = 0;
  for (int i : kept) {
    assign_svalue_no_free(&res->item[j++], &v->item[i]);
    if (with_index) res->item[j++] = number_value(i + 1);
  }
  return_array(num_arg, res);
}

void f_pcre_match_all() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  check_int_arg(num_arg, 3, "pcre_match_all");
  pcre_t run;
  run.take(&arg[0], &arg[1], num_arg >= 3 ? arg[2].u.number : 0, "pcre_match_all");
  pcre_compile_cached(&run);

  std::vector<std::vector<std::string>> found;
  int offset = 0, len = run.s_length;
  bool last_empty = false;
  for (;;) {
    int options = last_empty ? PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED : 0;
    if (pcre_run(&run, run.subject, len, offset, options) < 0) {
      if (!last_empty) break;
      // After an empty match: step one UTF-8 character and search on.
      last_empty = false;
      offset++;
      while (offset < len && (static_cast<unsigned char>(run.subject[offset]) & 0xC0) == 0x80) offset++;
      if (offset >= len) break;
      continue;
    }
    if (run.rc > CONFIG_INT(CFG_MAX_ARRAY_SIZE)) error("Illegal array size.\n");
    std::vector<std::string> groups;
    for (int i = 0; i < run.rc; i++) groups.push_back(run.group(i));
    found.push_back(std::move(groups));
    last_empty = run.ovector[0] == run.ovector[1];
    offset = run.ovector[1];
    if (offset >= len) break;
  }

  array_t *res = allocate_empty_array(static_cast<int>(found.size()));
  for (size_t m = 0; m < found.size(); m++) {
    array_t *one = allocate_empty_array(static_cast<int>(found[m].size()));
    for (size_t i = 0; i < found[m].size(); i++) put_string(&one->item[i], found[m][i]);
    res->item[m] = {T_ARRAY, 0, {.arr = one}};
  }
  return_array(num_arg, res);
}

void f_pcre_extract() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  check_int_arg(num_arg, 4, "pcre_extract");
  check_int_arg(num_arg, 3, "pcre_extract");
  pcre_t run;
  run.take(&arg[0], &arg[1], num_arg >= 4 ? arg[3].u.number : 0, "pcre_extract");
  bool named = num_arg >= 3 && arg[2].u.number != 0;
  pcre_magic(&run);
  if (run.rc < 0) {
    return_array(num_arg, allocate_empty_array(0));
    return;
  }
  int groups = run.rc - 1;
  array_t *res = allocate_empty_array(groups + (named ? 1 : 0));
  for (int i = 1; i <= groups; i++) put_string(&res->item[i - 1], run.group(i));
  if (named) {
    mapping_t *m = allocate_mapping(run.namecount);
    res->item[groups] = {T_MAPPING, 0, {.map = m}};
    for (int k = 0; k < run.namecount; k++) {
      const unsigned char *entry = run.name_table + k * run.name_entry_size;
      int n = (entry[0] << 8) | entry[1];
      if (!run.group_set(n)) continue;
      svalue_t key = {T_STRING, STRING_CONSTANT, {}};
      key.u.string = const_cast<char *>(reinterpret_cast<const char *>(entry + 2));
      svalue_t *slot = find_for_insert(m, &key, 1);
      put_string(slot, run.group(n));
      int_free_svalue(&key);
    }
  }
  return_array(num_arg, res);
}

void f_pcre_replace() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  check_int_arg(num_arg, 4, "pcre_replace");
  if (arg[2].type != T_ARRAY) error("Bad argument 3 to pcre_replace()\n");
  pcre_t run;
  run.take(&arg[0], &arg[1], num_arg >= 4 ? arg[3].u.number : 0, "pcre_replace");
  pcre_magic(&run);
  array_t *repl = arg[2].u.arr;
  if (run.rc < 0 || (run.rc == 1 && repl->size == 0)) {
    return_subject(num_arg);
    return;
  }
  if (run.rc - 1 != repl->size)
    error("Number of captured substrings and replacements do not match, %d vs %d.\n", run.rc - 1,
          repl->size);
  std::vector<std::string> replacements;
  for (int i = 0; i < repl->size; i++) {
    if (repl->item[i].type != T_STRING)
      error("Bad argument 3 to pcre_replace(): replacement array must contain only strings.\n");
    replacements.emplace_back(repl->item[i].u.string, svalue_strlen(&repl->item[i]));
  }
  std::string out = pcre_get_replace(run, replacements);
  pop_n_elems(num_arg);
  push_malloced_string(new_counted_string(out.data(), out.size()));
}

void f_pcre_replace_callback() {
  int num_arg = st_num_arg;
  LPC_INT flags = 0;
  if (num_arg > 3 && sp->type == T_NUMBER) {
    // A last int gives the flags; the callback's extra arguments end before it.
    flags = sp->u.number;
    pop_stack();
    st_num_arg = --num_arg;
  }
  svalue_t *arg = sp - num_arg + 1;
  pcre_t run;
  run.take(&arg[0], &arg[1], flags, "pcre_replace_callback");
  pcre_magic(&run);
  if (run.rc < 0) {
    return_subject(num_arg);
    return;
  }
  if (arg[2].type != T_FUNCTION && arg[2].type != T_STRING)
    error("Illegal third argument (0) to pcre_replace_callback");
  function_to_call_t ftc;
  process_efun_callback(2, &ftc, EFUN_pcre_replace_callback);
  std::vector<std::string> replacements;
  for (int i = 0; i + 1 < run.rc; i++) {
    std::string text = run.group(i + 1);
    push_malloced_string(new_counted_string(text.data(), text.size()));
    push_number(i);
    svalue_t *ret = call_efun_callback(&ftc, 2);
    if (ret && ret->type == T_STRING)
      replacements.emplace_back(ret->u.string, svalue_strlen(ret));
    else
      replacements.push_back(std::move(text));
  }
  std::string out = pcre_get_replace(run, replacements);
  pop_n_elems(num_arg);
  push_malloced_string(new_counted_string(out.data(), out.size()));
}

void f_pcre_assoc() {
  int num_arg = st_num_arg;
  svalue_t *arg = sp - num_arg + 1;
  check_int_arg(num_arg, 5, "pcre_assoc");
  if (arg[2].type != T_ARRAY) error("Bad argument 3 to pcre_assoc()\n");
  array_t *patterns = arg[1].u.arr;
  array_t *tokens = arg[2].u.arr;
  if (patterns->size != tokens->size) error("Pattern and token array size must be identical.\n");
  for (int i = 0; i < patterns->size; i++)
    if (patterns->item[i].type != T_STRING) error("Non-string found in pattern array.\n");
  c_string_items(patterns, 2, "pcre_assoc");
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 2) error("Illegal array size.\n");
  svalue_t def = num_arg >= 4 ? arg[3] : number_value(0);
  LPC_INT flags = num_arg >= 5 ? arg[4].u.number : 0;
  const char *text = arg[0].u.string;
  int len = string_length(&arg[0]);

  std::vector<pcre_t> runs(static_cast<size_t>(patterns->size));
  for (int i = 0; i < patterns->size; i++) {
    runs[i].pattern = patterns->item[i].u.string;
    runs[i].set_flags(flags);
    pcre_compile_cached(&runs[i]);
  }

  struct piece_t {
    int token, start, end;
  };
  std::vector<piece_t> matches;
  int pos = 0;
  while (!runs.empty() && pos < len) {
    piece_t best = {-1, 0, 0};
    for (int i = 0; i < static_cast<int>(runs.size()); i++) {
      if (pcre_run(&runs[i], text + pos, len - pos, 0, 0) < 0) continue;
      int start = pos + runs[i].ovector[0], end = pos + runs[i].ovector[1];
      if (best.token < 0 || start < best.start) best = {i, start, end};
      if (start == pos) break;
    }
    if (best.token < 0) break;
    matches.push_back(best);
    pos = best.end == best.start ? best.end + 1 : best.end;
  }

  int n = 2 * static_cast<int>(matches.size()) + 1;
  if (n > CONFIG_INT(CFG_MAX_ARRAY_SIZE))
    error("Too many matches (%d) for pcre_assoc().\n", static_cast<int>(matches.size()));
  array_t *pieces = allocate_empty_array(n);
  array_t *labels = allocate_empty_array(n);
  array_t *res = allocate_empty_array(2);
  res->item[0] = {T_ARRAY, 0, {.arr = pieces}};
  res->item[1] = {T_ARRAY, 0, {.arr = labels}};
  array_hold_t held(res);  // a refused label's count frees what was built
  int from = 0, j = 0;
  auto put_piece = [&](int a, int b, const svalue_t *label) {
    put_malloced_string(&pieces->item[j], new_counted_string(text + a, static_cast<size_t>(b - a)));
    assign_svalue_no_free(&labels->item[j], label);
    j++;
  };
  for (const piece_t &m : matches) {
    put_piece(from, m.start, &def);
    put_piece(m.start, m.end, &tokens->item[m.token]);
    from = m.end;
  }
  put_piece(from, len, &def);
  return_array(num_arg, held.hand_over());
}

void f_pcre_cache() {
  mapping_t *m = allocate_mapping(pcrecachesize);
  push_mapping(m);
  m->ref--;  // the stack holds the one reference
  for (pcre_cache_bucket_t *head : pcre_cache.buckets) {
    for (pcre_cache_bucket_t *b = head; b; b = b->next) {
      std::string key = std::string(b->pattern) + "|0x";
      char hex[16];
      snprintf(hex, sizeof hex, "%x", b->compile_flags);
      key += hex;
      svalue_t k = {T_STRING, STRING_CONSTANT, {}};
      k.u.string = const_cast<char *>(key.c_str());
      svalue_t *slot = find_for_insert(m, &k, 1);
      *slot = number_value(b->size);
      int_free_svalue(&k);
    }
  }
}
