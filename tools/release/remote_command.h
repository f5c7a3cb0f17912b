// What upload and fetch share before they touch anything: their arguments (--tree DIR,
// --private-remote KEPT, one REMOTE), the remotes' names checked (remote_names.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "molvane/setup_error.h"
#include "release/commands.h"

namespace molvane::release_tool {

struct RemoteArguments {
  std::string tree;
  std::string remote;
  std::optional<std::string> kept_remote;  // --private-remote
};

// The start of upload and fetch: --help answered with `usage`, one REMOTE, and the names
// of both remotes checked, each refusal a usage error. Without arguments the
// command ends at once with `exit_code`.
struct RemoteCommandStart {
  std::optional<RemoteArguments> arguments;
  int exit_code = 0;
};
[[nodiscard]] RemoteCommandStart start_remote_command(const Arguments& args, std::string_view command,
                                                      const char* usage);

}  // namespace molvane::release_tool
