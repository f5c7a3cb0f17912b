#include "release/remote_command.h"

#include "release/remote_names.h"
#include "release/verify_support.h"

namespace molvane::release_tool {

RemoteCommandStart start_remote_command(const Arguments& args, std::string_view command, const char* usage) {
  auto start = start_command(args, {"--tree", "--private-remote"}, {"--tree"}, usage);
  if (!start.arguments) return {std::nullopt, start.exit_code};
  const std::string name(command);
  if (start.arguments->operands.size() != 1) {
    print_error(name + " takes one REMOTE (try --help)");
    return {std::nullopt, 2};
  }
  auto& options = start.arguments->options;
  RemoteArguments arguments{options["--tree"], start.arguments->operands.front(), std::nullopt};
  if (options.contains("--private-remote")) arguments.kept_remote = options["--private-remote"];
  if (auto names = check_remote_names(arguments.remote, arguments.kept_remote); !names) {
    print_error(name + ": " + names.error().message + " (try --help)");
    return {std::nullopt, 2};
  }
  return {std::move(arguments), 0};
}

}  // namespace molvane::release_tool
