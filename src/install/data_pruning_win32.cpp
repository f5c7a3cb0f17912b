#include "install/data_pruning_win32.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "install/data_directory_win32.h"
#include "install/data_pruning.h"
#include "install/directory_tree_win32.h"
#include "install/held_directory_win32.h"
#include "install/protected_directory_win32.h"
#include "molvane/utf.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

constexpr DWORD kEntryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

std::uint64_t current_file_time() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The stale files of one held entry, and its stale "runtime" with everything in it, all
// through the entry's handle: nothing is reached by a path that could be redirected.
void prune_entry(HANDLE entry, DataEntryKind kind, std::uint64_t now) {
  auto listed = list_at(entry);
  if (!listed) return;
  for (const HeldEntry& item : *listed) {
    const auto name = utf8_from_utf16(win32::as_u16(item.name));
    if (!name || !old_enough_to_prune(item.last_write, now)) continue;
    const bool link = (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory = (item.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!directory && is_prunable_file(kind, *name)) {
      (void)delete_at(entry, item.name);  // a link goes as the link
    } else if (directory && !link && is_prunable_directory(kind, *name)) {
      // Emptied only when the job made it: a folder of the user's could hold one they may
      // move but not empty, and the elevated job would empty it for them.
      (void)remove_tree_at_if(entry, item.name, [](HANDLE runtime) { return made_by_the_job(runtime); });
    }
  }
}

}  // namespace

void prune_data_directory(HANDLE data_directory, std::string_view current_cache_key) {
  auto entries = list_at(data_directory);
  if (!entries) return;
  const std::uint64_t now = current_file_time();
  for (const HeldEntry& entry : *entries) {
    const auto entry_name = utf8_from_utf16(win32::as_u16(entry.name));
    if (!entry_name) continue;
    const auto kind = classify_data_entry(*entry_name, current_cache_key);
    if (!kind) continue;
    {
      // Opened as itself: a link or junction is skipped, never entered. The hold keeps the
      // entry in place while it is pruned through it.
      auto owned = open_at(data_directory, entry.name, {kEntryAccess, kHoldShare});
      if (!owned) continue;
      auto attributes = attributes_of(owned->get());
      if (!attributes || (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
          (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        continue;
      prune_entry(owned->get(), *kind, now);
    }
    // Only an empty directory goes; should the entry be swapped once the hold is closed,
    // what goes is at most an empty folder, or a link as itself.
    (void)delete_at(data_directory, entry.name);
  }
}

}  // namespace molvane
