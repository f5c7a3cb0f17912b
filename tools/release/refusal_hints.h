// What a refusal quoted from the setup program means for a publisher, in English: the
// program's own texts (Chinese, some from the signature library) stay as they are, and the
// tool adds a line that says what to do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace molvane::release_tool {

// The explanation of the setup program's message, when the tool knows one.
[[nodiscard]] std::optional<std::string> refusal_hint(std::string_view setup_message);

}  // namespace molvane::release_tool
