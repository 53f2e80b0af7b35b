// Replays every kept input of one fuzz target (its seeds and each input that
// once made it fail) through the target's own checks, in the ordinary build.
// A failing check traps, which fails the test with the file's name printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Each target's replay gets its own suite name (the target's name), so that
// CTest lists the five apart and a failure names its target.
#ifndef VELMORA_REPLAY_SUITE
#define VELMORA_REPLAY_SUITE FuzzReplay
#endif

TEST(VELMORA_REPLAY_SUITE, EveryKeptInputPassesTheTargetChecks) {
  const fs::path corpus = VELMORA_CORPUS_DIR;
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no inputs in " << corpus;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cerr << "replaying " << file.filename().string() << " (" << bytes.size() << " bytes)\n";
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
}

}  // namespace
