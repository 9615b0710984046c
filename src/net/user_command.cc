#include "net/user_command.h"

#include <event2/buffer.h>
#include <event2/event.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "base/internal/wall_clock.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/line_decoder.h"
#include "net/telnet.h"
#include "packages/core/actions.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/interp_hooks.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Where a backspace may erase back to: the start of the line being typed,
// never input already taken.
int erasable_from(const interactive_t *user) { return std::max(user->line_start, user->text_start); }

// True when c, appended now, would be the other half of the line end right
// before it (CR LF or LF CR).
bool pairs_with_last(const interactive_t *user, char c) {
  return is_line_end(c) && user->lines_end == user->text_end && user->text_end > user->text_start &&
         user->text[user->text_end - 1] != c;
}

void append_byte(interactive_t *user, char c) {
  int at = user->text_end++;
  user->text[at] = c;
  user->end_closed = false;
  if (is_line_end(c)) {
    user->line_start = user->lines_end = at + 1;
  } else if (c == '\0' && at == erasable_from(user)) {
    // A NUL at the start of a line closes the line end before it (CR NUL)
    // or is left from a line taken before: nothing a backspace erases.
    user->line_start = at + 1;
  }
}

// The NUL that closes the line end before it, put in by the server: the
// snooper's copy of the read leaves it out.
void append_mark(interactive_t *user) {
  if (user->echo) user->echo->marks.push_back(user->text_end);
  append_byte(user, '\0');
}

// A backspace: erases the last character of the line being typed, its lead
// byte and continuation bytes (a stray continuation byte goes alone).
void erase_last_character(interactive_t *user) {
  int from = erasable_from(user);
  int at = user->text_end;
  while (at > from) {
    unsigned char c = static_cast<unsigned char>(user->text[--at]);
    if ((c & 0xC0) != 0x80) break;
  }
  user->text_end = at;
  // The line is empty now, right after a CR or LF: whatever comes next was
  // not typed right after that line end (a CR and an LF with erased input
  // between them are two line ends, as when they come in two reads).  The
  // line end is closed; its NUL goes in before a byte that would pair with
  // it, so an erase takes no more room than its line end alone.
  if (at == from && at > 0 && is_line_end(user->text[at - 1])) user->end_closed = true;
}

// Moves the pending input to the front, and the echo's positions with it.
void compact_input(interactive_t *user) {
  int shift = user->text_start;
  user->compact();
  if (input_echo_t *echo = user->echo) {
    echo->from = std::max(0, echo->from - shift);
    for (int &at : echo->marks) at -= shift;
  }
}

enum class room_t {
  made,             // the byte fits
  line_end_whole,   // the byte completed the line end that fills the buffer
  discarding,       // the byte belongs to the line discarded
  refused,          // a key that finds the buffer full of keys
};

// The buffer cannot take need more bytes (it keeps its last byte for the
// NUL of a line).  Compacting taken input away may make the room, where
// that is worth its cost (worth_compacting).  Else
// the byte c is the other half of the line end that fills the buffer, which
// goes with that line end; or the line being typed cannot fit: it is
// discarded up to its line end, with it, and the complete lines before it
// stay.  In character mode every pending byte is a key, a command of its
// own: taken keys are compacted away and no pending key goes; a key that
// still finds no room is refused (reads wait before the buffer is that
// full of commands).
room_t make_room(interactive_t *user, char c, int need, bool char_mode) {
  if (char_mode) {
    if (user->text_start > 0) compact_input(user);
    return user->text_end + need <= INPUT_BUFFER_SIZE - 1 ? room_t::made : room_t::refused;
  }
  if (worth_compacting(*user)) {
    compact_input(user);
    if (user->text_end + need <= INPUT_BUFFER_SIZE - 1) return room_t::made;
  }
  if (!user->end_closed && pairs_with_last(user, c)) {
    // Whole now: it pairs with nothing typed after it.
    user->end_closed = true;
    return room_t::line_end_whole;
  }
  int kept = user->line_start;
  if (input_echo_t *echo = user->echo) {
    echo->from = std::min(echo->from, kept);
    std::erase_if(echo->marks, [kept](int at) { return at >= kept; });
  }
  user->text_end = kept;
  // The next line starts clean: it does not pair with the line end kept.
  if (kept > 0 && kept == user->lines_end) user->end_closed = true;
  user->iflags |= IFLAG_DISCARD_LINE;
  return room_t::discarding;
}

