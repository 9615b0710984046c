// The regular-expression engine.  A pattern is first marked into 16-bit
// items (the byte, plus SPECIAL when it has its operator meaning), so that
// escapes and the two syntaxes are settled once and the compiler only asks
// "is this the operator '*'?".  The compiler makes two passes with the same
// recursive-descent routines: the first only counts bytes (emitting into
// regdummy), so the second can emit into one exact allocation.
//
// A node is an opcode byte, a two-byte "next" offset (most significant byte
// first, 0 for none) and its operand.  RE_LOOP_BACK's next lies before it.
#include "packages/core/regexp.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/comm.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/simulate.h"

int regexp_user = 0;
const char *regexp_error = nullptr;
void (*regexp_ed_error)(const char *message) = nullptr;

namespace {

enum : uint8_t {
  RE_END = 0,
  RE_TEXT_START = 1,
  RE_TEXT_END = 2,
  RE_ANY_CHAR = 3,
  RE_IN_SET = 4,
  RE_NOT_IN_SET = 5,
  RE_ALTERNATIVE = 6,
  RE_LOOP_BACK = 7,
  RE_LITERAL = 8,
  RE_EMPTY = 9,
  RE_REPEAT_0 = 10,
  RE_REPEAT_1 = 11,
  RE_WORD_START = 12,
  RE_WORD_END = 13,
  RE_GROUP_OPEN = 20,   // + group number 1..9
  RE_GROUP_CLOSE = 30,  // + group number 1..9
};

constexpr unsigned char MAGIC = 0x9C;
constexpr uint16_t SPECIAL = 0x100;
constexpr long MAX_PROGRAM = 32766;

// The matcher's budget.  Depth bounds the native stack: regmatch recurses per
// alternative tried, per group and per pass through a repeated complex atom,
// and a frame is well under 256 bytes even in instrumented builds.  Steps
// bound the time a backtracking pattern can take on one subject.
constexpr int MAX_DEPTH = 10000;
constexpr long MAX_STEPS = 1L << 25;

// Flags the compiling routines yield.
constexpr int HASWIDTH = 1;  // never matches the empty string
constexpr int SIMPLE = 2;    // one character wide: usable under RE_REPEAT_*
constexpr int SPSTART = 4;   // starts with a * or ?

inline bool is_special(uint16_t item, char c) { return item == (SPECIAL | static_cast<unsigned char>(c)); }
inline bool is_mult(uint16_t item) {
  return is_special(item, '*') || is_special(item, '+') || is_special(item, '?');
}

inline uint8_t OP(const char *p) { return static_cast<uint8_t>(*p); }
inline int NEXT(const char *p) {
  return (static_cast<uint8_t>(p[1]) << 8) | static_cast<uint8_t>(p[2]);
}
inline char *OPERAND(char *p) { return p + 3; }

// Compiler state, valid during one regcomp.
const uint16_t *regparse;
int regnpar;
char *regcode;
char regdummy[3];
long regsize;

// Matcher state, valid during one regexec.  The subject is the bytes from
// regbol up to regeol; a NUL byte among them is a character like any other.
const char *reginput;
const char *regbol;
const char *regeol;
const char **regstartp;
const char **regendp;
int regdepth;
long regsteps;
bool regtoo_complex;

char *regnext(char *p) {
  if (p == regdummy) return nullptr;
  int offset = NEXT(p);
  if (offset == 0) return nullptr;
  return OP(p) == RE_LOOP_BACK ? p - offset : p + offset;
}

char *regnode(uint8_t op) {
  char *ret = regcode;
  if (ret == regdummy) {
    regsize += 3;
    return ret;
  }
  *regcode++ = static_cast<char>(op);
  *regcode++ = '\0';
  *regcode++ = '\0';
  return ret;
}

void regc(char b) {
  if (regcode != regdummy)
    *regcode++ = b;
  else
    regsize++;
}

// Inserts a node of op before opnd, moving the operand up by three bytes.
void reginsert(uint8_t op, char *opnd) {
  if (regcode == regdummy) {
    regsize += 3;
    return;
  }
  memmove(opnd + 3, opnd, static_cast<size_t>(regcode - opnd));
  regcode += 3;
  opnd[0] = static_cast<char>(op);
  opnd[1] = '\0';
  opnd[2] = '\0';
}

// Points the last node of p's chain at val.
void regtail(char *p, char *val) {
  if (p == regdummy) return;
  char *scan = p;
  for (char *temp; (temp = regnext(scan)) != nullptr;) scan = temp;
  long offset = OP(scan) == RE_LOOP_BACK ? scan - val : val - scan;
  scan[1] = static_cast<char>((offset >> 8) & 0xFF);
  scan[2] = static_cast<char>(offset & 0xFF);
}

// regtail on the operand of an alternative; nothing for other nodes.
void regoptail(char *p, char *val) {
  if (p == nullptr || p == regdummy || OP(p) != RE_ALTERNATIVE) return;
  regtail(OPERAND(p), val);
}

// A compile error: reported, and the routine gives up with null.
char *fail(const char *message) {
  regerror(message);
  return nullptr;
}

char *reg(int paren, int *flagp);

char *regset() {
  char *ret;
  if (is_special(*regparse, '^')) {
    ret = regnode(RE_NOT_IN_SET);
    regparse++;
  } else {
    ret = regnode(RE_IN_SET);
  }
  if ((*regparse & 0xFF) == ']' || (*regparse & 0xFF) == '-') {
    if (*regparse == 0) return fail("unmatched []\n");
    regc(static_cast<char>(*regparse++ & 0xFF));
  }
  while (*regparse != 0 && !is_special(*regparse, ']')) {
    if ((*regparse & 0xFF) == '-') {
      regparse++;
      if (is_special(*regparse, ']') || *regparse == 0) {
        regc('-');
      } else {
        int from = (regparse[-2] & 0xFF) + 1;
        int to = *regparse & 0xFF;
        if (from > to + 1) return fail("invalid [] range\n");
        for (; from <= to; from++) regc(static_cast<char>(from));
        regparse++;
      }
    } else {
      regc(static_cast<char>(*regparse++ & 0xFF));
    }
  }
  regc('\0');
  if (!is_special(*regparse, ']')) return fail("unmatched []\n");
  regparse++;
  return ret;
}

char *regatom(int *flagp) {
  *flagp = 0;
  uint16_t item = *regparse++;
  if (item & SPECIAL) {
    switch (item & 0xFF) {
      case '^': return regnode(RE_TEXT_START);
      case '$': return regnode(RE_TEXT_END);
      case '<': return regnode(RE_WORD_START);
      case '>': return regnode(RE_WORD_END);
      case '.':
        *flagp |= HASWIDTH | SIMPLE;
        return regnode(RE_ANY_CHAR);
      case '[':
        *flagp |= HASWIDTH | SIMPLE;
        return regset();
      case '(': {
        int flags;
        char *ret = reg(1, &flags);
        if (ret) *flagp |= flags & (HASWIDTH | SPSTART);
        return ret;
      }
      case '*': return fail("* follows nothing\n");
      case '+': return fail("+ follows nothing\n");
      case '?': return fail("? follows nothing\n");
      case ']': return fail("unexpected ]\n");
      default:  // '|', ')': the branch stops before them
        return fail("internal urp\n");
    }
  }
  regparse--;
  int len = 0;
  while (regparse[len] != 0 && !(regparse[len] & SPECIAL)) len++;
  // Leave the last character for the next atom so that a following
  // repetition operator binds to one character.
  if (len > 1 && is_mult(regparse[len])) len--;
  *flagp |= HASWIDTH;
  if (len == 1) *flagp |= SIMPLE;
  char *ret = regnode(RE_LITERAL);
  while (len-- > 0) regc(static_cast<char>(*regparse++ & 0xFF));
  regc('\0');
  return ret;
}

char *regpiece(int *flagp) {
  int flags;
  char *ret = regatom(&flags);
  if (ret == nullptr) return nullptr;
  uint16_t op = *regparse;
  if (!is_mult(op)) {
    *flagp = flags;
    return ret;
  }
  char c = static_cast<char>(op & 0xFF);
  if (!(flags & HASWIDTH) && c != '?') return fail("*+ operand could be empty\n");
  *flagp = c != '+' ? SPSTART : HASWIDTH;

  if (c == '*' && (flags & SIMPLE)) {
    reginsert(RE_REPEAT_0, ret);
  } else if (c == '*') {
    // x* as (x&|), & looping back to the alternative.
    reginsert(RE_ALTERNATIVE, ret);
    regoptail(ret, regnode(RE_LOOP_BACK));
    regoptail(ret, ret);
    regtail(ret, regnode(RE_ALTERNATIVE));
    regtail(ret, regnode(RE_EMPTY));
  } else if (c == '+' && (flags & SIMPLE)) {
    reginsert(RE_REPEAT_1, ret);
  } else if (c == '+') {
    // x+ as x(&|), & looping back to x.
    char *next = regnode(RE_ALTERNATIVE);
    regtail(ret, next);
    regtail(regnode(RE_LOOP_BACK), ret);
    regtail(next, regnode(RE_ALTERNATIVE));
    regtail(ret, regnode(RE_EMPTY));
  } else {
    // x? as (x|).
    reginsert(RE_ALTERNATIVE, ret);
    regtail(ret, regnode(RE_ALTERNATIVE));
    char *next = regnode(RE_EMPTY);
    regtail(ret, next);
    regoptail(ret, next);
  }
  regparse++;
  if (is_mult(*regparse)) return fail("nested *?+\n");
  return ret;
}

char *regbranch(int *flagp) {
  *flagp = 0;
  char *ret = regnode(RE_ALTERNATIVE);
  char *chain = nullptr;
  while (*regparse != 0 && !is_special(*regparse, '|') && !is_special(*regparse, ')')) {
    int flags;
    char *latest = regpiece(&flags);
    if (latest == nullptr) return nullptr;
    *flagp |= flags & HASWIDTH;
    if (chain == nullptr)
      *flagp |= flags & SPSTART;
    else
      regtail(chain, latest);
    chain = latest;
  }
  if (chain == nullptr) regnode(RE_EMPTY);
  return ret;
}

// An expression: the top level (paren 0) or a parenthesised group.
char *reg(int paren, int *flagp) {
  *flagp = HASWIDTH;
  char *ret = nullptr;
  int parno = 0;
  if (paren) {
    if (regnpar >= REGEXP_NSUBEXP) return fail("too many ()\n");
    parno = regnpar++;
    ret = regnode(static_cast<uint8_t>(RE_GROUP_OPEN + parno));
  }
  int flags;
  char *br = regbranch(&flags);
  if (br == nullptr) return nullptr;
  if (ret)
    regtail(ret, br);
  else
    ret = br;
  if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
  *flagp |= flags & SPSTART;
  while (is_special(*regparse, '|')) {
    regparse++;
    br = regbranch(&flags);
    if (br == nullptr) return nullptr;
    regtail(ret, br);
    if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
  }
  char *ender = regnode(static_cast<uint8_t>(paren ? RE_GROUP_CLOSE + parno : RE_END));
  regtail(ret, ender);
  for (br = ret; br != nullptr; br = regnext(br)) regoptail(br, ender);

  if (paren) {
    if (!is_special(*regparse++, ')')) return fail("unmatched ()\n");
  } else if (*regparse != 0) {
    return fail(is_special(*regparse, ')') ? "unmatched ()\n" : "junk on end\n");
  }
  return ret;
}

// Marks the pattern into items; false after reporting an error.
bool mark_pattern(const unsigned char *p, int excompat, std::vector<uint16_t> *out) {
  for (; *p; p++) {
    unsigned char c = *p;
    if (c == '\\') {
      c = *++p;
      switch (c) {
        case '\0':
          regerror("Regular expression cannot end with '\\'.  Use \"\\\\\".\n");
          return false;
        case '<':
        case '>': out->push_back(SPECIAL | c); break;
        case '(':
        case ')': out->push_back(excompat ? (SPECIAL | c) : c); break;
        case 'b': out->push_back(8); break;
        case 'r': out->push_back(13); break;
        case 't': out->push_back(9); break;
        case '{':
        case '}': regerror("sorry, unimplemented operator\n"); return false;
        default: out->push_back(c); break;
      }
      continue;
    }
    switch (c) {
      case '(':
      case ')': out->push_back(excompat ? c : (SPECIAL | c)); break;
      case '$':
      case '*':
      case '+':
      case '.':
      case '?':
      case '[':
      case ']':
      case '^':
      case '|': out->push_back(SPECIAL | c); break;
      default: out->push_back(c); break;
    }
  }
  out->push_back(0);
  return true;
}

// The budget: false (and too-complex set) once it is spent.
inline bool spend(long steps) {
  regsteps += steps;
  if (regsteps > MAX_STEPS) regtoo_complex = true;
  return !regtoo_complex;
}

inline bool is_word_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Whether byte c is one of a set's (NUL-terminated) members; a pattern holds
// no NUL, so a NUL byte of the subject is in no set.
inline bool in_set(const char *set, char c) { return c != '\0' && strchr(set, c) != nullptr; }

// How many characters in a row the simple node p matches from reginput;
// reginput moves past them.
int regrepeat(char *p) {
  const char *scan = reginput;
  const char *opnd = OPERAND(p);
  switch (OP(p)) {
    case RE_ANY_CHAR: scan = regeol; break;
    case RE_LITERAL:
      while (scan < regeol && *opnd == *scan) scan++;
      break;
    case RE_IN_SET:
      while (scan < regeol && in_set(opnd, *scan)) scan++;
      break;
    case RE_NOT_IN_SET:
      while (scan < regeol && !in_set(opnd, *scan)) scan++;
      break;
    default: regerror("internal foulup\n"); break;
  }
  int count = static_cast<int>(scan - reginput);
  reginput = scan;
  return count;
}

struct depth_guard_t {
  depth_guard_t() { regdepth++; }
  ~depth_guard_t() { regdepth--; }
};

// 1 when the program from node prog matches at reginput.
int regmatch(char *prog) {
  depth_guard_t depth;
  if (regdepth > MAX_DEPTH) regtoo_complex = true;
  char *scan = prog;
  while (scan != nullptr) {
    if (!spend(1)) return 0;
    char *next = regnext(scan);
    uint8_t op = OP(scan);
    switch (op) {
      case RE_TEXT_START:
        if (reginput != regbol) return 0;
        break;
      case RE_TEXT_END:
        if (reginput != regeol) return 0;
        break;
      case RE_ANY_CHAR:
        if (reginput == regeol) return 0;
        reginput++;
        break;
      case RE_LITERAL: {
        const char *opnd = OPERAND(scan);
        if (reginput == regeol || *opnd != *reginput) return 0;
        size_t len = strlen(opnd);
        if (len > 1 && (static_cast<size_t>(regeol - reginput) < len || memcmp(opnd, reginput, len) != 0))
          return 0;
        reginput += len;
        break;
      }
      case RE_IN_SET:
        if (reginput == regeol || !in_set(OPERAND(scan), *reginput)) return 0;
        reginput++;
        break;
      case RE_NOT_IN_SET:
        if (reginput == regeol || in_set(OPERAND(scan), *reginput)) return 0;
        reginput++;
        break;
      case RE_EMPTY:
      case RE_LOOP_BACK: break;
      case RE_WORD_START:
        if (reginput != regbol &&
            (reginput == regeol || !is_word_char(*reginput) || is_word_char(reginput[-1])))
          return 0;
        break;
      case RE_WORD_END:
        if (reginput != regeol) {
          if (reginput == regbol) return 0;
          if (!is_word_char(reginput[-1]) || is_word_char(*reginput)) return 0;
        }
        break;
      case RE_ALTERNATIVE: {
        if (OP(next) != RE_ALTERNATIVE) {
          next = OPERAND(scan);  // no choice: no recursion
          break;
        }
        do {
          const char *save = reginput;
          if (regmatch(OPERAND(scan))) return 1;
          if (regtoo_complex) return 0;
          reginput = save;
          scan = regnext(scan);
        } while (scan != nullptr && OP(scan) == RE_ALTERNATIVE);
        return 0;
      }
      case RE_REPEAT_0:
      case RE_REPEAT_1: {
        char nextch = OP(next) == RE_LITERAL ? *OPERAND(next) : '\0';
        int min = op == RE_REPEAT_0 ? 0 : 1;
        const char *save = reginput;
        int no = regrepeat(OPERAND(scan));
        if (!spend(no)) return 0;
        while (no >= min) {
          if (nextch == '\0' || (reginput < regeol && *reginput == nextch)) {
            if (regmatch(next)) return 1;
            if (regtoo_complex) return 0;
          }
          if (!spend(1)) return 0;
          no--;
          reginput = save + no;
        }
        return 0;
      }
      case RE_END: return 1;
      default:
        if (op > RE_GROUP_OPEN && op < RE_GROUP_OPEN + REGEXP_NSUBEXP) {
          int no = op - RE_GROUP_OPEN;
          const char *save = reginput;
          if (!regmatch(next)) return 0;
          // A deeper success (a later pass of a loop) already stored one.
          if (regstartp[no] == nullptr) regstartp[no] = save;
          return 1;
        }
        if (op > RE_GROUP_CLOSE && op < RE_GROUP_CLOSE + REGEXP_NSUBEXP) {
          int no = op - RE_GROUP_CLOSE;
          const char *save = reginput;
          if (!regmatch(next)) return 0;
          if (regendp[no] == nullptr) regendp[no] = save;
          return 1;
        }
        regerror("memory corruption\n");
        return 0;
    }
    scan = next;
  }
  regerror("corrupted pointers\n");
  return 0;
}

int regtry(regexp *prog, const char *string) {
  for (int i = 0; i < REGEXP_NSUBEXP; i++) {
    prog->startp[i] = nullptr;
    prog->endp[i] = nullptr;
  }
  reginput = string;
  if (regmatch(prog->program + 1)) {
    prog->startp[0] = string;
    prog->endp[0] = reginput;
    return 1;
  }
  return 0;
}

}  // namespace

