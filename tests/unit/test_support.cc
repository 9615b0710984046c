/*
 * Gives the native unit tests their shared tools: LPC errors turned into plain text, a thread with
 * a small stack, and helpers for directories and files. The two directory classes differ in
 * ownership: one creates a directory and deletes it, the other only visits an existing one and
 * goes back. The working directory belongs to the whole process, so a change made through either
 * class is seen by all threads.
 */
#include "test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/internal/outbuf.h"
#include "base/internal/stralloc.h"
#include "vm/internal/base/debug.h"
#include "vm/internal/base/interpret.h"
#include "vm/internal/error_exception.h"
#include "vm/internal/simulate.h"

// Runs fn the way a catch expression runs its body: an error is stored in
// catch_value and the stacks return to where they were.
std::string catch_lpc_error(const std::function<void()> &fn) {
  if (run_caught([&] { fn(); })) return "";
  too_deep_error = 0;
  std::string text;
  if (catch_value.type == T_STRING) {
    text = catch_value.u.string;
    // An error text such as "*Bad call" comes back as "Bad call".
    if (!text.empty() && text[0] == '*') text.erase(0, 1);
  } else {
    outbuffer_t out = {};
    svalue_to_string(&catch_value, &out, 0, 0, 0);
    text = out.buffer ? out.buffer : "";
    if (out.buffer) free_malloc_string(out.buffer);
  }
  int_free_svalue(&catch_value);
  // The value was just freed, so it is replaced at once and catch_value never keeps a pointer to a
  // released string.
  catch_value = const1;
  return text;
}

void run_on_small_stack(const std::function<void()> &fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  auto body = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()> *>(&fn)), 0);
  // fn is passed to the thread by address, so it must not go away before the thread has finished.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

scratch_dir_t::scratch_dir_t() {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // string literal.
  char dir[] = "/tmp/unit_death_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  path_ = dir;
}

scratch_dir_t::~scratch_dir_t() {
  // The overload taking an error code reports failure without throwing a filesystem error out of
  // the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void scratch_dir_t::enter() const {
  if (chdir(path_.c_str()) != 0) std::abort();
}

std::string tests_fixture_dir(const std::string &sub) {
  if (const char *dir = getenv("TESTS_DIR")) return std::string(dir) + "/" + sub;
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../" + sub;
}

scoped_chdir_t::scoped_chdir_t(const std::string &dir) {
  char buf[4096];
  // On this return saved_ stays empty and ok stays false, and the destructor then leaves the
  // working directory alone.
  if (getcwd(buf, sizeof buf) == nullptr) return;
  saved_ = buf;
  ok = chdir(dir.c_str()) == 0;
}

scoped_chdir_t::~scoped_chdir_t() {
  if (!saved_.empty()) {
    EXPECT_EQ(chdir(saved_.c_str()), 0);
  }
}

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}
