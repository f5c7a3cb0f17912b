// Percent-encoding and -decoding, the form-urlencoded byte serialiser, and the UTF-8
// handling the URL parser needs.
#include <string>
#include <string_view>

#include "lib/url_internal.h"

namespace molvane::url_detail {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Everything above 0x7E counts too, so the bytes of a multi-byte UTF-8 character are encoded one
// by one in each set below.
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }

// Returns -1 for a character that is no hex digit; percent_decode tests the sign before it uses
// the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The sets nest: Query lies inside SpecialQuery and Path, Path inside Userinfo, then Component,
// then FormUrlencoded. A character added to Query therefore reaches all of those. Fragment stands
// apart: it has the backtick but not '#'.
bool in_encode_set(unsigned char b, EncodeSet set) {
  const auto is_one_of = [b](std::string_view chars) { return chars.find(static_cast<char>(b)) != chars.npos; };
  switch (set) {
    case EncodeSet::C0Control: return in_c0_control_set(b);
    case EncodeSet::Fragment: return in_c0_control_set(b) || is_one_of(" \"<>`");
    case EncodeSet::Query: return in_c0_control_set(b) || is_one_of(" \"#<>");
    case EncodeSet::SpecialQuery: return in_encode_set(b, EncodeSet::Query) || b == '\'';
    // Node's URL (the peer the tests compare with) leaves '^' unencoded in paths; so do we.
    case EncodeSet::Path: return in_encode_set(b, EncodeSet::Query) || is_one_of("?`{}");
    case EncodeSet::Userinfo: return in_encode_set(b, EncodeSet::Path) || is_one_of("/:;=@[\\]^|");
    case EncodeSet::Component: return in_encode_set(b, EncodeSet::Userinfo) || is_one_of("$%&+,");
    case EncodeSet::FormUrlencoded: return in_encode_set(b, EncodeSet::Component) || is_one_of("!'()~");
  }
  // A value that no case handles encodes every byte.
  return true;
}

// '%' belongs only to Component and FormUrlencoded, so "%20" passes unchanged through Path but
// becomes "%2520" through Component.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set)) {
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

// A '%' without two hex digits after it is kept as it is, so "%zz" and a final "%4" survive.
// Decoded output is not scanned again: "%2541" gives "%41". The result may hold any bytes, even
// ill-formed UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Ill-formed input is repaired first, so a lone byte 0xFF comes out as "%EF%BF%BD".
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (const char c : utf8_well_formed(text)) {
    // The space has to be caught here, because the set contains it and would give "%20". A literal
    // '+' becomes "%2B", which keeps the two apart.
    if (c == ' ') {
      out += '+';
    } else {
      percent_encode_append(out, std::string_view(&c, 1), EncodeSet::FormUrlencoded);
    }
  }
  return out;
}


// The Encoding standard's decoder turns each ill-formed part into one U+FFFD, which is
// what a JavaScript string made from the same bytes would hold.
std::string utf8_well_formed(std::string_view text) {
  bool well_formed = true;
  const std::u32string code_points = code_points_from_utf8_lossy(text, &well_formed);
  if (well_formed) return std::string(text);
  std::string out;
  for (const char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

// The strict counterpart of utf8_well_formed: one ill-formed sequence refuses the whole text.
std::optional<std::u32string> utf8_to_code_points(std::string_view text) {
  bool well_formed = true;
  std::u32string code_points = code_points_from_utf8_lossy(text, &well_formed);
  if (!well_formed) return std::nullopt;
  return code_points;
}

}  // namespace molvane::url_detail
