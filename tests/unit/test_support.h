// Helpers shared by the native unit tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs fn inside a catch and returns the text of the LPC error it raised
// (without the leading '*'), or "" if none.  The value and control stacks
// are left as they were before the call.
std::string catch_lpc_error(const std::function<void()> &fn);

// Runs fn on a thread with a 256 KiB stack: deep native recursion overflows it.
void run_on_small_stack(const std::function<void()> &fn);

// A new directory under /tmp, removed with everything in it when the object
// goes.  Death tests make one and enter() it in the dying child: the fatal
// path saves the statistics files into the working directory, which for the
// unit tests is the source tree.
class scratch_dir_t {
 public:
  scratch_dir_t();
  ~scratch_dir_t();
  scratch_dir_t(const scratch_dir_t &) = delete;
  scratch_dir_t &operator=(const scratch_dir_t &) = delete;
  // Makes it the working directory; aborts the process when it cannot.
  void enter() const;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The whole text of the file at path; "" when it cannot be read.
std::string file_text(const std::string &path);

// The names in the directory dir, "." and ".." left out, in order.
std::vector<std::string> names_in(const std::string &dir);

// The fixture directory `sub` of the tests tree: under TESTS_DIR, which ctest
// sets, else next to this source file.  __FILE__ alone is not enough: with a
// compiler cache's base directory it is relative to the build directory.
std::string tests_fixture_dir(const std::string &sub);

// Works in another directory for its lifetime and returns to the previous
// one; the constructor's chdir result is in `ok`.
class scoped_chdir_t {
 public:
  explicit scoped_chdir_t(const std::string &dir);
  ~scoped_chdir_t();
  scoped_chdir_t(const scoped_chdir_t &) = delete;
  scoped_chdir_t &operator=(const scoped_chdir_t &) = delete;
  bool ok = false;

 private:
  std::string saved_;
};
