// Small text rules shared by the parsers and the install code: ASCII case, Unicode white
// space. Texts are UTF-8 unless a signature says otherwise.
#pragma once

#include <string>
#include <string_view>

namespace molvane {

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr char16_t ascii_lower(char16_t c) noexcept {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Equal once ASCII letters are made lower case; every other unit compares exactly.
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) noexcept;

// `text` with ASCII letters in lower case.
[[nodiscard]] std::string ascii_lowercase(std::string_view text);

// Code points with the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c) noexcept;

// Without leading and trailing Unicode white space. Trimming stops at the first byte that
// does not begin a well-formed UTF-8 character, so bytes that are not UTF-8 stay.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace molvane
