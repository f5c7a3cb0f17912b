// Text at the Windows API boundary (Windows builds only): UTF-16 there, UTF-8 inside.
// wchar_t and char16_t hold the same UTF-16 units on Windows; as_u16 and as_wide only
// change the type, so the portable code (char16_t) and the API (wchar_t) meet.
#pragma once

#include <string>
#include <string_view>

namespace molvane::win32 {

// Ill-formed input becomes U+FFFD.
[[nodiscard]] std::wstring wide(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

[[nodiscard]] inline std::u16string as_u16(std::wstring_view text) { return {text.begin(), text.end()}; }
[[nodiscard]] inline std::wstring as_wide(std::u16string_view text) { return {text.begin(), text.end()}; }

}  // namespace molvane::win32
