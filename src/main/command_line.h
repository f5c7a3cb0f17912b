// Splitting the process command line the way CommandLineToArgvW does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace molvane {

// Argument 0 (the program) runs to the closing quote when it starts with one, else to the
// first space or tab, with no escapes. The rest: spaces and tabs outside quotes separate;
// 2n backslashes before a quote give n backslashes and the quote opens or closes a group;
// 2n+1 give n backslashes and a literal quote; other backslashes are literal; inside a
// group, a doubled quote gives a literal quote (the three-quote rule of the Windows shell).
[[nodiscard]] std::vector<std::u16string> split_command_line(std::u16string_view command_line);

}  // namespace molvane
