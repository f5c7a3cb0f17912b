// A release's cache directory that a job finds already there: made by an earlier job, or by
// unelevated code that may still hold a handle to it (with WRITE_DAC) or a mapping of a file
// inside. It is never used as it is. A payload that may still run from it (an earlier job
// was killed while its payload worked) leaves it untouched; otherwise it is moved aside,
// what is worth keeping is copied into the fresh directory, and it is removed as far as it
// is provably the job's own.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::string_view kCacheDirectoryInUseMessage = "旧的安装缓存目录正被其他程序使用，无法移开";

// Moves the entry `name` of the held `data_directory` aside, to a new name of its own in
// the same directory, and returns that name; nothing when there is no such entry (a link
// or file of that name is deleted as itself instead). Busy with the lock's message when a
// file in it, `installer_name` or anything in its "runtime", is in use the way a running
// payload uses its executable, plug-ins and open files (an open for writing is refused);
// kCacheDirectoryInUseMessage when another process holds it so that it cannot move.
[[nodiscard]] Result<std::optional<std::wstring>> move_aside(HANDLE data_directory, const std::wstring& name,
                                                             const std::wstring& installer_name);

// Copies "installer.part" and `installer_name` of the moved-aside directory `aside_name`
// into new files of the held `fresh` directory (they are verified before anything runs
// anyway; a copy cannot be changed through anyone's old handle or mapping). A file that
// cannot be read or copied is left out: the job downloads it again.
void carry_over(HANDLE data_directory, const std::wstring& aside_name, HANDLE fresh,
                const std::wstring& installer_name);

// Removes the moved-aside directory through handles: its files and links as themselves, a
// subdirectory with its content only when it is provably the job's (made_by_the_job),
// then the directory itself when that left it empty. What stays is left for the user.
void remove_superseded(HANDLE data_directory, const std::wstring& aside_name);

}  // namespace molvane
