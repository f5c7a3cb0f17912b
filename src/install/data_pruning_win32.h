// The pruning of stale data-directory entries by the rules in data_pruning.h, on the
// real file system.
#pragma once

#include <string>
#include <string_view>

namespace molvane {

// Deletes the helper copies and cache files of other releases that are more than seven
// days old, a stale "runtime" of another release's cache directory with its content, and
// the directories they leave empty. Only real directories directly inside
// `data_directory` are entered; whatever cannot be done is left for a later run.
void prune_data_directory(const std::wstring& data_directory, std::string_view current_cache_key);

}  // namespace molvane
