/*
 * Takes Windows paths apart as text, without asking the file system. The prefix parser runs first,
 * and its answer decides which characters separate the components after it. Equality, parent and
 * last name all work on that component list, while joining and the absolute test need the prefix
 * alone. Views returned here point into the caller's text, so that text must outlive them.
 */
#include "install/windows_path.h"

namespace molvane {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t upper_ascii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Splits at the first separator; `verbatim` accepts only a backslash.
std::pair<std::u16string_view, std::u16string_view> split_at_separator(std::u16string_view text, bool verbatim) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\' || (!verbatim && text[i] == u'/')) return {text.substr(0, i), text.substr(i + 1)};
  }
  // Without a separator the tail is empty, just as for "srv\", so callers compare lengths to learn
  // whether a separator followed.
  return {text, {}};
}

bool is_verbatim(const std::optional<PathPrefix>& prefix) {
  return prefix && (prefix->kind == PathPrefixKind::Verbatim || prefix->kind == PathPrefixKind::VerbatimUnc ||
                    prefix->kind == PathPrefixKind::VerbatimDisk);
}

// Drive letters ignore ASCII case; servers, shares and names must match exactly. Both disk kinds
// carry one letter in `first`, so index 0 exists.
bool prefixes_equal(const PathPrefix& a, const PathPrefix& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case PathPrefixKind::Disk:
    case PathPrefixKind::VerbatimDisk:
      return upper_ascii(a.first[0]) == upper_ascii(b.first[0]);
    case PathPrefixKind::Verbatim:
    case PathPrefixKind::Device:
      return a.first == b.first;
    case PathPrefixKind::Unc:
    case PathPrefixKind::VerbatimUnc:
      return a.first == b.first && a.second == b.second;
  }
  return false;
}

}  // namespace

std::optional<PathPrefix> parse_path_prefix(std::u16string_view path) {
  const auto prefix_of = [&](PathPrefixKind kind, std::size_t length, std::u16string_view first,
                             std::u16string_view second = {}) {
    return PathPrefix{kind, path.substr(0, length), first, second};
  };
  // Tested before the UNC form, which would otherwise read "?" as a server name. Backslashes alone
  // count here: //?/C: ends up as UNC with server "?" and share "C:".
  if (path.starts_with(u"\\\\?\\")) {
    const std::u16string_view rest = path.substr(4);
    if (rest.starts_with(u"UNC\\")) {
      const auto [server, after_server] = split_at_separator(rest.substr(4), true);
      const auto [share, after_share] = split_at_separator(after_server, true);
      (void)after_share;
      std::size_t length = 8 + server.size();
      if (server.size() < rest.size() - 4) length += 1 + share.size();
      return prefix_of(PathPrefixKind::VerbatimUnc, length, server, share);
    }
    if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == u':')
      return prefix_of(PathPrefixKind::VerbatimDisk, 6, rest.substr(0, 1));
    const auto [name, after] = split_at_separator(rest, true);
    (void)after;
    return prefix_of(PathPrefixKind::Verbatim, 4 + name.size(), name);
  }
  // Also ahead of the UNC test, or "." would be taken for a server. Either slash is accepted here.
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == u'.' &&
      is_separator(path[3])) {
    const auto [name, after] = split_at_separator(path.substr(4), false);
    (void)after;
    return prefix_of(PathPrefixKind::Device, 4 + name.size(), name);
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    const std::u16string_view rest = path.substr(2);
    const auto [server, after_server] = split_at_separator(rest, false);
    if (server.empty()) return std::nullopt;  // "\\" alone, or "\\\x": a rooted path
    const auto [share, after_share] = split_at_separator(after_server, false);
    (void)after_share;
    std::size_t length = 2 + server.size();
    if (server.size() < rest.size()) length += 1 + share.size();
    return prefix_of(PathPrefixKind::Unc, length, server, share);
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == u':')
    return prefix_of(PathPrefixKind::Disk, 2, path.substr(0, 1));
  return std::nullopt;
}