// Drops data[i], a byte of the line being discarded; at its line end the
// discarding ends, and the line end goes with the line, both halves of a
// pair (the other half may come first in the next read).  The index of the
// last byte dropped.
int discard_byte(interactive_t *user, const char *data, int len, int i) {
  char c = data[i];
  if (!is_line_end(c)) return i;
  user->iflags &= ~IFLAG_DISCARD_LINE;
  if (i + 1 == len) {
    user->half_line_end = c;
  } else if (is_line_end(data[i + 1]) && data[i + 1] != c) {
    i++;
  }
  return i;
}

}  // namespace

void on_user_input(interactive_t *user, const char *data, int len) {
  bool char_mode = user->iflags & IFLAG_CHAR_MODE;
  bool blank_escapes = CONFIG_INT(CFG_NO_ANSI) && CONFIG_INT(CFG_STRIP_BEFORE_PROCESS_INPUT);
  if (!user->reserve(len + 1)) return;
  if (user->half_line_end && len > 0) {
    char half = user->half_line_end;
    user->half_line_end = 0;
    // Only a connection that reads lines takes it for the rest of the line
    // end; in character mode it is a key.
    if (!char_mode && is_line_end(data[0]) && data[0] != half) {
      data++;
      len--;
    }
  }
  for (int i = 0; i < len; i++) {
    if (user->iflags & IFLAG_DISCARD_LINE) {
      // In character mode every byte is a key of its own, which no
      // discarded line takes with it.
      if (!char_mode) {
        i = discard_byte(user, data, len, i);
        continue;
      }
      user->iflags &= ~IFLAG_DISCARD_LINE;
    }
    char c = data[i];
    if ((c == '\b' || c == 0x7f) && !char_mode) {
      // A whole character goes, never one of an earlier line.
      erase_last_character(user);
      continue;
    }
    if (c == 0x1b && blank_escapes && !char_mode) c = ' ';
    bool mark = user->end_closed && pairs_with_last(user, c);
    int need = mark ? 2 : 1;
    // The room a read made may be passed (text that grew on its way here,
    // invalid bytes as U+FFFD), and a WebSocket message comes whole.
    if (user->text_end + need > INPUT_BUFFER_SIZE - 1) {
      room_t room = make_room(user, c, need, char_mode);
      if (room == room_t::line_end_whole || room == room_t::refused) continue;
      if (room == room_t::discarding) {
        i = discard_byte(user, data, len, i);
        continue;
      }
    }
    if (mark) append_mark(user);
    append_byte(user, c);
  }
}

std::string echoed_input(const interactive_t *user, const input_echo_t &echo) {
  std::string text;
  int at = echo.from;
  for (int mark : echo.marks) {
    // An erase may have taken the text back before where the read began.
    if (mark < at) continue;
    if (mark >= user->text_end) break;
    text.append(user->text + at, static_cast<size_t>(mark - at));
    at = mark + 1;
  }
  if (at < user->text_end) text.append(user->text + at, static_cast<size_t>(user->text_end - at));
  return text;
}

