// Removing a directory the program made, with everything in it, without ever following a
// link or junction out of it.
#pragma once

#include <string>

#include "molvane/setup_error.h"

namespace molvane {

// Deletes the files and real subdirectories of `path` depth first, a link or junction as
// the link itself, then `path`. Goes on past a failure and returns the first one.
[[nodiscard]] Status remove_directory_tree(const std::wstring& path);

}  // namespace molvane
