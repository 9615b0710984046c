/*
 * Runs a configured program as a child process and gives LPC code a stream socket connected to it.
 * The efun at the end checks its stack arguments and permission, then has a command line built as
 * one string and split again into an argument vector, so string and array arguments take the same
 * path. A socket pair joins the two processes: one end fills a slot of the LPC socket table, the
 * other becomes the child's standard handles. After the spawn, a detached thread owns the server's
 * copy of the child's end until the child exits.
 */
#include "packages/external/external.h"

#include <event2/event.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "net/fd_reserve.h"
#include "packages/core/c_string_arg.h"
#include "packages/sockets/socket_efuns.h"
#include "packages/sockets/socket_events.h"
#include "packages/sockets/socket_table.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/simulate.h"

extern char **environ;

namespace {

bool needs_quotes(const std::string &arg) {
  return arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// One argument as the command-line parser reads it back: blanks and quotes
// enclosed in quotes, backslashes before a quote (and at the end) doubled.
std::string quote_argument(const std::string &arg) {
  // Without the quotes an empty argument would vanish when the line is split; a quoted pair comes
  // back as an empty word.
  if (arg.empty()) return "\"\"";
  if (!needs_quotes(arg)) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    // An argument of one backslash and one quote gives three backslashes and the quote: two are
    // read back as one backslash, the third makes the quote literal.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes now stand before the closing quote, so they are doubled to keep that
  // quote from being read as a literal one.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Waits for the child, logs its exit, then closes the server's copy of the
// child's end so that the LPC socket reads the end of the stream.  Touches
// no LPC state.
void watch_child(pid_t pid, int child_end) {
  int status = 0;
  // Stays -1 when a signal ended the child, because WIFEXITED is then false.
  int code = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) code = WEXITSTATUS(status);
  debug_log(DBG_external_start, "external_start: pid: %d exited with %d.\n", static_cast<int>(pid), code);
  close(child_end);
}

// Closes both ends and frees the slot of a start that failed.
struct start_guard {
  int slot;
  int fds[2] = {-1, -1};
  // Set once the child runs. Until then every way out, the plain return included, undoes the slot
  // and both descriptors.
  bool done = false;
  ~start_guard() {
    if (done) return;
    lpc_socket_t &s = socket_entry(slot);
    // The events go before the descriptors are closed below, since libevent must not keep watching
    // a closed or reused number.
    if (s.ev_read) event_free(s.ev_read);
    if (s.ev_write) event_free(s.ev_write);
    delete s.ev_data;
    s.ev_read = s.ev_write = nullptr;
    s.ev_data = nullptr;
    s.fd = -1;
    clear_socket(slot);
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

int start_external(int which, const svalue_t *args, const svalue_t *read_cb, const svalue_t *write_cb,
                   const svalue_t *close_cb) {
  std::string line = external_command_line(which, args);
  std::vector<std::string> words = split_command_line(line);
  if (words.empty()) error("CreateProcess() in external_start() failed: %s\n", std::strerror(ENOENT));
  taken_callback_t on_read(read_cb), on_write(write_cb), on_close(close_cb);
  int slot = find_new_socket();
  start_guard guard{slot};
  // The slot is taken at once (it would otherwise look free to a nested
  // create) and filled below.
  socket_entry(slot).state = STATE_DATA_XFER;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, guard.fds) != 0) {
    error("CreateProcess() in external_start() failed: %s\n", std::strerror(errno));
  }
  int server_end = guard.fds[0], child_end = guard.fds[1];
  // The higher of the two numbers decides. This case returns a socket error code to the LPC caller
  // instead of raising an error.
  if (!fd_leaves_builder_reserve(std::max(server_end, child_end))) {
    debug_log(DBG_external_start, "external_start: too few file descriptors left.\n");
    return SE_NO_SOCKETS;
  }
  // Only the server's end stops blocking; the child keeps ordinary blocking standard handles.
  if (evutil_make_socket_nonblocking(server_end) != 0) {
    error("CreateProcess() in external_start() failed: %s\n", std::strerror(errno));
  }
  lpc_socket_t &s = socket_entry(slot);
  new_lpc_socket_event_listener(slot, &s, server_end);
  s.fd = server_end;
  s.flags = SF_EXTERNAL;
  set_read_callback(slot, std::move(on_read));
  set_write_callback(slot, std::move(on_write));
  set_close_callback(slot, std::move(on_close));
  s.release_ob = nullptr;
  s.mode = MODE_STREAM;
  s.state = STATE_DATA_XFER;
  s.owner_ob = current_object;

  std::vector<char *> argv;
  // The pointers lead into the strings of words, which must stay unchanged until the spawn has
  // returned.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input, output and errors share one socket, so the LPC side receives both output streams mixed.
  // The copies made by dup2 lose the close-on-exec flag that the pair was created with.
  for (int target = 0; target < 3; target++) posix_spawn_file_actions_adddup2(&actions, child_end, target);
  // The child keeps nothing of the server but its three standard handles.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number, so the message uses rc and not errno.
  if (rc != 0) error("CreateProcess() in external_start() failed: %s\n", std::strerror(rc));

  // From here the slot owns the server's end and the watcher thread will close the child's end, so
  // the guard must not touch either.
  guard.done = true;
  current_object->flags |= O_OWNS_SOCKETS;
  if (s.ev_read) event_add(s.ev_read, nullptr);
  if (s.ev_write) event_add(s.ev_write, nullptr);
  debug_log(DBG_external_start, "external_start: Launching external command '%s', pid: %d.\n",
            logged_text(line).c_str(),
            static_cast<int>(pid));
  std::thread(watch_child, pid, child_end).detach();
  return slot;
}

}  // namespace

// Builds the line from a zero-based command index. The command /bin/ls with the array ({ "-l", "a
// b" }) gives "/bin/ls" -l "a b". A string argument is appended as it stands, so its own blanks
// and quotes decide how it splits.
std::string external_command_line(int which, const svalue_t *args) {
  std::string cmd = external_cmd[which];
  size_t first = cmd.find_first_not_of(' ');
  size_t last = cmd.find_last_not_of(' ');
  cmd = first == std::string::npos ? "" : cmd.substr(first, last - first + 1);
  // A command that doesn't start with a quote is enclosed whole, so blanks in it belong to the
  // program's name.
  if (cmd.empty() || cmd[0] != '"') cmd = "\"" + cmd + "\"";
  std::string line = cmd + " ";
  if (args->type == T_STRING) return line + args->u.string;
  const array_t *arr = args->u.arr;
  for (int i = 0; i < arr->size; i++) {
    if (arr->item[i].type != T_STRING) error("Bad argument list item %d to external_start()\n", i);
    if (i) line += ' ';
    line += quote_argument(arr->item[i].u.string);
  }
  return line;
}

// Splits a line into the program and its arguments, undoing quote_argument. A line of blanks gives
// no words, and a missing closing quote lets the word run to the end of the line.
std::vector<std::string> split_command_line(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0, n = line.size();
  // The program: up to the closing quote when it starts with one, else up
  // to the first blank; no backslash rules apply to it.
  while (i < n && is_blank(line[i])) i++;
  if (i == n) return words;
  std::string program;
  if (line[i] == '"') {
    size_t end = line.find('"', i + 1);
    if (end == std::string::npos) end = n;
    program = line.substr(i + 1, end - i - 1);
    i = end < n ? end + 1 : n;
  } else {
    while (i < n && !is_blank(line[i])) program += line[i++];
  }
  words.push_back(program);
  for (;;) {
    while (i < n && is_blank(line[i])) i++;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(line[i]))) {
      if (line[i] == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') {
          count++;
          i++;
        }
        // Backslashes count as escapes only before a quote. Three and a quote give one backslash
        // and a literal quote; two and a quote give one backslash and leave the quote to open or
        // close a quoted part below.
        if (i < n && line[i] == '"') {
          word.append(count / 2, '\\');
          if (count % 2) {
            word += '"';
            i++;
          }
        } else {
          word.append(count, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // Inside quotes a doubled quote is one literal quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        i++;
        continue;
      }
      word += line[i++];
    }
    // Pushed even when empty, which keeps an argument written as two quotes.
    words.push_back(word);
  }
  return words;
}

