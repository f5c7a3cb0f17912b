#include "release/remote_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "molvane/text.h"

namespace molvane::release_tool {
namespace {

// The parts of rclone's "name,option=value,...:path" before the path, split at the commas
// outside quotes; empty for a local path. A leading ':' (a connection string) is skipped.
std::vector<std::string> remote_settings(std::string_view remote) {
  std::vector<std::string> parts(1);
  char quote = 0;
  for (std::size_t i = remote.starts_with(':') ? 1 : 0; i < remote.size(); ++i) {
    const char c = remote[i];
    if (quote) {
      if (c == quote) quote = 0;
      parts.back() += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':') {
      return parts;
    } else if (c == ',') {
      parts.emplace_back();
    } else if (c == '/' && parts.size() == 1) {
      return {};  // a local path: a slash before any colon
    } else {
      parts.back() += c;
    }
  }
  return {};  // no colon: a local path
}

// An address that names a user ("https://user:password@host/"), whose password rclone
// would take from the text.
bool names_a_user(std::string_view value) {
  const std::size_t scheme = value.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view rest = value.substr(scheme + 3);
  return rest.substr(0, rest.find('/')).find('@') != std::string_view::npos;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool lies_inside(std::string_view outer, std::string_view inner) {
  outer = without_trailing_slashes(outer);
  inner = without_trailing_slashes(inner);
  if (inner == outer) return true;
  if (outer.ends_with(':') || outer.ends_with('/')) return inner.starts_with(outer);
  return inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/';
}

}  // namespace

Status check_remote_holds_no_secret(std::string_view remote) {
  static constexpr std::array<std::string_view, 7> kCredentialWords = {"pass",   "secret", "token",      "key",
                                                                        "sas",    "bearer", "credentials"};
  const std::vector<std::string> settings = remote_settings(remote);
  for (std::size_t i = 1; i < settings.size(); ++i) {
    const std::string& setting = settings[i];
    const std::size_t equals = setting.find('=');
    std::string name = ascii_lowercase(setting.substr(0, equals));
    std::replace(name.begin(), name.end(), '-', '_');
    const bool credential = std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                                        [&](std::string_view word) { return name.find(word) != std::string::npos; });
    const std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(setting).substr(equals + 1);
    if (credential || names_a_user(value)) {
      std::string variable = name;
      std::transform(variable.begin(), variable.end(), variable.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return std::unexpected(make_error(
          ErrorKind::InvalidData,
          "the remote's option " + name + " would put a credential on the command line, where process listings "
          "and logs show it; give it in the environment instead (RCLONE_CONFIG_NAME_" + variable +
          " for a remote NAME: set up by variables, RCLONE_BACKEND_" + variable + " for a connection string)"));
    }
  }
  return {};
}

Status check_remotes_apart(std::string_view served, std::string_view kept) {
  if (lies_inside(served, kept) || lies_inside(kept, served))
    return std::unexpected(make_error(ErrorKind::InvalidData,
                                      "--private-remote " + std::string(kept) + " overlaps " + std::string(served) +
                                          ": private/ would be served, or one remote's deletions remove the "
                                          "other's files; keep it in a place the server never serves"));
  return {};
}

Status check_remote_names(std::string_view remote, const std::optional<std::string>& kept_remote) {
  if (remote.empty()) return std::unexpected(make_error(ErrorKind::InvalidData, "REMOTE is empty"));
  if (auto clean = check_remote_holds_no_secret(remote); !clean) return clean;
  if (!kept_remote) return {};
  if (kept_remote->empty()) return std::unexpected(make_error(ErrorKind::InvalidData, "--private-remote is empty"));
  if (auto clean = check_remote_holds_no_secret(*kept_remote); !clean) return clean;
  return check_remotes_apart(remote, *kept_remote);
}

}  // namespace molvane::release_tool
