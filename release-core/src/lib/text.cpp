/*
 * Compares and lower-cases text by ASCII rules and trims Unicode white space from UTF-8. The two
 * public comparisons share one template, so byte and UTF-16 text follow the same rule. Trimming
 * decodes one character at a time from each end and stops at the first that is ill-formed or not
 * white space, so broken bytes stay in the result.
 */
#include "molvane/text.h"

#include "molvane/utf.h"

namespace molvane {
namespace {

template <class Char>
bool equal_ignoring_case(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept { return equal_ignoring_case(a, b); }
bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) noexcept {
  return equal_ignoring_case(a, b);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Character c = decode_utf8_character(text);
    if (!c.well_formed || !is_unicode_white_space(c.code_point)) break;
    text.remove_prefix(c.length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const Utf8Character c = decode_utf8_character(text.substr(start));
    // A decoded length that falls short of the end means stray continuation bytes follow, and they
    // are kept. For "a" plus E2 80 83, start lands on E2, the three bytes decode to U+2003, and
    // "a" remains.
    if (!c.well_formed || c.length != text.size() - start || !is_unicode_white_space(c.code_point)) break;
    text.remove_suffix(c.length);
  }
  return text;
}

}  // namespace molvane