namespace {

bool buffer_full(const interactive_t *user) { return user->text_end >= INPUT_BUFFER_SIZE - 1; }

// Bytes of the UTF-8 character whose lead byte is c; 1 for any byte that
// does not lead a sequence.
int utf8_sequence_length(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 1;
}

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// How many bytes the character at text_start takes: its whole sequence, or
// its lead byte alone when a byte that follows cannot continue it.  0 while
// the sequence may still be completed by bytes not yet received.
int pending_char_length(const interactive_t *user) {
  const auto *p = reinterpret_cast<const unsigned char *>(user->text + user->text_start);
  int avail = user->text_end - user->text_start;
  int want = utf8_sequence_length(p[0]);
  for (int i = 1; i < want; i++) {
    if (i >= avail) return buffer_full(user) ? 1 : 0;
    if (!is_continuation(p[i])) return 1;
  }
  return want;
}

// The single character taken in character mode, NUL-terminated.
char first_cmd_in_buf[5];

// Index just past the line end at text[at], with its other half when that
// follows (CR LF or LF CR), both blanked.  When it is the last byte pending
// the other half may still be on the way: the next read drops it.
int take_line_end(interactive_t *user, int at) {
  char c = user->text[at];
  int next = at + 1;
  bool pair = next < user->text_end && is_line_end(user->text[next]) && user->text[next] != c;
  // A line end closed by an erase has no other half to come.
  user->half_line_end = !pair && next == user->text_end && !user->end_closed ? c : '\0';
  user->text[at] = '\0';
  if (pair) user->text[next++] = '\0';
  return next;
}

// Takes the next command out of the buffer: a character (copied out and
// blanked with NULs) or a line (NUL-terminated in place).  Null when the
// character is still incomplete.
char *take_command(interactive_t *user) {
  char *start = user->text + user->text_start;
  if (user->iflags & IFLAG_CHAR_MODE) {
    int n = pending_char_length(user);
    if (n == 0) {
      user->iflags &= ~IFLAG_COMMAND_READY;
      return nullptr;
    }
    std::memcpy(first_cmd_in_buf, start, static_cast<size_t>(n));
    first_cmd_in_buf[n] = '\0';
    std::memset(start, 0, static_cast<size_t>(n));
    user->text_start += n;
    if (!clean_buf(user)) user->iflags &= ~IFLAG_COMMAND_READY;
    return first_cmd_in_buf;
  }
  char *end = user->text + user->text_end;
  char *at = std::find_if(start, end, is_line_end);
  if (at != end) {
    user->text_start = take_line_end(user, static_cast<int>(at - user->text));
  } else {
    // A ready flag left from character mode with an unfinished line: the
    // rest is the command (the buffer always has room for the NUL).
    *end = '\0';
    user->text_start = user->text_end;
  }
  if (!cmd_in_buf(user)) user->iflags &= ~IFLAG_COMMAND_READY;
  return start;
}

void send_prompt(interactive_t *user) {
  if (user->prompt) add_message(user->ob, user->prompt, static_cast<int>(std::strlen(user->prompt)));
}

// The "process_input" apply for one line, then the command parser with the
// line, or with the string the apply returned in its place.  line is the
// connection's own copy and may be cut by the parser.
void process_input(interactive_t *user, char *line) {
  object_t *giver = command_giver;
  if (user->iflags & IFLAG_PROCESS_INPUT) {
    copy_and_push_string(line);
    outoftime = 0;
    bool found;
    svalue_t *ret = safe_apply_found("process_input", giver, 1, ORIGIN_DRIVER, &found);
    if ((giver->flags & O_DESTRUCTED) || giver->interactive != user) return;
    // Only a missing apply is remembered: after an error (reported by the
    // apply) the next line goes to "process_input" again.
    if (!ret) {
      if (!found) user->iflags &= ~IFLAG_PROCESS_INPUT;
    } else if (ret->type == T_STRING) {
      std::vector<char> text(ret->u.string, ret->u.string + COUNTED_STRLEN(ret->u.string) + 1);
      safe_parse_command(text.data(), giver);
      return;
    } else if (ret->type == T_NUMBER && ret->u.number != 0) {
      return;  // handled
    }
  }
  safe_parse_command(line, giver);
}

// After a character handler: unless it asked for another character, the
// client goes back to line mode and what it typed ahead is dropped.
void end_char_mode(interactive_t *user) {
  if (user->iflags & IFLAG_CHAR_MODE) return;
  user->clear();
  user->iflags &= ~IFLAG_COMMAND_READY;
  set_linemode(user);
}

// Hands line to the pending input_to or get_char handler (its function by
// name in its object, or a function pointer) with the carried values after
// it.  A handler whose name starts with "#" or whose object is gone is
// dropped and the line runs as a command.
void deliver_to_input_to(interactive_t *user, char *line) {
  bool was_char_mode = user->iflags & IFLAG_CHAR_MODE;
  user->iflags &= ~(IFLAG_CHAR_MODE | IFLAG_NO_ESCAPE);
  sentence_t *s = user->input_to;
  object_t *ob = s->ob;
  bool by_pointer = s->flags & ACTION_FUNPTR;
  if ((!by_pointer && s->function.s[0] == '#') || (ob->flags & O_DESTRUCTED)) {
    bool live = !(ob->flags & O_DESTRUCTED);
    interactive_t *owner = ob->interactive;
    release_input_to(user);  // may free ob
    if (was_char_mode && live && owner) end_char_mode(owner);
    process_input(user, line);
    return;
  }
  // The handler record goes before the call (the handler may set a new
  // one); the function stays alive on the stack and the object by the
  // reference the record held.
  check_stack(2 + user->num_carry);
  sp++;
  if (by_pointer) {
    sp->type = T_FUNCTION;
    sp->subtype = 0;
    sp->u.fp = s->function.f;
  } else {
    sp->type = T_STRING;
    sp->subtype = STRING_SHARED;
    sp->u.string = const_cast<char *>(s->function.s);
  }
  svalue_t *kept = sp;
  s->function.s = nullptr;
  s->ob = nullptr;
  free_sentence(s);
  user->input_to = nullptr;
  svalue_t *carried = user->carryover;
  int num_carried = user->num_carry;
  user->carryover = nullptr;
  user->num_carry = 0;
  copy_and_push_string(line);
  for (int i = 0; i < num_carried; i++) *++sp = carried[i];  // moved, not copied
  delete[] carried;
  if (by_pointer) {
    safe_call_function_pointer(kept->u.fp, 1 + num_carried);
  } else {
    safe_apply(kept->u.string, ob, 1 + num_carried, ORIGIN_INTERNAL);
  }
  pop_stack();
  if (was_char_mode && !(ob->flags & O_DESTRUCTED) && ob->interactive) end_char_mode(ob->interactive);
  free_object(&ob, "input_to");
}

// A line starting with "!".  Without editor or input_to it is an ordinary
// command.  An input_to set with the no-escape flag (or a get_char) takes
// it whole.  Otherwise the rest of the line runs as a command while the
// editor or the input_to stays pending; in the editor's character mode it
// only switches the client to line mode for that one line.
void run_escaped(interactive_t *user, char *command) {
  if (!user->ed_buffer && !user->input_to) {
    user->iflags &= ~IFLAG_NO_ESCAPE;
    process_input(user, command);
    return;
  }
  if (!user->ed_buffer && (user->iflags & (IFLAG_NO_ESCAPE | IFLAG_CHAR_MODE))) {
    user->iflags &= ~IFLAG_NO_ESCAPE;
    deliver_to_input_to(user, command);
    return;
  }
  if (user->ed_buffer && (user->iflags & IFLAG_CHAR_MODE)) {
    user->clear();
    user->iflags = (user->iflags & ~IFLAG_CHAR_MODE) | IFLAG_CHAR_MODE_PAUSED;
    set_linemode(user);
    return;
  }
  if (user->iflags & IFLAG_CHAR_MODE_PAUSED) {
    user->iflags = (user->iflags & ~IFLAG_CHAR_MODE_PAUSED) | IFLAG_CHAR_MODE;
    set_charmode(user);
    if (!command_giver || command_giver->interactive != user) return;
  }
  process_input(user, command + 1);
}

// The prompt: "write_prompt", or the prompt text when the apply is missing
// or the flag is off or the line editor runs.  It is an evaluation of its
// own with a whole limit, whatever the command spent: stopped at that limit,
// its error is reported as any top-level call's is and ends there.
void write_prompt(interactive_t *user, object_t *giver) {
  eval_scope_t evaluation;
  error_context_t econ;
  save_context(&econ);
  try {
    bool written = false;
    if ((user->iflags & IFLAG_WRITE_PROMPT) && !user->ed_buffer) {
      // A missing apply is remembered, unless the record went meanwhile.
      written = apply("write_prompt", giver, 0, ORIGIN_DRIVER) || giver->interactive != user;
      if (!written) user->iflags &= ~IFLAG_WRITE_PROMPT;
    }
    if (!written) send_prompt(user);
  } catch (const lpc_error_t &) {
    restore_context(&econ);
  }
  pop_context(&econ);
}

// The prompt after a command, then IAC GA for a telnet peer that did not
// suppress go-ahead, then the next command on the next loop turn.
void finish_command(interactive_t *user) {
  object_t *giver = command_giver;
  if (!giver || (giver->flags & O_DESTRUCTED) || giver->interactive != user) return;
  if (!user->input_to && user->ob == giver) write_prompt(user, giver);
  // The prompt's code may have closed the connection.
  if (giver->interactive != user || (user->iflags & IFLAG_CLOSING)) return;
  if (user->telnet && (user->iflags & IFLAG_TELNET_PEER) && !(user->iflags & IFLAG_SGA)) {
    telnet_send_ga(user);
  }
  if ((user->iflags & IFLAG_COMMAND_READY) && user->transport) user->transport->schedule_command();
}

}  // namespace

