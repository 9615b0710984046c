// Appends of one file take back a failure's bytes among themselves; no
// append waits for another's writes, on its own file or on another.
#include "base/internal/append_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/internal/file_rewrite.h"
#include "test_support.h"

namespace {

class AppendShareTest : public ::testing::Test {
 protected:
  std::string path(const char *name) const { return dir_.path() + "/" + name; }
  // The file's text, or "(none)" when there is no such file.
  std::string text(const char *name) const {
    int fd = open(path(name).c_str(), O_RDONLY);
    if (fd < 0) return "(none)";
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  }

  scratch_dir_t dir_;
};

// Runs f on a thread of its own: whether it ended within a few seconds.  A
// thread still waiting then is left behind, so that the test fails rather
// than hangs.
bool ends_soon(std::function<void()> f) {
  struct state_s {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto st = std::make_shared<state_s>();
  std::thread([st, f] {
    f();
    std::lock_guard<std::mutex> lock(st->m);
    st->done = true;
    st->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(st->m);
  return st->cv.wait_for(lock, std::chrono::seconds(10), [&] { return st->done; });
}

// One append fails (it goes unsettled, as when an error unwinds past it)
// while a second append of the same file is under way: the failure's bytes
// are taken back by the second when it settles, unless its own bytes
// followed them; a file the failure made and left empty goes.
TEST_F(AppendShareTest, AFailureUnderAnotherAppendIsTakenBackByTheLast) {
  struct {
    const char *old_text;  // nullptr: the failing append makes the file
    const char *second;    // what the second append adds
    const char *want;
  } cases[] = {
      {"old\n", "", "old\n"},
      {"old\n", "bbb\n", "old\naaa\nbbb\n"},
      {nullptr, "", "(none)"},
      {nullptr, "bbb\n", "aaa\nbbb\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.old_text ? c.old_text : "(new)") + " + " + c.second);
    unlink(path("x").c_str());
    if (c.old_text) {
      file_rewrite_t old;
      ASSERT_TRUE(old.open(path("x").c_str()));
      ASSERT_EQ(old.write_whole(c.old_text, strlen(c.old_text)), 0);
    }
    std::string kept;
    ASSERT_TRUE(ends_soon([&] {
      auto failing = std::make_unique<file_append_t>();
      file_append_t second;
      if (!failing->open(path("x").c_str()) || !failing->write("aaa\n", 4) ||
          !second.open(path("x").c_str()))
        return;
      failing.reset();
      kept = text("x");
      if (second.write(c.second, strlen(c.second))) second.commit();
    }));
    // Held back while the second append was under way.
    EXPECT_EQ(kept, std::string(c.old_text ? c.old_text : "") + "aaa\n");
    EXPECT_EQ(text("x"), c.want);
  }
}

// A failure is taken back at once beside an append of another file that
// is under way (a worker's slow write), and waits for nothing.
TEST_F(AppendShareTest, ATakeBackWaitsForNoAppendOfAnotherFile) {
  struct gate_s {
    std::mutex m;
    std::condition_variable cv;
    bool open_ = false, go = false;
  };
  auto gate = std::make_shared<gate_s>();
  std::string other = path("y");
  std::thread slow([gate, other] {
    file_append_t a;
    bool ok = a.open(other.c_str()) && a.write("slow\n", 5);
    std::unique_lock<std::mutex> lock(gate->m);
    gate->open_ = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->go; });
    if (ok) a.commit();
  });
  {
    std::unique_lock<std::mutex> lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->open_; });
  }
  EXPECT_TRUE(ends_soon([this] {
    file_append_t failing;
    if (failing.open(path("x").c_str())) failing.write("aaa\n", 4);
  }));
  EXPECT_EQ(text("x"), "(none)");
  {
    std::lock_guard<std::mutex> lock(gate->m);
    gate->go = true;
    gate->cv.notify_all();
  }
  slow.join();
  EXPECT_EQ(text("y"), "slow\n");
}

}  // namespace
