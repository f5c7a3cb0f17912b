#include "install/data_pruning_win32.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "install/data_directory_win32.h"
#include "install/data_pruning.h"
#include "install/windows_path.h"
#include "molvane/win32/wide_text.h"
#include "molvane/utf.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {
namespace {

std::uint64_t as_integer(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct ListedFile {
  std::wstring name;
  DWORD attributes;
  std::uint64_t last_write;
};

// The entries of `directory` except "." and ".."; nothing when it cannot be listed.
std::vector<ListedFile> list_directory(const std::wstring& directory) {
  std::vector<ListedFile> out;
  const std::wstring pattern = win32::as_wide(join_path(win32::as_u16(directory), u"*"));
  WIN32_FIND_DATAW data{};
  win32::UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find) return out;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back({std::wstring(name), data.dwFileAttributes, as_integer(data.ftLastWriteTime)});
  } while (FindNextFileW(find.get(), &data));
  return out;
}

// Deletes the name `path` itself (a link as a link), never a directory.
void delete_plain_name(const std::wstring& path) {
  win32::UniqueFile file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

std::uint64_t current_file_time() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return as_integer(now);
}

}  // namespace

void prune_data_directory(const std::wstring& data_directory, std::string_view current_cache_key) {
  // Held open, the data directory cannot be renamed and replaced by a link meanwhile.
  auto held = hold_real_directory(data_directory);
  if (!held) return;
  const std::uint64_t now = current_file_time();
  for (const ListedFile& entry : list_directory(data_directory)) {
    const auto entry_name = utf8_from_utf16(win32::as_u16(entry.name));
    if (!entry_name) continue;
    const auto kind = classify_data_entry(*entry_name, current_cache_key);
    if (!kind) continue;
    // Refuses links and junctions; the held handle keeps the entry in place while its
    // files are deleted by paths through it.
    auto owned = open_owned_directory(data_directory, entry.name);
    if (!owned) continue;
    for (const ListedFile& file : list_directory(owned->path)) {
      if ((file.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      const auto file_name = utf8_from_utf16(win32::as_u16(file.name));
      if (!file_name || !is_prunable_file(*kind, *file_name) || !old_enough_to_prune(file.last_write, now)) continue;
      auto path = checked_child_path(owned->path, file.name);
      if (path) delete_plain_name(*path);
    }
    // Only an empty directory goes. Should the entry be swapped for a link once the handle
    // is closed, RemoveDirectoryW removes the link itself, never what it points to.
    owned->handle.reset();
    RemoveDirectoryW(owned->path.c_str());
  }
}

}  // namespace molvane
