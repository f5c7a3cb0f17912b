/*
 * Keeps the publish tree on disk: finds what is published and kept, holds the lock and the staging
 * folder, moves a staged release into place and removes what is no longer needed. A publish opens
 * a Staging first, which locks the tree, then reads its state, commits and prunes; the reading and
 * moving functions take no lock themselves and count on that one. File and folder names carry the
 * state: package folders are named by digest, kept clients by version, deltas by both digests. The
 * commit puts the manifest in place last, so what it names is already there.
 */
#include "release/publish_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "molvane/built_in_names.h"
#include "molvane/crypto.h"
#include "molvane/semver.h"
#include "release/publish_files.h"
#include "release/verify_support.h"
#include "molvane/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace molvane::release_tool {
namespace {

SetupError filesystem_error(const std::string& what, const fs::path& path, const std::error_code& code) {
  return make_error(ErrorKind::OsError, what + " " + path.string() + ": " + code.message());
}

// Makes `folder` and its missing parents, noting each one made (outermost first).
Status make_folders(const fs::path& folder, std::vector<fs::path>& made) {
  std::error_code code;
  // The recursion climbs to the nearest folder that exists and makes the missing ones on the way
  // back. Only those made here enter `made`, so an undo leaves older folders alone.
  if (fs::is_directory(folder, code)) return {};
  if (auto parent = make_folders(folder.parent_path(), made); !parent) return parent;
  if (!fs::create_directory(folder, code) && code)
    return std::unexpected(filesystem_error("cannot make", folder, code));
  made.push_back(folder);
  return {};
}

// The version in a package file name, "MOLVANE 2.0_VERSION_x64-setup.exe".
std::optional<ClientVersion> package_file_version(const std::string& name) {
  const std::string prefix = std::string(kProductName) + "_";
  const std::string suffix = "_x64-setup.exe";
  // A name of exactly prefix and suffix has no version between them and is refused too, which also
  // keeps the two from overlapping in a short name.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  // "MOLVANE 2.0_1.4.0_x64-setup.exe" gives "1.4.0".
  return parse_client_version(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The highest package version a release folder holds.
std::optional<ClientVersion> folder_version(const fs::path& folder) {
  std::optional<ClientVersion> best;
  std::error_code code;
  // Signatures and deltas in the folder lack the package suffix and are passed over. A folder
  // without a package, or one that cannot be listed, gives nullopt.
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
    if (const auto version = package_file_version(it->path().filename().string()); version && (!best || *version > *best))
      best = version;
  return best;
}

// The package folders below the served root, in both layouts.
Result<std::vector<fs::path>> package_folders(const PublishTree& tree) {
  std::vector<fs::path> packages;
  std::error_code code;
  // Both layouts are searched whichever one this publish uses, so releases made before a change of
  // --layout are still found and pruned.
  for (const std::string_view root : {kFilesRoot, kArtifactsRoot}) {
    const fs::path folder = tree.served() / root;
    if (!fs::exists(folder, code)) continue;
    // Only folders named like a digest count. Anything else below these roots is never reported,
    // and so never pruned.
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
      if (it->is_directory(code) && is_digest_text(it->path().filename().string())) packages.push_back(it->path());
    if (code) return std::unexpected(filesystem_error("cannot list", folder, code));
  }
  return packages;
}

// The files of a folder (not below it).
Result<std::vector<fs::path>> folder_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) files.push_back(it->path());
  if (code) return std::unexpected(filesystem_error("cannot list", folder, code));
  // The order of a directory listing is unspecified; sorting makes the order of work and of the
  // report the same each time.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// 64 digits is a SHA-256 in hex. Upper case is refused, so text from outside has to be lowered
// first, as published_release does.
bool is_digest_text(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Relative on purpose: the caller puts it below public/, below the staging folder or into an
// address.
fs::path package_folder(PublishLayout layout, std::string_view package_digest) {
  const std::string_view root = layout == PublishLayout::Files ? kFilesRoot : kArtifactsRoot;
  return fs::path(root) / std::string(package_digest);
}

Result<std::string> file_digest_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(make_error(ErrorKind::OsError, "cannot read " + path.string()));
  Sha256 digest;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually fills only part of the buffer and sets the fail state, so gcount gives
    // the bytes to hash: a 2.5 MiB file arrives as 1, 1 and 0.5 MiB.
    digest.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())});
  }
  // The loop ends at the end of the file and on a read error alike; only the first sets eof.
  // Without this test a half-read file would get a digest.
  if (!in.eof()) return std::unexpected(make_error(ErrorKind::OsError, "cannot read " + path.string()));
  return digest_text(digest.finish());
}

