/*
 * Copies, flushes, renames and compares files through POSIX calls, so that each failure can be
 * reported with its path and cause. Each function opens its own descriptors, which close
 * themselves on every return, and shares no state with the others. A caller that needs a rename to
 * last flushes the file first, renames it, then flushes the folder that holds it.
 */
#include "release/publish_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>


namespace molvane::release_tool {
namespace {

std::string errno_text(int error) {
  if (error == ENOSPC) return "no space left on the device (the disk is full)";
  if (error == EDQUOT) return "the disk quota is exhausted";
  return std::strerror(error);
}

SetupError os_error(const std::string& what, const std::filesystem::path& path, int error) {
  return make_error(ErrorKind::OsError, what + " " + path.string() + ": " + errno_text(error));
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
  // -1 means nothing to close.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  Descriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(os_error("cannot read", from, errno));
  // O_EXCL makes an existing target an error, so a copy never overwrites a file.
  Descriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  if (out.fd < 0) return std::unexpected(os_error("cannot write", to, errno));
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error("cannot read", from, errno));
    if (got == 0) break;
    // write may take fewer bytes than offered; the loop goes on from where it stopped.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::unexpected(os_error("cannot write", to, errno));
      done += put;
    }
  }
  if (::fsync(out.fd) != 0) return std::unexpected(os_error("cannot write", to, errno));
  // Closed by hand because close can still report a write error, which the destructor would drop.
  // The exchange leaves -1 behind, so the descriptor is not closed twice.
  const int closed = ::close(std::exchange(out.fd, -1));
  if (closed != 0) return std::unexpected(os_error("cannot write", to, errno));
  return {};
}

Status sync_path(const std::filesystem::path& path) {
  // Opening read-only is enough for fsync and also works on a folder.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(os_error("cannot open", path, errno));
  if (::fsync(file.fd) != 0) return std::unexpected(os_error("cannot flush", path, errno));
  return {};
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // Saved at once, since building the message could change errno.
  const int error = errno;
  if (error == EXDEV)
    return std::unexpected(make_error(
        ErrorKind::OsError, "cannot move " + from.string() + " to " + to.string() +
                                ": they are on different file systems; publish puts a release together in "
                                "private/ and renames it into public/, so keep DIR/public and DIR/private on one "
                                "file system (no mount point or link to another disk between them)"));
  return std::unexpected(os_error("cannot move " + from.string() + " to", to, error));
}

bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  Descriptor left{::open(a.c_str(), O_RDONLY | O_CLOEXEC)};
  Descriptor right{::open(b.c_str(), O_RDONLY | O_CLOEXEC)};
  // A missing file counts as different; commit_release relies on this when no manifest exists yet.
  if (left.fd < 0 || right.fd < 0) return false;
  std::vector<char> one(1 << 16), two(1 << 16);
  for (;;) {
    const ssize_t got = ::read(left.fd, one.data(), one.size());
    if (got < 0) return false;
    ssize_t filled = 0;
    // Reads may come up short, so the right side is read until it matches the left block's length.
    while (filled < got) {
      const ssize_t more = ::read(right.fd, two.data() + filled, static_cast<std::size_t>(got - filled));
      if (more <= 0) return false;
      filled += more;
    }
    // The left file has ended; one more byte on the right means it is longer.
    if (got == 0) {
      char extra = 0;
      return ::read(right.fd, &extra, 1) == 0;
    }
    if (std::memcmp(one.data(), two.data(), static_cast<std::size_t>(got)) != 0) return false;
  }
}

}  // namespace molvane::release_tool
