// Host parsing: IPv6 addresses in brackets, IPv4 addresses in all their numeric forms,
// opaque hosts of non-special schemes, and domains (with international names).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/url_internal.h"

namespace molvane::url_detail {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

SetupError host_error(std::string_view message) { return invalid_data(std::string(message)); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_ascii_hex_digit accepts. Setting bit 0x20 folds upper case: 'B'
// (0x42) becomes 'b' (0x62), so both give 11.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool is_forbidden_host_code_point(char c) {
  // The explicit length is needed because the set starts with a NUL byte, at which a plain literal
  // would end and leave the set empty.
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}
// Domains are tested after percent-decoding, so a '%' found here is part of the name itself and is
// refused. Opaque hosts use the narrower set above.
bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// The result holds at least one part, so callers may use back() unchecked; empty text gives one
// empty part. "1.2." splits into "1", "2" and "". The parts are views and must not outlive the
// text.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---- IPv4 ----

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal with 0x.
// Values beyond 2^32 saturate there; the caller rejects them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // The size test leaves a lone "0" decimal. A bare "0x" has no digits left and gives 0, whereas
  // "08" fails because 8 is no octal digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix != 16 && is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping in each round keeps the next multiplication far from 64-bit overflow, however many
    // digits follow. The clamped 2^32 fails both range checks in parse_ipv4.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// A domain whose last label (ignoring one trailing dot) is a number must be an IPv4 address.
bool ends_in_a_number(std::string_view text) {
  std::vector<std::string_view> parts = split_on_dots(text);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(host_error(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(host_error(kInvalidIpv4));
    numbers.push_back(*number);
  }
  // Each part but the last stands for one byte. The last fills whatever bytes remain, so it has
  // its own limit.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(host_error(kInvalidIpv4));
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(host_error(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // A read past the end gives '\0', which the input may also hold, so at_end() has to tell the two
  // apart.
  const auto at = [&](std::size_t p) { return p < input.size() ? input[p] : '\0'; };
  const auto at_end = [&](std::size_t p) { return p >= input.size(); };
  const auto fail = [] { return std::unexpected(host_error(kInvalidIpv6)); };

  if (at(pointer) == ':' && !at_end(pointer)) {
    if (at(pointer + 1) != ':' || at_end(pointer + 1)) return fail();
    pointer += 2;
    // compress holds the index of the first piece after the gap. The gap itself takes up one
    // piece, so "::" stands for at least one zero piece and cannot join eight written ones.
    compress = ++piece_index;
  }
  while (!at_end(pointer)) {
    if (piece_index == 8) return fail();
    if (at(pointer) == ':') {
      if (compress) return fail();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Four digits at most, so the value fits 16 bits. A fifth digit stays at the pointer and fails
    // below, being neither '.' nor ':'.
    while (length < 4 && !at_end(pointer) && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (!at_end(pointer) && at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail();
      // The digits just read as hexadecimal are really the first decimal number, so they are read
      // again. The four numbers fill two pieces, hence the limit of 6.
      pointer -= length;
      if (piece_index > 6) return fail();
      int numbers_seen = 0;
      while (!at_end(pointer)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail();
          }
        }
        if (at_end(pointer) || !is_ascii_digit(at(pointer))) return fail();
        while (!at_end(pointer) && is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail();
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++pointer;
        }
        // Two numbers share a piece, the first as the high byte: 192 and 168 give 192 * 256 + 168
        // = 0xC0A8. This relies on the piece still being zero from the initialisation.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (!at_end(pointer) && at(pointer) == ':') {
      ++pointer;
      // "1:" fails here, while in "1::" the next round reads the second colon as the gap.
      if (at_end(pointer)) return fail();
    } else if (!at_end(pointer)) {
      return fail();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces read after the gap to the end, last one first, which leaves the zeros
    // between. For "1::2:3", compress is 2 and piece_index is 4, so swaps is 2: address[3] goes to
    // slot 7 and address[2] to slot 6.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }
  return address;
}

// Lower-case hexadecimal pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // A best_start of 8 matches no index in the output loop, so nothing is shortened unless some run
  // beats the initial length of 1.
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (i == best_start) {
      // The piece before has already written its own colon, so one more completes "::". At index 0
      // there is no such piece and both are written.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    // Takes the low four bits first and puts each digit in front; the empty test lets a value of 0
    // still give one digit.
    for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4)
      piece.insert(piece.begin(), kLowerHex[value & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- Domains ----

// Lower-casing of the scripts a release host plausibly uses (Latin, Greek, Cyrillic),
// the fullwidth forms and the ideographic full stops. This is the whole mapping: there is
// no full UTS 46 table, no NFC normalisation, and no Bidi or joiner checks. Hosts that
// need those are rare for a release server, and the tests list where Node's URL differs.
char32_t map_code_point(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x17F) {
    if (cp == 0x178) return 0xFF;
    // Upper and lower case alternate in this block, but the parity flips: even code points are
    // upper case below U+0138 and from U+014A, odd ones in between and after U+0178. U+0139 is odd
    // and maps to U+013A.
    const bool even_upper = cp < 0x138 || (cp >= 0x14A && cp < 0x178);
    const bool is_upper = even_upper ? cp % 2 == 0 : cp % 2 == 1;
    return is_upper ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
  if (cp == 0x386) return 0x3AC;
  if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
  if (cp == 0x38C) return 0x3CC;
  if (cp == 0x38E || cp == 0x38F) return cp + 0x3F;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  // The second pass also lower-cases: U+FF21 becomes 'A' and then 'a'. Fullwidth punctuation turns
  // into ASCII here too, so forbidden characters must be tested after the mapping.
  if (cp >= 0xFF01 && cp <= 0xFF5E) return map_code_point(cp - 0xFEE0);
  if (cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) return '.';
  return cp;
}

// Code points that vanish from a domain (soft hyphen, zero-width space, variation selectors...).
bool is_ignored_code_point(char32_t cp) {
  return cp == 0xAD || cp == 0x34F || (cp >= 0x180B && cp <= 0x180D) || cp == 0x200B || cp == 0x2060 ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF;
}

// Code points no domain label may hold: controls, no-break and line separators, direction
// marks, private use, the replacement character, non-characters and the planes 4 to 14,
// which hold no letters.
bool is_disallowed_code_point(char32_t cp) {
  return (cp >= 0x7F && cp <= 0xA0) || (cp >= 0x2028 && cp <= 0x202F) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF9 && cp <= 0xFFFF) || cp >= 0x40000 ||
         (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Domain to ASCII: lower-casing and the small mapping above, then every label that holds
// non-ASCII becomes "xn--" and its punycode; existing "xn--" labels must decode to a valid
// label. Empty labels are kept (no DNS length rules).
Result<std::string> domain_to_ascii(std::string_view domain) {
  const bool all_ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::u32string mapped;
  if (all_ascii) {
    // The disallowed test is skipped for ASCII input; parse_host refuses control characters in the
    // result.
    for (const char c : domain) mapped += map_code_point(static_cast<unsigned char>(c));
  } else {
    const auto code_points = utf8_to_code_points(domain);
    if (!code_points) return std::unexpected(host_error(kInvalidIdn));
    for (const char32_t cp : *code_points) {
      if (is_ignored_code_point(cp)) continue;
      if (is_disallowed_code_point(cp)) return std::unexpected(host_error(kInvalidIdn));
      mapped += map_code_point(cp);
    }
  }

  std::string ascii;
  std::size_t start = 0;
  while (start <= mapped.size()) {
    std::size_t dot = mapped.find(U'.', start);
    if (dot == std::u32string::npos) dot = mapped.size();
    const std::u32string_view label(mapped.data() + start, dot - start);
    const bool label_ascii = std::all_of(label.begin(), label.end(), [](char32_t cp) { return cp < 0x80; });
    const bool ace_prefix = label.starts_with(U"xn--");
    if (ace_prefix && !label_ascii) return std::unexpected(host_error(kInvalidIdn));
    if (label_ascii) {
      std::string text;
      for (const char32_t cp : label) text += static_cast<char>(cp);
      if (ace_prefix) {
        const auto decoded = punycode_decode(std::string_view(text).substr(4));
        if (!decoded || decoded->empty()) return std::unexpected(host_error(kInvalidIdn));
        // A decoded label must already be in mapped form, or one name could have two spellings.
        // The decoded text serves only for this check; the label goes to the output still encoded.
        for (const char32_t cp : *decoded) {
          if (is_disallowed_code_point(cp) || is_ignored_code_point(cp) || map_code_point(cp) != cp)
            return std::unexpected(host_error(kInvalidIdn));
        }
      }
      ascii += text;
    } else {
      const auto encoded = punycode_encode(label);
      if (!encoded) return std::unexpected(host_error(kInvalidIdn));
      ascii += "xn--";
      ascii += *encoded;
    }
    if (dot == mapped.size()) break;
    ascii += '.';
    start = dot + 1;
  }
  // Reached for empty input and for input made up wholly of ignored code points, such as a lone
  // soft hyphen.
  if (ascii.empty()) return std::unexpected(host_error("empty host"));
  return ascii;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(host_error(kInvalidIpv6));
    // Brackets are handled before is_opaque is looked at, so IPv6 addresses are parsed alike for
    // all schemes.
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(std::move(address.error()));
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point))
      return std::unexpected(host_error("invalid host character"));
    std::string out;
    percent_encode_append(out, input, EncodeSet::C0Control);
    return out;
  }
  // The order matters. Escapes are decoded before the mapping, so "%41" is lower-cased like 'A',
  // and forbidden characters are tested afterwards, so a slash written as "%2F" is still refused.
  // The IPv4 test comes last because decoding and mapping can produce digits and dots.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  if (std::any_of(ascii->begin(), ascii->end(), is_forbidden_domain_code_point))
    return std::unexpected(host_error("invalid domain character"));
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace molvane::url_detail
