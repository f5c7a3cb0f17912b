// A file held in memory for tests: it can claim another length than it
// holds (a file that grew or shrank), counts the bytes handed out, and notes when it is
// dropped, so a test sees that a check read nothing or closed the file. Writes land at
// the position, and flushes are counted.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "molvane/byte_source.h"
#include "molvane/delta.h"

namespace molvane::test {

class MemoryFile final : public WritableFile {
 public:
  explicit MemoryFile(std::string bytes, bool* dropped = nullptr) : bytes_(std::move(bytes)), dropped_(dropped) {}
  ~MemoryFile() override {
    if (dropped_ != nullptr) *dropped_ = true;
  }

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (fail_after_ && position_ >= *fail_after_) return std::unexpected(make_error(ErrorKind::OsError, "test read failure"));
    const std::size_t count = std::min(buffer.size(), bytes_.size() - std::min(position_, bytes_.size()));
    if (count > 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    bytes_read_ += count;
    return count;
  }
  Result<std::uint64_t> length() override { return claimed_length_.value_or(bytes_.size()); }
  Status seek(std::uint64_t offset) override {
    position_ = static_cast<std::size_t>(offset);
    return {};
  }

  Status truncate() override {
    bytes_.clear();
    return {};
  }
  Status write_all(std::span<const std::uint8_t> data) override {
    if (bytes_.size() < position_) bytes_.resize(position_);
    bytes_.replace(position_, std::min(data.size(), bytes_.size() - position_),
                   reinterpret_cast<const char*>(data.data()), data.size());
    position_ += data.size();
    return {};
  }
  Status flush() override {
    ++flushes_;
    return {};
  }

  void claim_length(std::uint64_t length) { claimed_length_ = length; }
  // Every read from this position on fails.
  void fail_reads_after(std::uint64_t position) { fail_after_ = position; }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  [[nodiscard]] int flushes() const { return flushes_; }
  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_; }
  [[nodiscard]] std::size_t position() const { return position_; }

 private:
  std::string bytes_;
  bool* dropped_;
  std::size_t position_ = 0;
  std::uint64_t bytes_read_ = 0;
  int flushes_ = 0;
  std::optional<std::uint64_t> claimed_length_;
  std::optional<std::uint64_t> fail_after_;
};

// Collects everything written to it.
class StringSink final : public ByteSink {
 public:
  Status write(std::span<const std::uint8_t> data) override {
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  Status flush() override { return {}; }
  std::string bytes;
};

}  // namespace molvane::test
