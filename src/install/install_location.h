// The install folder: the default one and the one a user picks. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "molvane/built_in_names.h"

namespace molvane {

inline constexpr std::string_view kFallbackProgramFiles = "C:\\Program Files";

// Trims Unicode white space, then turns \\?\UNC\ into \\ and drops a leading \\?\.
[[nodiscard]] std::string strip_extended_prefix(std::string_view text);

// The folder the user picked (UTF-16 from the dialog), as the install folder: absent unless
// it is a drive path with a root ("D:\..."); "MOLVANE" is appended unless its last name is
// already "MOLVANE" or "MOLVANE 2.0" (ASCII case ignored).
[[nodiscard]] std::optional<std::string> normalize_chosen_location(std::u16string_view chosen);

// The default install folder from what the system reported: the registered install
// location (update mode only; absent when unreadable) unchanged, else the program-files
// folder joined with "MOLVANE", else C:\Program Files\MOLVANE.
[[nodiscard]] std::string default_install_location_from(const std::optional<std::u16string>& registered_location,
                                                        const std::optional<std::u16string>& program_files);

}  // namespace molvane
