// Whole-file replacement with other writers at work on the same file.
#include "base/internal/file_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

std::string text_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Two threads replace one file over and over, as a worker's async_write and
// the main thread's write_file may: every replacement succeeds, the file
// holds one writer's whole text, and no temporary is left beside it.  A
// writer that saw the other's exchange land right after its own used to
// swap the old text back in, failing both writes and leaving their
// temporaries behind under random names.
TEST(FileReplace, TwoWritersOfOneFileBothSucceedAndLeaveOneWholeText) {
  scratch_dir_t dir;
  const std::string path = dir.path() + "/f.txt";
  const std::string texts[2] = {"first writer\n", std::string(300, 'b') + "\n"};
  {
    file_replace_t out;
    ASSERT_TRUE(out.open(path.c_str()));
    ASSERT_EQ(out.write_whole("old\n", 4), 0);
  }
  constexpr int ROUNDS = 4000;
  std::atomic<int> failures[2] = {0, 0};
  auto writer = [&](int id) {
    for (int i = 0; i < ROUNDS; i++) {
      file_replace_t out;
      if (!out.open(path.c_str()) || out.write_whole(texts[id].data(), texts[id].size()) != 0) failures[id]++;
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures[0].load(), 0);
  EXPECT_EQ(failures[1].load(), 0);
  std::string text = text_of(path);
  EXPECT_TRUE(text == texts[0] || text == texts[1]) << text.size() << " bytes";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"});
}

// Two threads give a file with two names whole texts at once, each through
// its own name, round after round: both succeed, and after each round
// both names hold one writer's whole text.  Written over in place without
// taking turns, the two texts interleaved.
TEST(FileReplace, TwoWritersOfALinkedFileLeaveOneWholeText) {
  scratch_dir_t dir;
  const std::string names[2] = {dir.path() + "/h", dir.path() + "/h2"};
  const std::string texts[2] = {std::string(1 << 20, 'a'), std::string(5 << 18, 'b')};
  {
    file_replace_t out;
    ASSERT_TRUE(out.open(names[0].c_str()));
    ASSERT_EQ(out.write_whole("old\n", 4), 0);
  }
  ASSERT_EQ(link(names[0].c_str(), names[1].c_str()), 0);
  for (int round = 0; round < 60; round++) {
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    auto writer = [&](int id) {
      ready++;
      while (ready.load() < 2) {
      }
      file_replace_t out;
      if (!out.open(names[id].c_str()) || out.write_whole(texts[id].data(), texts[id].size()) != 0) failures++;
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
    std::string text = text_of(names[0]);
    ASSERT_TRUE(text == texts[0] || text == texts[1])
        << "round " << round << ": " << std::count(text.begin(), text.end(), 'a') << " a, "
        << std::count(text.begin(), text.end(), 'b') << " b";
    ASSERT_TRUE(text_of(names[1]) == text);
  }
  std::vector<std::string> left = names_in(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"h", "h2"}));
}

}  // namespace
