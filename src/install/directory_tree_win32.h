// Removing a directory the program made, with everything in it, without ever following a
// link or junction out of it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "molvane/setup_error.h"

namespace molvane {

// Deletes the files and real subdirectories of `path` depth first, a link or junction as
// the link itself, then `path`. Goes on past a failure and returns the first one.
[[nodiscard]] Status remove_directory_tree(const std::wstring& path);

// Deletes, as remove_directory_tree does, the entries of `path` that `keep` refuses (it is
// given the entry's name and attributes as listed); `path` itself and the kept entries stay.
[[nodiscard]] Status remove_entries(const std::wstring& path,
                                    const std::function<bool(std::wstring_view name, DWORD attributes)>& keep);

}  // namespace molvane
