// A WHATWG URL: parsing (absolute and relative to a base), serialising, and adding a
// form-encoded query pair.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "molvane/setup_error.h"

namespace molvane {

class Url {
 public:
  // The serialised URL, as Node's URL.href gives it.
  [[nodiscard]] const std::string& href() const;
  [[nodiscard]] std::string_view scheme() const;    // lower case, without ':'
  [[nodiscard]] std::string_view username() const;  // percent-encoded, as serialised
  [[nodiscard]] std::string_view password() const;
  [[nodiscard]] bool has_host() const;              // an empty host (file:///) counts as a host
  [[nodiscard]] std::string hostname() const;       // IPv6 in brackets; "" without a host
  [[nodiscard]] std::optional<std::uint16_t> port() const;  // absent when default or not given
  [[nodiscard]] std::string host() const;           // hostname[:port], as Node's URL.host
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::optional<std::string_view> query() const;     // without '?'
  [[nodiscard]] std::optional<std::string_view> fragment() const;  // without '#'; "" for a bare '#'
  [[nodiscard]] std::string search() const;  // "?" + query, "" when empty or absent (as Node)
  [[nodiscard]] std::string hash() const;    // "#" + fragment, "" when empty or absent (as Node)

  // Appends name=value, application/x-www-form-urlencoded, to the query.
  void append_query_pair(std::string_view name, std::string_view value);

  // Implementation-defined parts follow.
  struct Parts;
  explicit Url(Parts parts);
  Url(const Url&);
  Url(Url&&) noexcept;
  Url& operator=(const Url&);
  Url& operator=(Url&&) noexcept;
  ~Url();

 private:
  friend Result<Url> parse_url(std::string_view input, const Url* base);  // reads a base's record
  std::unique_ptr<Parts> parts_;
  std::string href_;
};

// The basic URL parser with no state override. Failure: InvalidData with the parser's own
// English text (for example "relative URL without a base", "invalid port number").
[[nodiscard]] Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace molvane
