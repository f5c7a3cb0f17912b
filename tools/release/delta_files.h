// Files for the delta command: whole-file reads and writes for making a container, and an
// unbuffered file and a sink for rebuilding one the way the setup program reads its files
// (a positioned read per copy, writes in 65,536-byte pieces).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "molvane/byte_source.h"
#include "molvane/delta.h"
#include "molvane/setup_error.h"

namespace molvane::release_tool {

[[nodiscard]] Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);
[[nodiscard]] Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueStdioFile = std::unique_ptr<std::FILE, FileCloser>;

// mode "rb" or "wb"; paths are UTF-8.
[[nodiscard]] Result<UniqueStdioFile> open_stdio_file(const std::string& path, const char* mode);

class StdioRandomAccessFile final : public RandomAccessFile {
 public:
  explicit StdioRandomAccessFile(UniqueStdioFile file) : file_(std::move(file)) {}
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] Result<std::uint64_t> length() override;
  [[nodiscard]] Status seek(std::uint64_t offset) override;

 private:
  UniqueStdioFile file_;
};

class StdioSink final : public ByteSink {
 public:
  explicit StdioSink(UniqueStdioFile file) : file_(std::move(file)) {}
  [[nodiscard]] Status write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] Status flush() override;
  // Closes the file, reporting a failure of the last write-back.
  [[nodiscard]] Status close();

 private:
  UniqueStdioFile file_;
};

}  // namespace molvane::release_tool
