/*
 * Gives the release tool its file access, with stdio on Windows and plain descriptors elsewhere
 * behind the same ToolFile methods. ToolRandomAccessFile adds a read position on top of read_at,
 * read_whole_file loops over read_at, and MappedFile shows a file as one span, either mapped or
 * read into memory. File errors come back as Result or Status values. A ToolFile owns its handle
 * and closes it when destroyed, but that drops the error, so code that writes has to call close
 * itself to learn of a failure.
 */
#include "release/delta_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace molvane::release_tool {
namespace {

// With code 2 and the path "a.bin" the text is "a.bin: No such file or directory".
SetupError io_error(const std::string& what, int code) {
  return os_error_from_text(static_cast<std::uint32_t>(code), what + ": " + std::strerror(code));
}

}  // namespace

ToolFile::~ToolFile() { (void)close(); }

// The assignment first closes what this object holds, so the handle must already have its empty
// value (null or -1) when it runs.
ToolFile::ToolFile(ToolFile&& other) noexcept { *this = std::move(other); }

#ifdef _WIN32

ToolFile& ToolFile::operator=(ToolFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    file_ = std::exchange(other.file_, nullptr);
    // The position goes along because it mirrors the stream's real position, which read_at relies
    // on to skip seeks.
    position_ = other.position_;
  }
  return *this;
}

Result<ToolFile> ToolFile::open(const std::string& path, char mode) {
  // The path is UTF-8. Building it from char8_t says so; a plain char string would be read in the
  // Windows code page.
  const std::filesystem::path native(std::u8string(path.begin(), path.end()));
  // The "b" matters: in text mode Windows would turn each 0x0A written into 0x0D 0x0A and so
  // change sizes and digests.
  std::FILE* file = _wfopen(native.c_str(), mode == 'w' ? L"wb" : L"rb");
  if (file == nullptr) return std::unexpected(io_error(path, errno));
  // No stream buffer: every read and write goes to the file as asked, like a raw handle.
  std::setvbuf(file, nullptr, _IONBF, 0);
  ToolFile opened;
  opened.file_ = file;
  return opened;
}

Result<std::size_t> ToolFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // Reads that follow one another need no seek: after 65,536 bytes from offset 0, a read at 65,536
  // goes straight on.
  if (offset != position_) {
    if (_fseeki64(file_, static_cast<std::int64_t>(offset), SEEK_SET) != 0)
      return std::unexpected(io_error("seek", errno));
    position_ = offset;
  }
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
  // Zero bytes without an error mean the end of the file. If some bytes arrived before an error,
  // they are returned.
  if (got == 0 && std::ferror(file_)) return std::unexpected(io_error("read", errno));
  position_ += got;
  return got;
}

Result<std::uint64_t> ToolFile::size() {
  if (_fseeki64(file_, 0, SEEK_END) != 0) return std::unexpected(io_error("length", errno));
  const std::int64_t end = _ftelli64(file_);
  if (end < 0) return std::unexpected(io_error("length", errno));
  // Measuring leaves the stream at its end. Recording that makes the next read_at, say at offset
  // 0, seek back.
  position_ = static_cast<std::uint64_t>(end);
  return static_cast<std::uint64_t>(end);
}

Status ToolFile::write_all(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return std::unexpected(io_error("write", errno));
  return {};
}

Status ToolFile::close() {
  // The handle is taken out first, so a second close, such as the destructor's, finds null and
  // succeeds.
  std::FILE* file = std::exchange(file_, nullptr);
  if (file != nullptr && std::fclose(file) != 0) return std::unexpected(io_error("close", errno));
  return {};
}

#else

ToolFile& ToolFile::operator=(ToolFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

Result<ToolFile> ToolFile::open(const std::string& path, char mode) {
  const int flags = mode == 'w' ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
  const int descriptor = ::open(path.c_str(), flags, 0644);
  if (descriptor < 0) return std::unexpected(io_error(path, errno));
  ToolFile opened;
  opened.descriptor_ = descriptor;
  return opened;
}

Result<std::size_t> ToolFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  for (;;) {
    // Takes the offset with each call and leaves the descriptor's own position alone, so this
    // variant keeps none. It may return fewer bytes than asked, and 0 at the end.
    const ssize_t got = ::pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(io_error("read", errno));
  }
}

Result<std::uint64_t> ToolFile::size() {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) return std::unexpected(io_error("length", errno));
  return static_cast<std::uint64_t>(status.st_size);
}

Status ToolFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(descriptor_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("write", errno));
    }
    // A write may take only part: if 600 of 1,000 bytes went out, the next round sends the other
    // 400.
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Status ToolFile::close() {
  // Not repeated after an error, because on Linux the descriptor is released even when close
  // fails.
  const int descriptor = std::exchange(descriptor_, -1);
  if (descriptor >= 0 && ::close(descriptor) != 0) return std::unexpected(io_error("close", errno));
  return {};
}

#endif

Result<std::size_t> ToolRandomAccessFile::read(std::span<std::uint8_t> buffer) {
  auto got = file_.read_at(position_, buffer);
  // Moves on by what was delivered, so a short read continues at the right byte and a failed one
  // can be repeated.
  if (got) position_ += *got;
  return got;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  auto file = ToolFile::open(path, 'r');
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto got = file->read_at(filled, std::span(bytes).subspan(filled));
    if (!got) return std::unexpected(std::move(got.error()));
    // The size is fixed at the start: bytes added later are ignored, but an end before that size
    // is an error, not a shorter result.
    if (*got == 0) return std::unexpected(make_error(ErrorKind::Other, path + ": the file shrank while read"));
    filled += *got;
  }
  return bytes;
}

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    // The mapping keeps its address, so spans already taken from bytes() stay valid but now depend
    // on this object.
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
    copy_ = std::move(other.copy_);
  }
  return *this;
}

void MappedFile::release() {
#ifndef _WIN32
  if (address_ != nullptr) ::munmap(const_cast<std::uint8_t*>(address_), size_);
#endif
  address_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::open(const std::string& path) {
  MappedFile mapped;
#ifndef _WIN32
  auto file = ToolFile::open(path, 'r');
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  // mmap refuses a length of zero; bytes() then returns the empty copy_.
  if (*size == 0) return mapped;  // nothing to map
  // The mapping outlives the descriptor, which the file closes on return. A file system
  // that cannot map files gets the file read instead.
  void* address = *size <= std::numeric_limits<std::size_t>::max()
                      ? ::mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_PRIVATE, file->descriptor_, 0)
                      : MAP_FAILED;
  if (address != MAP_FAILED) {
    mapped.address_ = static_cast<const std::uint8_t*>(address);
    mapped.size_ = static_cast<std::size_t>(*size);
    return mapped;
  }
#endif
  // Reached on Windows, and elsewhere when mapping failed or the size does not fit size_t.
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  mapped.copy_ = std::move(*bytes);
  return mapped;
}

std::span<const std::uint8_t> MappedFile::bytes() const {
  return address_ != nullptr ? std::span<const std::uint8_t>(address_, size_) : std::span<const std::uint8_t>(copy_);
}

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto file = ToolFile::open(path, 'w');
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write_all(bytes); !written) return written;
  // The result of closing is passed on, so a write error that shows up only then is not lost.
  return file->close();
}

}  // namespace molvane::release_tool