Result<std::vector<KeptClient>> kept_clients(const PublishTree& tree) {
  std::vector<KeptClient> clients;
  std::error_code code;
  // A tree with no clients folder yet is an empty list, not an error.
  if (!fs::exists(tree.clients(), code)) return clients;
  for (fs::directory_iterator it(tree.clients(), code), end; !code && it != end; it.increment(code)) {
    const fs::path& path = it->path();
    // The version comes from the file name alone: "1.4.0.exe" has the stem "1.4.0". Files with
    // another extension or an unreadable version are ignored, and so are never pruned.
    if (path.extension() != ".exe" || !it->is_regular_file(code)) continue;
    const std::string version_text = path.stem().string();
    if (const auto version = parse_client_version(version_text))
      clients.push_back({*version, version_text, path});
  }
  if (code) return std::unexpected(filesystem_error("cannot list", tree.clients(), code));
  // Newest first is part of the result: run_publish and prune_tree both count from the front.
  std::sort(clients.begin(), clients.end(), [](const auto& a, const auto& b) { return a.version > b.version; });
  return clients;
}

// Tells three cases apart: no manifest (manifest_present false), one that cannot be read (an
// error), and one without usable content (present, but with empty fields). The version and the
// digest are filled independently, so one may be there without the other.
Result<PublishedRelease> published_release(const PublishTree& tree) {
  PublishedRelease published;
  std::error_code code;
  published.manifest_present = fs::exists(tree.manifest(), code);
  if (!published.manifest_present) return published;
  // One that is there but cannot be read is no reason to go on as if there were none.
  auto bytes = read_small_file(tree.manifest().string(), std::size_t{16} << 20);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The last argument turns exceptions off; broken JSON comes back as a discarded value.
  const auto manifest = nlohmann::json::parse(*bytes, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return published;
  if (const auto it = manifest.find("version"); it != manifest.end() && it->is_string()) {
    if (const auto version = parse_semantic_version(it->get<std::string>())) published.version = canonical_text(*version);
  }
  // Walks down one key at a time, platforms, then the Windows entry, then sha256. Each level is
  // checked to be an object holding the key before it is entered, so an odd shape ends the walk
  // and keeps the version already found.
  const auto* digest = &manifest;
  for (const std::string_view key : {std::string_view("platforms"), kWindowsPlatformKey, std::string_view("sha256")}) {
    if (!digest->is_object() || !digest->contains(key)) return published;
    digest = &(*digest)[key];
  }
  if (!digest->is_string()) return published;
  const std::string text = ascii_lowercase(digest->get<std::string>());
  if (is_digest_text(text)) published.package_digest = text;
  return published;
}

bool release_folders_exist(const PublishTree& tree) {
  const auto folders = package_folders(tree);
  // A listing that fails counts as no folders. That is enough for the one use in run_publish,
  // which is to decide on a warning.
  return folders && !folders->empty();
}

// Each early return destroys the local `staging`, whose destructor removes the folders made so far
// and closes the descriptor, so a failed open leaves nothing of its own behind.
Result<Staging> Staging::open(const PublishTree& tree) {
  Staging staging;
  std::error_code code;
  for (const fs::path& folder : {tree.root, tree.hidden()}) {
    if (fs::exists(folder, code)) continue;
    // Makes one level only: the parent of the tree's root has to exist, so a mistyped path is an
    // error and not a new chain of folders.
    if (!fs::create_directory(folder, code) || code) return std::unexpected(filesystem_error("cannot make", folder, code));
    staging.created_.push_back(folder);
  }
  // The lock sits on the root folder itself, so no lock file is needed. The system drops it when
  // the descriptor closes, also after a crash, and O_CLOEXEC keeps it out of programs started
  // meanwhile.
  staging.lock_ = ::open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (staging.lock_ < 0)
    return std::unexpected(filesystem_error("cannot open", tree.root, std::error_code(errno, std::generic_category())));
  // LOCK_NB makes a second publish fail at once instead of waiting for the first.
  if (flock(staging.lock_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK)
      return std::unexpected(make_error(ErrorKind::Busy, "another publish is at work in " + tree.root.string()));
    return std::unexpected(filesystem_error("cannot lock", tree.root, std::error_code(error, std::generic_category())));
  }
  // mkdtemp replaces the X's in this buffer with a unique ending. The folder lies inside the tree
  // because the commit renames out of it, which works only within one file system.
  std::string pattern = (tree.hidden() / "staging-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    return std::unexpected(filesystem_error("cannot make", pattern, std::error_code(errno, std::generic_category())));
  // Set only once the folder exists; an empty path_ tells the destructor that there is nothing to
  // remove.
  staging.path_ = pattern;
  return staging;
}

Result<std::vector<fs::path>> Staging::remove_stale(const PublishTree& tree) const {
  std::vector<fs::path> removed;
  auto entries = folder_files(tree.hidden());
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const fs::path& entry : *entries) {
    // Skips this publish's own folder. Both paths are built from tree.hidden(), so they compare
    // equal as text. Whatever else has the prefix was left behind, because open() already holds
    // the lock.
    if (!entry.filename().string().starts_with("staging-") || entry == path_) continue;
    std::error_code code;
    fs::remove_all(entry, code);
    if (code) return std::unexpected(filesystem_error("cannot remove", entry, code));
    removed.push_back(entry.lexically_relative(tree.root));
  }
  return removed;
}

// The source has to be emptied: its destructor still runs, and with the old values it would delete
// the staging folder and release the lock under the new owner.
Staging::Staging(Staging&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      created_(std::exchange(other.created_, {})),
      lock_(std::exchange(other.lock_, -1)) {}

Staging::~Staging() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
  // Inner folders go first. fs::remove deletes only empty folders, so one that has gained content
  // in the meantime stays. The lock is released after all removals, so no other publish meets a
  // half-cleared tree.
  for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) fs::remove(*folder, ignored);
  if (lock_ >= 0) ::close(lock_);  // releases the flock
}

