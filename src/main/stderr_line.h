// One-line messages on the standard error stream: prefix, message, line feed, as UTF-8.
// Without a standard error stream (a GUI program nobody redirected) the line is dropped.
#pragma once

#include <string_view>

namespace molvane {

inline constexpr std::string_view kSetupPrefix = "MOLVANE setup: ";
inline constexpr std::string_view kCleanupPrefix = "MOLVANE update staging cleanup: ";

void write_stderr_line(std::string_view prefix, std::string_view message);

}  // namespace molvane
