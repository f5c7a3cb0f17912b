// The install-location picker: the shell's folder dialog, opened at the nearest existing
// folder of the current install path.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace molvane::ui {

// The new install location (the chosen folder, with the product folder name appended
// unless it already names it), or nothing when the dialog is cancelled or anything fails.
[[nodiscard]] std::optional<std::string> pick_install_location(HWND owner, std::string_view current_path);

// The deepest folder of `path` (itself or an ancestor) that exists as a real directory
// (not a link or junction); nothing when none does.
[[nodiscard]] std::optional<std::u16string> nearest_existing_folder(std::u16string_view path);

}  // namespace molvane::ui