void regerror(const char *message) {
  if (regexp_user == REGEXP_USER_EFUN) {
    regexp_error = message;
  } else if (regexp_user == REGEXP_USER_ED && regexp_ed_error) {
    regexp_ed_error(message);
  } else if (regexp_user == REGEXP_USER_ED && command_giver) {
    add_vmessage(command_giver, "ed: regular expression error: %s", message);
  }
}

regexp *regcomp(const unsigned char *pattern, int excompat) {
  if (pattern == nullptr) {
    regerror("NULL argument\n");
    return nullptr;
  }
  // Kept between calls: the efuns compile on every call, and regrowing the
  // marked copy each time cost more than compiling it.
  static std::vector<uint16_t> items;
  items.clear();
  if (!mark_pattern(pattern, excompat, &items)) return nullptr;

  // Pass one: size only.
  regparse = items.data();
  regnpar = 1;
  regsize = 0;
  regcode = regdummy;
  regc(static_cast<char>(MAGIC));
  int flags;
  if (reg(0, &flags) == nullptr) return nullptr;
  if (regsize > MAX_PROGRAM) {
    regerror("regexp too big\n");
    return nullptr;
  }

  regexp *r = static_cast<regexp *>(malloc(sizeof(regexp) + static_cast<size_t>(regsize)));
  if (r == nullptr) {
    regerror("out of space\n");
    return nullptr;
  }

  // Pass two: emit.
  regparse = items.data();
  regnpar = 1;
  regcode = r->program;
  regc(static_cast<char>(MAGIC));
  if (reg(0, &flags) == nullptr) {
    free(r);
    return nullptr;
  }

  r->regstart = '\0';
  r->reganch = 0;
  r->regmust = nullptr;
  r->regmlen = 0;
  char *scan = r->program + 1;  // the first alternative
  if (OP(regnext(scan)) == RE_END) {
    // One top-level branch: what it starts with narrows the search.
    scan = OPERAND(scan);
    if (OP(scan) == RE_LITERAL)
      r->regstart = *OPERAND(scan);
    else if (OP(scan) == RE_TEXT_START)
      r->reganch = 1;
    if (flags & SPSTART) {
      char *longest = nullptr;
      size_t len = 0;
      for (; scan != nullptr; scan = regnext(scan)) {
        if (OP(scan) == RE_LITERAL && strlen(OPERAND(scan)) >= len) {
          longest = OPERAND(scan);
          len = strlen(longest);
        }
      }
      r->regmust = longest;
      r->regmlen = static_cast<int>(len);
    }
  }
  return r;
}

