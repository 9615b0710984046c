// Whole-file replacement with other writers at work on the same file.
#include "base/internal/file_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>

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

}  // namespace
