// Which entries of the data directory a setup job may clean up, and when. Names are UTF-8;
// a name that is not valid Unicode never reaches these rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "molvane/built_in_names.h"

namespace molvane {


enum class DataEntryKind {
  Staging,  // "update-helper-" and six ASCII letters or digits
  Cache,    // 64 hexadecimal digits naming another release than the current one
};

// "update-helper-" followed by exactly six ASCII letters or digits.
[[nodiscard]] bool is_staging_directory_name(std::string_view name);

// The kind of a data-directory entry; nothing for entries that are left alone. The cache
// directory whose name is byte for byte the current release cache key is never a candidate.
[[nodiscard]] std::optional<DataEntryKind> classify_data_entry(std::string_view name,
                                                               std::string_view current_cache_key);

// Files a clean-up may delete inside an entry of that kind.
[[nodiscard]] bool is_prunable_file(DataEntryKind kind, std::string_view file_name);

// Directories a clean-up may remove, with their content, inside an entry of that kind: a
// cache directory's "runtime", left by a run that was killed while its payload ran.
[[nodiscard]] bool is_prunable_directory(DataEntryKind kind, std::string_view directory_name);

// FILETIME units (100 ns) in seven days.
inline constexpr std::uint64_t kPruneAgeFileTime = 604'800ULL * 10'000'000ULL;

// More than seven days before `now`; a time in the future never qualifies.
[[nodiscard]] bool old_enough_to_prune(std::uint64_t last_write, std::uint64_t now);

}  // namespace molvane
