// upload: puts a published tree's public/ on the server's store through rclone in the order
// that keeps the served release whole: the release folders first (named by the package's
// digest, so never changed and cached as immutable), the manifest last (short-lived), then
// the deletions. With --private-remote, private/ (the kept clients, the bases of the next
// deltas) is kept at a second remote, so a pipeline's next run can fetch it back.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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
    "usage: molvane-release upload --tree DIR [--private-remote KEPT_REMOTE] REMOTE\n"
    "\n"
    "Copies DIR/public, as publish left it, to REMOTE (an rclone remote: S3 and compatible\n"
    "stores, GCS, Azure, SFTP, WebDAV, or a local folder), the server's root at the base address:\n"
    "\n"
    "  1. the release folders (releases/SHA256/ or v1/updates/artifacts/SHA256/) with\n"
    "     Cache-Control: public, max-age=31536000, immutable; a file already there with other\n"
    "     bytes is never replaced (the upload stops before the manifest);\n"
    "  2. then v1/updates/desktop/stable/latest.json with Cache-Control: public, max-age=60;\n"
    "     the release is live from here on;\n"
    "  3. then deletes from REMOTE what DIR/public no longer has.\n"
    "\n"
    "With --private-remote, DIR/private (without publish's staging folders) is copied to\n"
    "KEPT_REMOTE before step 1, a kept client never replaced by other bytes there, and what\n"
    "private/ no longer has is deleted there after step 3. KEPT_REMOTE must be a place the\n"
    "server never serves. 'molvane-release fetch' brings both back before the next publish.\n"
    "\n"
    "REMOTE holds the tree's files alone: whatever else is there is deleted in step 3. It is\n"
    "refused when its manifest names a release folder DIR/public lacks (a tree that was not\n"
    "fetched before publish: step 3 would delete the live release). Stores with object\n"
    "metadata (S3, GCS, Azure) keep the Cache-Control given; a server of plain files (WebDAV,\n"
    "SFTP, a folder) sets its own, by path as the README shows.\n"
    "\n"
    "rclone takes the remotes' settings and credentials from its environment\n"
    "(RCLONE_CONFIG_NAME_TYPE=s3 and the like for REMOTE NAME:bucket/prefix) or its config\n"
    "file; a remote whose name carries a credential (pass=, secret_access_key=, an address\n"
    "with a user) is refused, since every process listing and log would show it, and rclone\n"
    "runs at its own log level whatever RCLONE_VERBOSE or RCLONE_LOG_LEVEL say (its debug log\n"
    "shows credentials). The tree's lock (an flock on DIR) is held throughout, so no publish\n"
    "changes the tree meanwhile. Linux only.\n"
    "\n"
    "Exit status: 0 uploaded, 1 refused or failed (rerun it: every step may be repeated),\n"
    "2 usage error.\n";

#ifdef _WIN32
int run_upload(const RemoteArguments&) {
  print_error("upload is part of the Linux build (it runs rclone)");
  return 2;
}
#else

constexpr char kImmutable[] = "Cache-Control: public, max-age=31536000, immutable";
constexpr char kShortLived[] = "Cache-Control: public, max-age=60";

// The folders of the live release, as the remote's manifest names them, that the tree
// lacks: uploading such a tree would delete them while caches still hand out that manifest.
Status check_tree_knows_live_release(const PublishTree& tree, const std::string& remote,
                                     const RelativePaths& remote_files, const RelativePaths& local) {
  const std::string manifest_path(kPublishedManifest);
  if (!remote_files.contains(manifest_path)) return {};
  auto manifest = read_remote_file(remote, manifest_path, kManifestReadCap);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  RelativePaths local_folders;
  for (const std::string& path : local)
    if (auto folder = release_folder_of(path)) local_folders.insert(*folder);
  for (const std::string& path : remote_files) {
    const auto folder = release_folder_of(path);
    if (!folder || local_folders.contains(*folder)) continue;
    const std::string digest = folder->substr(folder->rfind('/') + 1);
    if (manifest->find(digest) == std::string::npos) continue;
    return std::unexpected(make_error(ErrorKind::InvalidData,
                                      remote + " serves the release in " + *folder + "/, which " +
                                          tree.served().string() +
                                          " does not have: the tree was not fetched before publish, and the upload "
                                          "would delete the live release; run 'molvane-release fetch' into a tree, "
                                          "publish into it, then upload it"));
  }
  return {};
}

// Deletes each file of `before` that `now` lacks from `remote`; reports them as "deleted".
Status delete_extra_files(const std::string& remote, const RelativePaths& before, const RelativePaths& now,
                          const std::string& shown_prefix, const std::string& shown_suffix) {
  bool deleted = false;
  for (const std::string& path : before) {
    if (now.contains(path)) continue;
    const std::string target = remote_path(remote, path);
    if (auto gone = rclone_step({"deletefile", target}, "delete " + target); !gone) return gone;
    std::printf("deleted  %s%s%s\n", shown_prefix.c_str(), path.c_str(), shown_suffix.c_str());
    deleted = true;
  }
  // A store of plain files (WebDAV, SFTP) keeps the emptied folders; an object store has none.
  if (deleted) return rclone_step({"rmdirs", "--leave-root", remote}, "remove the emptied folders of " + remote);
  return {};
}