int regexec(regexp *prog, const char *string) {
  if (string == nullptr) {
    regerror("NULL parameter\n");
    return 0;
  }
  return regexec(prog, string, string + strlen(string));
}

int regexec(regexp *prog, const char *string, const char *end) {
  if (prog == nullptr || string == nullptr) {
    regerror("NULL parameter\n");
    return 0;
  }
  if (static_cast<unsigned char>(prog->program[0]) != MAGIC) {
    regerror("corrupted program\n");
    return 0;
  }
  size_t len = static_cast<size_t>(end - string);
  if (prog->regmust != nullptr &&
      memmem(string, len, prog->regmust, static_cast<size_t>(prog->regmlen)) == nullptr)
    return 0;

  regbol = string;
  regeol = end;
  regstartp = prog->startp;
  regendp = prog->endp;
  regdepth = 0;
  regsteps = 0;
  regtoo_complex = false;
  int found = 0;
  if (prog->reganch) {
    found = regtry(prog, string);
  } else if (prog->regstart != '\0') {
    for (const char *s = string; !regtoo_complex; s++) {
      s = static_cast<const char *>(memchr(s, prog->regstart, static_cast<size_t>(end - s)));
      if (s == nullptr) break;
      if ((found = regtry(prog, s))) break;
    }
  } else {
    // Every position, the end included.
    const char *s = string;
    do {
      if ((found = regtry(prog, s))) break;
    } while (!regtoo_complex && s++ != end);
  }
  if (regtoo_complex) {
    regerror("regexp too complex\n");
    return REGEXEC_TOO_COMPLEX;
  }
  return found;
}