std::vector<PathComponent> path_components(std::u16string_view path) {
  std::vector<PathComponent> out;
  const std::optional<PathPrefix> prefix = parse_path_prefix(path);
  const bool verbatim = is_verbatim(prefix);
  const auto separator = [&](char16_t c) { return verbatim ? c == u'\\' : is_separator(c); };
  std::u16string_view rest = path;
  if (prefix) {
    out.push_back({PathComponentKind::Prefix, prefix->text});
    rest = rest.substr(prefix->text.size());
  }
  // A root is recorded only when written: C:x yields a prefix and a name, C:\x a root between
  // them. Hence paths_equal tells the two apart.
  if (!rest.empty() && separator(rest[0])) {
    out.push_back({PathComponentKind::Root, rest.substr(0, 1)});
    rest = rest.substr(1);
  } else if (!prefix && rest.starts_with(u".") && (rest.size() == 1 || separator(rest[1]))) {
    out.push_back({PathComponentKind::Current, rest.substr(0, 1)});  // a leading "." stays
    rest = rest.substr(1);
  }
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::u16string_view part = rest.substr(0, end);
    rest = rest.substr(end < rest.size() ? end + 1 : end);
    if (part.empty()) continue;
    if (part == u".") {
      if (verbatim) out.push_back({PathComponentKind::Current, part});
      continue;
    }
    // ".." is kept, not resolved: C:\a\..\b gives prefix, root, a, .., b and does not equal C:\b.
    out.push_back({part == u".." ? PathComponentKind::Parent : PathComponentKind::Normal, part});
  }
  return out;
}

bool paths_equal(std::u16string_view a, std::u16string_view b) {
  const auto left = path_components(a);
  const auto right = path_components(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].kind != right[i].kind) return false;
    switch (left[i].kind) {
      case PathComponentKind::Prefix:
        // Both texts are prefixes the parser itself cut out, and parsing one again finds the same
        // prefix, so the optionals hold a value.
        if (!prefixes_equal(*parse_path_prefix(left[i].text), *parse_path_prefix(right[i].text))) return false;
        break;
      case PathComponentKind::Root:
      case PathComponentKind::Current:
      case PathComponentKind::Parent:
        break;
      case PathComponentKind::Normal:
        if (left[i].text != right[i].text) return false;
        break;
    }
  }
  return true;
}

std::optional<std::u16string_view> parent_path(std::u16string_view path) {
  const auto components = path_components(path);
  if (components.empty()) return std::nullopt;
  const PathComponent& last = components.back();
  if (last.kind == PathComponentKind::Prefix || last.kind == PathComponentKind::Root) return std::nullopt;
  // A lone name such as "x" has an empty parent, which callers must tell from no parent at all.
  if (components.size() == 1) return std::u16string_view{};
  // The parent ends where the component before the last one ends; separators between
  // them are dropped, except the root separator itself.
  const PathComponent& before = components[components.size() - 2];
  // Component texts are views into `path`, so the pointer difference is an offset. For C:\a\\b the
  // component before is "a" at 3, so the end is 4 and the parent C:\a; for C:\a it is the root,
  // giving C:\.
  const std::size_t end = static_cast<std::size_t>(before.text.data() - path.data()) + before.text.size();
  return path.substr(0, end);
}

std::optional<std::u16string_view> last_name(std::u16string_view path) {
  const auto components = path_components(path);
  if (components.empty() || components.back().kind != PathComponentKind::Normal) return std::nullopt;
  return components.back().text;
}

std::u16string join_path(std::u16string_view base, std::u16string_view name) {
  std::u16string out(base);
  // C: joined with x stays C:x, relative to the drive's current directory; a backslash would
  // change it to the drive's root.
  const bool bare_drive = base.size() == 2 && parse_path_prefix(base).has_value() &&
                          parse_path_prefix(base)->kind == PathPrefixKind::Disk;
  if (!base.empty() && !is_separator(base.back()) && !bare_drive) out.push_back(u'\\');
  out.append(name);
  return out;
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  // The drive is tested by hand because the prefix parser takes UTF-16 only.
  const bool bare_drive = base.size() == 2 && base[1] == ':' &&
                          ((base[0] >= 'a' && base[0] <= 'z') || (base[0] >= 'A' && base[0] <= 'Z'));
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && !bare_drive) out.push_back('\\');
  out.append(name);
  return out;
}

bool is_absolute_path(std::u16string_view path) {
  const std::optional<PathPrefix> prefix = parse_path_prefix(path);
  if (!prefix) return false;
  // C:x depends on the drive's current directory and so is not absolute; \x has no prefix and was
  // already refused above.
  if (prefix->kind != PathPrefixKind::Disk) return true;
  return path.size() > 2 && is_separator(path[2]);
}

bool is_plain_file_name(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  // Every prefix needs a separator or a colon, so refusing both refuses every prefix.
  for (const char16_t c : name)
    if (c == u'\\' || c == u'/' || c == u':' || c == u'\0') return false;
  return true;
}

Result<std::u16string> checked_child_path(std::u16string_view parent, std::u16string_view name) {
  // A bare C: fails the absolute test, so the join below cannot produce a drive-relative path such
  // as C:x.
  if (!is_absolute_path(parent) || !is_plain_file_name(name))
    return std::unexpected(invalid_data(kInvalidFileNameMessage));
  return join_path(parent, name);
}

}  // namespace molvane
