#include "install/data_pruning_win32.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "install/data_directory_win32.h"
#include "install/data_pruning.h"
#include "install/directory_tree_win32.h"
#include "install/held_directory_win32.h"
#include "molvane/utf.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {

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
      (void)remove_tree_at(entry, item.name);
    }
  }
}

}  // namespace

void prune_data_directory(const std::wstring& data_directory, std::string_view current_cache_key) {
  // Held open, the data directory cannot be renamed and replaced by a link meanwhile.
  auto held = hold_real_directory(data_directory);
  if (!held) return;
  auto entries = list_at(held->get());
  if (!entries) return;
  const std::uint64_t now = current_file_time();
  for (const HeldEntry& entry : *entries) {
    const auto entry_name = utf8_from_utf16(win32::as_u16(entry.name));
    if (!entry_name) continue;
    const auto kind = classify_data_entry(*entry_name, current_cache_key);
    if (!kind) continue;
    // Refuses links and junctions; the held handle keeps the entry in place while it is
    // pruned through it.
    auto owned = open_owned_directory(data_directory, entry.name);
    if (!owned) continue;
    prune_entry(owned->handle.get(), *kind, now);
    // Only an empty directory goes. Should the entry be swapped for a link once the handle
    // is closed, RemoveDirectoryW removes the link itself, never what it points to.
    owned->handle.reset();
    RemoveDirectoryW(owned->path.c_str());
  }
}

}  // namespace molvane