regexp_ptr regcomp_or_error(const char *pattern, int excompat) {
  regexp_user = REGEXP_USER_EFUN;
  regexp_error = nullptr;
  regexp *r = regcomp(reinterpret_cast<const unsigned char *>(pattern), excompat);
  if (r == nullptr) error("%s", regexp_error ? regexp_error : "regexp compile failed\n");
  return regexp_ptr(r);
}

namespace {

constexpr int RECENT_PATTERNS = 8;
struct recent_pattern_t {
  std::string text;
  regexp_ptr prog;
};
recent_pattern_t recent_patterns[RECENT_PATTERNS];
int recent_next;  // the slot the next new pattern replaces

}  // namespace

regexp *regcomp_recent_or_error(const char *pattern) {
  for (recent_pattern_t &r : recent_patterns) {
    if (r.prog && r.text == pattern) return r.prog.get();
  }
  regexp_ptr prog = regcomp_or_error(pattern, 0);
  recent_pattern_t &slot = recent_patterns[recent_next];
  recent_next = (recent_next + 1) % RECENT_PATTERNS;
  slot.text = pattern;
  slot.prog = std::move(prog);
  return slot.prog.get();
}

int regexec_or_error(regexp *prog, const char *subject, const char *end) {
  // Each match has its own step budget; the efuns run many of them (one per
  // element, one per position of a subject), which the evaluation limit bounds.
  check_eval_limit();
  regexp_user = REGEXP_USER_EFUN;
  int rc = regexec(prog, subject, end);
  if (rc == REGEXEC_TOO_COMPLEX) error("regexp too complex\n");
  return rc;
}
