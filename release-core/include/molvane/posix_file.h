// Files on Linux for the release tools and the native tests: a WritableFile over a
// POSIX descriptor. Not built for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "molvane/byte_source.h"
#include "molvane/setup_error.h"

namespace molvane {

class PosixFile final : public WritableFile {
 public:
  explicit PosixFile(int descriptor) noexcept : descriptor_(descriptor) {}
  ~PosixFile() override;
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] Result<std::uint64_t> length() override;
  [[nodiscard]] Status seek(std::uint64_t offset) override;
  [[nodiscard]] Status truncate() override;
  [[nodiscard]] Status write_all(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] Status flush() override;
  // For calls the class does not wrap (flock, a child's standard output); still owned here.
  [[nodiscard]] int descriptor() const noexcept { return descriptor_; }

 private:
  int descriptor_;
};

// Opens any file for reading, following links (the manifest: whatever the caller names).
[[nodiscard]] Result<PosixFile> open_posix_file(const std::string& path);

// Opens a file that is later trusted: no symbolic link, a regular file, exactly one hard
// link; anything else is InvalidData "安装文件类型无效".
[[nodiscard]] Result<PosixFile> open_plain_posix_file(const std::string& path);

// Opens a file to be filled, read and write, created when absent (mode 0644), its content
// kept; a symbolic link as the last component is refused.
[[nodiscard]] Result<PosixFile> open_writable_posix_file(const std::string& path);

}  // namespace molvane
