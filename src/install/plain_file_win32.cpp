#include "install/plain_file_win32.h"

#include "molvane/win32/os_error.h"

namespace molvane {
namespace {

// Access that neither changes nor deletes anything.
constexpr DWORD kReadOnlyAccess = GENERIC_READ | GENERIC_EXECUTE | FILE_READ_DATA | FILE_READ_ATTRIBUTES |
                                  FILE_READ_EA | FILE_EXECUTE | READ_CONTROL | SYNCHRONIZE;

// Refuses what open_plain_file refuses; the handle is closed then.
Result<win32::UniqueFile> checked_plain(win32::UniqueFile file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    const DWORD code = GetLastError();
    file.reset();
    return std::unexpected(file_system_error(code));
  }
  const bool not_plain = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
  if (not_plain || info.nNumberOfLinks != 1) {
    file.reset();
    return std::unexpected(invalid_data(kInvalidFileTypeMessage));
  }
  return file;
}

}  // namespace

SetupError file_system_error(DWORD code) {
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return win32::os_error(code, missing ? ErrorKind::NotFound : ErrorKind::OsError);
}

Result<win32::UniqueFile> open_plain_file(const std::wstring& path, DWORD desired_access, DWORD share_mode,
                                          DWORD creation_disposition, DWORD flags_and_attributes) {
  // A truncating disposition would empty a file shared through a second hard link before
  // the checks below could refuse it: such a file is opened as it is, checked, and only
  // then emptied through the handle.
  const bool truncate = creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING;
  if (creation_disposition == CREATE_ALWAYS) creation_disposition = OPEN_ALWAYS;
  if (creation_disposition == TRUNCATE_EXISTING) creation_disposition = OPEN_EXISTING;
  DWORD flags = flags_and_attributes | FILE_FLAG_OPEN_REPARSE_POINT;
  // A directory opens only with backup semantics; without them a directory would fail as
  // "access denied" instead of being recognised below. Read-only opens of existing files
  // add them: such a handle can change nothing.
  if (creation_disposition == OPEN_EXISTING && (desired_access & ~kReadOnlyAccess) == 0)
    flags |= FILE_FLAG_BACKUP_SEMANTICS;
  win32::UniqueFile file(
      CreateFileW(path.c_str(), desired_access, share_mode, nullptr, creation_disposition, flags, nullptr));
  if (!file) return std::unexpected(file_system_error(GetLastError()));

  auto checked = checked_plain(std::move(file));
  if (!checked) return checked;
  FILE_END_OF_FILE_INFO empty{};
  if (truncate && !SetFileInformationByHandle(checked->get(), FileEndOfFileInfo, &empty, sizeof empty)) {
    const DWORD code = GetLastError();
    checked->reset();
    return std::unexpected(file_system_error(code));
  }
  return checked;
}

Result<win32::UniqueFile> open_plain_file_at(HANDLE directory, std::wstring_view name, DWORD desired_access,
                                             DWORD share_mode, RelativeDisposition disposition) {
  // Generic rights are mapped by the native open as CreateFileW maps them; the attribute
  // read below needs FILE_READ_ATTRIBUTES, which GENERIC_READ includes and is added here
  // for any other access.
  auto file = open_at(directory, name, {desired_access | FILE_READ_ATTRIBUTES, share_mode, disposition});
  if (!file) return std::unexpected(std::move(file.error()));
  return checked_plain(std::move(*file));
}

}  // namespace molvane
