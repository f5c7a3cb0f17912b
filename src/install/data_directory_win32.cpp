#include "install/data_directory_win32.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "install/plain_file_win32.h"
#include "install/windows_path.h"

namespace molvane {

namespace {

// A look: shared as a plain attribute read is, so a directory that another process holds
// with delete access (the deferred clean-up script, for one) can still be checked.
constexpr DWORD kLookShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` itself, not a link's target, as a directory; refuses anything but a real
// directory.
Result<win32::UniqueFile> open_directory_itself(const std::wstring& path, DWORD share, DWORD extra_access = 0) {
  win32::UniqueFile handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | extra_access,
                                       share, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return std::unexpected(file_system_error(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(file_system_error(GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(invalid_data(kDataEntryTypeMessage));
  return handle;
}

}  // namespace

Result<std::wstring> final_path_of(HANDLE handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(file_system_error(GetLastError()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);  // the size needed, terminator included
  }
}

Result<std::wstring> canonical_path(const std::wstring& path) {
  // Backup semantics open directories too; nothing beyond attributes is asked for.
  win32::UniqueFile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::unexpected(file_system_error(GetLastError()));
  return final_path_of(handle.get());
}

Result<std::wstring> running_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A success need not touch the last error; a stale ERROR_INSUFFICIENT_BUFFER must not
    // read as a truncated name.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    const DWORD code = GetLastError();
    if (length == 0) return std::unexpected(win32::os_error(code));
    if (length < buffer.size() && code != ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(length);
      return canonical_path(buffer);
    }
    if (buffer.size() >= 32'768) return std::unexpected(win32::os_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::wstring> known_folder(const KNOWNFOLDERID& folder) {
  win32::UniqueCoTaskText raw;
  const HRESULT result = SHGetKnownFolderPath(folder, 0, nullptr, raw.put());
  const bool found = SUCCEEDED(result) && raw;
  const std::wstring path = found ? std::wstring(raw.get()) : std::wstring();
  if (!found) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(result));
    return std::unexpected(make_error(ErrorKind::Other, std::string("无法读取 Windows 数据目录 (") + code + ")"));
  }
  return canonical_path(path);
}

Result<std::wstring> checked_child_path(const std::wstring& parent, const std::wstring& name) {
  auto joined = checked_child_path(std::u16string_view(win32::as_u16(parent)), std::u16string_view(win32::as_u16(name)));
  if (!joined) return std::unexpected(std::move(joined.error()));
  return win32::as_wide(*joined);
}

namespace {

// The entry `name` of `canonical_parent`, opened with `share` and proven a real directory
// directly inside the parent.
Result<OwnedDirectory> open_child_directory(const std::wstring& canonical_parent, const std::wstring& name,
                                            DWORD share, DWORD extra_access = 0) {
  auto child = checked_child_path(canonical_parent, name);
  if (!child) return std::unexpected(std::move(child.error()));
  // The entry itself: a link or junction is opened as what it is and refused.
  auto handle = open_directory_itself(*child, share, extra_access);
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The final path of what was opened: had the parent been swapped for a link, it names
  // another folder and fails the comparison, so the result always lies inside the parent.
  auto canonical = final_path_of(handle->get());
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  const std::u16string canonical_text = win32::as_u16(*canonical);
  const auto parent = parent_path(canonical_text);
  if (!parent || !paths_equal(*parent, win32::as_u16(canonical_parent)))
    return std::unexpected(invalid_data(kDataEntryOwnerMessage));
  return OwnedDirectory{std::move(*handle), std::move(*canonical)};
}

}  // namespace

Result<OwnedDirectory> open_owned_directory(const std::wstring& canonical_parent, const std::wstring& name,
                                            DWORD extra_access) {
  return open_child_directory(canonical_parent, name, kHoldShare, extra_access);
}

Result<win32::UniqueFile> hold_real_directory(const std::wstring& path) {
  auto handle = open_directory_itself(path, kHoldShare);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto canonical = final_path_of(handle->get());
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!paths_equal(win32::as_u16(*canonical), win32::as_u16(path)))
    return std::unexpected(invalid_data(kDataEntryTypeMessage));
  return handle;
}

Result<std::wstring> check_owned_directory(const std::wstring& canonical_parent, const std::wstring& name) {
  auto owned = open_child_directory(canonical_parent, name, kLookShare);
  if (!owned) return std::unexpected(std::move(owned.error()));
  return std::move(owned->path);
}

Result<std::wstring> ensure_data_subdirectory(const std::wstring& canonical_parent, const std::wstring& name) {
  auto child = checked_child_path(canonical_parent, name);
  if (!child) return std::unexpected(std::move(child.error()));
  if (!CreateDirectoryW(child->c_str(), nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return std::unexpected(file_system_error(code));
  }
  return check_owned_directory(canonical_parent, name);
}

Result<std::wstring> data_directory() {
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) return std::unexpected(std::move(local.error()));
  return ensure_data_subdirectory(*local, win32::wide(kDataDirectoryName));
}

}  // namespace molvane
