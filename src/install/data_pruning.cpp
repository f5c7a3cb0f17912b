/*
 * Decides from names and times alone what may be pruned from the data directory; it touches no
 * files itself. classify_data_entry sorts an entry into staging or cache, or gives nothing when it
 * must be left alone, and the resulting kind selects which files and directories inside count as
 * prunable. Names that match no known pattern are refused.
 */
#include "install/data_pruning.h"

#include "molvane/semver.h"

namespace molvane {
namespace {

bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_staging_directory_name(std::string_view name) {
  // The exact length leaves six characters after the prefix, which the loop then checks one by
  // one.
  if (name.size() != kStagingPrefix.size() + 6 || !name.starts_with(kStagingPrefix)) return false;
  for (const char c : name.substr(kStagingPrefix.size()))
    if (!is_ascii_alphanumeric(c)) return false;
  return true;
}

std::optional<DataEntryKind> classify_data_entry(std::string_view name, std::string_view current_cache_key) {
  if (is_staging_directory_name(name)) return DataEntryKind::Staging;
  if (name.size() != 64) return std::nullopt;
  for (const char c : name)
    if (!is_hex_digit(c)) return std::nullopt;
  // The cache in use has a well-formed name too, so it must be ruled out before the entry is
  // called prunable.
  if (name == current_cache_key) return std::nullopt;
  return DataEntryKind::Cache;
}

bool is_prunable_file(DataEntryKind kind, std::string_view file_name) {
  switch (kind) {
    case DataEntryKind::Staging:
      return file_name == kUpdateHelperName;
    case DataEntryKind::Cache: {
      if (file_name == kCacheRebuildFileName || file_name == kCacheDeltaFileName || file_name == kCachePackageFileName)
        return true;
      constexpr std::string_view prefix = "MOLVANE-", suffix = ".exe";
      // The size test demands at least one character between prefix and suffix, which also keeps
      // the length below from wrapping: "MOLVANE-.exe" has 12 characters and is refused, while
      // "MOLVANE-1.2.3.exe" has 17 and leaves "1.2.3".
      if (file_name.size() <= prefix.size() + suffix.size() || !file_name.starts_with(prefix) ||
          !file_name.ends_with(suffix))
        return false;
      const std::string_view version = file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size());
      return parse_semantic_version(version).has_value();
    }
  }
  return false;
}

bool is_prunable_directory(DataEntryKind kind, std::string_view directory_name) {
  switch (kind) {
    case DataEntryKind::Staging:
      return false;
    case DataEntryKind::Cache:
      return directory_name == kRuntimeDirectoryName;
  }
  return false;
}

bool old_enough_to_prune(std::uint64_t last_write, std::uint64_t now) {
  // The first comparison guards the unsigned subtraction: a last write later than now would wrap
  // to a huge age. An age of exactly kPruneAgeFileTime is not yet enough.
  return now > last_write && now - last_write > kPruneAgeFileTime;
}

}  // namespace molvane
