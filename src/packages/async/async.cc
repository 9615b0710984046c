// Asynchronous requests.  An efun checks its arguments and the path on the
// main thread and queues a Request; a worker thread does the file-system or
// database work on plain memory (never an LPC value); the finished request
// moves to a second queue and a zero-delay event makes the main loop call
// check_reqs, which turns the result into an LPC value and calls back.
//
// Locks: reqs_lock guards the pending queue, the worker count, the requests
// in the workers' hands and the phase of the end; finished_reqs_lock the
// finished queue; taken in that order when both are needed.  No lock is held
// while a callback runs (a callback may queue a new request).
//
// The end of the driver or of the shell waits for the workers within a fixed
// bound however the queue moves (see end_requests): what has not started and
// only feeds a callback is dropped, writes and statements run, and results
// are handed back as they finish, so that they never pile up.
#include "packages/async/async.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backend.h"
#include "base/internal/file_replace.h"
#include "base/internal/gzip_file.h"
#include "base/internal/leftover_sweep.h"
#include "base/internal/log.h"
#include "base/internal/rc.h"
#include "base/internal/regular_file.h"
#include "base/internal/tracing.h"
#include "net/fd_reserve.h"
#include "packages/async/undone_report.h"
#include "packages/core/c_string_arg.h"
#include "packages/core/listed_name.h"
#include "packages/core/string_value.h"
#include "packages/db/db.h"
#include "packages/db/db_backend.h"
#include "vm/internal/apply.h"
#include "vm/internal/base/array.h"
#include "vm/internal/base/function.h"
#include "vm/internal/base/held_objects.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/base/object.h"
#include "vm/internal/eval_limit.h"
#include "vm/internal/shutdown.h"
#include "vm/internal/simulate.h"
#include "vm/internal/valid_path.h"

namespace {

enum atypes : int { ATYPE_READ = 0, ATYPE_WRITE, ATYPE_GETDIR, ATYPE_DB_EXEC, ATYPE_DONE };

struct Request;
using worker_fn = void (*)(Request *);

// One request.  Owned by exactly one of: its efun, the pending queue, a
// worker, the finished queue, check_reqs.  Workers touch only path, data,
// names and ret, and read type, flags, handle, read_limit and limit_usec.
struct Request {
  std::string path;  // mudlib-relative; a database request's error text
  int flags = 0;     // async_write: bit 0 overwrite, bit 1 gzip
  int ret = 0;       // the worker's result
  int handle = 0;    // database handle
  uint64_t limit_usec = 0;  // a statement's time limit: the evaluation limit when queued (0: none)
  size_t read_limit = 0;  // async_read: the most bytes to read
  std::string data;  // read: the bytes read; write: the bytes; database: the SQL
  std::vector<std::string> names;  // directory entries in the order read
  funptr_t *fun = nullptr;         // the callback; holds a reference
  array_t *bound_args = nullptr;   // async_db_exec's extra arguments, or null
  int type = ATYPE_DONE;
  worker_fn func = nullptr;  // what a worker does with it
  bool told_to_stop = false;  // a statement the end interrupted in a worker's hands
  object_t *command_giver = nullptr;  // holds a reference, or null

