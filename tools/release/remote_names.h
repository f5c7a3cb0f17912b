// The checks on the name of an rclone remote that upload and fetch make before anything
// runs: no credential in it, and the kept remote apart from the served one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "molvane/setup_error.h"

namespace molvane::release_tool {

// Refuses a remote whose connection string or address carries a credential, which every
// process listing and a pipeline's log would show; names the option, never its value.
[[nodiscard]] Status check_remote_holds_no_secret(std::string_view remote);

// Refuses a second remote that is the first one or lies inside it or around it: private/
// would be served, or one remote's deletions would remove the other's files.
[[nodiscard]] Status check_remotes_apart(std::string_view served, std::string_view kept);

// Both checks on the remotes of an upload or a fetch, and an empty name refused.
[[nodiscard]] Status check_remote_names(std::string_view remote, const std::optional<std::string>& kept_remote);

}  // namespace molvane::release_tool
