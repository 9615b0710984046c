// terminal_colour(str, codes, wrap, indent): the text between "%^" markers
// is looked up in a mapping of codes (colour names to escape sequences),
// optionally after the caller's "terminal_colour_replace" translated it; the
// result may be word-wrapped by display width, with indented continuation
// lines and blank padding.  Codes take no columns; the colour in force when a
// line is broken is closed before the break and opened again after it.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/internal/checked_int.h"
#include "base/internal/rc.h"
#include "base/internal/strutils.h"
#include "packages/core/string_value.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/mapping.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

namespace {

constexpr char kDefaultReset[] = "\x1b[49;49m\x1b[0;10m";
// The colour in force is the concatenation of the codes since the last reset,
// kept while it stays this short (a longer code is still output).
constexpr size_t kColourLimit = 198;

struct piece_t {
  std::string_view text;  // text: bytes of the input string
  std::string code;       // code: the escape sequence (a copy)
  bool is_code = false;
  bool text_follows = false;  // a later piece is text
};

// The code of a piece from the mapping: only string keys with string values.
bool lookup_code(const mapping_t *codes, const std::string &key, std::string *out) {
  const char *shared = findstring(key.data(), key.size());
  if (!shared) return false;  // no shared string of that text: no such key
  svalue_t k;
  k.type = T_STRING;
  k.subtype = STRING_SHARED;
  k.u.string = const_cast<char *>(shared);
  const svalue_t *v = find_in_mapping(codes, &k);
  if (v->type != T_STRING) return false;
  out->assign(v->u.string, svalue_strlen(v));
  return true;
}

// The reset code: the mapping's non-empty "RESET" string, else the default,
// which is then stored into the caller's mapping.
std::string reset_code(mapping_t *codes) {
  const svalue_t *v = find_string_in_mapping(codes, "RESET");
  if (v->type == T_STRING && svalue_strlen(v) > 0) return std::string(v->u.string, svalue_strlen(v));
  svalue_t *slot = find_for_insert_text(codes, "RESET");
  int_free_svalue(slot);
  slot->type = T_STRING;
  slot->subtype = STRING_SHARED;
  slot->u.string = make_shared_string(kDefaultReset);
  return kDefaultReset;
}

// The line builder of the wrapping mode.  Output goes into one growable
// buffer; the work stops once the result has passed the length limit.
class Wrapper {
 public:
  Wrapper(size_t limit, int wrap, int indent, bool fill, std::string reset)
      : limit_(limit), wrap_(wrap), indent_(indent), fill_(fill), reset_(std::move(reset)) {}

  bool full() const { return out_.size() + line_.size() > limit_ + 1; }

  void code(const std::string &c) {
    line_ += c;
    if (c == reset_) {
      colour_.clear();
    } else if (colour_.size() + c.size() <= kColourLimit) {
      colour_ += c;
    }
  }

  void text(std::string_view t, bool text_follows) {
    size_t n = t.size();
    for (size_t i = 0; i < n && !full(); i++) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      bool at_end = i + 1 == n && !text_follows;  // last byte of all text
      if ((c == ' ' || c == '\t') && col_ <= start_) continue;  // head of a continuation line
      if (c == '\n') {
        end_input_line(at_end);
        continue;
      }
      if (seq_left_ == 0) {
        char_start_ = line_.size();
        col_before_ = col_;
      }
      line_ += static_cast<char>(c);
      if (seq_left_ > 0) {
        if (--seq_left_ == 0) col_ += static_cast<int>(u8_width(line_.data() + char_start_, seq_len_));
      } else if (c < 0x80) {
        if (c == '\t') {
          col_ = col_ - col_ % 8 + 9;
        } else {
          col_++;
        }
      } else if ((c & 0xC0) == 0x80) {
        // A continuation byte outside a sequence takes no column.
      } else {
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (len > n - i) len = n - i;
        seq_len_ = len;
        seq_left_ = len - 1;
        if (seq_left_ == 0) col_ += static_cast<int>(u8_width(line_.data() + char_start_, 1));
      }
      if (seq_left_ > 0) continue;
      if (c == ' ' || c == '\t') {
        word_colour_ = colour_;
        break_col_ = col_;
        break_len_ = line_.size();
        have_break_ = true;
      }
      if (col_ > wrap_) break_line(at_end);
    }
  }

  std::string finish() {
    out_ += line_;  // the last line: no reset and no padding
    return std::move(out_);
  }

 private:
  void blanks(long long count) {
    if (count <= 0) return;
    size_t room = limit_ + 2 > out_.size() ? limit_ + 2 - out_.size() : 0;
    out_.append(static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room, ' ');
  }

