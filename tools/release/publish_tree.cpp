/*
 * Moves a staged release into a folder tree, reads back what the tree already holds and clears out
 * what is no longer kept. Staging::open takes the lock and makes a scratch folder, commit_release
 * renames its content into place with the manifest last, and prune_tree then deletes old clients,
 * packages and deltas. The functions that take a PublishTree do not test for the lock themselves,
 * so the caller must keep the Staging alive around them. The previous package digest has to be
 * read before commit_release replaces the manifest, because prune_tree needs it afterwards.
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

#include "molvane/crypto.h"
#include "molvane/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace molvane::release_tool {
namespace {

SetupError filesystem_error(const std::string& what, const fs::path& path, const std::error_code& code) {
  return make_error(ErrorKind::OsError, what + " " + path.string() + ": " + code.message());
}

// Lowercase only, which is why published_package_digest lowers its text first. For prune_tree this
// is also the guard that leaves folders with other names alone.
bool is_digest_text(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Renames `from` to `to`, replacing a file but never a folder.
Status move_into_place(const fs::path& from, const fs::path& to) {
  std::error_code code;
  fs::create_directories(to.parent_path(), code);
  if (code) return std::unexpected(filesystem_error("cannot make", to.parent_path(), code));
  // A rename copies nothing, so both paths must be on one filesystem. A file is swapped in as one
  // step: a reader sees the old one or the new one, not a mixture.
  fs::rename(from, to, code);
  if (code) return std::unexpected(filesystem_error("cannot move into place", to, code));
  return {};
}

}  // namespace

fs::path package_folder(PublishLayout layout, std::string_view package_digest) {
  const std::string_view root = layout == PublishLayout::Files ? kFilesRoot : kArtifactsRoot;
  return fs::path(root) / std::string(package_digest);
}

Result<std::string> file_digest_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(make_error(ErrorKind::OsError, "cannot read " + path.string()));
  Sha256 digest;
  std::vector<char> buffer(1 << 20);
  // The last read usually comes up short and sets failbit as well as eofbit, but gcount still
  // tells how much arrived. A file of 2.5 MiB is hashed as 1 MiB, 1 MiB and 0.5 MiB, an empty one
  // as a single update of no bytes.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())});
  }
  // A read error ends the loop too, without eofbit. Without this test a half-read file would get a
  // digest.
  if (!in.eof()) return std::unexpected(make_error(ErrorKind::OsError, "cannot read " + path.string()));
  return digest_text(digest.finish());
}

Result<std::vector<KeptClient>> kept_clients(const PublishTree& tree) {
  std::vector<KeptClient> clients;
  std::error_code code;
  if (!fs::exists(tree.clients(), code)) return clients;
  for (fs::directory_iterator it(tree.clients(), code), end; !code && it != end; it.increment(code)) {
    const fs::path& path = it->path();
    if (path.extension() != ".exe" || !it->is_regular_file(code)) continue;
    const std::string version_text = path.stem().string();
    if (const auto version = parse_client_version(version_text))
      clients.push_back({*version, version_text, path});
  }
  if (code) return std::unexpected(filesystem_error("cannot list", tree.clients(), code));
  // prune_tree keeps clients by index and so relies on this order. The parsed versions are
  // compared because as text 1.9.0 would sort above 1.10.0.
  std::sort(clients.begin(), clients.end(), [](const auto& a, const auto& b) { return a.version > b.version; });
  return clients;
}

std::optional<std::string> published_package_digest(const PublishTree& tree) {
  std::ifstream in(tree.manifest(), std::ios::binary);
  if (!in) return std::nullopt;
  // The false turns exceptions off: malformed JSON gives a discarded value and ends like a missing
  // file, with no digest.
  const auto manifest = nlohmann::json::parse(in, nullptr, false);
  if (manifest.is_discarded()) return std::nullopt;
  // Steps down one level per key. Each level must be an object that holds the key, since the const
  // operator[] is undefined for a missing one.
  const auto* digest = &manifest;
  for (const std::string_view key : {std::string_view("platforms"), kWindowsPlatformKey, std::string_view("sha256")}) {
    if (!digest->is_object() || !digest->contains(key)) return std::nullopt;
    digest = &(*digest)[key];
  }
  if (!digest->is_string()) return std::nullopt;
  const std::string text = ascii_lowercase(digest->get<std::string>());
  if (!is_digest_text(text)) return std::nullopt;
  return text;
}

Result<Staging> Staging::open(const PublishTree& tree) {
  // Every early return below destroys this object, and its destructor undoes just the steps
  // recorded in it so far.
  Staging staging;
  std::error_code code;
  // Outer folder first, as create_directory makes a single level; the parent of tree.root must
  // already exist. Folders found in place are not recorded, so the destructor leaves them.
  for (const fs::path& folder : {tree.root, tree.hidden()}) {
    if (fs::exists(folder, code)) continue;
    if (!fs::create_directory(folder, code) || code) return std::unexpected(filesystem_error("cannot make", folder, code));
    staging.created_.push_back(folder);
  }
  // A flock belongs to the open file description. Close-on-exec keeps a program started meanwhile
  // from inheriting the descriptor and holding the lock after this process lets go.
  staging.lock_ = ::open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (staging.lock_ < 0)
    return std::unexpected(filesystem_error("cannot open", tree.root, std::error_code(errno, std::generic_category())));
  if (flock(staging.lock_, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    if (error == EWOULDBLOCK)
      return std::unexpected(make_error(ErrorKind::Busy, "another publish is at work in " + tree.root.string()));
    return std::unexpected(filesystem_error("cannot lock", tree.root, std::error_code(error, std::generic_category())));
  }
  // mkdtemp writes the real name over the six X characters, so the string must be writable. path_
  // is set only after it succeeds, so the destructor has no folder to delete before then.
  std::string pattern = (tree.hidden() / "staging-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    return std::unexpected(filesystem_error("cannot make", pattern, std::error_code(errno, std::generic_category())));
  staging.path_ = pattern;
  return staging;
}

// Empties the source, so that destroying it neither deletes the folder nor closes the descriptor
// the new object now owns.
Staging::Staging(Staging&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      created_(std::exchange(other.created_, {})),
      lock_(std::exchange(other.lock_, -1)) {}

Staging::~Staging() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
  // Backwards, because the inner folder must go before the outer one. fs::remove refuses a folder
  // with content, so one that has been filled meanwhile stays.
  for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) fs::remove(*folder, ignored);
  if (lock_ >= 0) ::close(lock_);  // releases the flock
}

Status commit_release(const PublishTree& tree, const Staging& staging, const StagedRelease& release) {
  const fs::path package_target = tree.served() / release.package_folder;
  // Lies inside the staging folder: the old package can be renamed back until ~Staging deletes it
  // with the rest.
  const fs::path replaced = staging.path() / "replaced";
  std::error_code code;
  // The same package published again: its folder is replaced whole (its deltas may differ).
  const bool republished = fs::exists(package_target, code);
  if (republished) {
    if (auto moved = move_into_place(package_target, replaced); !moved) return moved;
  }
  // Clears the target first, as a rename cannot land on a folder with content. For a package that
  // was not there before, that is the whole undo. Errors here are dropped so the caller gets the
  // failure that led to it.
  auto put_back = [&] {
    std::error_code ignored;
    fs::remove_all(package_target, ignored);
    if (republished) fs::rename(replaced, package_target, ignored);
  };
  if (auto moved = move_into_place(release.staged_package_folder, package_target); !moved) {
    put_back();
    return moved;
  }
  if (release.staged_client) {
    // kept_clients later parses the version out of this name. A kept client of the same version is
    // replaced.
    const fs::path client_target = tree.clients() / (release.version + ".exe");
    if (auto moved = move_into_place(*release.staged_client, client_target); !moved) {
      put_back();
      return moved;
    }
  }
  return move_into_place(release.staged_manifest, tree.manifest());
}

Result<std::vector<fs::path>> prune_tree(const PublishTree& tree, std::size_t keep, const std::string& package_digest,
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

  auto clients = kept_clients(tree);
  if (!clients) return std::unexpected(std::move(clients.error()));
  std::set<std::string> kept_bases;
  // With keep = 2 and clients 1.4.0, 1.3.0 and 1.2.0, the first two are hashed into kept_bases and
  // 1.2.0 is deleted. With keep = 0 all are deleted and no base remains.
  for (std::size_t i = 0; i < clients->size(); ++i) {
    const fs::path& path = (*clients)[i].path;
    if (i >= keep) {
      if (auto gone = remove(path); !gone) return std::unexpected(std::move(gone.error()));
      continue;
    }
    auto digest = file_digest_text(path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    kept_bases.insert(*digest);
  }

  // Both roots are swept whichever layout this publish used, so old packages of the other layout
  // go too.
  for (const std::string_view root : {kFilesRoot, kArtifactsRoot}) {
    const fs::path folder = tree.served() / root;
    if (!fs::exists(folder, code)) continue;
    // Listed first and removed afterwards, since it is unspecified how a directory walk reacts to
    // entries deleted under it.
    std::vector<fs::path> packages;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
      if (it->is_directory(code) && is_digest_text(it->path().filename().string())) packages.push_back(it->path());
    if (code) return std::unexpected(filesystem_error("cannot list", folder, code));
    for (const fs::path& package : packages) {
      const std::string digest = package.filename().string();
      if (digest == package_digest) continue;
      // A previous_digest without a value differs from every digest, so then each package but the
      // new one is removed.
      if (digest != previous_digest) {
        if (auto gone = remove(package); !gone) return std::unexpected(std::move(gone.error()));
        continue;
      }
      std::vector<fs::path> stale;
      for (fs::directory_iterator it(package, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        const std::string prefix = digest + ".";
        if (!name.starts_with(prefix) || !name.ends_with(kDeltaFileSuffix)) continue;
        // The prefix is 65 characters, 64 of digest and a dot, so the base digest starts at index
        // 65 and runs up to the suffix.
        const std::string base = name.substr(prefix.size(), name.size() - prefix.size() - kDeltaFileSuffix.size());
        if (!kept_bases.contains(base)) stale.push_back(it->path());
      }
      if (code) return std::unexpected(filesystem_error("cannot list", package, code));
      for (const fs::path& delta : stale)
        if (auto gone = remove(delta); !gone) return std::unexpected(std::move(gone.error()));
    }
  }
  return removed;
}

}  // namespace molvane::release_tool
