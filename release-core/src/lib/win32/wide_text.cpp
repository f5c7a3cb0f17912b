/*
 * Converts between UTF-8 and Windows wide strings, putting U+FFFD for ill-formed input instead of
 * failing.
 */
#include "molvane/win32/wide_text.h"

#include "molvane/utf.h"

namespace molvane::win32 {

std::wstring wide(std::string_view utf8) {
  const std::u16string text = utf16_from_utf8(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view utf16) {
  // The cast keeps the units intact because wchar_t has 16 bits on Windows.
  return utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace molvane::win32
