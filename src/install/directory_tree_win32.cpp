#include "install/directory_tree_win32.h"

#include "install/held_directory_win32.h"
#include "install/plain_file_win32.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {
namespace {

// What a removal asks of each entry: listing (for a directory), its attributes, clearing
// a read-only flag, and deletion. Shared fully, so nobody else's open stands in the way.
constexpr DWORD kRemovalAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE;

void keep_first(Status& first, Status next) {
  if (first && !next) first = std::move(next);
}

bool is_real_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The open entry and, when it is a real directory, everything inside it.
Status remove_open_entry(HANDLE entry) {
  auto attributes = attributes_of(entry);
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  Status first;
  // A link was opened as itself (never its target), so it goes as itself.
  if (is_real_directory(*attributes))
    keep_first(first, remove_entries_at(entry, [](std::wstring_view, DWORD) { return false; }));
  if (first) first = delete_open_entry(entry);
  return first;
}

}  // namespace

Status remove_entries_at(HANDLE directory, const std::function<bool(std::wstring_view name, DWORD attributes)>& keep) {
  auto entries = list_at(directory);
  if (!entries) return std::unexpected(std::move(entries.error()));
  Status first;
  for (const HeldEntry& entry : *entries) {
    if (keep(entry.name, entry.attributes)) continue;
    keep_first(first, remove_tree_at(directory, entry.name));
  }
  return first;
}

Status remove_tree_at(HANDLE parent, std::wstring_view name) {
  auto entry = open_at(parent, name, {kRemovalAccess, kShareAll});
  if (!entry) return std::unexpected(std::move(entry.error()));
  return remove_open_entry(entry->get());
}

Status remove_tree_at_if(HANDLE parent, std::wstring_view name, const std::function<bool(HANDLE directory)>& may_empty) {
  auto entry = open_at(parent, name, {kRemovalAccess | READ_CONTROL, kShareAll});
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto attributes = attributes_of(entry->get());
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  if (is_real_directory(*attributes) && !may_empty(entry->get())) return {};
  return remove_open_entry(entry->get());
}

Status remove_directory_tree(const std::wstring& path) {
  win32::UniqueFile entry(CreateFileW(path.c_str(), kRemovalAccess, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return std::unexpected(file_system_error(GetLastError()));
  return remove_open_entry(entry.get());
}

}  // namespace molvane
