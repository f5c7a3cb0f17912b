/*
 * Converts text between UTF-8, UTF-16 and code points, and checks UTF-8 strictly. Each reading of
 * UTF-8 goes through decode_one: check_utf8 turns its verdict into an error with a byte index,
 * while decode_utf8_character turns it into U+FFFD for the lossy conversions. In the other
 * direction convert_utf16 joins surrogate pairs and append_utf8 writes the bytes; its two callers
 * either accept replacements or refuse the text. No state is kept between calls.
 */
#include "molvane/utf.h"

namespace molvane {
namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte for a lead byte (Unicode table 3-7).
bool second_byte_ok(std::uint8_t lead, std::uint8_t b) {
  // The narrowed ranges shut out overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and
  // values above 0x10FFFF after 0xF4.
  if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
  if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
  if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  return is_continuation(b);
}

// 0 marks a byte that cannot start a character: continuation bytes, 0xC0 and 0xC1, which could
// only begin overlong forms, and 0xF5 upwards.
int sequence_width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

struct Utf8Step {
  std::size_t length = 0;   // bytes of the character when valid
  std::size_t invalid = 0;  // length of the bad sequence (0 when valid or incomplete)
  bool incomplete = false;  // the input ended inside the character
  char32_t code_point = 0;
};

// Needs at < bytes.size(). A bad sequence ends before the byte that broke it, so E2 82 41 reports
// 2 invalid bytes and 0x41 is read afresh as 'A'.
Utf8Step decode_one(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::uint8_t lead = bytes[at];
  const int width = sequence_width(lead);
  if (width == 1) return {1, 0, false, lead};
  if (width == 0) return {0, 1, false, 0};
  // Keeps the payload bits of the lead byte: for width 3 the mask is 0x0F. E2 82 AC gives 2, then
  // 0x82, then 0x20AC.
  char32_t value = lead & (0xFF >> (width + 1));
  for (int i = 1; i < width; ++i) {
    // Bytes before the end have been checked by now, so incomplete means that more input could
    // still complete the character.
    if (at + i >= bytes.size()) return {0, 0, true, 0};
    const std::uint8_t b = bytes[at + i];
    const bool ok = i == 1 ? second_byte_ok(lead, b) : is_continuation(b);
    if (!ok) return {0, static_cast<std::size_t>(i), false, 0};
    value = (value << 6) | (b & 0x3F);
  }
  return {static_cast<std::size_t>(width), 0, false, value};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Sets the flag but does not clear it, so the caller must start with false.
std::string convert_utf16(std::u16string_view text, bool* saw_lone_surrogate) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      *saw_lone_surrogate = true;
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace

// Writes cp without checking it, so surrogates and values above 0x10FFFF must be kept out
// beforehand, as convert_utf16 does for lone surrogates.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Stops at the first fault. A valid step has a length of at least 1, so the loop moves on each
// time.
Status check_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decode_one(bytes, at);
    if (step.incomplete)
      return std::unexpected(invalid_data("incomplete utf-8 byte sequence from index " + std::to_string(at)));
    if (step.invalid != 0)
      return std::unexpected(invalid_data("invalid utf-8 sequence of " + std::to_string(step.invalid) +
                                          " bytes from index " + std::to_string(at)));
    at += step.length;
  }
  return {};
}

std::string utf8_from_utf16_lossy(std::u16string_view text) {
  bool lone = false;
  return convert_utf16(text, &lone);
}

std::optional<std::string> utf8_from_utf16(std::u16string_view text) {
  bool lone = false;
  std::string out = convert_utf16(text, &lone);
  if (lone) return std::nullopt;
  return out;
}

// The text must not be empty, since decode_one reads its first byte. The returned length is at
// least 1 even for bad input, which lets callers loop until nothing is left.
Utf8Character decode_utf8_character(std::string_view text) noexcept {
  const Utf8Step step = decode_one(bytes_of(text), 0);
  if (step.length != 0) return {step.code_point, step.length, true};
  // An incomplete sequence at the end is the longest start that cannot go on: the rest.
  return {0xFFFD, step.incomplete ? text.size() : step.invalid, false};
}

// The flag is optional: pass null when only the text matters.
std::u32string code_points_from_utf8_lossy(std::string_view text, bool* well_formed) {
  std::u32string out;
  out.reserve(text.size());
  bool all_well_formed = true;
  while (!text.empty()) {
    const Utf8Character c = decode_utf8_character(text);
    all_well_formed = all_well_formed && c.well_formed;
    out += c.code_point;
    text.remove_prefix(c.length);
  }
  if (well_formed) *well_formed = all_well_formed;
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Character c = decode_utf8_character(text);
    text.remove_prefix(c.length);
    const char32_t cp = c.code_point;
    // Code points from 0x10000 need a surrogate pair: 0x1F600 becomes D83D DE00. The replacement
    // U+FFFD fits one unit.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace molvane
