#include "install/directory_tree_win32.h"

#include <windows.h>

#include <string_view>

#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "install/plain_file_win32.h"

namespace molvane {
namespace {

void keep_first(Status& first, Status next) {
  if (first && !next) first = std::move(next);
}

Status removal_status(BOOL removed) {
  if (removed) return {};
  return std::unexpected(file_system_error(GetLastError()));
}

}  // namespace

Status remove_entries(const std::wstring& path,
                      const std::function<bool(std::wstring_view name, DWORD attributes)>& keep) {
  Status first;
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = path + L"\\*";
  win32::UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (find) {
    do {
      const std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L".." || keep(name, entry.dwFileAttributes)) continue;
      const std::wstring child = path + L"\\" + std::wstring(name);
      const DWORD attributes = entry.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(child.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link goes as itself: RemoveDirectoryW and DeleteFileW never touch its target.
        const bool directory_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        keep_first(first, removal_status(directory_link ? RemoveDirectoryW(child.c_str()) : DeleteFileW(child.c_str())));
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        keep_first(first, remove_directory_tree(child));
      } else {
        keep_first(first, removal_status(DeleteFileW(child.c_str())));
      }
    } while (FindNextFileW(find.get(), &entry));
  }
  return first;
}

Status remove_directory_tree(const std::wstring& path) {
  Status first = remove_entries(path, [](std::wstring_view, DWORD) { return false; });
  keep_first(first, removal_status(RemoveDirectoryW(path.c_str())));
  return first;
}

}  // namespace molvane