  ~Request() {
    if (command_giver) free_object(&command_giver, "async request");
    if (fun) free_funp(fun);
    if (bound_args) free_array(bound_args);
  }
};

// At most this many workers run at once; a busy worker takes further jobs
// before it ends, so a burst of requests does not start a thread each.
constexpr int kMaxWorkers = 8;

using end_clock = std::chrono::steady_clock;

// The end's wait for the workers never lasts longer than this from its
// start, however the queue moves.
constexpr std::chrono::seconds kEndBound{30};
// Running statements are interrupted this far into the wait at the latest,
// leaving the rest of the bound for them to give up and for queued writes.
constexpr std::chrono::seconds kStatementsStopAt{20};
// A queue that stops moving is not waited for up to the bound: once no
// request has finished for this long, the end takes its next step early.
constexpr std::chrono::seconds kStallWait{10};

// Where the end of the driver or the shell stands.
enum end_phase_t : int {
  PHASE_RUNNING,             // no end: finished requests are posted to the main loop
  PHASE_ENDING,              // the end waits; reads and listings are not started
  PHASE_STATEMENTS_STOPPED,  // nor statements, and the running ones are interrupted
  PHASE_OVER,                // the wait is over: nothing more starts or calls back
};

// What the workers share is never destroyed: a worker that the end gave up
// on may still wake while the process ends and its static objects go.
std::mutex &reqs_lock = *new std::mutex;
std::deque<Request *> &reqs = *new std::deque<Request *>;
int running_workers = 0;  // guarded by reqs_lock
// The requests the workers carry out now.  Guarded by reqs_lock.
std::vector<Request *> &in_hand = *new std::vector<Request *>;
end_phase_t end_phase = PHASE_RUNNING;  // guarded by reqs_lock
// Signalled when a request finishes and when the last worker ends.
std::condition_variable &workers_progress = *new std::condition_variable;
std::mutex &finished_reqs_lock = *new std::mutex;
std::deque<Request *> &finished_reqs = *new std::deque<Request *>;
// What the end did not carry out.  Main thread only.
async_undone_t undone;
// When the end's wait began.  The bound counts from here also for an end
// that a callback begins again (the shutdown efun in a callback).  Main
// thread only.
end_clock::time_point end_started;

// Runs one job that is in_hand and hands its request on to check_reqs.
void run_work(Request *req) {
  {
    ScopedTracer scope("Async thread work");
    req->func(req);
  }
  bool post;
  {
    std::lock_guard<std::mutex> lock(reqs_lock);
    std::lock_guard<std::mutex> finished(finished_reqs_lock);
    std::erase(in_hand, req);
    // Left queued once the end is over: freeing a request touches LPC values.
    finished_reqs.push_back(req);
    // During the end the main thread waits for the signal, not in its loop.
    post = end_phase == PHASE_RUNNING;
    workers_progress.notify_all();
  }
  if (post) add_walltime_event(0, [] { check_reqs(); });
}

void thread_func() {
  Tracer::setThreadName("Package Async thread");
  std::unique_lock<std::mutex> lock(reqs_lock, std::defer_lock);
  {
    ScopedTracer scope("Async thread loop");
    for (;;) {
      lock.lock();
      if (reqs.empty() || end_phase == PHASE_OVER) break;  // ends with the lock held
      Request *req = reqs.front();
      reqs.pop_front();
      in_hand.push_back(req);
      lock.unlock();
      run_work(req);
    }
  }
  // Seen empty and counted off under one lock: a request queued after this
  // starts a worker of its own.
  if (--running_workers == 0) workers_progress.notify_all();
}

// Under reqs_lock: whether the end, as far as it has come, drops req rather
// than start it.  A read or a listing only feeds its callback; a statement
// queued once statements are interrupted would be interrupted at once.
bool dropped_at_end(const Request *req) {
  switch (end_phase) {
    case PHASE_RUNNING:
      return false;
    case PHASE_ENDING:
      return req->type == ATYPE_READ || req->type == ATYPE_GETDIR;
    case PHASE_STATEMENTS_STOPPED:
      return req->type != ATYPE_WRITE;
    case PHASE_OVER:
      break;
  }
  return true;
}

// Under reqs_lock: takes out of the queue the requests that the end now drops.
std::vector<Request *> take_dropped() {
  std::vector<Request *> dropped;
  std::erase_if(reqs, [&](Request *req) {
    if (!dropped_at_end(req)) return false;
    dropped.push_back(req);
    return true;
  });
  return dropped;
}

// Main thread: counts req among what the end left undone, by kind; a
// statement in *statements, which the caller chooses by whether it started.
void count_undone(const Request *req, int *statements) {
  switch (req->type) {
    case ATYPE_READ:
      undone.reads++;
      break;
    case ATYPE_GETDIR:
      undone.listings++;
      break;
    case ATYPE_WRITE:
      undone.writes.push_back(req->path);
      break;
    case ATYPE_DB_EXEC:
      (*statements)++;
      break;
  }
}

// Main thread: frees a request that no worker took and that never will.
void drop_unstarted(Request *req) {
  count_undone(req, &undone.statements_not_run);
  if (req->type == ATYPE_DB_EXEC) db_drop_async_exec(req->handle);
  delete req;
}

// Queues req for func, starting a worker when none will take it.  During
// the end, a request the end does not start is dropped (main thread).
void do_stuff(Request *req) {
  std::unique_lock<std::mutex> lock(reqs_lock);
  if (dropped_at_end(req)) {
    lock.unlock();
    drop_unstarted(req);
    return;
  }
  bool start = reqs.empty() && running_workers < kMaxWorkers;
  reqs.push_back(req);
  if (!start) return;
  try {
    std::thread(thread_func).detach();
    running_workers++;
    return;
  } catch (const std::system_error &) {
    if (running_workers > 0) return;  // a running worker takes it
  }
  // No thread at all: the request is done here, its callback still comes
  // from the main loop.
  reqs.pop_back();
  in_hand.push_back(req);
  lock.unlock();
  run_work(req);
}

// Requests run while the main loop accepts players, so a descriptor that
// would eat into their room is refused like a file that cannot be opened.
int keep_if_room(int fd) {
  if (fd >= 0 && !fd_leaves_builder_reserve(fd)) {
    close(fd);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

// At most read_limit bytes.  Only a regular file is read: a FIFO would
// keep the worker waiting for a writer.
void gzreadthread(Request *req) {
  gz_read_t in;
  if (builder_fd_available())
    in = gz_read_file(req->path.c_str(), req->read_limit);
  else
    in.status = gz_read_status::OPEN_FAILED;
  if (in.status != gz_read_status::OK) {
    req->ret = -1;
  } else {
    req->ret = static_cast<int>(in.data.size());
    req->data = std::move(in.data);
  }
}

// Writes the text as the file's new text, or at its end when appending:
// every byte, or the file is left as it was (file_rewrite.h).  The file is
// kept only when its descriptor leaves the builders' reserve, so a write
// refused for want of descriptors leaves the old text too.  The
// result counts the bytes of the text as given; the callback gets only the
// result, so the text goes at once.
void writethread(Request *req) {
  file_append_t appender;
  file_replace_t replacer;
  file_writer_t &out = req->flags & 1 ? static_cast<file_writer_t &>(replacer) : appender;
  bool ok = out.open(req->path.c_str(), 0770) && fd_leaves_builder_reserve(out.fd()) &&
            write_text(&out, req->data.data(), req->data.size(), req->flags & 2) == 0;
  req->ret = ok ? static_cast<int>(req->data.size()) : -1;
  std::string().swap(req->data);
}

// A killed server's leftover met in the listing is cleared as get_dir
// clears it (list_clearing_leftovers).
void getdirthread(Request *req) {
  ScopedTracer scope("getdir", EventCategory::DEFAULT,
                     [req] { return nlohmann::json{{"path", req->path}}; });
  req->ret = 0;
  int fd = keep_if_room(open(req->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir && fd >= 0) close(fd);
  if (dir) {
    list_clearing_leftovers(
        dir, req->path.c_str(), [req] { req->names.clear(); },
        [req](const char *n) {
          if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0) req->names.emplace_back(n);  // at most 255 bytes here
          return true;
        });
    closedir(dir);
    req->ret = static_cast<int>(req->names.size());
  }
}

void dbexecthread(Request *req) {
  ScopedTracer scope("db_exec", EventCategory::DEFAULT,
                     [req] { return nlohmann::json{{"sql", req->data}}; });
  // A statement may not run longer than LPC code could: one that never ends
  // would keep its handle busy, and a worker, for good.
  db_stop_t stop;
  if (req->limit_usec) stop.deadline_ns = db_clock_ns() + static_cast<int64_t>(
      std::min<uint64_t>(req->limit_usec, INT64_MAX / 4000) * 1000);
  req->ret = db_run_async_exec(req->handle, req->data.data(), req->data.size(), stop, &req->path);
}

// Pushes a finished request's result, the first argument of its callback.
void push_result(const Request *req, int type) {
  switch (type) {
    case ATYPE_READ:
      if (req->ret < 0)
        push_number(req->ret);
      else
        push_malloced_string(lpc_text(req->data.data(), static_cast<size_t>(req->ret)));
      break;
    case ATYPE_WRITE:
      if (req->ret < 0)
        push_number(req->ret);
      else
        push_undefined();
      break;
    case ATYPE_GETDIR: {
      int n = std::min(req->ret, CONFIG_INT(CFG_MAX_ARRAY_SIZE));
      if (n < 0) n = 0;
      std::vector<std::string> names;
      names.reserve(n);
      for (int i = 0; i < n; i++) names.push_back(listed_name(req->names[i].data(), req->names[i].size()));
      std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
      });
      array_t *v = allocate_empty_array(n);
      for (int i = 0; i < n; i++)
        put_malloced_string(&v->item[i], new_counted_string(names[i].data(), names[i].size()));
      push_refed_array(v);
      break;
    }
    case ATYPE_DB_EXEC:
      if (req->ret == -1)
        push_malloced_string(new_counted_string(req->path.data(), req->path.size()));
      else
        push_number(req->ret);
      break;
    default:
      fatal("unknown async type\n");
  }
}

// The start common to every efun: the callback at argument position pos must
// be a function pointer; it gains a reference, and so does the command giver
// the callback will run under, both taken before the request is made.  The
// returned request owns them.
Request *new_request(int pos, const char *efun, int type) {
  svalue_t *cb = sp - st_num_arg + 1 + pos;
  if (cb->type != T_FUNCTION) error("%s: callback must be a function pointer, not a string.\n", efun);
  bool keep_giver = CONFIG_INT(CFG_THIS_PLAYER_IN_CALL_OUT) && command_giver &&
                    !(command_giver->flags & O_DESTRUCTED);
  object_hold_t giver(keep_giver ? command_giver : nullptr, "async request");
  add_counted_ref(&cb->u.fp->hdr);
  auto *req = new Request;
  req->type = type;
  req->fun = cb->u.fp;
  req->command_giver = giver.hand_over();
  return req;
}

// Releases a request that an error stops before it is queued.
struct request_guard_t {
  Request *req;
  ~request_guard_t() { delete req; }
  Request *release() {
    Request *r = req;
    req = nullptr;
    return r;
  }
};

// The mudlib-relative path for a file request (the first argument of efun);
// refused: "permission denied".
void check_path(Request *req, const svalue_t *file, const char *efun, const char *call_fun,
                int writeflg) {
  const char *path = check_valid_path(c_string_arg(file, 1, efun), current_object, call_fun, writeflg);
  if (!path) error("permission denied\n");
  req->path = path;
}

void queue(Request *req, worker_fn func) {
  req->func = func;
  do_stuff(req);
}

// The oldest finished request, taken off its queue, or null.
Request *take_finished() {
  std::lock_guard<std::mutex> lock(finished_reqs_lock);
  if (finished_reqs.empty()) return nullptr;
  Request *req = finished_reqs.front();
  finished_reqs.pop_front();
  return req;
}

// Main thread: calls a finished request back with its result, then frees it.
void call_back(Request *req) {
  request_guard_t guard{req};
  int type = req->type;
  req->type = ATYPE_DONE;
  if (type == ATYPE_DONE) return;
  object_t *giver_ob = req->command_giver;
  command_giver_guard giver(giver_ob && !(giver_ob->flags & O_DESTRUCTED) ? giver_ob : nullptr);
  // Also inside an evaluation: the end hands the requests back in one (the
  // shutdown efun's, or its own).  Once that evaluation's limit and grace
  // are spent the rest are passed over.
  eval_reentry_t reentry;
  if (!reentry.granted()) {
    undone.callbacks++;
    return;
  }
  push_result(req, type);
  function_to_call_t ftc{};
  ftc.ob = nullptr;
  ftc.f.fp = req->fun;
  ftc.narg = req->bound_args ? req->bound_args->size : 0;
  ftc.args = req->bound_args ? req->bound_args->item : nullptr;
  safe_call_efun_callback(&ftc, 1);
}

// A finished statement that the end told to stop and that failed counts as
// interrupted.
void count_interrupted(const Request *req) {
  if (req->told_to_stop && req->ret == -1) undone.statements_interrupted++;
}

// Main thread, during the end: hands the finished requests back as they come,
// calling each back or (the shell) freeing it, until none is left or the
// bound has passed.  Whether any was handed back.
bool hand_back(bool call_backs, end_clock::time_point bound) {
  ScopedTracer scope("Async callback");
  bool any = false;
  while (end_clock::now() < bound) {
    Request *req = take_finished();
    if (!req) break;
    any = true;
    count_interrupted(req);
    if (call_backs)
      call_back(req);
    else
      delete req;
  }
  return any;
}

// Under reqs_lock.
bool workers_idle() { return reqs.empty() && running_workers == 0; }
bool any_finished() {
  std::lock_guard<std::mutex> lock(finished_reqs_lock);
  return !finished_reqs.empty();
}

// Main thread: the end's wait, within kEndBound of its start.  Reads and
// listings still queued are dropped at once; writes and statements run and
// are handed back as they finish, with callbacks that may queue more under
// the same rules.  At kStatementsStopAt, or earlier once nothing has
// finished for kStallWait, the statements still queued are dropped and the
// running ones interrupted; at kEndBound, or after another kStallWait
// without a finish, the workers still busy are given up on with what they
// hold and what is still queued.  Then one log line per kind of what was
// left undone.
void end_requests(bool call_backs) {
  std::vector<Request *> dropped;
  {
    std::lock_guard<std::mutex> lock(reqs_lock);
    if (end_phase == PHASE_OVER) return;
    if (end_phase == PHASE_RUNNING) {
      end_phase = PHASE_ENDING;
      end_started = end_clock::now();
    }
    dropped = take_dropped();
  }
  const auto start = end_started, bound = start + kEndBound;
  auto last_finish = end_clock::now();
  for (Request *req : dropped) drop_unstarted(req);
  if (call_backs) {
    // What finished before the end was due when the stop came: however
    // many there are, their callbacks share one evaluation (inside the
    // shutdown efun, the caller's), which ends within its limit and grace.
    // Those that finish during the wait get one each.
    eval_scope_t evaluation;
    if (hand_back(true, bound)) last_finish = end_clock::now();
  }
  bool given_up = false;
  for (;;) {
    if (hand_back(call_backs, bound)) last_finish = end_clock::now();
    std::unique_lock<std::mutex> lock(reqs_lock);
    if (workers_idle() && !any_finished()) break;
    auto now = end_clock::now();
    auto next_step = std::min(last_finish + kStallWait,
                              end_phase == PHASE_ENDING ? start + kStatementsStopAt : bound);
    if (now < next_step &&
        workers_progress.wait_until(lock, next_step, [] { return workers_idle() || any_finished(); }))
      continue;
    if (now >= bound || end_phase != PHASE_ENDING) {
      given_up = true;
      break;
    }
    end_phase = PHASE_STATEMENTS_STOPPED;
    dropped = take_dropped();
    for (Request *req : in_hand)
      if (req->type == ATYPE_DB_EXEC) req->told_to_stop = true;
    lock.unlock();
    db_stop_statements();
    for (Request *req : dropped) drop_unstarted(req);
    last_finish = end_clock::now();
  }
  // Finished too late to be handed back; taken with the rest under one
  // lock, so that no request counts twice.
  std::deque<Request *> late;
  {
    std::lock_guard<std::mutex> lock(reqs_lock);
    end_phase = PHASE_OVER;
    dropped = take_dropped();
    // What the busy workers hold is theirs until they wake, if ever; it is
    // read here under the lock only.
    for (const Request *req : in_hand) count_undone(req, &undone.statements_interrupted);
    std::lock_guard<std::mutex> finished(finished_reqs_lock);
    late.swap(finished_reqs);
  }
  for (Request *req : dropped) drop_unstarted(req);
  if (given_up) {
    // Nothing may run on: statements too are told to stop, if the bound
    // came while callbacks ran.
    db_stop_statements();
    // A worker that wakes after the process began to end must find
    // recording off: the recorder's buffer goes with the static objects.
    // What it holds so far is written out.
    if (Tracer::enabled()) {
      Tracer::collect();
      refresh_vm_trace_flags();
    }
  }
  for (Request *req : late) {
    count_interrupted(req);
    if (call_backs) undone.callbacks++;
    delete req;
  }
  // Without callbacks, as at the shell's end, a read or a listing never has
  // an effect: dropping one is no loss to report.
  if (!call_backs) undone.reads = undone.listings = 0;
  for (const std::string &line : async_undone_lines(undone)) debug_message("%s", line.c_str());
}

}  // namespace

