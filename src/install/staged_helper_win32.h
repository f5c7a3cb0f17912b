// The staged update helper removing itself.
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

}  // namespace molvane
