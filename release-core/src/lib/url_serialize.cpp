// The URL serialiser, the accessors of Url, and the form-encoded query pair.
#include <string>

#include "lib/url_internal.h"

namespace molvane {
namespace url_detail {

// Compares exactly, so the scheme must already be in lower case; default_port expects the same.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" is special but has no default port, so it gets nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Appends piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
void append_port(std::string& out, std::optional<std::uint16_t> port) {
  // Writes whatever port is set without comparing it with default_port; a default port has to be
  // cleared earlier if it should not appear.
  if (!port) return;
  out += ':';
  out += std::to_string(*port);
}

// Each segment brings its own leading slash: {"a", ""} gives "/a/", and an empty list gives an
// empty string.
std::string serialize_path(const Url::Parts& parts) {
  if (parts.has_opaque_path) return parts.opaque_path;
  std::string out;
  for (const std::string& segment : parts.path) {
    out += '/';
    out += segment;
  }
  return out;
}

// Writes the parts verbatim, so they must be percent-encoded already. The order is fixed by the
// URL syntax: credentials and port only with a host, then path, query and fragment.
std::string serialize_url(const Url::Parts& parts) {
  std::string out = parts.scheme;
  out += ':';
  if (parts.host) {
    out += "//";
    // A password without a username still needs its colon and gives ":pw@"; with both empty there
    // is no '@' either.
    if (!parts.username.empty() || !parts.password.empty()) {
      out += parts.username;
      if (!parts.password.empty()) {
        out += ':';
        out += parts.password;
      }
      out += '@';
    }
    out += *parts.host;
    append_port(out, parts.port);
  } else if (!parts.has_opaque_path && parts.path.size() > 1 && parts.path.front().empty()) {
    // Without "/." the path "//x" would read back as a host.
    out += "/.";
  }
  out += serialize_path(parts);
  // A query that is present but empty still writes '?', so "a?" and "a" stay different URLs. The
  // fragment works the same way.
  if (parts.query) {
    out += '?';
    out += *parts.query;
  }
  if (parts.fragment) {
    out += '#';
    out += *parts.fragment;
  }
  return out;
}

}  // namespace url_detail

// href_ is built from *parts_, so parts_ must be declared before href_ in the class, as members
// are initialised in that order.
Url::Url(Parts parts) : parts_(std::make_unique<Parts>(std::move(parts))), href_(url_detail::serialize_url(*parts_)) {}
// Copies the Parts themselves, so a later append_query_pair on one Url does not change the other.
Url::Url(const Url& other) : parts_(std::make_unique<Parts>(*other.parts_)), href_(other.href_) {}
// A moved-from Url has no Parts left; assign to it or destroy it, but do not call accessors that
// read parts_.
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(const Url& other) {
  if (this != &other) {
    parts_ = std::make_unique<Parts>(*other.parts_);
    href_ = other.href_;
  }
  return *this;
}
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

const std::string& Url::href() const { return href_; }
// The views returned here and below point into the Parts of this Url and must not outlive them.
std::string_view Url::scheme() const { return parts_->scheme; }
std::string_view Url::username() const { return parts_->username; }
std::string_view Url::password() const { return parts_->password; }
bool Url::has_host() const { return parts_->host.has_value(); }
// Gives an empty string both for no host and for an empty one; has_host tells them apart.
std::string Url::hostname() const { return parts_->host.value_or(std::string()); }
std::optional<std::uint16_t> Url::port() const { return parts_->port; }

std::string Url::host() const {
  std::string out = hostname();
  url_detail::append_port(out, parts_->port);
  return out;
}

std::string Url::pathname() const { return url_detail::serialize_path(*parts_); }

// Keeps an absent query apart from an empty one, which search() does not. append_query_pair may
// invalidate the view.
std::optional<std::string_view> Url::query() const {
  if (!parts_->query) return std::nullopt;
  return std::string_view(*parts_->query);
}

std::optional<std::string_view> Url::fragment() const {
  if (!parts_->fragment) return std::nullopt;
  return std::string_view(*parts_->fragment);
}

// An empty query gives "" rather than "?", as in the JavaScript URL API, although href() keeps the
// '?'. hash() does the same for '#'.
std::string Url::search() const {
  if (!parts_->query || parts_->query->empty()) return {};
  std::string out = "?";
  return out += *parts_->query;
}

std::string Url::hash() const {
  if (!parts_->fragment || parts_->fragment->empty()) return {};
  std::string out = "#";
  return out += *parts_->fragment;
}

// Adds to an existing query or starts one: "a=1" with the pair "b c", "d&e" becomes
// "a=1&b+c=d%26e". Encoding '&' and '=' inside names and values keeps the separators unambiguous.
void Url::append_query_pair(std::string_view name, std::string_view value) {
  std::string& query = parts_->query ? *parts_->query : parts_->query.emplace();
  if (!query.empty()) query += '&';
  query += url_detail::form_urlencode(name);
  query += '=';
  query += url_detail::form_urlencode(value);
  // href_ is a cached serialisation, so a change to parts_ has to rebuild it.
  href_ = url_detail::serialize_url(*parts_);
}

}  // namespace molvane
