// The pieces of the URL parser shared by its files: the parsed record, the percent-encode
// sets, host parsing, punycode and serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/setup_error.h"
#include "molvane/utf.h"
#include "molvane/url.h"

namespace molvane {

// The URL record. Every text is stored as it is serialised (percent-encoded, the host in
// its serialised form: an IPv6 address in brackets, an IPv4 address dotted).
struct Url::Parts {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // "" for the empty host of file:///
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;          // used when has_opaque_path
  std::vector<std::string> path;    // the segments otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

namespace url_detail {

// The percent-encode sets, each a superset of the one before it (except SpecialQuery,
// which extends Query only).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends the bytes to `out`, each byte of the set as %XX with upper-case hexadecimal digits.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
[[nodiscard]] std::string percent_decode(std::string_view text);
// application/x-www-form-urlencoded byte serialisation: a space becomes '+'.
[[nodiscard]] std::string form_urlencode(std::string_view text);

// UTF-8 as the URL standard's decoder reads it: ill-formed sequences become U+FFFD.
[[nodiscard]] std::string utf8_well_formed(std::string_view text);
// Strict decoding into code points; nothing when the bytes are not UTF-8.
[[nodiscard]] std::optional<std::u32string> utf8_to_code_points(std::string_view text);

// RFC 3492 with the IDNA parameters. Nothing on overflow or bad input.
[[nodiscard]] std::optional<std::string> punycode_encode(std::u32string_view code_points);
[[nodiscard]] std::optional<std::u32string> punycode_decode(std::string_view text);

// The host parser: returns the serialised host. `is_opaque` for non-special schemes.
[[nodiscard]] Result<std::string> parse_host(std::string_view input, bool is_opaque);

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

void append_port(std::string& out, std::optional<std::uint16_t> port);
[[nodiscard]] std::string serialize_path(const Url::Parts& parts);
[[nodiscard]] std::string serialize_url(const Url::Parts& parts);

}  // namespace url_detail
}  // namespace molvane
