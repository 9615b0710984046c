// The edit buffer: a circular doubly linked list of lines whose sentinel is
// line 0, with the current line kept as a node so that walking to a nearby
// line (the next line of a range, the line a command just touched) costs one
// step; whole-buffer commands stay linear in the buffer size.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packages/core/regexp.h"
#include "packages/ed/ed_internal.h"

namespace {

// Header and text share one malloc block, so std::free releases both. A new line links to itself,
// which makes a lone sentinel a valid empty ring. The length is stored, so the text may hold null
// bytes; the terminator is not counted in l_len.
ed_line_s *new_line(const char *text, size_t len) {
  auto *l = static_cast<ed_line_s *>(std::malloc(ed_line_bytes(len)));
  if (!l) return nullptr;
  l->l_stat = 0;
  l->l_prev = l->l_next = l;
  l->l_len = len;
  std::memcpy(l->l_buff(), text, len);
  l->l_buff()[len] = '\0';
  return l;
}

// Printed rendering of one line: number prefix, control characters as
// ^X, tabs expanded (counting the prefix), "$" in list mode.
void render_line(ed_buffer_s *ed, int n, ed_line_s *l, bool list, std::string &out) {
  out.clear();
  if (ed->flags & ED_OPT_NUMBER) {
    char num[24];
    std::snprintf(num, sizeof num, "%3d  ", n);
    out += num;
  }
  const auto *p = reinterpret_cast<const unsigned char *>(l->l_buff());
  for (size_t i = 0; i < l->l_len; i++) {
    unsigned char c = p[i];
    if (c == '\t') {
      // At least one space is written, then more up to the next multiple of 8. After the
      // five-character prefix "  1  " a tab adds 3 spaces; at column 8 it adds 8.
      do {
        out += ' ';
      } while (out.size() % 8);
    } else if (c < 32) {
      out += '^';
      out += static_cast<char>(c + 64);
    } else if (c == 127) {
      out += "^?";
    } else {
      out += static_cast<char>(c);
    }
  }
  if (list) out += '$';
  // Cutting to 2014 leaves space for the 30-character notice, so an overlong line comes out as
  // 2044 characters. The "$" of list mode is cut off with the rest.
  if (out.size() > 2045) {
    out.resize(2014);
    out += "messing up end of a long line\n";
  }
}

}  // namespace

void ed_send(ed_buffer_s *ed, const char *text) { ed->host->send(text, std::strlen(text)); }

