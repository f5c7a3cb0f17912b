// The file operations of publish that must survive a crash: copies and syncs that reach
// the disk before the manifest names them, with a full disk named as such and the file
// being written named, and a cross-device rename explained.
#pragma once

#include <filesystem>
#include <string>

#include "molvane/setup_error.h"

namespace molvane::release_tool {

// Copies `from` to a new file `to` and flushes it to disk. A failed write names `to` (a
// full disk as "no space left on the device"); a failed read names `from`.
[[nodiscard]] Status copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a file, or a folder's entries, to disk.
[[nodiscard]] Status sync_path(const std::filesystem::path& path);

// Renames `from` to `to` (replacing a file, never a folder); a rename across file systems
// is explained, since the staging folder in private/ and public/ must be on one.
[[nodiscard]] Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether two files hold the same bytes (false when either cannot be read).
[[nodiscard]] bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace molvane::release_tool