// The arguments stay on the stack until the result is known, because arg points at them; only then
// are they popped and the result pushed. A refused permission gives SE_SECURITY as the result,
// while a bad command number raises an error.
void f_external_start() {
  int num = st_num_arg;
  svalue_t *arg = sp - num + 1;
  for (int i = 2; i < num; i++) check_callback_name(&arg[i], i + 1, "external_start");
  // The words reach the child as C strings.
  if (arg[1].type == T_STRING) {
    c_string_arg(&arg[1], 2, "external_start");
  } else {
    c_string_items(arg[1].u.arr, 2, "external_start");
  }
  if (!check_valid_socket("external", -1, current_object, "N/A", -1)) {
    pop_n_elems(num);
    push_number(SE_SECURITY);
    return;
  }
  LPC_INT which = arg[0].u.number;
  // LPC code counts commands from 1, so 1 selects external_cmd[0]. The range is tested on the full
  // LPC_INT before the cast to int could cut it.
  if (which < 1 || which > NUM_EXTERNAL_CMDS || !external_cmd[which - 1]) {
    error("Bad argument 1 to external_start()\n");
  }
  int result = start_external(static_cast<int>(which - 1), &arg[1], &arg[2], &arg[3], num == 5 ? &arg[4] : nullptr);
  pop_n_elems(num);
  push_number(result);
}
