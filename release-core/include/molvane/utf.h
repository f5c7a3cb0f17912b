// UTF-8 inside, UTF-16 at the Windows boundary.
#pragma once

#include <cstddef>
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

// One character read by the UTF-8 decoder of the Encoding standard: a well-formed
// sequence gives its code point; an ill-formed part (a bad lead byte, or the longest start
// of a sequence that cannot go on) gives U+FFFD and `well_formed` false. `length` is the
// bytes it took, at least 1. `text` must not be empty.
struct Utf8Character {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool well_formed = false;
};
[[nodiscard]] Utf8Character decode_utf8_character(std::string_view text) noexcept;

// The whole text so decoded; `well_formed` (when given) tells whether no U+FFFD was made.
[[nodiscard]] std::u32string code_points_from_utf8_lossy(std::string_view text, bool* well_formed = nullptr);

// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Ill-formed UTF-16 (a lone surrogate) becomes U+FFFD.
[[nodiscard]] std::string utf8_from_utf16_lossy(std::u16string_view text);
// Nothing when the text holds a lone surrogate.
[[nodiscard]] std::optional<std::string> utf8_from_utf16(std::u16string_view text);
// Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::u16string utf16_from_utf8(std::string_view text);

}  // namespace molvane
