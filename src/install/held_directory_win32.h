// Opening one entry of a directory the program holds open, through that handle
// (NtCreateFile with a RootDirectory): the name is looked up inside the held directory
// whatever happens to the paths above it, and a link or junction is opened as itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/setup_error.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {

// How the entry is opened. The dispositions are the native ones: open, create new, open
// or create.
enum class RelativeDisposition { Open, CreateNew, OpenOrCreate };
enum class RelativeKind { Any, Directory };

// Every sharing: opened to look at, mark deleted or rename while others keep theirs.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct RelativeOpen {
  DWORD access = 0;  // SYNCHRONIZE is always added: the handle does synchronous I/O
  DWORD share = 0;
  RelativeDisposition disposition = RelativeDisposition::Open;
  RelativeKind kind = RelativeKind::Any;
  // The security an entry created by this open gets in the creating call itself (nothing
  // inherited in between); null for what the parent's inheritable entries give.
  PSECURITY_DESCRIPTOR security = nullptr;
};

// Opens `name` (one plain file name, or "安装文件名无效") inside the held `directory`,
// never following a reparse point. A failure is the system error, NotFound for a missing
// entry (as file_system_error).
[[nodiscard]] Result<win32::UniqueFile> open_at(HANDLE directory, std::wstring_view name, const RelativeOpen& how);

// The entry's attributes through an open handle.
[[nodiscard]] Result<DWORD> attributes_of(HANDLE handle);

// Marks the open entry deleted (it goes when its last handle closes; a directory must be
// empty), clearing a read-only flag first. The handle needs DELETE, FILE_READ_ATTRIBUTES
// and FILE_WRITE_ATTRIBUTES access.
[[nodiscard]] Status delete_open_entry(HANDLE handle);

// Opens `name` of the held `directory` with delete access and deletes it as itself (a link
// as the link, never its target); a directory only when it is empty.
[[nodiscard]] Status delete_at(HANDLE directory, std::wstring_view name);

// Renames the open `file` (opened with DELETE access) to `new_name` inside the held
// `directory`, replacing a plain file of that name.
[[nodiscard]] Status rename_within(HANDLE file, HANDLE directory, std::wstring_view new_name);

// The entries of the held `directory` but "." and "..", read through the handle (it needs
// list access). A failure is the system error.
struct HeldEntry {
  std::wstring name;
  DWORD attributes = 0;
  std::uint64_t last_write = 0;  // FILETIME units
};
[[nodiscard]] Result<std::vector<HeldEntry>> list_at(HANDLE directory);

}  // namespace molvane
