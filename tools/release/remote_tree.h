// What upload and fetch know of a publish tree and of the remotes it is kept at: the files
// on each side, which of them belong to a release folder, the tree's lock, and the checks
// on a remote's name. Paths are relative and '/'-separated, as rclone lists them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/posix_file.h"
#include "molvane/setup_error.h"
#include "release/publish_tree.h"

namespace molvane::release_tool {

using RelativePaths = std::set<std::string>;

// "releases/DIGEST" or "v1/updates/artifacts/DIGEST" for a file inside such a folder (its
// name a SHA-256 in text, so every file in it can be cached as immutable), else nothing.
[[nodiscard]] std::optional<std::string> release_folder_of(std::string_view path);

// The files below `folder`, relative to it; a folder that is absent has none. Anything that
// is not a plain file or a folder is refused: rclone would skip a link without a word.
// Folders whose first component starts with `skip_prefix` (the staging folders of a
// publish in private/) are left out when it is given.
[[nodiscard]] Result<RelativePaths> local_files(const fs::path& folder, std::string_view skip_prefix = {});

// REMOTE and a path inside it, as rclone names it ("name:bucket/a/b", ":webdav:/a/b", "/srv/a/b").
[[nodiscard]] std::string remote_path(std::string_view remote, std::string_view relative);

// The files at a remote, relative to it; none when it does not exist yet.
[[nodiscard]] Result<RelativePaths> list_remote(std::string_view remote);

// One small file at a remote (the served manifest), at most `cap` bytes.
[[nodiscard]] Result<std::string> read_remote_file(std::string_view remote, std::string_view relative,
                                                   std::size_t cap);

// The staging folders of a publish inside private/: never uploaded, never fetched over.
inline constexpr std::string_view kStagingPrefix = "staging-";
// rclone's filter arguments that leave them out.
[[nodiscard]] std::vector<std::string> staging_exclusion();

// The tree's lock, the one publish holds: an exclusive flock on DIR itself, refused at once
// while a publish, an upload or a fetch works on the tree. Released when dropped.
class TreeLock {
 public:
  [[nodiscard]] static Result<TreeLock> acquire(const fs::path& root);

 private:
  explicit TreeLock(PosixFile directory) : directory_(std::move(directory)) {}
  PosixFile directory_;
};

}  // namespace molvane::release_tool
