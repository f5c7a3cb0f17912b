// Removing a directory the program made, with everything in it, without ever following a
// link or junction out of it: every entry is opened through the handle of the directory
// it lies in, so renaming a folder on the way cannot redirect the removal elsewhere.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "molvane/setup_error.h"

namespace molvane {

// Deletes the entries of the held `directory` that `keep` refuses (it is given the entry's
// name and attributes as listed): files and links as themselves, real subdirectories with
// their content. The directory and the kept entries stay. Goes on past a failure and
// returns the first one; a directory that cannot be listed is that failure.
[[nodiscard]] Status remove_entries_at(HANDLE directory,
                                       const std::function<bool(std::wstring_view name, DWORD attributes)>& keep);

// Deletes the entry `name` of the held `parent` as remove_entries_at deletes an entry: a
// file or link as itself, a real directory with everything in it.
[[nodiscard]] Status remove_tree_at(HANDLE parent, std::wstring_view name);

// The same, but a real directory is emptied only when `may_empty` accepts the handle it is
// removed through (opened with READ_CONTROL as well, so what is judged is what goes);
// otherwise it stays whole and the call does nothing.
[[nodiscard]] Status remove_tree_at_if(HANDLE parent, std::wstring_view name,
                                       const std::function<bool(HANDLE directory)>& may_empty);

// The same for the directory `path` itself (a link at `path` goes as the link). By path,
// so only for tests' clean-up: the job removes through the directories it holds.
[[nodiscard]] Status remove_directory_tree(const std::wstring& path);

}  // namespace molvane