  // The line passed the width: break it at the last blank, or before the
  // character that passed when the line has no blank.
  void break_line(bool at_end) {
    int pad;
    if (have_break_) {
      out_.append(line_, 0, break_len_ - 1);  // the blank is dropped
      line_.erase(0, break_len_);
      col_ -= break_col_;
      pad = wrap_ - break_col_;
    } else {
      out_.append(line_, 0, char_start_);
      line_.erase(0, char_start_);
      col_ -= col_before_;
      word_colour_ = colour_;
      pad = wrap_ - col_before_;
    }
    out_ += reset_;
    if (fill_) blanks(pad);
    out_ += '\n';
    out_ += word_colour_;
    if (!(col_ == 0 && at_end)) {
      blanks(indent_);
      col_ += indent_;
    }
    start_ = indent_;
    have_break_ = false;
  }

  void end_input_line(bool at_end) {
    out_ += line_;
    line_.clear();
    out_ += reset_;
    if (fill_) blanks(wrap_ - col_);
    out_ += '\n';
    out_ += colour_;
    word_colour_ = colour_;
    col_ = 0;
    if (!at_end) {
      blanks(indent_);
      col_ = indent_;
    }
    start_ = -1;
    have_break_ = false;
  }

  size_t limit_;
  int wrap_, indent_;
  bool fill_;
  std::string reset_;
  std::string out_, line_;
  std::string colour_;       // codes in force since the last reset
  std::string word_colour_;  // the colour to reopen on the next line
  int col_ = 0;
  int start_ = -1;  // blanks are dropped while col_ <= start_
  // The current character: where it starts in line_, the column before it,
  // and of a UTF-8 sequence its length and the bytes still to come.
  size_t char_start_ = 0;
  int col_before_ = 0;
  size_t seq_len_ = 0, seq_left_ = 0;
  // The last blank of the line: the column after it, the bytes of line_ up
  // to and including it.
  bool have_break_ = false;
  int break_col_ = 0;
  size_t break_len_ = 0;
};

// Cuts s past limit ("maximum string length") to its whole characters
// that fit.
void cut_to(std::string *s, size_t limit) {
  if (s->size() <= limit) return;
  s->resize(string_length_kept(s->data(), s->size()));
}

}  // namespace

void f_terminal_colour() {
  int num_arg = st_num_arg;  // the replace applies run efuns of their own
  svalue_t *arg = sp - num_arg + 1;
  int64_t wrap = num_arg >= 3 ? arg[2].u.number : 0;
  int64_t indent = num_arg >= 4 ? arg[3].u.number : 0;
  bool fill = wrap < 0;
  if (wrap < 0) wrap = saturating_negate(wrap);
  if (wrap == 1) wrap = 2;
  // Widths beyond any string are as good as no limit (and keep the column
  // arithmetic in range).
  size_t limit = static_cast<size_t>(CONFIG_INT(CFG_MAX_STRING_LENGTH));
  if (wrap > static_cast<int64_t>(limit)) wrap = static_cast<int64_t>(limit);
  if (wrap && (indent < 0 || indent >= wrap - 1)) indent = wrap - 2;

  std::string_view input(arg[0].u.string, svalue_strlen(&arg[0]));
  size_t first = input.find("%^");
  if (first == std::string_view::npos && !wrap) {
    pop_n_elems(num_arg - 1);  // the string itself is the result
    return;
  }

  std::vector<piece_t> pieces;
  if (first == std::string_view::npos) {
    pieces.push_back({input, {}, false, false});
  } else {
    size_t at = 0;
    while (at <= input.size()) {
      size_t next = input.find("%^", at);
      if (next == std::string_view::npos) next = input.size();
      if (next > at) pieces.push_back({input.substr(at, next - at), {}, false, false});
      at = next + 2;
    }
  }
  if (pieces.empty()) {
    pop_n_elems(num_arg);
    push_constant_string("");
    return;
  }

  mapping_t *codes = arg[1].u.map;
  std::string reset = reset_code(codes);

  for (piece_t &p : pieces) {
    std::string piece(p.text);
    const svalue_t *r = nullptr;
    if (current_object) {
      copy_and_push_string(piece.c_str());
      r = safe_apply("terminal_colour_replace", current_object, 1, ORIGIN_EFUN);
    }
    bool replaced = r && r->type == T_STRING;
    std::string key = replaced ? std::string(r->u.string, svalue_strlen(r)) : piece;
    if (lookup_code(codes, key, &p.code)) {
      p.is_code = true;
    } else if (replaced) {
      p.code = std::move(key);
      p.is_code = true;
    }
  }

  std::string result;
  if (!wrap) {
    for (const piece_t &p : pieces) {
      if (p.is_code) {
        result += p.code;
      } else {
        result += p.text;
      }
      if (result.size() > limit) break;
    }
  } else {
    bool later_text = false;
    for (size_t i = pieces.size(); i-- > 0;) {
      pieces[i].text_follows = later_text;
      later_text |= !pieces[i].is_code;
    }
    Wrapper w(limit, static_cast<int>(wrap), static_cast<int>(indent), fill, reset);
    for (const piece_t &p : pieces) {
      if (w.full()) break;
      if (p.is_code) {
        w.code(p.code);
      } else {
        w.text(p.text, p.text_follows);
      }
    }
    result = w.finish();
  }
  cut_to(&result, limit);

  pop_n_elems(num_arg);
  push_malloced_string(new_counted_string(result.data(), result.size()));
}