// Runs before the first move, so a conflict needs no undo. Only names found on both sides are
// compared: files the served folder lacks will be added, and extra ones, such as older deltas, are
// left alone.
Status check_nothing_replaced(const PublishTree& tree, const StagedRelease& release) {
  std::error_code code;
  const fs::path target = tree.served() / release.package_folder;
  if (fs::exists(target, code)) {
    auto staged = folder_files(release.staged_package_folder);
    if (!staged) return std::unexpected(std::move(staged.error()));
    for (const fs::path& file : *staged) {
      const fs::path served = target / file.filename();
      if (fs::exists(served, code) && !same_file_bytes(file, served))
        return std::unexpected(make_error(
            ErrorKind::Other, (fs::path("public") / release.package_folder / file.filename()).string() +
                                  " is published with other bytes; the files of a release folder never change"));
    }
  }
  if (release.staged_client) {
    const fs::path kept = tree.clients() / (release.version + ".exe");
    if (fs::exists(kept, code) && !same_file_bytes(*release.staged_client, kept))
      return std::unexpected(make_error(
          ErrorKind::Other, "private/clients/" + release.version +
                                ".exe is kept with other bytes: it is the delta base of the clients users have, "
                                "so it is never replaced"));
  }
  return {};
}

// Moves the package folder, then the client, then the manifest. The returned paths are relative to
// the tree and list only what this call placed; for a retry with nothing to repair the list is
// empty.
Result<std::vector<fs::path>> commit_release(const PublishTree& tree, const StagedRelease& release) {
  if (auto checked = check_nothing_replaced(tree, release); !checked) return std::unexpected(std::move(checked.error()));
  std::vector<fs::path> placed;  // what this call put in place, removed again on a failure
  std::vector<fs::path> written;
  auto undo = [&](SetupError error) -> Result<std::vector<fs::path>> {
    std::error_code ignored;
    // Goes backwards, so files are removed before the folders made for them. Only paths this call
    // created are in `placed`.
    for (auto path = placed.rbegin(); path != placed.rend(); ++path) fs::remove_all(*path, ignored);
    return std::unexpected(std::move(error));
  };
  auto place = [&](const fs::path& from, const fs::path& to) -> Status {
    if (auto folders = make_folders(to.parent_path(), placed); !folders) return folders;
    if (auto moved = rename_path(from, to); !moved) return moved;
    // Recorded before the flush below, so a failed flush is undone as well. The flush of the
    // parent folder is what makes the rename itself last through a crash.
    placed.push_back(to);
    written.push_back(to.lexically_relative(tree.root));
    return sync_path(to.parent_path());
  };

  // Everything staged reaches the disk before anything names it.
  auto staged = folder_files(release.staged_package_folder);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The copied files were flushed when written; signatures, deltas and the manifest came from
  // other commands, so all of them are flushed here.
  for (const fs::path& file : *staged)
    if (auto synced = sync_path(file); !synced) return std::unexpected(std::move(synced.error()));
  for (const auto& file : {std::optional(release.staged_manifest), release.staged_client, std::optional(release.staged_package_folder)})
    if (file)
      if (auto synced = sync_path(*file); !synced) return std::unexpected(std::move(synced.error()));

  std::error_code code;
  const fs::path target = tree.served() / release.package_folder;
  if (!fs::exists(target, code)) {
    // One rename brings in the whole folder, so it is never served half filled.
    if (auto moved = place(release.staged_package_folder, target); !moved) return undo(std::move(moved.error()));
    // place() noted the folder as a single path. The report goes by file, so that entry is
    // replaced with one for each staged file.
    written.pop_back();
    for (const fs::path& file : *staged) written.push_back((target / file.filename()).lexically_relative(tree.root));
  } else {
    // A folder named by its content that is there already stays; only what it lacks is added.
    for (const fs::path& file : *staged) {
      if (fs::exists(target / file.filename(), code)) continue;
      if (auto moved = place(file, target / file.filename()); !moved) return undo(std::move(moved.error()));
    }
  }
  if (release.staged_client) {
    const fs::path kept = tree.clients() / (release.version + ".exe");
    // A client that is already there has the same bytes, as check_nothing_replaced made sure, so
    // it is left as it is.
    if (!fs::exists(kept, code))
      if (auto moved = place(*release.staged_client, kept); !moved) return undo(std::move(moved.error()));
  }
  // Identical bytes, as in a retry, leave the manifest untouched; a missing one compares as
  // different and is written.
  if (!same_file_bytes(release.staged_manifest, tree.manifest())) {
    if (auto folders = make_folders(tree.manifest().parent_path(), placed); !folders)
      return undo(std::move(folders.error()));
    // The rename swaps the file in one step, so a reader gets the old manifest or the new one. It
    // is not added to `placed`: the old content is gone, and an undo would leave no manifest at
    // all.
    if (auto moved = rename_path(release.staged_manifest, tree.manifest()); !moved)
      return undo(std::move(moved.error()));
    written.push_back(tree.manifest().lexically_relative(tree.root));
    // The release is live from here on; a failed flush is only reported.
    if (auto synced = sync_path(tree.manifest().parent_path()); !synced)
      return std::unexpected(make_error(ErrorKind::OsError, synced.error().message +
                                                                " (the new manifest is in place: the release is live)"));
  }
  return written;
}

