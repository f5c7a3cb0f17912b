// Known folders, canonical paths and the program's own data directories, proven to be
// real directories where the program expects them.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <string>

#include "molvane/built_in_names.h"
#include "molvane/setup_error.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {

inline constexpr std::string_view kDataEntryTypeMessage = "安装数据目录类型无效";
inline constexpr std::string_view kDataEntryOwnerMessage = "安装数据目录不属于当前用户的缓存";

// The final path of an existing file or directory, through links, in the extended-length
// form the system gives (\\?\C:\... or \\?\UNC\...).
[[nodiscard]] Result<std::wstring> canonical_path(const std::wstring& path);

// The final path of an open file or directory.
[[nodiscard]] Result<std::wstring> final_path_of(HANDLE handle);

// The canonical path of the running executable.
[[nodiscard]] Result<std::wstring> running_executable_path();

// A shell known folder, canonical. A shell failure is Other,
// "无法读取 Windows 数据目录 (0x80070002)".
[[nodiscard]] Result<std::wstring> known_folder(const KNOWNFOLDERID& folder);

// `parent` joined with one plain file name, or "安装文件名无效".
[[nodiscard]] Result<std::wstring> checked_child_path(const std::wstring& parent, const std::wstring& name);

// The canonical path of `parent`\`name` once it is proven a real directory (no link, no
// junction) whose canonical parent is `parent`. It holds nothing: the directory is opened as a plain
// attribute read shares, so another process's delete access does not stand in the way.
[[nodiscard]] Result<std::wstring> check_owned_directory(const std::wstring& canonical_parent,
                                                         const std::wstring& name);

// A directory proven as check_owned_directory proves it, and held open: while the handle
// lives the directory cannot be renamed or removed (deletion is not shared), so paths
// through it stay inside it.
struct OwnedDirectory {
  win32::UniqueFile handle;
  std::wstring path;  // canonical
};
// The sharing of a hold: reading and writing, never deletion, so nobody can rename or
// remove the directory while it is open, and entries inside can still be created, renamed
// and deleted (a hold with DELETE access of its own would refuse renames into it).
inline constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// `extra_access` is added to the listing and attribute rights the proof needs (the
// protected directories ask for the rights to change owner and DACL).
[[nodiscard]] Result<OwnedDirectory> open_owned_directory(const std::wstring& canonical_parent,
                                                          const std::wstring& name, DWORD extra_access = 0);

// `path` itself (never a link's target) held open as above; it must be a real directory
// whose final path equals `path`, or "安装数据目录类型无效".
[[nodiscard]] Result<win32::UniqueFile> hold_real_directory(const std::wstring& path);

// Creates `parent`\`name` (one level) unless present, then check_owned_directory.
[[nodiscard]] Result<std::wstring> ensure_data_subdirectory(const std::wstring& canonical_parent,
                                                            const std::wstring& name);

// The local application data folder's "MOLVANE Installer", created when missing.
[[nodiscard]] Result<std::wstring> data_directory();

}  // namespace molvane
