// Byte sources over the fuzzer's input for the delta targets.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "molvane/byte_source.h"
#include "molvane/delta.h"

namespace molvane::fuzz {

// Read-only view of bytes the fuzzer owns for the length of one run.
class SpanFile final : public RandomAccessFile {
 public:
  explicit SpanFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min(buffer.size(), bytes_.size() - std::min(position_, bytes_.size()));
    if (count > 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return count;
  }
  Result<std::uint64_t> length() override { return bytes_.size(); }
  Status seek(std::uint64_t offset) override {
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return {};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Counts what is written and keeps nothing: a rebuild may produce up to 192 MiB.
class CountingSink final : public ByteSink {
 public:
  Status write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    return {};
  }
  Status flush() override { return {}; }
  std::uint64_t written = 0;
};

}  // namespace molvane::fuzz
