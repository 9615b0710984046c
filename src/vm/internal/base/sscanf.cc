// sscanf.  The format is walked left to right against an input position; a
// mismatch is not an error, it ends the match and the count so far is the
// result.  Numbers are read as strtoll and strtod read them; %s takes text up
// to whatever follows it in the format (a literal, or where the next
// conversion can begin).  Both texts are counted: a NUL byte in either is a
// byte like any other, and only the count ends them.
#include "vm/internal/base/sscanf.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "packages/core/regexp.h"
#include "packages/core/string_value.h"
#include "vm/internal/base/instrs.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/simulate.h"

namespace {

// The output slots: the first stored value goes to the highest slot.
struct slots_t {
  svalue_t *next;
  int left;

  void put_number(LPC_INT v) {
    *next-- = {T_NUMBER, 0, {.number = v}};
    left--;
  }
  void put_real(double v) {
    *next-- = {T_REAL, 0, {.real = v}};
    left--;
  }
  void put_string(const char *from, const char *to) {
    put_malloced_string(next--, new_counted_string(from, static_cast<size_t>(to - from)));
    left--;
  }
};

// Past the ')' that closes the '(' at p (nesting counted, a backslash
// protects the next character), or null when the format ends first.
const char *regexp_directive_end(const char *p, const char *end) {
  int depth = 0;
  for (; p < end; p++) {
    if (*p == '\\') {
      if (++p == end) return nullptr;
    } else if (*p == '(') {
      depth++;
    } else if (*p == ')' && --depth == 0) {
      return p + 1;
    }
  }
  return nullptr;
}

// The format text [from, end) for an error message, which is read as a C
// string: a NUL byte is written as \x00.
std::string quoted(const char *from, const char *end) {
  std::string text;
  for (; from < end; from++) {
    if (*from == '\0')
      text += "\\x00";
    else
      text += *from;
  }
  return text;
}

[[noreturn]] void bad_type(const char *at) {
  error("Bad type : '%%%s' in sscanf() format string\n", quoted(at, at + 1).c_str());
}

// Compiles the pattern between the parentheses of the directive [open, end);
// valid until the next compile.  The engine reads a pattern up to a NUL, so
// one holding a NUL byte is refused rather than cut short.
regexp *compile_directive(const char *open, const char *end) {
  std::string pattern(open + 1, static_cast<size_t>(end - open - 2));
  if (pattern.find('\0') != std::string::npos)
    error("Bad regexp format: the pattern holds a NUL byte in sscanf format string\n");
  return regcomp_recent_or_error(pattern.c_str());
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a %d, %f or %x that follows a %s can begin in the input [p, end), or
// end when it cannot.  The byte at end is the text's terminating NUL, which
// no test below takes.
const char *find_number_start(const char *p, const char *end, char type) {
  for (; p < end; p++) {
    if (type == 'd') {
      if (is_digit(*p)) return p;
    } else if (type == 'f') {
      if (is_digit(*p) || (*p == '.' && is_digit(p[1]))) return p;
    } else if (*p == '0') {
      if ((p[1] == 'x' || p[1] == 'X') && is_hex_digit(p[2])) return p;
      if (p + 1 == end) break;
      p++;  // with the loop's step: two characters later
    }
  }
  return end;
}

}  // namespace

int inter_sscanf(svalue_t *out, svalue_t *input, svalue_t *format, int n) {
  if (input->type != T_STRING) bad_argument(input, T_STRING, 1, F_SSCANF);
  if (format->type != T_STRING) bad_argument(format, T_STRING, 2, F_SSCANF);
  // Both texts end at their count; each is also NUL-terminated there, which
  // strtoll and strtod rely on, and which the tests for '%' and '*' below
  // take as no such byte.
  const char *in = input->u.string;
  const char *in_end = in + svalue_strlen(input);
  const char *fmt = format->u.string;
  const char *fmt_end = fmt + svalue_strlen(format);
  slots_t slots = {out, n};
  int matches = 0;

  while (fmt < fmt_end) {
    if (*fmt != '%') {
      // A run of literal bytes.  The input's terminating NUL differs from
      // every format byte but a NUL, so only then is the count asked.
      do {
        if (*in != *fmt || (*fmt == '\0' && in == in_end)) return matches;
        in++;
        fmt++;
      } while (fmt < fmt_end && *fmt != '%');
      continue;
    }
    const char *directive = ++fmt;
    if (*fmt == '%') {
      if (in == in_end || *in != '%') return matches;
      in++;
      fmt++;
      continue;
    }
    if (fmt == fmt_end) error("Format string cannot end in '%%' in sscanf()\n");
    bool skip = *fmt == '*';
    if (skip && ++fmt == fmt_end) error("Format string cannot end in '%%' in sscanf()\n");
    if (!skip && slots.left == 0) error("Too few arguments to sscanf()\n");

    switch (*fmt) {
      case 'd':
      case 'x': {
        char *end;
        LPC_INT v = strtoll(in, &end, *fmt == 'd' ? 10 : 16);
        if (end == in) return matches;
        in = end;
        if (!skip) slots.put_number(v);
        fmt++;
        matches++;
        continue;
      }
      case 'f': {
        char *end;
        double v = strtod(in, &end);
        if (end == in) return matches;
        in = end;
        if (!skip) slots.put_real(v);
        fmt++;
        matches++;
        continue;
      }
      case '(': {
        const char *end = regexp_directive_end(fmt, fmt_end);
        if (!end)
          error("Bad regexp format: '%%%s' in sscanf format string\n", quoted(directive, fmt_end).c_str());
        regexp *prog = compile_directive(fmt, end);
        if (regexec_or_error(prog, in, in_end) != 1 || prog->startp[0] != in) return matches;
        if (!skip) slots.put_string(in, prog->endp[0]);
        in = prog->endp[0];
        fmt = end;
        matches++;
        continue;
      }
      case 's': break;
      default: bad_type(fmt);
    }

    // %s: bounded by what follows it in the format.
    fmt++;
    if (fmt == fmt_end) {
      if (!skip) slots.put_string(in, in_end);
      return matches + 1;
    }
    if (*fmt != '%') {
      // Such a literal is a few bytes: a loop costs less than a call.
      const char *lit_end = fmt;
      while (lit_end < fmt_end && *lit_end != '%') lit_end++;
      size_t lit_len = static_cast<size_t>(lit_end - fmt);
      const char *hit =
          static_cast<const char *>(memmem(in, static_cast<size_t>(in_end - in), fmt, lit_len));
      if (!hit) return matches;
      if (!skip) slots.put_string(in, hit);
      in = hit + lit_len;
      fmt += lit_len;
      matches++;
      continue;
    }

    // %s followed by another directive: the string ends where that one can
    // begin.
    const char *second = fmt + 1;
    bool skip2 = *second == '*';
    if (skip2) second++;
    if (*second != '%' || skip2) {
      int needed = (skip ? 0 : 1) + (skip2 ? 0 : 1);
      if (slots.left < needed) error("Too few arguments to sscanf().\n");
    }
    if (second == fmt_end) error("Format string can't end in '%%'.\n");
    const char *start;  // where the second directive begins in the input
    const char *after;  // the format past the second directive
    regexp *prog = nullptr;
    bool found = true;
    switch (*second) {
      case '%':
        start = static_cast<const char *>(memchr(in, '%', static_cast<size_t>(in_end - in)));
        found = start != nullptr;
        if (!found) start = in_end;
        after = second + 1;
        break;
      case 'd':
      case 'f':
      case 'x':
        start = find_number_start(in, in_end, *second);
        found = start != in_end;
        after = second + 1;
        break;
      case '(': {
        after = regexp_directive_end(second, fmt_end);
        if (!after)
          error("Bad regexp format : '%%%s' in sscanf format string\n", quoted(second, fmt_end).c_str());
        prog = compile_directive(second, after);
        found = regexec_or_error(prog, in, in_end) == 1;
        start = found ? prog->startp[0] : in_end;
        break;
      }
      case 's': error("Illegal to have 2 adjacent %%s's in format string in sscanf()\n");
      default: bad_type(second);
    }
    if (!found) {
      // Nothing for the second directive: the rest is the string.
      if (!skip) slots.put_string(in, start);
      return matches + 1;
    }
    if (!skip) slots.put_string(in, start);
    in = start;
    switch (*second) {
      case '%': in++; break;
      case 'd':
      case 'x': {
        char *end;
        LPC_INT v = strtoll(in, &end, *second == 'd' ? 10 : 16);
        if (!skip2) slots.put_number(v);
        in = end;
        break;
      }
      case 'f': {
        char *end;
        double v = strtod(in, &end);
        if (!skip2) slots.put_real(v);
        in = end;
        break;
      }
      default:  // '('
        if (!skip2) slots.put_string(in, prog->endp[0]);
        in = prog->endp[0];
        break;
    }
    fmt = after;
    matches += 2;
  }
  if (in < in_end && slots.left > 0) {
    slots.put_string(in, in_end);
    matches++;
  }
  return matches;
}

void sscanf_instruction(int n) {
  check_stack(n + 1);
  // [string][format] becomes [count][n empty slots][string][format].
  svalue_t *count = sp - 1;
  count[n + 2] = count[1];
  count[n + 1] = count[0];
  *count = {T_NUMBER, 0, {.number = 0}};
  for (int i = 1; i <= n; i++) count[i] = {T_INVALID, 0, {.number = 0}};
  sp = count + n + 2;
  int matched = inter_sscanf(count + n, count + n + 1, count + n + 2, n);
  pop_2_elems();
  count->u.number = matched;
}
