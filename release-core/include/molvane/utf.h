// UTF-8 inside, UTF-16 at the Windows boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "molvane/setup_error.h"

namespace molvane {

// Checks that bytes are UTF-8. The failure texts name the first bad place:
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I" when the input ends inside a character.
[[nodiscard]] Status check_utf8(std::span<const std::uint8_t> bytes);
[[nodiscard]] inline Status check_utf8(std::string_view text) {
  return check_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Ill-formed UTF-16 (a lone surrogate) becomes U+FFFD.
[[nodiscard]] std::string utf8_from_utf16_lossy(std::u16string_view text);
// Nothing when the text holds a lone surrogate.
[[nodiscard]] std::optional<std::string> utf8_from_utf16(std::u16string_view text);
// Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::u16string utf16_from_utf8(std::string_view text);

}  // namespace molvane