void check_reqs() {
  ScopedTracer scope("Async callback");
  // Each callback is an evaluation of its own: once a stop is asked none
  // begins here, and the end hands the rest back.
  while (!stop_asked()) {
    Request *req = take_finished();
    if (!req) break;
    call_back(req);
  }
}

void finish_async_requests() { end_requests(true); }

void discard_async_requests() { end_requests(false); }

void f_async_read() {
  request_guard_t guard{new_request(1, "async_read", ATYPE_READ)};
  check_path(guard.req, sp - 1, "async_read", "read_file", 0);
  int size = CONFIG_INT(CFG_MAX_READ_FILE_SIZE);
  guard.req->read_limit = size > 0 ? static_cast<size_t>(size) : 0;
  queue(guard.release(), gzreadthread);
  pop_2_elems();
}

void f_async_write() {
  svalue_t *arg = sp - 3;
  request_guard_t guard{new_request(3, "async_write", ATYPE_WRITE)};
  check_path(guard.req, &arg[0], "async_write", "write_file", 1);
  guard.req->data.assign(arg[1].u.string, svalue_strlen(&arg[1]));
  guard.req->flags = static_cast<signed char>(arg[2].u.number & 0xff);
  queue(guard.release(), writethread);
  pop_n_elems(4);
}

