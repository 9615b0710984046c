// Replays the network decoders' fuzz corpus (fuzz/corpus/net_decoders: the
// seeds and every past finding) through the fuzz target itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/net_decoders.cc"

TEST(NetDecodersFuzzCorpus, EveryInputRunsClean) {
  std::filesystem::path corpus =
      std::filesystem::path(std::getenv("TESTS_DIR")) / ".." / "fuzz" / "corpus" / "net_decoders";
  int inputs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    inputs++;
  }
  EXPECT_GE(inputs, 6);
}
