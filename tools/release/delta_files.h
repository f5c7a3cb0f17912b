// Files for the delta command: base and package mapped whole and small whole-file reads and
// writes for making a container, and an unbuffered file and sink for rebuilding one the way
// the setup program reads its files (one positioned read per copy, writes in the rebuild
// writer's 65,536-byte pieces).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "molvane/byte_source.h"
#include "molvane/delta.h"
#include "molvane/setup_error.h"

namespace molvane::release_tool {

[[nodiscard]] Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);
[[nodiscard]] Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

// A whole file, read only. On POSIX systems it is mapped: its pages are the page cache's,
// read when touched and given back under memory pressure, so base and package cost no
// copy. The file must not shrink while mapped. Elsewhere, or where the file system cannot
// map it, the file is read into memory.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  [[nodiscard]] static Result<MappedFile> open(const std::string& path);
  [[nodiscard]] std::span<const std::uint8_t> bytes() const;

 private:
  void release();
  const std::uint8_t* address_ = nullptr;  // the mapping, when there is one
  std::size_t size_ = 0;
  std::vector<std::uint8_t> copy_;  // else the bytes read
};

// One open file: a POSIX descriptor, or an unbuffered C stream on Windows.
class ToolFile {
 public:
  ToolFile() = default;
  ~ToolFile();
  ToolFile(ToolFile&& other) noexcept;
  ToolFile& operator=(ToolFile&& other) noexcept;
  ToolFile(const ToolFile&) = delete;
  ToolFile& operator=(const ToolFile&) = delete;

  // For reading ("r"), or created or truncated for writing ("w"); paths are UTF-8.
  [[nodiscard]] static Result<ToolFile> open(const std::string& path, char mode);
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
  [[nodiscard]] Result<std::uint64_t> size();
  [[nodiscard]] Status write_all(std::span<const std::uint8_t> bytes);
  [[nodiscard]] Status close();

 private:
  friend class MappedFile;
#ifdef _WIN32
  std::FILE* file_ = nullptr;
  std::uint64_t position_ = 0;  // where the stream is, to skip seeks that change nothing
#else
  int descriptor_ = -1;
#endif
};

class ToolRandomAccessFile final : public RandomAccessFile {
 public:
  explicit ToolRandomAccessFile(ToolFile file) : file_(std::move(file)) {}
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] Result<std::uint64_t> length() override { return file_.size(); }
  [[nodiscard]] Status seek(std::uint64_t offset) override {
    position_ = offset;
    return {};
  }

 private:
  ToolFile file_;
  std::uint64_t position_ = 0;
};

class ToolSink final : public ByteSink {
 public:
  explicit ToolSink(ToolFile file) : file_(std::move(file)) {}
  [[nodiscard]] Status write(std::span<const std::uint8_t> bytes) override { return file_.write_all(bytes); }
  [[nodiscard]] Status flush() override { return {}; }  // nothing is held back
  [[nodiscard]] Status close() { return file_.close(); }

 private:
  ToolFile file_;
};

}  // namespace molvane::release_tool
