// A WritableFile over an open Win32 file handle, which it owns. The writing operations need
// a handle opened with write access.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "molvane/byte_source.h"
#include "molvane/win32/unique_handle.h"

namespace molvane::win32 {

class Win32File final : public WritableFile {
 public:
  explicit Win32File(UniqueFile file) noexcept : file_(std::move(file)) {}

  // A read failing with ERROR_BROKEN_PIPE is the end of the data (0 bytes), as for the
  // read end of a pipe whose writer has gone.
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] Result<std::uint64_t> length() override;
  [[nodiscard]] Status seek(std::uint64_t offset) override;
  [[nodiscard]] Status truncate() override;
  [[nodiscard]] Status write_all(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] Status flush() override;  // FlushFileBuffers

  [[nodiscard]] HANDLE handle() const noexcept { return file_.get(); }

 private:
  UniqueFile file_;
};

}  // namespace molvane::win32
