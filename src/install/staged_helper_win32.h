// The staged update helper removing itself, and the pruning of stale data-directory entries.
#pragma once

#include <string>
#include <string_view>

#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::string_view kHelperOutsideStagingMessage = "维护程序不在自己的暂存目录中";

// Marks `path` deleted with POSIX semantics: the name goes at once even while the file is
// still open or running. Fails where the file system lacks those semantics.
[[nodiscard]] Status delete_with_posix_semantics(const std::wstring& path);

// Removes the running executable and its staging directory (and, with
// `remove_empty_parent`, the data directory above it when empty). Where the executable
// cannot be deleted while it runs, a hidden PowerShell script does it after this process
// has ended. The executable must lie directly in `canonical_staging_directory`.
[[nodiscard]] Status remove_staged_helper(const std::wstring& canonical_staging_directory, bool remove_empty_parent);

// Deletes the helper copies and cache files of other releases that are more than seven
// days old, and the directories they leave empty. Only real directories directly inside
// `data_directory` are entered; whatever cannot be done is left for a later run.
void prune_data_directory(const std::wstring& data_directory, std::string_view current_cache_key);

}  // namespace molvane
