// The subcommands of molvane-release. Each takes the arguments after its name, writes its
// output or one error line, and returns the process exit code (0 success, 1 failure,
// 2 usage error).
#pragma once

#include <string>
#include <vector>

namespace molvane::release_tool {

using Arguments = std::vector<std::string>;

int command_manifest(const Arguments& args);
int command_delta(const Arguments& args);
int command_delta_artifact(const Arguments& args);
int command_verify_release(const Arguments& args);
int command_verify_delta(const Arguments& args);
int command_check_server(const Arguments& args);
int command_publish(const Arguments& args);
int command_upload(const Arguments& args);
int command_fetch(const Arguments& args);

// "molvane-release: " + message + line feed on standard error.
void print_error(const std::string& message);
// print_error, then the exit code of a failed command (1).
int fail(const std::string& message);

}  // namespace molvane::release_tool
