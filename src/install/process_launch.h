// What a new Windows process is handed, formed on any host: its command line, quoted so
// the standard split (CommandLineToArgvW, the C runtime) gives every argument back
// unchanged, and its environment block, sorted as Windows keeps one. Texts are UTF-16.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace molvane {

enum class Quoting {
  WhenNeeded,  // only an empty argument or one with white space or a quote is quoted
  Always,
};

// One argument (not the program name) in the form the standard split reads back as it is:
// inside quotes, backslashes are doubled before a quote and at the end, and a quote is
// escaped with a backslash.
[[nodiscard]] std::u16string quote_argument(std::u16string_view argument, Quoting quoting = Quoting::WhenNeeded);

// The program name as the first token: always in double quotes, taken verbatim up to the
// next quote, so no escape applies. Nothing when the name holds a quote or a NUL, which no
// Windows path can.
[[nodiscard]] std::optional<std::u16string> quote_program_name(std::u16string_view program);

// The quoted program name, then each argument quoted when needed, single spaces between.
[[nodiscard]] std::optional<std::u16string> build_command_line(std::u16string_view program,
                                                               std::span<const std::u16string> arguments);

// One change to an environment: the variable set to `value`, or removed without one.
struct EnvironmentChange {
  std::u16string name;
  std::optional<std::u16string> value;
};

// The "NAME=value" entries of an environment block (entries separated and ended by NUL,
// the block by a second NUL). Reading stops at the end of the block or of the text.
[[nodiscard]] std::vector<std::u16string> environment_entries(std::u16string_view block);

// The name part of an entry. Names are compared without ASCII case, as Windows does; an
// entry such as "=C:=C:\x" keeps its leading "=" in the name.
[[nodiscard]] std::u16string_view environment_name(std::u16string_view entry);

// Windows' order of environment names: code unit by code unit after ASCII letters are
// made upper case (so "_" sorts after the letters). Negative, zero or positive.
[[nodiscard]] int compare_environment_names(std::u16string_view a, std::u16string_view b);

// `entries` with the changes applied in order (a later change of a name wins; a change
// replaces every entry of that name whatever its case), sorted by name, as a block ready
// for CreateProcessW with CREATE_UNICODE_ENVIRONMENT: each entry ended by NUL, then one
// more NUL (an empty environment is two NULs).
[[nodiscard]] std::u16string build_environment_block(std::span<const std::u16string> entries,
                                                     std::span<const EnvironmentChange> changes);

}  // namespace molvane
