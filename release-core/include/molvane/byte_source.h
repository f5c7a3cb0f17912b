// The small file interfaces the portable code reads through, so the same checks run on
// a Win32 handle in the executable and on a POSIX descriptor in the release tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "molvane/setup_error.h"

namespace molvane {

// A stream of bytes read front to back.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills at most buffer.size() bytes; 0 means the end of the data.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// Exactly out.size() bytes; short_read_error() when the data ends first.
[[nodiscard]] Status read_exact(ByteSource& source, std::span<std::uint8_t> out);
// Other, "failed to fill whole buffer".
[[nodiscard]] SetupError short_read_error();

// An open file: a byte source that also knows its length and can move its position.
class RandomAccessFile : public ByteSource {
 public:
  [[nodiscard]] virtual Result<std::uint64_t> length() = 0;
  [[nodiscard]] virtual Status seek(std::uint64_t offset) = 0;
};

// An open file with read and write access, as a download fills it.
class WritableFile : public RandomAccessFile {
 public:
  // Sets the end of the file at byte 0.
  [[nodiscard]] virtual Status truncate() = 0;
  // Writes every byte at the current position, repeating short or interrupted writes.
  [[nodiscard]] virtual Status write_all(std::span<const std::uint8_t> bytes) = 0;
  // Everything written so far reaches the disk.
  [[nodiscard]] virtual Status flush() = 0;
};

}  // namespace molvane
