#include <cstdio>
#include <cstring>
#include <string>

#include "release/commands.h"

#ifdef _WIN32
#include <windows.h>

#include "molvane/win32/os_error.h"
#endif

namespace molvane::release_tool {

void print_error(const std::string& message) { std::fprintf(stderr, "molvane-release: %s\n", message.c_str()); }

// Returns the status for a refusal or failure, so a caller can report and leave in one statement:
// return fail(...). Usage errors return 2 instead and call print_error themselves.
int fail(const std::string& message) {
  print_error(message);
  return 1;
}

namespace {

constexpr char kUsage[] =
    "usage: molvane-release COMMAND [ARGS]\n"
    "\n"
    "Makes and checks release artefacts of MOLVANE Setup; signatures come from minisign.\n"
    "\n"
    "commands:\n"
    "  manifest        write a release manifest for a signed package\n"
    "  delta           make a delta container from a base file and a new package\n"
    "  delta-artifact  append a signed delta proof, giving the file the server serves\n"
    "  verify-release  check a manifest and its package as the setup program does\n"
    "  verify-delta    check a manifest and a delta artefact as the setup program does\n"
    "  check-server    fetch and check what a release server publishes (Linux)\n"
    "  publish         put a release into a tree any static host serves, in one command (Linux)\n"
    "  upload          copy a published tree to the server's store through rclone, in order (Linux)\n"
    "  fetch           bring a tree back from where upload put it, before a publish (Linux)\n"
    "\n"
    "Run 'molvane-release COMMAND --help' for a command's options and exit statuses;\n"
    "'molvane-release --version' prints the version.\n"
    "\n"
    "Exit status: the command's; 2 for an unknown command or none.\n";

int dispatch(const Arguments& all) {
  if (all.empty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
    std::fputs(kUsage, all.empty() ? stderr : stdout);
    return all.empty() ? 2 : 0;
  }
  if (all[0] == "--version") {
    std::printf("molvane-release %s\n", MOLVANE_RELEASE_TOOL_VERSION);
    return 0;
  }
  const std::string& name = all[0];
  const Arguments rest(all.begin() + 1, all.end());
  if (name == "manifest") return command_manifest(rest);
  if (name == "delta") return command_delta(rest);
  if (name == "delta-artifact") return command_delta_artifact(rest);
  if (name == "verify-release") return command_verify_release(rest);
  if (name == "verify-delta") return command_verify_delta(rest);
  if (name == "check-server") return command_check_server(rest);
  if (name == "publish") return command_publish(rest);
  if (name == "upload") return command_upload(rest);
  if (name == "fetch") return command_fetch(rest);
  print_error("unknown command '" + name + "' (try --help)");
  return 2;
}

}  // namespace
}  // namespace molvane::release_tool

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  molvane::release_tool::Arguments args;
  for (int i = 1; i < argc; ++i) args.push_back(molvane::win32::narrow(argv[i]));
  return molvane::release_tool::dispatch(args);
}
#else
int main(int argc, char** argv) {
  molvane::release_tool::Arguments args(argv + 1, argv + argc);
  return molvane::release_tool::dispatch(args);
}
#endif
