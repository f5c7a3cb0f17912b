#include "release/remote_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "release/publish_tree.h"
#include "release/rclone_runner.h"

namespace molvane::release_tool {
namespace {

RelativePaths output_lines(const std::string& output) {
  RelativePaths paths;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) paths.insert(output.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace

std::optional<std::string> release_folder_of(std::string_view path) {
  for (const std::string_view root : {kFilesRoot, kArtifactsRoot}) {
    const std::string prefix = std::string(root) + "/";
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !is_digest_text(rest.substr(0, slash))) return std::nullopt;
    return prefix + std::string(rest.substr(0, slash));
  }
  return std::nullopt;
}

Result<RelativePaths> local_files(const fs::path& folder, std::string_view skip_prefix) {
  RelativePaths files;
  std::error_code code;
  if (!fs::exists(folder, code)) return files;
  fs::recursive_directory_iterator it(folder, code), end;
  for (; !code && it != end; it.increment(code)) {
    const fs::path relative = it->path().lexically_relative(folder);
    const fs::file_status status = it->symlink_status(code);
    if (code) break;
    if (fs::is_directory(status)) {
      if (!skip_prefix.empty() && it.depth() == 0 && relative.string().starts_with(skip_prefix))
        it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status))
      return std::unexpected(make_error(ErrorKind::InvalidData,
                                        it->path().string() + " is not a plain file; rclone would leave it out"));
    files.insert(relative.generic_string());
  }
  if (code)
    return std::unexpected(make_error(ErrorKind::OsError, "cannot list " + folder.string() + ": " + code.message()));
  return files;
}

std::string remote_path(std::string_view remote, std::string_view relative) {
  std::string path(remote);
  if (!path.empty() && !path.ends_with(':') && !path.ends_with('/')) path += '/';
  return path + std::string(relative);
}

Result<RelativePaths> list_remote(std::string_view remote) {
  auto run = run_rclone({"lsf", "-R", "--files-only", kRcloneFastList, std::string(remote)}, true);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->exit_status == kRcloneDirectoryNotFound) return RelativePaths{};
  if (run->exit_status != 0)
    return std::unexpected(make_error(ErrorKind::Other, "rclone could not list " + std::string(remote) +
                                                            " (exit status " + std::to_string(run->exit_status) + ")"));
  return output_lines(run->output);
}

Result<std::string> read_remote_file(std::string_view remote, std::string_view relative, std::size_t cap) {
  const std::string path = remote_path(remote, relative);
  auto run = run_rclone({"cat", "--count", std::to_string(cap + 1), path}, true);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->exit_status != 0)
    return std::unexpected(make_error(ErrorKind::Other, "rclone could not read " + path + " (exit status " +
                                                            std::to_string(run->exit_status) + ")"));
  if (run->output.size() > cap)
    return std::unexpected(
        make_error(ErrorKind::InvalidData, path + " is larger than " + std::to_string(cap) + " bytes"));
  return std::move(run->output);
}

std::vector<std::string> staging_exclusion() { return {"--exclude", "/" + std::string(kStagingPrefix) + "*/**"}; }

Result<TreeLock> TreeLock::acquire(const fs::path& root) {
  PosixFile directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.descriptor() < 0)
    return std::unexpected(
        make_error(ErrorKind::OsError, "cannot open " + root.string() + ": " + std::strerror(errno)));
  if (flock(directory.descriptor(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK)
      return std::unexpected(
          make_error(ErrorKind::Busy, "a publish, upload or fetch is at work in " + root.string() + "; try later"));
    return std::unexpected(
        make_error(ErrorKind::OsError, "cannot lock " + root.string() + ": " + std::strerror(error)));
  }
  return TreeLock(std::move(directory));
}

}  // namespace molvane::release_tool
