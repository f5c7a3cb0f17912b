#include "install/install_location.h"

#include "molvane/utf.h"
#include "install/windows_path.h"

namespace molvane {
namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `at` in valid UTF-8, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (at + length > text.size()) return {0xFFFD, 1};
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  return {c, length};
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (!is_unicode_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_white_space(decode_at(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string stripped_utf8(std::u16string_view text) { return strip_extended_prefix(utf8_from_utf16_lossy(text)); }

}  // namespace

std::string strip_extended_prefix(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(trimmed.substr(8));
  if (trimmed.starts_with("\\\\?\\")) return std::string(trimmed.substr(4));
  return std::string(trimmed);
}

std::optional<std::string> normalize_chosen_location(std::u16string_view chosen) {
  std::string path = stripped_utf8(chosen);
  if (path.empty()) return std::nullopt;
  const std::u16string wide_path = utf16_from_utf8(path);
  const std::optional<PathPrefix> prefix = parse_path_prefix(wide_path);
  if (!prefix || (prefix->kind != PathPrefixKind::Disk && prefix->kind != PathPrefixKind::VerbatimDisk))
    return std::nullopt;
  const std::u16string_view after_prefix = std::u16string_view(wide_path).substr(prefix->text.size());
  const bool verbatim = prefix->kind == PathPrefixKind::VerbatimDisk;
  if (after_prefix.empty() || !(after_prefix[0] == u'\\' || (!verbatim && after_prefix[0] == u'/')))
    return std::nullopt;
  if (const auto name = last_name(wide_path);
      name && (equals_ignoring_ascii_case(*name, u"MOLVANE") || equals_ignoring_ascii_case(*name, u"MOLVANE 2.0")))
    return path;
  return join_path(path, kProductFolderName);
}

std::string default_install_location_from(const std::optional<std::u16string>& registered_location,
                                          const std::optional<std::u16string>& program_files) {
  if (registered_location) {
    std::string location = stripped_utf8(*registered_location);
    if (!location.empty()) return location;
  }
  if (program_files) {
    const std::string folder = stripped_utf8(*program_files);
    if (!folder.empty()) return join_path(folder, kProductFolderName);
  }
  return join_path(kFallbackProgramFiles, kProductFolderName);
}

}  // namespace molvane
