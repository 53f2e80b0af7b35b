// The player file held in memory, for tests and fuzz targets that run the
// listing without touching the disk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "player_file.h"

namespace velmora::test_support {

// Reads the bytes it is given, which must outlive it; no operation fails.
// A seek may go past the end, where reads give nothing.
class MemoryPlayerFile : public PlayerFile {
 public:
  explicit MemoryPlayerFile(std::span<const uint8_t> content) : content_(content) {}
  uint64_t Position() override { return position_; }
  uint64_t Size() override { return content_.size(); }
  std::size_t Read(std::span<uint8_t> buffer) override {
    if (position_ >= content_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), content_.size() - position_);
    std::memcpy(buffer.data(), content_.data() + position_, n);
    position_ += n;
    return n;
  }
  void Seek(uint64_t position) override { position_ = position; }
  void Close() override {}
  const std::string& Path() const override { return path_; }

 private:
  std::span<const uint8_t> content_;
  uint64_t position_ = 0;
  std::string path_ = "velmora.dat";
};

}  // namespace velmora::test_support