// The files of public/: the manifest and what lies in release folders, nothing else (no
// cache lifetime is known for anything else, and step 3 must delete nothing the tree holds).
Result<RelativePaths> served_files(const PublishTree& tree) {
  auto local = local_files(tree.served());
  if (!local) return local;
  if (!local->contains(std::string(kPublishedManifest)))
    return std::unexpected(make_error(ErrorKind::NotFound,
                                      tree.manifest().string() + " does not exist: publish a release into it first"));
  for (const std::string& path : *local) {
    if (path != kPublishedManifest && !release_folder_of(path))
      return std::unexpected(make_error(ErrorKind::InvalidData,
                                        (tree.served() / path).string() +
                                            " is neither in a release folder nor the manifest: upload knows no "
                                            "cache lifetime for it"));
  }
  return local;
}

// private/ to the kept remote, before anything of the release: once the release is live,
// the base of its successors' deltas is already safe. Returns what was there before.
Result<RelativePaths> keep_private_files(const PublishTree& tree, const std::string& kept_remote,
                                         const RelativePaths& kept_local) {
  auto before = list_remote(kept_remote);
  if (!before) return before;
  std::vector<std::string> arguments = {"copy", tree.hidden().string(), kept_remote, kRcloneFastList, "--immutable",
                                        "--checksum"};
  for (std::string& filter : staging_exclusion()) arguments.push_back(std::move(filter));
  if (auto copied = rclone_step(arguments, "copy " + tree.hidden().string() + " to " + kept_remote); !copied)
    return std::unexpected(
        make_error(ErrorKind::Other, copied.error().message + "; nothing of the release was uploaded"));
  for (const std::string& path : kept_local)
    if (!before->contains(path)) std::printf("kept     private/%s  (at %s)\n", path.c_str(), kept_remote.c_str());
  return before;
}

// Steps 1 and 2: the release folders, then the manifest.
Status upload_release(const PublishTree& tree, const std::string& remote, const RelativePaths& local,
                      const RelativePaths& remote_before) {
  const std::string manifest_path(kPublishedManifest);
  if (auto copied = rclone_step({"copy", tree.served().string(), remote, kRcloneFastList, "--exclude",
                                 "/" + manifest_path, "--immutable", "--checksum", "--header-upload", kImmutable},
                                "copy the release folders to " + remote);
      !copied)
    return std::unexpected(make_error(ErrorKind::Other, copied.error().message +
                                                            "; the manifest was not uploaded, so the server still "
                                                            "describes the release it did before"));
  for (const std::string& path : local)
    if (path != manifest_path && !remote_before.contains(path))
      std::printf("uploaded public/%s  (%s)\n", path.c_str(), kImmutable);

  if (auto copied = rclone_step({"copyto", tree.manifest().string(), remote_path(remote, manifest_path),
                                 "--ignore-times", "--header-upload", kShortLived},
                                "copy the manifest to " + remote);
      !copied)
    return std::unexpected(make_error(ErrorKind::Other, copied.error().message +
                                                            "; the release folders are there, the manifest may be "
                                                            "the old one"));
  std::printf("uploaded public/%s  (%s; last: the release is live)\n", manifest_path.c_str(), kShortLived);
  return {};
}

int run_upload(const RemoteArguments& arguments) {
  const std::string& remote = arguments.remote;
  std::error_code code;
  const PublishTree tree{fs::absolute(utf8_path(arguments.tree), code)};
  if (code || !fs::is_directory(tree.root, code))
    return fail(arguments.tree + " is not a publish tree (no such folder)");
  auto lock = TreeLock::acquire(tree.root);
  if (!lock) return fail(lock.error().message);

  auto local = served_files(tree);
  if (!local) return fail(local.error().message);
  RelativePaths kept_local;
  if (arguments.kept_remote) {
    auto files = local_files(tree.hidden(), kStagingPrefix);
    if (!files) return fail(files.error().message);
    kept_local = std::move(*files);
  }
  auto remote_before = list_remote(remote);
  if (!remote_before) return fail(remote_before.error().message);
  if (auto known = check_tree_knows_live_release(tree, remote, *remote_before, *local); !known)
    return fail(known.error().message);

  std::printf("upload %s to %s\n", tree.served().string().c_str(), remote.c_str());
  RelativePaths kept_before;
  if (arguments.kept_remote) {
    auto before = keep_private_files(tree, *arguments.kept_remote, kept_local);
    if (!before) return fail(before.error().message);
    kept_before = std::move(*before);
  }
  if (auto uploaded = upload_release(tree, remote, *local, *remote_before); !uploaded)
    return fail(uploaded.error().message);
  if (auto deleted = delete_extra_files(remote, *remote_before, *local, "public/", ""); !deleted)
    return fail(deleted.error().message);
  if (arguments.kept_remote) {
    if (auto deleted = delete_extra_files(*arguments.kept_remote, kept_before, kept_local, "private/",
                                          "  (at " + *arguments.kept_remote + ")");
        !deleted)
      return fail(deleted.error().message);
  }
  return 0;
}
#endif

}  // namespace

int command_upload(const Arguments& args) {
  auto start = start_remote_command(args, "upload", kUsage);
  if (!start.arguments) return start.exit_code;
  return run_upload(*start.arguments);
}

}  // namespace molvane::release_tool
