/*
 * Works out install folders from texts alone, without touching the disk. Both public choices first
 * convert their UTF-16 input and strip white space and extended prefixes through stripped_utf8,
 * then either accept the folder as it is or join the product folder to it.
 */
#include "install/install_location.h"

#include "install/windows_path.h"
#include "molvane/text.h"
#include "molvane/utf.h"

namespace molvane {
namespace {

std::string stripped_utf8(std::u16string_view text) { return strip_extended_prefix(utf8_from_utf16_lossy(text)); }

}  // namespace

std::string strip_extended_prefix(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  // Must be tested before the shorter prefix, which it also starts with. \\?\UNC\server\share
  // becomes \\server\share.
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
  // Refuses "D:" and "D:Games", which depend on the drive's current directory. "D:/Games" passes,
  // but a verbatim path needs a backslash, as Windows does not treat a slash there as a separator.
  if (after_prefix.empty() || !(after_prefix[0] == u'\\' || (!verbatim && after_prefix[0] == u'/')))
    return std::nullopt;
  // Keeps a second product folder from being nested in the first: "d:\molvane" is returned as it
  // is, while "D:\Games" becomes "D:\Games\MOLVANE".
  if (const auto name = last_name(wide_path);
      name && (equals_ignoring_ascii_case(*name, utf16_from_utf8(kProductFolderName)) ||
                equals_ignoring_ascii_case(*name, utf16_from_utf8(kProductName))))
    return path;
  return join_path(path, kProductFolderName);
}

std::string default_install_location_from(const std::optional<std::u16string>& registered_location,
                                          const std::optional<std::u16string>& program_files) {
  if (registered_location) {
    std::string location = stripped_utf8(*registered_location);
    // Text that is blank after stripping counts as absent, and the program-files folder is tried
    // next.
    if (!location.empty()) return location;
  }
  if (program_files) {
    const std::string folder = stripped_utf8(*program_files);
    if (!folder.empty()) return join_path(folder, kProductFolderName);
  }
  return join_path(kFallbackProgramFiles, kProductFolderName);
}

}  // namespace molvane
