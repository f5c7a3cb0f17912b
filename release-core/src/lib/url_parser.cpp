// The basic URL parser (no state override): a state machine over the input's bytes.
// Every state looks at ASCII only, so non-ASCII bytes pass through as "other" and are
// percent-encoded byte by byte, which equals encoding the code point's UTF-8 form.
#include <cstddef>
#include <string>

#include "lib/url_internal.h"
#include "molvane/text.h"

namespace molvane {
namespace {

using url_detail::EncodeSet;

// Lies outside the range 0 to 255 of the bytes, so the end of the input differs from any byte, NUL
// included.
constexpr int kEof = -1;

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
// Escaped dots count as well, so "a/%2E%2e/b" steps up just like "a/../b".
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// '|' is accepted in place of the colon; the Path state rewrites it to ':' when the letter becomes
// the first segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// The letter must fill a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Removing these characters before parsing means they cannot split a token: "ht\ntps:" is read
  // as "https:".
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return url_detail::utf8_well_formed(out);
}

SetupError parse_error(std::string_view message) { return invalid_data(std::string(message)); }

// Runs once over one input. dispatch() handles one character in the current state, gathers text in
// buffer_ until a delimiter shows what it was, and stores finished parts in url_. The states share
// buffer_, so a state empties it before handing over, unless the next one is to continue the text:
// SchemeStart passes on the first letter and FileHost a drive letter. base_ is borrowed and must
// outlive run().
class Parser {
 public:
  Parser(std::string input, const Url::Parts* base) : input_(std::move(input)), base_(base) {}

