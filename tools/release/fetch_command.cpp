// fetch: before a publish, makes a tree what the last upload left: public/ as REMOTE serves
// it and private/ as the second remote keeps it, so publish sees the live manifest and the
// release folders it keeps or prunes, and has the kept clients to make deltas from. A
// pipeline that starts each run with an empty folder keeps no state of its own.
#include <cstdio>
#include <optional>
#include <string>

#include "release/commands.h"
#include "release/remote_command.h"
#include "release/verify_support.h"

#ifndef _WIN32
#include "release/publish_tree.h"
#include "release/rclone_runner.h"
#include "release/remote_tree.h"
#endif

namespace molvane::release_tool {
namespace {

constexpr char kUsage[] =
    "usage: molvane-release fetch --tree DIR [--private-remote KEPT_REMOTE] REMOTE\n"
    "\n"
    "Makes DIR/public what REMOTE serves and, with --private-remote, DIR/private what\n"
    "KEPT_REMOTE keeps (publish's staging folders left alone): files the remote lacks are\n"
    "deleted in DIR. Run it before 'molvane-release publish' in a pipeline that keeps no tree\n"
    "between runs, with the remotes 'molvane-release upload' was given. A remote not written\n"
    "yet leaves its side of DIR as it is. DIR is made when absent; the tree's lock (an flock on\n"
    "DIR) is held throughout. rclone takes the remotes' settings and credentials from its\n"
    "environment or config file, as for upload. Linux only.\n"
    "\n"
    "Exit status: 0 fetched, 1 refused or failed, 2 usage error.\n";

#ifdef _WIN32
int run_fetch(const RemoteArguments&) {
  print_error("fetch is part of the Linux build (it runs rclone)");
  return 2;
}
#else

// Mirrors `remote` into `folder`; reports how many files the side now has.
Status mirror(const std::string& remote, const fs::path& folder, const std::string& shown,
              const std::vector<std::string>& filters) {
  auto remote_files = list_remote(remote);
  if (!remote_files) return std::unexpected(std::move(remote_files.error()));
  if (remote_files->empty()) {
    std::printf("%-8s has nothing at %s yet; left as it is\n", shown.c_str(), remote.c_str());
    return {};
  }
  std::vector<std::string> arguments = {"sync", remote, folder.string(), kRcloneFastList};
  arguments.insert(arguments.end(), filters.begin(), filters.end());
  if (auto synced = rclone_step(arguments, "fetch " + remote + " into " + folder.string()); !synced) return synced;
  std::printf("fetched  %s: the %zu files at %s\n", shown.c_str(), remote_files->size(), remote.c_str());
  return {};
}

int run_fetch(const RemoteArguments& arguments) {
  const std::string& remote = arguments.remote;
  const std::optional<std::string>& kept_remote = arguments.kept_remote;
  std::error_code code;
  const PublishTree tree{fs::absolute(utf8_path(arguments.tree), code)};
  if (!code) fs::create_directories(tree.root, code);
  if (code) return fail(arguments.tree + ": " + code.message());
  auto lock = TreeLock::acquire(tree.root);
  if (!lock) return fail(lock.error().message);

  if (auto fetched = mirror(remote, tree.served(), "public/", {}); !fetched) return fail(fetched.error().message);
  if (kept_remote) {
    if (auto fetched = mirror(*kept_remote, tree.hidden(), "private/", staging_exclusion()); !fetched)
      return fail(fetched.error().message);
    auto kept = local_files(tree.hidden(), kStagingPrefix);
    if (!kept) return fail(kept.error().message);
    for (const std::string& path : *kept) std::printf("kept     private/%s\n", path.c_str());
  }
  return 0;
}
#endif

}  // namespace

int command_fetch(const Arguments& args) {
  auto start = start_remote_command(args, "fetch", kUsage);
  if (!start.arguments) return start.exit_code;
  return run_fetch(*start.arguments);
}

}  // namespace molvane::release_tool