void ed_sendf(ed_buffer_s *ed, const char *format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  // The count from vsnprintf excludes the terminator, so 511 characters still fit in the small
  // buffer and 512 do not.
  if (n < static_cast<int>(sizeof small)) {
    ed->host->send(small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  // The first vsnprintf consumed the argument list, so it has to be started again for the second
  // pass.
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  ed->host->send(big.data(), static_cast<size_t>(n));
}

// Takes ownership of host from the moment of the call: it is deleted here when the sentinel cannot
// be allocated, so the caller must not use or delete it after a null result.
ed_buffer_s *ed_new_buffer(ed_host_t *host) {
  auto *ed = new ed_buffer_s;
  ed->host = host;
  ed->Line0 = new_line("", 0);
  if (!ed->Line0) {
    delete ed;
    delete host;
    return nullptr;
  }
  ed->CurPtr = ed->Line0;
  return ed;
}

// Accepts null. The lines go first, while the sentinel still exists, because ed_del relinks the
// ring through it. The host is deleted along with the buffer.
void ed_free_buffer(ed_buffer_s *ed) {
  if (!ed) return;
  ed_del(ed, 1, ed->LastLn);
  std::free(ed->Line0);
  std::free(ed->oldpat);
  delete ed->host;
  delete ed;
}

// Walks from whichever of line 0, the last line, the current line and the
// anchor is nearest.
ed_line_s *ed_getptr(ed_buffer_s *ed, int n) {
  if (n <= 0 || n > ed->LastLn) return ed->Line0;
  int from_cur = n - ed->CurLn;
  int dist_cur = from_cur < 0 ? -from_cur : from_cur;
  ed_line_s *cur = ed->CurPtr;
  if (ed->AnchorPtr) {
    int from_anchor = n - ed->AnchorLn;
    if ((from_anchor < 0 ? -from_anchor : from_anchor) < dist_cur) {
      from_cur = from_anchor;
      dist_cur = from_anchor < 0 ? -from_anchor : from_anchor;
      cur = ed->AnchorPtr;
    }
  }
  int dist_end = ed->LastLn - n;
  ed_line_s *p;
  // With 100 lines, the current line at 90 and n = 80, the distances are 10 from the current line,
  // 80 from the start and 20 from the end, so it walks back 10 steps from the current line.
  if (dist_cur <= n && dist_cur <= dist_end) {
    p = cur;
    for (; from_cur > 0; from_cur--) p = p->l_next;
    for (; from_cur < 0; from_cur++) p = p->l_prev;
  } else if (n <= dist_end) {
    p = ed->Line0;
    for (int i = 0; i < n; i++) p = p->l_next;
  } else {
    p = ed->Line0->l_prev;
    for (int i = 0; i < dist_end; i++) p = p->l_prev;
  }
  return p;
}

void ed_set_current(ed_buffer_s *ed, int n) {
  if (n < 0 || n > ed->LastLn) n = 0;
  // The pointer is looked up before CurLn changes, because ed_getptr measures its walk from CurLn
  // and CurPtr as a matching pair.
  ed->CurPtr = ed_getptr(ed, n);
  ed->CurLn = n;
}

// Frees the lines that were never spliced in. The walk goes by count, since the last line's l_next
// does not end in null. ed_splice resets the count, so lines handed to a buffer are not freed
// here.
ed_new_lines_t::~ed_new_lines_t() {
  ed_line_s *p = first_;
  for (int i = 0; i < count_; i++) {
    ed_line_s *next = p->l_next;
    std::free(p);
    p = next;
  }
}

bool ed_new_lines_t::add(const char *text, size_t len) {
  // bytes_ never exceeds room_, as each line is checked before it is added, so the unsigned
  // subtraction cannot wrap. full_ tells a reached limit apart from a failed allocation.
  if (ed_line_bytes(len) > room_ - bytes_) {
    full_ = true;
    return false;
  }
  ed_line_s *l = new_line(text, len);
  if (!l) return false;
  if (first_) {
    last_->l_next = l;
    l->l_prev = last_;
  } else {
    first_ = l;
  }
  last_ = l;
  count_++;
  bytes_ += ed_line_bytes(len);
  return true;
}

// Newlines separate lines rather than end them: "a\nb" gives two lines, "a\n" gives "a" and an
// empty line, and empty text gives one empty line. On failure the lines already added stay in the
// list for its destructor.
bool ed_new_lines_t::add_split(const char *text, size_t len) {
  for (;;) {
    const char *nl = static_cast<const char *>(std::memchr(text, '\n', len));
    size_t n = nl ? static_cast<size_t>(nl - text) : len;
    if (!add(text, n)) return false;
    if (!nl) return true;
    text = nl + 1;
    len -= n + 1;
  }
}

void ed_splice(ed_buffer_s *ed, int after, ed_new_lines_t &lines) {
  ed_set_current(ed, after);
  if (lines.count_ == 0) return;
  ed_line_s *at = ed->CurPtr;
  lines.first_->l_prev = at;
  lines.last_->l_next = at->l_next;
  at->l_next->l_prev = lines.last_;
  at->l_next = lines.first_;
  ed->bytes += lines.bytes_;
  if (ed->AnchorPtr && ed->AnchorLn > after) ed->AnchorLn += lines.count_;
  ed->CurPtr = lines.last_;
  ed->CurLn = after + lines.count_;
  ed->LastLn += lines.count_;
  // Clearing the list passes ownership of the nodes to the buffer; otherwise the destructor would
  // free lines now in use.
  lines.first_ = lines.last_ = nullptr;
  lines.count_ = 0;
  lines.bytes_ = 0;
}

// Bytes still available if "freed" bytes of existing lines are released first: with a limit of
// 1000, 900 in use and 200 freed, the room is 300. The arithmetic is unsigned, so freed must not
// exceed the bytes in use.
size_t ed_room(ed_buffer_s *ed, size_t freed) { return ed->byte_limit - (ed->bytes - freed); }

size_t ed_range_bytes(ed_buffer_s *ed, int from, int to) {
  if (from < 1) from = 1;
  if (to > ed->LastLn) to = ed->LastLn;
  size_t sum = 0;
  ed_line_s *p = ed_getptr(ed, from);
  for (int n = from; n <= to; n++, p = p->l_next) sum += ed_line_bytes(p->l_len);
  return sum;
}

// Stores text as a single line without splitting at newlines, unlike ed_ins. The line is built
// apart from the buffer, so a failure leaves the buffer unchanged.
int ed_ins_line(ed_buffer_s *ed, const char *text, size_t len) {
  ed_new_lines_t line(ed_room(ed, 0));
  if (!line.add(text, len)) return ED_MEM_FAIL;
  ed_splice(ed, ed->CurLn, line);
  return 1;
}

int ed_ins(ed_buffer_s *ed, const char *text, size_t len) {
  ed_new_lines_t lines(ed_room(ed, 0));
  if (!lines.add_split(text, len)) return ED_MEM_FAIL;
  ed_splice(ed, ed->CurLn, lines);
  return 1;
}

void ed_del(ed_buffer_s *ed, int from, int to) {
  if (ed->LastLn == 0) return;
  if (from < 1) from = 1;
  if (to > ed->LastLn) to = ed->LastLn;
  if (to < from) return;
  ed_line_s *first = ed_getptr(ed, from);
  ed_line_s *before = first->l_prev;
  ed_line_s *p = first;
  for (int i = from; i <= to; i++) {
    ed_line_s *next = p->l_next;
    ed->bytes -= ed_line_bytes(p->l_len);
    std::free(p);
    p = next;
  }
  before->l_next = p;
  p->l_prev = before;
  if (ed->AnchorLn >= from && ed->AnchorLn <= to) {
    ed->AnchorPtr = nullptr;
  } else if (ed->AnchorLn > to) {
    ed->AnchorLn -= to - from + 1;
  }
  ed->LastLn -= to - from + 1;
  ed->CurLn = from - 1;
  ed->CurPtr = before;
}

// Swaps in a new node, since the text is allocated together with its header. n must name a real
// line, or the sentinel would be replaced and freed. Pointers to the old node become invalid,
// except CurPtr and AnchorPtr, which are redirected here.
int ed_replace_line(ed_buffer_s *ed, int n, const std::string &text) {
  ed_line_s *old = ed_getptr(ed, n);
  if (ed_line_bytes(text.size()) > ed_room(ed, ed_line_bytes(old->l_len))) return ED_MEM_FAIL;
  ed_line_s *l = new_line(text.data(), text.size());
  if (!l) return ED_MEM_FAIL;
  ed->bytes = ed->bytes - ed_line_bytes(old->l_len) + ed_line_bytes(text.size());
  l->l_stat = old->l_stat;
  l->l_prev = old->l_prev;
  l->l_next = old->l_next;
  old->l_prev->l_next = l;
  old->l_next->l_prev = l;
  if (ed->CurPtr == old) ed->CurPtr = l;
  if (ed->AnchorPtr == old) ed->AnchorPtr = l;
  std::free(old);
  return 1;
}

int ed_indent_width(const char *text) {
  int w = 0;
  for (; *text == ' ' || *text == '\t'; text++) {
    // A tab advances to the next multiple of 8: width 3 becomes 8, and 8 becomes 16.
    w = *text == '\t' ? (w / 8 + 1) * 8 : w + 1;
    if (w >= 2047) return 2047;
  }
  return w;
}

// Prints lines from..to (clamped), each becoming current in turn; output is
// joined into messages of at most 4096 characters.
void ed_doprnt(ed_buffer_s *ed, int from, int to) {
  if (to > ed->LastLn) to = ed->LastLn;
  if (from < 1) from = 1;
  if (ed->LastLn == 0 || to < from) return;
  bool list = ed->flags & ED_OPT_LIST;
  std::string msg, line;
  ed_line_s *p = ed_getptr(ed, from);
  for (int n = from; n <= to; n++, p = p->l_next) {
    // Checked for every line because sending can end the output; the current line then remains the
    // last one rendered.
    if (ed->host->output_dead()) return;
    ed->CurLn = n;
    ed->CurPtr = p;
    render_line(ed, n, p, list, line);
    if (!msg.empty() && msg.size() + 1 + line.size() > 4096) {
      msg += '\n';
      ed->host->send(msg.data(), msg.size());
      msg.clear();
    } else if (!msg.empty()) {
      msg += '\n';
    }
    msg += line;
  }
  if (ed->host->output_dead()) return;
  msg += '\n';
  ed->host->send(msg.data(), msg.size());
}

int ed_join(ed_buffer_s *ed, int first, int last) {
  if (last < first || last > ed->LastLn) return ED_BAD_RANGE;
  if (first == last) {
    ed_set_current(ed, first);
    return 0;
  }
  std::string joined;
  ed_line_s *p = ed_getptr(ed, first);
  for (int n = first; n <= last; n++, p = p->l_next) {
    // The length is checked before anything is deleted, so a refused join leaves all lines in
    // place.
    if (joined.size() + p->l_len > ED_MAXLINE) {
      ed_send(ed, "line too long\n");
      return ED_FAILED;
    }
    joined.append(p->l_buff(), p->l_len);
  }
  ed_new_lines_t line(ed_room(ed, ed_range_bytes(ed, first, last)));
  if (!line.add(joined.data(), joined.size())) return ED_MEM_FAIL;
  ed_del(ed, first, last);
  ed_splice(ed, first - 1, line);
  return 0;
}

// Moves Line1..Line2 after line dest (numbered before the move).
int ed_move(ed_buffer_s *ed, int dest) {
  if (dest >= ed->Line1 && dest <= ed->Line2) return ED_BAD_RANGE;
  int count = ed->Line2 - ed->Line1 + 1;
  ed_line_s *destp = ed_getptr(ed, dest);
  ed_line_s *p1 = ed_getptr(ed, ed->Line1);
  ed_line_s *p2 = p1;
  for (int i = 1; i < count; i++) p2 = p2->l_next;
  // The range is unlinked before destp->l_next is read, so moving it to the line just before
  // itself restores the same order. Nodes are relinked, not copied, so the byte count, LastLn and
  // AnchorPtr stay as they are.
  p1->l_prev->l_next = p2->l_next;
  p2->l_next->l_prev = p1->l_prev;
  p2->l_next = destp->l_next;
  destp->l_next->l_prev = p2;
  destp->l_next = p1;
  p1->l_prev = destp;
  // The anchor moves with the range, or shifts by it when it lies between
  // the range and the destination.
  int a = ed->AnchorLn;
  if (a >= ed->Line1 && a <= ed->Line2) {
    ed->AnchorLn = (dest < ed->Line1 ? dest : dest - count) + 1 + (a - ed->Line1);
  } else if (dest < ed->Line1 && a > dest && a < ed->Line1) {
    ed->AnchorLn = a + count;
  } else if (dest > ed->Line2 && a > ed->Line2 && a <= dest) {
    ed->AnchorLn = a - count;
  }
  ed->CurLn = dest < ed->Line1 ? dest + count : dest;
  ed->CurPtr = p2;
  return 0;
}

// Copies Line1..Line2 after line dest.  All copies are made before any is
// linked in, so a destination inside the range copies the text as it was.
int ed_transfer(ed_buffer_s *ed, int dest) {
  if (ed->Line1 < 1 || ed->Line2 < ed->Line1) return ED_FAILED;
  ed_new_lines_t copies(ed_room(ed, 0));
  ed_line_s *p = ed_getptr(ed, ed->Line1);
  for (int n = ed->Line1; n <= ed->Line2; n++, p = p->l_next) {
    // The copies start with l_stat 0 instead of the source's value. If one cannot be added, the
    // destructor frees those made so far and the buffer is untouched.
    if (!copies.add(p->l_buff(), p->l_len)) return ED_MEM_FAIL;
  }
  ed_splice(ed, dest, copies);
  return 0;
}
