#include "release/remote_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "molvane/text.h"
#include "release/rclone_runner.h"

namespace molvane::release_tool {
namespace {

bool is_digest_text(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The parts of rclone's "name,option=value,...:path" before the path, split at the commas
// outside quotes; empty for a local path. A leading ':' (a connection string) is skipped.
std::vector<std::string> remote_settings(std::string_view remote) {
  std::vector<std::string> parts(1);
  char quote = 0;
  for (std::size_t i = remote.starts_with(':') ? 1 : 0; i < remote.size(); ++i) {
    const char c = remote[i];
    if (quote) {
      if (c == quote) quote = 0;
      parts.back() += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':') {
      return parts;
    } else if (c == ',') {
      parts.emplace_back();
    } else if (c == '/' && parts.size() == 1) {
      return {};  // a local path: a slash before any colon
    } else {
      parts.back() += c;
    }
  }
  return {};  // no colon: a local path
}

// An address that names a user ("https://user:password@host/"), whose password rclone
// would take from the text.
bool names_a_user(std::string_view value) {
  const std::size_t scheme = value.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view rest = value.substr(scheme + 3);
  return rest.substr(0, rest.find('/')).find('@') != std::string_view::npos;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool lies_inside(std::string_view outer, std::string_view inner) {
  outer = without_trailing_slashes(outer);
  inner = without_trailing_slashes(inner);
  if (inner == outer) return true;
  if (outer.ends_with(':') || outer.ends_with('/')) return inner.starts_with(outer);
  return inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/';
}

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
  if (code) return std::unexpected(make_error(ErrorKind::OsError, "cannot list " + folder.string() + ": " + code.message()));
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
    return std::unexpected(make_error(ErrorKind::InvalidData, path + " is larger than " + std::to_string(cap) + " bytes"));
  return std::move(run->output);
}

Status check_remote_holds_no_secret(std::string_view remote) {
  static constexpr std::array<std::string_view, 7> kCredentialWords = {"pass",   "secret", "token",      "key",
                                                                        "sas",    "bearer", "credentials"};
  const std::vector<std::string> settings = remote_settings(remote);
  for (std::size_t i = 1; i < settings.size(); ++i) {
    const std::string& setting = settings[i];
    std::string name = ascii_lowercase(setting.substr(0, setting.find('=')));
    std::replace(name.begin(), name.end(), '-', '_');
    const bool credential = std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                                        [&](std::string_view word) { return name.find(word) != std::string::npos; });
    const std::string_view value =
        setting.find('=') == std::string::npos ? std::string_view() : std::string_view(setting).substr(setting.find('=') + 1);
    if (credential || names_a_user(value)) {
      std::string variable = name;
      std::transform(variable.begin(), variable.end(), variable.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return std::unexpected(make_error(
          ErrorKind::InvalidData,
          "the remote's option " + name + " would put a credential on the command line, where process listings "
          "and logs show it; give it in the environment instead (RCLONE_CONFIG_NAME_" + variable +
          " for a remote NAME: set up by variables, RCLONE_BACKEND_" + variable + " for a connection string)"));
    }
  }
  return {};
}

Status check_remotes_apart(std::string_view served, std::string_view kept) {
  if (lies_inside(served, kept) || lies_inside(kept, served))
    return std::unexpected(make_error(ErrorKind::InvalidData,
                                      "--private-remote " + std::string(kept) + " overlaps " + std::string(served) +
                                          ": private/ would be served, or one remote's deletions remove the "
                                          "other's files; keep it in a place the server never serves"));
  return {};
}

std::vector<std::string> staging_exclusion() { return {"--exclude", "/" + std::string(kStagingPrefix) + "*/**"}; }

Status check_remote_names(std::string_view remote, const std::optional<std::string>& kept_remote) {
  if (remote.empty()) return std::unexpected(make_error(ErrorKind::InvalidData, "REMOTE is empty"));
  if (auto clean = check_remote_holds_no_secret(remote); !clean) return clean;
  if (!kept_remote) return {};
  if (kept_remote->empty()) return std::unexpected(make_error(ErrorKind::InvalidData, "--private-remote is empty"));
  if (auto clean = check_remote_holds_no_secret(*kept_remote); !clean) return clean;
  return check_remotes_apart(remote, *kept_remote);
}

Result<TreeLock> TreeLock::acquire(const fs::path& root) {
  PosixFile directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.descriptor() < 0)
    return std::unexpected(make_error(ErrorKind::OsError, "cannot open " + root.string() + ": " + std::strerror(errno)));
  if (flock(directory.descriptor(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK)
      return std::unexpected(
          make_error(ErrorKind::Busy, "a publish, upload or fetch is at work in " + root.string() + "; try again after it"));
    return std::unexpected(make_error(ErrorKind::OsError, "cannot lock " + root.string() + ": " + std::strerror(error)));
  }
  return TreeLock(std::move(directory));
}

}  // namespace molvane::release_tool
