// Windows paths as the program reasons about them, on any host: the prefix kinds, the
// components, parent and join, and the equality used to prove that a directory is where
// it must be. Paths are UTF-16 text, exactly as the system hands them over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane {

enum class PathPrefixKind {
  Verbatim,      // \\?\name
  VerbatimUnc,   // \\?\UNC\server\share
  VerbatimDisk,  // \\?\C:
  Device,        // \\.\name
  Unc,           // \\server\share
  Disk,          // C:
};

struct PathPrefix {
  PathPrefixKind kind = PathPrefixKind::Disk;
  std::u16string_view text;   // the prefix as written
  std::u16string_view first;  // the name, the server, or the drive letter
  std::u16string_view second; // the share (UNC kinds only)
};

enum class PathComponentKind { Prefix, Root, Current, Parent, Normal };

struct PathComponent {
  PathComponentKind kind = PathComponentKind::Normal;
  std::u16string_view text;
};

// The prefix of `path`, if it has one.
[[nodiscard]] std::optional<PathPrefix> parse_path_prefix(std::u16string_view path);

// Components in order: the prefix, the root separator, then "." (verbatim paths only, or a
// leading one), "..", and names. Repeated separators and "." inside ordinary paths vanish;
// in verbatim paths only "\" separates.
[[nodiscard]] std::vector<PathComponent> path_components(std::u16string_view path);

// Component by component; prefixes by kind and value, drive letters as letters
// (c: equals C:), so \\?\C:\x never equals C:\x. Names compare exactly.
[[nodiscard]] bool paths_equal(std::u16string_view a, std::u16string_view b);

// The path without its last component, or nothing when it ends in a prefix or root.
[[nodiscard]] std::optional<std::u16string_view> parent_path(std::u16string_view path);

// The last component when it is a name.
[[nodiscard]] std::optional<std::u16string_view> last_name(std::u16string_view path);

// `name` appended with one backslash, unless `base` is empty, ends in a separator or is a
// bare drive ("C:").
[[nodiscard]] std::u16string join_path(std::u16string_view base, std::u16string_view name);
[[nodiscard]] std::string join_path(std::string_view base, std::string_view name);

// A drive letter, ":" and a separator, or any UNC, device or verbatim prefix.
[[nodiscard]] bool is_absolute_path(std::u16string_view path);

// One plain file name: not empty, not "." or "..", no separator, no drive or other prefix,
// no NUL and no ":" (so no alternate data stream either).
[[nodiscard]] bool is_plain_file_name(std::u16string_view name);

inline constexpr std::string_view kInvalidFileNameMessage = "安装文件名无效";

// `parent` joined with `name`, or InvalidData "安装文件名无效" when the parent is not
// absolute or the name is not one plain file name.
[[nodiscard]] Result<std::u16string> checked_child_path(std::u16string_view parent, std::u16string_view name);

}  // namespace molvane