void f_async_getdir() {
  request_guard_t guard{new_request(1, "async_getdir", ATYPE_GETDIR)};
  check_path(guard.req, sp - 1, "async_getdir", "get_dir", 0);
  queue(guard.release(), getdirthread);
  pop_2_elems();
}

void f_async_db_exec() {
  svalue_t *arg = sp - st_num_arg + 1;
  request_guard_t guard{new_request(2, "async_db_exec", ATYPE_DB_EXEC)};
  // The extra arguments move into the array the callback is called with.
  int extra = st_num_arg - 3;
  array_t *bound = allocate_empty_array(extra);
  if (extra > 0) {
    memcpy(bound->item, arg + 3, sizeof(svalue_t) * extra);
    sp -= extra;
  }
  guard.req->bound_args = bound;
  pop_stack();  // the callback; the request holds its own reference
  if (CONFIG_INT(CFG_MAX_ARRAY_SIZE) < 1) error("Illegal array size.\n");
  db_check_valid_exec(&arg[1], "async_db_exec");
  guard.req->limit_usec = max_eval_cost;
  guard.req->data.assign(arg[1].u.string, svalue_strlen(&arg[1]));
  // Last before queuing: the worker ends the reservation.
  db_reserve_async_exec(arg[0].u.number);
  guard.req->handle = static_cast<int>(arg[0].u.number);
  queue(guard.release(), dbexecthread);
  pop_2_elems();
}
