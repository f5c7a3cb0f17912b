// The pruning of stale data-directory entries by the rules in data_pruning.h, on the
// real file system.
#pragma once

#include <windows.h>

#include <string_view>

namespace molvane {

// Deletes the helper copies and cache files of other releases that are more than seven
// days old, a stale "runtime" of another release's cache directory with its content when
// it is provably the job's own (made_by_the_job; anything else is left for the user), and
// the directories they leave empty. Only real directories directly inside the held
// `data_directory` are entered, each through its handle; whatever cannot be done is left
// for a later run.
void prune_data_directory(HANDLE data_directory, std::string_view current_cache_key);

}  // namespace molvane