Result<std::vector<fs::path>> prune_tree(const PublishTree& tree, std::size_t keep, const std::string& version,
                                         const std::string& package_digest,
                                         const std::optional<std::string>& previous_digest) {
  std::vector<fs::path> removed;
  std::error_code code;
  auto remove = [&](const fs::path& path) -> Status {
    std::error_code removal;
    fs::remove_all(path, removal);
    if (removal) return std::unexpected(filesystem_error("cannot remove", path, removal));
    removed.push_back(path.lexically_relative(tree.root));
    return {};
  };
  const auto published = parse_client_version(version);

  auto clients = kept_clients(tree);
  if (!clients) return std::unexpected(std::move(clients.error()));
  std::set<std::string> kept_bases;
  std::size_t counted = 0;
  for (const KeptClient& client : *clients) {
    // A client above this release, for instance from a higher version that was never completed, is
    // neither counted nor removed.
    if (published && client.version > *published) continue;
    // The release's own client takes one of the places: with keep 3, publishing 1.4.0 leaves
    // 1.4.0, 1.3.0 and 1.2.0, which are then the three bases for the next version. Keep 0 removes
    // them all.
    if (++counted > keep) {
      if (auto gone = remove(client.path); !gone) return std::unexpected(std::move(gone.error()));
      continue;
    }
    auto digest = file_digest_text(client.path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // Deltas name their base by digest and not by version, so the surviving clients are hashed for
    // the comparison below.
    kept_bases.insert(*digest);
  }

  auto packages = package_folders(tree);
  if (!packages) return std::unexpected(std::move(packages.error()));
  // The previous release: the one the replaced manifest named, else the highest below this one.
  std::optional<std::string> previous = previous_digest == package_digest ? std::nullopt : previous_digest;
  // Also taken on a retry, when the manifest read at the start already named this package. With
  // folders holding 1.4.0, 1.3.0 and 1.2.0 and 1.4.0 being published, 1.3.0 is chosen. Folders
  // without a readable version cannot be chosen.
  if (!previous) {
    std::optional<ClientVersion> best;
    for (const fs::path& package : *packages) {
      const auto held = folder_version(package);
      if (package.filename() == package_digest || !held || (published && *held >= *published)) continue;
      if (!best || *held > *best) {
        best = held;
        previous = package.filename().string();
      }
    }
  }
  for (const fs::path& package : *packages) {
    const std::string digest = package.filename().string();
    if (digest == package_digest) continue;
    // When no previous release was found, `previous` is empty and differs from every digest, so
    // all folders but the current one go.
    if (digest != previous) {
      if (auto gone = remove(package); !gone) return std::unexpected(std::move(gone.error()));
      continue;
    }
    // Names are collected first and removed after the loop, since deleting entries during a
    // listing may change what the listing returns.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(package, code), end; !code && it != end; it.increment(code)) {
      const std::string name = it->path().filename().string();
      const std::string prefix = digest + ".";
      if (!name.starts_with(prefix) || !name.ends_with(kDeltaFileSuffix)) continue;
      // Cuts the base digest out of "PACKAGE.BASE.tdelta". Other files in the folder, the package
      // and its signature among them, fail the test above and stay.
      const std::string base = name.substr(prefix.size(), name.size() - prefix.size() - kDeltaFileSuffix.size());
      if (!kept_bases.contains(base)) stale.push_back(it->path());
    }
    // A listing that broke off stops here, before a delta of this folder is removed.
    if (code) return std::unexpected(filesystem_error("cannot list", package, code));
    for (const fs::path& delta : stale)
      if (auto gone = remove(delta); !gone) return std::unexpected(std::move(gone.error()));
  }
  return removed;
}

}  // namespace molvane::release_tool