bool clean_buf(interactive_t *user) {
  while (user->text_start < user->text_end && user->text[user->text_start] == '\0') {
    user->text_start++;
  }
  if (user->text_start < user->text_end) return true;
  user->clear();
  return false;
}

bool cmd_in_buf(interactive_t *user) {
  if (!clean_buf(user)) return false;
  if (user->iflags & IFLAG_CHAR_MODE) return pending_char_length(user) > 0;
  return user->lines_end > user->text_start;
}

void schedule_ready_command(interactive_t *user) {
  if (cmd_in_buf(user)) {
    user->iflags |= IFLAG_COMMAND_READY;
    user->transport->schedule_command();
  }
}

void release_input_to(interactive_t *user) {
  if (sentence_t *s = user->input_to) {
    object_t *ob = s->ob;
    s->ob = nullptr;
    free_sentence(s);
    if (ob) free_object(&ob, "input_to");
    user->input_to = nullptr;
  }
  for (int i = 0; i < user->num_carry; i++) free_svalue(&user->carryover[i], "input_to");
  delete[] user->carryover;
  user->carryover = nullptr;
  user->num_carry = 0;
}

void on_user_command(int fd, short what, void *arg) {
  auto *user = static_cast<interactive_t *>(arg);
  debug_log(DBG_event, "User has an full command ready: %d:%s%s%s%s \n", fd,
            (what & EV_TIMEOUT) ? " timeout" : "", (what & EV_READ) ? " read" : "",
            (what & EV_WRITE) ? " write" : "", (what & EV_SIGNAL) ? " signal" : "");
  if (!user) {
    debug_message("on_user_command: user == NULL, Driver BUG.");
    return;
  }
  // The commands of many players come due in one turn of the loop: once a
  // stop is asked none begins.
  if (stop_asked()) return;
  outoftime = 0;
  object_t *ob = user->ob;
  if (!ob || (ob->flags & O_DESTRUCTED) || ob->interactive != user ||
      !(user->iflags & IFLAG_COMMAND_READY) || !clean_buf(user)) {
    return;
  }
  char *command = take_command(user);
  if (!command) {
    // A character not yet whole is no command: input held back goes on.
    if (user->transport) user->transport->resume_input();
    return;
  }
  // A line typed while echo is off (a password) never reaches the log.
  debug_log(DBG_connections, "get_user_command: user_command = (%s)\n",
            (user->iflags & IFLAG_NO_ECHO) ? "<hidden>" : logged_text(command).c_str());

  command_giver_guard giver_scope(ob);
  current_interactive_guard interactive_scope(ob);
  if (user->iflags & IFLAG_NO_ECHO) {
    telnet_echo_on(user);
    user->iflags &= ~IFLAG_NO_ECHO;
  }
  user->last_time = wall_clock_secs();
  clear_default_err_message(user);
  update_load_av();
  debug_log(DBG_connections, "process_user_command: command_giver = /%s\n", logged_text(ob->obname).c_str());

  bool handled = false;
  if ((user->iflags & IFLAG_MXP) && command[0] == ' ' && command[1] == '[' && command[2] &&
      command[3] == 'z') {
    copy_and_push_string(command);
    outoftime = 0;
    svalue_t *ret = safe_apply("mxp_tag", ob, 1, ORIGIN_DRIVER);
    // Only a nonzero number ends the command; any other result lets the
    // line go on as if it were no tag.
    handled = ret && ret->type == T_NUMBER && ret->u.number != 0;
  }
  if (!handled) {
    if (command[0] == '!') {
      run_escaped(user, command);
    } else if (user->ed_buffer) {
      hook_ed_process_line(command);
    } else {
      user->iflags &= ~IFLAG_NO_ESCAPE;
      if (user->input_to) {
        deliver_to_input_to(user, command);
      } else {
        process_input(user, command);
      }
    }
  }
  finish_command(user);
  // The command may have closed the connection.
  if (user->transport) user->transport->resume_input();
}
