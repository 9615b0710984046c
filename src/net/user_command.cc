#include "net/user_command.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <libtelnet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "backend.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/stralloc.h"
#include "net/comm.h"
#include "net/interactive.h"
#include "net/line_decoder.h"
#include "packages/core/actions.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/simulate.h"

namespace {

// Options are not negotiated yet: the parser refuses every request.
const telnet_telopt_t no_telopts[] = {{-1, 0, 0}};

void telnet_event_handler(telnet_t *, telnet_event_t *ev, void *arg) {
  auto *user = static_cast<interactive_t *>(arg);
  switch (ev->type) {
    case TELNET_EV_DATA:
      on_user_input(user, ev->data.buffer, static_cast<int>(ev->data.size));
      break;
    case TELNET_EV_SEND:
      if (user->transport) user->transport->write(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      user->iflags |= IFLAG_TELNET_PEER;
      break;
    case TELNET_EV_ERROR:
      debug_log(DBG_telnet, "telnet error: %s\n", ev->error.msg);
      break;
    default:
      break;
  }
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

void send_prompt(interactive_t *user) {
  if (user->prompt) add_message(user->ob, user->prompt, static_cast<int>(std::strlen(user->prompt)));
}

// The "process_input" apply for one line, then the command parser with the
// line, or with the string the apply returned in its place.
void process_input(interactive_t *user, const char *line) {
  object_t *giver = command_giver;
  std::string command(line);
  if (user->iflags & IFLAG_PROCESS_INPUT) {
    copy_and_push_string(line);
    outoftime = 0;
    svalue_t *ret = safe_apply("process_input", giver, 1, ORIGIN_DRIVER);
    if ((giver->flags & O_DESTRUCTED) || giver->interactive != user) return;
    if (!ret) {
      user->iflags &= ~IFLAG_PROCESS_INPUT;
    } else if (ret->type == T_STRING) {
      command.assign(ret->u.string, COUNTED_STRLEN(ret->u.string));
    } else if (ret->type == T_NUMBER && ret->u.number != 0) {
      return;  // handled
    }
  }
  // The parser cuts the line in place.
  std::vector<char> text(command.c_str(), command.c_str() + command.size() + 1);
  safe_parse_command(text.data(), giver);
}

}  // namespace

void init_telnet_input(interactive_t *user) {
  user->telnet = telnet_init(no_telopts, telnet_event_handler, 0, user);
}

void read_command_input(interactive_t *user, evbuffer *in) {
  char chunk[65536];
  while (evbuffer_get_length(in) > 0 && !(user->iflags & (IFLAG_CLOSING | IFLAG_NET_DEAD))) {
    int n = evbuffer_remove(in, chunk, sizeof chunk);
    if (n <= 0) return;
    inet_in_packets++;
    inet_in_volume += static_cast<uint64_t>(n);
    external_port[user->external_port].in_packets++;
    external_port[user->external_port].in_volume += static_cast<uint64_t>(n);
    comm_telnet_received(user, chunk, n);
  }
}

void comm_telnet_received(interactive_t *user, const char *data, int len) {
  if (len <= 0 || !user->telnet) return;
  if (user->free_space() < len) {
    if (user->text_start > 0) user->compact();
    if (user->free_space() < len) {
      user->iflags |= IFLAG_DISCARD_LINE;
      user->clear();
    }
  }
  int before = user->text_end;
  telnet_recv(user->telnet, data, static_cast<size_t>(len));
  if (user->text_end <= before) return;
  if (user->snooped_by && !(user->iflags & IFLAG_NO_ECHO)) {
    const char *text = user->text + before;
    int n = user->text_end - before;
    if (CONFIG_INT(CFG_RECEIVE_SNOOP)) {
      char *copy = new_string(static_cast<uint32_t>(n));
      std::memcpy(copy, text, static_cast<size_t>(n));
      copy[n] = '\0';
      push_malloced_string(copy);
      outoftime = 0;
      safe_apply("receive_snoop", user->snooped_by, 1, ORIGIN_DRIVER);
    } else {
      add_message(user->snooped_by, "%", 1);
      add_message(user->snooped_by, text, n);
    }
  }
  if (cmd_in_buf(user)) {
    user->iflags |= IFLAG_COMMAND_READY;
    user->transport->schedule_command();
  }
}

void on_user_input(interactive_t *user, const char *data, int len) {
  bool char_mode = user->iflags & IFLAG_CHAR_MODE;
  bool blank_escapes = CONFIG_INT(CFG_NO_ANSI) && CONFIG_INT(CFG_STRIP_BEFORE_PROCESS_INPUT);
  if (!user->reserve(len + 1)) return;
  for (int i = 0; i < len && user->text_end < INPUT_BUFFER_SIZE - 1; i++) {
    char c = data[i];
    if ((c == '\b' || c == 0x7f) && !char_mode) {
      if (user->text_end > user->text_start) user->text_end--;
      continue;
    }
    if (c == 0x1b && blank_escapes && !char_mode) c = ' ';
    user->text[user->text_end++] = c;
  }
}

bool clean_buf(interactive_t *user) {
  for (;;) {
    while (user->text_start < user->text_end && user->text[user->text_start] == '\0') {
      user->text_start++;
    }
    if (user->text_start >= user->text_end) {
      user->clear();
      return false;
    }
    if (!(user->iflags & IFLAG_DISCARD_LINE)) return true;
    char *start = user->text + user->text_start;
    char *end = user->text + user->text_end;
    char *found = std::find_if(start, end, is_line_end);
    if (found == end) return true;
    user->iflags &= ~IFLAG_DISCARD_LINE;
    user->text_start = static_cast<int>(found - user->text) + 1;
  }
}

bool cmd_in_buf(interactive_t *user) {
  if (!clean_buf(user)) return false;
  char *start = user->text + user->text_start;
  char *end = user->text + user->text_end;
  if (user->iflags & IFLAG_CHAR_MODE) return true;
  return std::find_if(start, end, is_line_end) != end;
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
  outoftime = 0;
  object_t *ob = user->ob;
  if (!ob || (ob->flags & O_DESTRUCTED) || ob->interactive != user ||
      !(user->iflags & IFLAG_COMMAND_READY) || !clean_buf(user)) {
    return;
  }

  char *command = user->text + user->text_start;
  char *end = user->text + user->text_end;
  char *at = std::find_if(command, end, is_line_end);
  if (at != end) {
    bool pair = at + 1 < end && is_line_end(at[1]) && at[1] != at[0];
    *at = '\0';
    if (pair) at[1] = '\0';
    user->text_start = static_cast<int>(at - user->text) + (pair ? 2 : 1);
  } else {
    user->text_start = user->text_end;
  }
  // The command may lie at the end of the buffer; it is copied before any
  // LPC code can append input.
  std::string line(command);
  if (!cmd_in_buf(user)) user->iflags &= ~IFLAG_COMMAND_READY;
  debug_log(DBG_connections, "get_user_command: user_command = (%s)\n", line.c_str());

  save_command_giver(ob);
  user->last_time = time(nullptr);
  clear_default_err_message(user);
  update_load_av();
  debug_log(DBG_connections, "process_user_command: command_giver = /%s\n", ob->obname);
  process_input(user, line.c_str());

  object_t *giver = command_giver;
  if (giver && !(giver->flags & O_DESTRUCTED) && giver->interactive == user && !user->input_to) {
    error_context_t econ;
    save_context(&econ);
    try {
      if ((user->iflags & IFLAG_WRITE_PROMPT) && !user->ed_buffer) {
        outoftime = 0;
        if (!apply("write_prompt", giver, 0, ORIGIN_DRIVER)) {
          user->iflags &= ~IFLAG_WRITE_PROMPT;
          send_prompt(user);
        }
      } else {
        send_prompt(user);
      }
    } catch (const lpc_error_t &) {
      restore_context(&econ);
    }
    pop_context(&econ);
    if ((user->iflags & IFLAG_COMMAND_READY) && !(user->iflags & IFLAG_CLOSING) && user->transport) {
      user->transport->schedule_command();
    }
  }
  restore_command_giver();
}