  Result<Url::Parts> run() {
    // A state that wants to see a character again steps the pointer back; the machine
    // ends once a run leaves the pointer on the end of the input.
    for (;; ++pointer_) {
      auto step = dispatch(at(pointer_));
      if (!step) return std::unexpected(std::move(step.error()));
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    // Moves the record out, so a parser cannot be run a second time.
    return std::move(url_);
  }

 private:
  // The cast keeps non-ASCII bytes from going negative: where char is signed, 0xFF would otherwise
  // equal kEof.
  int at(std::ptrdiff_t p) const {
    return p >= 0 && static_cast<std::size_t>(p) < input_.size() ? static_cast<unsigned char>(input_[p]) : kEof;
  }
  // Leaves out the character at p itself, which lets a state look ahead without moving. Past the
  // end the view is empty.
  std::string_view remaining_after(std::ptrdiff_t p) const {
    const auto from = static_cast<std::size_t>(p + 1);
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto from = static_cast<std::size_t>(pointer_);
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  // Depends on url_.scheme, so a state must set the scheme before it asks; Relative does this
  // first.
  bool special() const { return url_detail::is_special_scheme(url_.scheme); }
  bool is_path_end(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // An error ends the parse; otherwise the loop moves pointer_ on by one after each call. So
  // --pointer_ shows the same character to the next state, and ++pointer_ skips one.
  Status dispatch(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        return {};

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          // "file" is itself a special scheme and must be caught first. The base counts only if
          // the schemes are equal: "https:x" is relative to an https base, but with an http base x
          // is read as a host.
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining_after(pointer_).starts_with('/')) {
            state_ = State::PathOrAuthority;
            // Skips the slash just seen, so a further '/' in PathOrAuthority means that an
            // authority follows.
            ++pointer_;
          } else {
            url_.has_opaque_path = true;
            state_ = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::NoScheme;
          // There was no scheme after all. The loop raises -1 to 0, and NoScheme reads the input
          // again from its start; "a/b" gets here at the slash.
          pointer_ = -1;
        }
        return {};

      case State::NoScheme:
        if (base_ == nullptr) return std::unexpected(parse_error("relative URL without a base"));
        // A base such as "mailto:x" has no segments to resolve against, so the input may only
        // replace its fragment.
        if (base_->has_opaque_path && c != '#')
          return std::unexpected(parse_error("relative URL against a base with an opaque path"));
        if (base_->has_opaque_path) {
          url_.scheme = base_->scheme;
          url_.has_opaque_path = true;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else {
          state_ = base_->scheme != "file" ? State::Relative : State::File;
          --pointer_;
        }
        return {};

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_after(pointer_).starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return {};

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return {};

      case State::Relative:
        url_.scheme = base_->scheme;
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
          }
        }
        return {};

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          // A single slash keeps the base's authority but not its path, so "/x" starts at the
          // root.
          copy_authority_from_base();
          state_ = State::Path;
          --pointer_;
        }
        return {};

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_after(pointer_).starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return {};

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return {};

      case State::Authority:
        if (c == '@') {
          // Only the last '@' ends the credentials. An earlier one belonged to them and is put
          // back in escaped form: "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char byte : buffer_) {
            // The first colon divides name from password and is dropped; later ones are part of
            // the password. The flag is a member because the credentials may arrive in several
            // pieces, one for each '@'.
            if (byte == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            url_detail::percent_encode_append(password_token_seen_ ? url_.password : url_.username,
                                              std::string_view(&byte, 1), EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (is_path_end(c)) {
          if (at_sign_seen_ && buffer_.empty()) return std::unexpected(parse_error("empty host"));
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return {};

      case State::Host:
        // Colons inside brackets belong to an IPv6 address; the first one outside them starts the
        // port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return std::unexpected(parse_error("empty host"));
          auto host = url_detail::parse_host(buffer_, !special());
          if (!host) return std::unexpected(std::move(host.error()));
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::Port;
        } else if (is_path_end(c)) {
          --pointer_;
          if (special() && buffer_.empty()) return std::unexpected(parse_error("empty host"));
          auto host = url_detail::parse_host(buffer_, !special());
          if (!host) return std::unexpected(std::move(host.error()));
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return {};

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (is_path_end(c)) {
          if (!buffer_.empty()) {
            unsigned long value = 0;
            for (const char digit : buffer_) {
              value = value * 10 + static_cast<unsigned long>(digit - '0');
              // Testing after each digit keeps value from overflowing on long input, while leading
              // zeros still pass: "00080" is 80.
              if (value > 65535) return std::unexpected(parse_error("invalid port number"));
            }
            const auto port = static_cast<std::uint16_t>(value);
            if (url_detail::default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = port;
            }
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
        } else {
          return std::unexpected(parse_error("invalid port number"));
        }
        return {};

      case State::File:
        // NoScheme can lead here with no scheme stored yet, when the base is a file URL.
        url_.scheme = "file";
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path.clear();
            }
            state_ = State::Path;
            --pointer_;
          }
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return {};

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0]))
              url_.path.push_back(base_->path[0]);
          }
          state_ = State::Path;
          --pointer_;
        }
        return {};

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter stays in the buffer and becomes the first segment.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host.emplace();
            state_ = State::PathStart;
          } else {
            auto host = url_detail::parse_host(buffer_, !special());
            if (!host) return std::unexpected(std::move(host.error()));
            // "localhost" is stored as the empty host, so both spellings give the same record.
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return {};

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        }
        return {};

      case State::Path:
        if (is_path_end(c)) {
          const bool slash = c == '/' || (special() && c == '\\');
          // A dot segment at the end leaves an empty segment, which keeps the closing slash:
          // "/a/b/.." gives "a" and "". With a slash after it, "." adds nothing.
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path.push_back(std::move(buffer_));
          }
          // A moved-from string has unspecified content, so it must be cleared before the next
          // segment is gathered.
          buffer_.clear();
          if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          }
        } else {
          const char byte = static_cast<char>(c);
          url_detail::percent_encode_append(buffer_, std::string_view(&byte, 1), EncodeSet::Path);
        }
        return {};

      case State::OpaquePath:
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          const char byte = static_cast<char>(c);
          url_detail::percent_encode_append(url_.opaque_path, std::string_view(&byte, 1), EncodeSet::C0Control);
        }
        return {};

      case State::Query:
        if (c == '#' || c == kEof) {
          // The states that lead to Query or Fragment create the optional first, so it can be
          // dereferenced here. A bare '?' thus leaves an empty query, which differs from having
          // none.
          url_detail::percent_encode_append(*url_.query, buffer_,
                                            special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return {};

      case State::Fragment:
        if (c != kEof) {
          const char byte = static_cast<char>(c);
          url_detail::percent_encode_append(*url_.fragment, std::string_view(&byte, 1), EncodeSet::Fragment);
        }
        return {};
    }
    return {};
  }

  std::string input_;
  const Url::Parts* base_;
  Url::Parts url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  // Signed, because stepping back from the first character gives -1.
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

Result<Url> parse_url(std::string_view input, const Url* base) {
  // The parser only reads the base's record and copies what it takes, so the base need not outlive
  // this call.
  Parser parser(clean_input(input), base != nullptr ? base->parts_.get() : nullptr);
  auto parts = parser.run();
  if (!parts) return std::unexpected(std::move(parts.error()));
  return Url(std::move(*parts));
}

}  // namespace molvane
