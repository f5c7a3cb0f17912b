/*
 * Owns a POSIX file descriptor and turns failed system calls into error results. Three open
 * functions produce the PosixFile objects: one for plain reading, one that also insists on a
 * regular file with a single name, and one for writing. Reads and writes share the descriptor's
 * file position, which seek sets and truncate leaves alone. A descriptor of -1 marks an object
 * that owns nothing.
 */
#include "molvane/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace molvane {
namespace {

constexpr const char* kFileTypeMessage = "安装文件类型无效";

SetupError errno_error(int code) {
  return os_error_from_text(static_cast<std::uint32_t>(code), std::strerror(code));
}

}  // namespace

PosixFile::~PosixFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// The source is left with -1, so exactly one object closes the descriptor.
PosixFile::PosixFile(PosixFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

// May return fewer bytes than asked for; 0 for a non-empty buffer means the end of the file. A
// read interrupted by a signal is repeated.
Result<std::size_t> PosixFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(descriptor_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno_error(errno));
  }
}

Result<std::uint64_t> PosixFile::length() {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) return std::unexpected(errno_error(errno));
  return static_cast<std::uint64_t>(status.st_size);
}

Status PosixFile::seek(std::uint64_t offset) {
  if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(errno_error(errno));
  return {};
}

// The file position stays where it was, so seek to 0 before writing again, or the gap is filled
// with zeros.
Status PosixFile::truncate() {
  while (::ftruncate(descriptor_, 0) != 0) {
    if (errno != EINTR) return std::unexpected(errno_error(errno));
  }
  return {};
}

// A write may take only part of the data: if 60 of 100 bytes are taken, the next round offers the
// other 40. After an error, the earlier part stays in the file.
Status PosixFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(descriptor_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    if (wrote == 0) return std::unexpected(errno_error(EIO));  // no progress: never loop
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return {};
}

Status PosixFile::flush() {
  if (::fsync(descriptor_) != 0) return std::unexpected(errno_error(errno));
  return {};
}

Result<PosixFile> open_posix_file(const std::string& path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(errno_error(errno));
  return PosixFile(descriptor);
}

Result<PosixFile> open_plain_posix_file(const std::string& path) {
  // O_NOFOLLOW refuses a link as the last component with ELOOP: a file of the wrong type,
  // not a system failure. O_NONBLOCK keeps a FIFO from blocking the open; it is refused
  // below, and regular files ignore the flag.
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    const int code = errno;
    if (code == ELOOP) return std::unexpected(invalid_data(kFileTypeMessage));
    return std::unexpected(errno_error(code));
  }
  // Ownership is taken before the checks, so each refusal below also closes the descriptor.
  PosixFile file(descriptor);
  // The open descriptor is examined, not the path, so the file judged is the one that will be read
  // even if the path changes meanwhile.
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(errno_error(errno));
  // A link count above 1 means that the file can also be reached under another name; 0 means its
  // name is already gone.
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return std::unexpected(invalid_data(kFileTypeMessage));
  return file;
}

Result<PosixFile> open_writable_posix_file(const std::string& path) {
  int descriptor = -1;
  do {
    // There is no O_TRUNC, so an existing file keeps its content until truncate is called. The
    // mode applies only to a new file and is narrowed by the umask.
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(errno_error(errno));
  return PosixFile(descriptor);
}

}  // namespace molvane
