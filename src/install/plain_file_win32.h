// Opening a file the program later trusts or executes, so that a link, a junction or a
// second hard link cannot stand in for it.
#pragma once

#include <windows.h>

#include <string>

#include "install/held_directory_win32.h"
#include "molvane/setup_error.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {

inline constexpr std::string_view kInvalidFileTypeMessage = "安装文件类型无效";

// A file-system failure: NotFound for a missing file or folder, otherwise OsError; both
// carry the system's code and text.
[[nodiscard]] SetupError file_system_error(DWORD code);

// Opens `path` itself, never the target of a reparse point, and refuses a directory, a
// reparse point or a file whose link count is not exactly 1 ("安装文件类型无效"). A failed
// open is the system error (NotFound for a missing file). The caller's access, sharing and
// disposition are used as given, except that CREATE_ALWAYS and TRUNCATE_EXISTING empty the
// file only once it has passed the checks.
[[nodiscard]] Result<win32::UniqueFile> open_plain_file(const std::wstring& path, DWORD desired_access,
                                                        DWORD share_mode,
                                                        DWORD creation_disposition = OPEN_EXISTING,
                                                        DWORD flags_and_attributes = FILE_ATTRIBUTE_NORMAL);

// The same checks for the entry `name` of a held directory, opened through its handle
// (held_directory_win32.h): what is opened is the file of that name inside that directory,
// however the paths above it change.
[[nodiscard]] Result<win32::UniqueFile> open_plain_file_at(HANDLE directory, std::wstring_view name,
                                                           DWORD desired_access, DWORD share_mode,
                                                           RelativeDisposition disposition = RelativeDisposition::Open);

}  // namespace molvane
