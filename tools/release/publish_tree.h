// The publish tree. DIR/public is what the release server serves, its root at the base
// address: the manifest at v1/updates/desktop/stable/latest.json and each release in a
// folder named by its package's SHA-256 (content-addressed, so every served file can be
// cached as immutable), holding the package, its .minisig and its deltas under the names
// the setup program derives. DIR/private is never served: the kept clients (the delta
// bases of later releases, clients/VERSION.exe) and the staging folder of a publish.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_floor.h"
#include "molvane/manifest.h"
#include "molvane/release_fetch.h"
#include "molvane/setup_error.h"

namespace molvane::release_tool {

namespace fs = std::filesystem;

// Files: packages below releases/, deltas found by file name beside the package (any
// static host). Artifacts: packages below v1/updates/artifacts/, where the setup program
// asks for a delta with ?delta_from= (a server that maps the query to the same files).
enum class PublishLayout { Files, Artifacts };

inline constexpr std::string_view kFilesRoot = "releases";
inline constexpr std::string_view kArtifactsRoot = kArtifactPathPrefix.substr(1, kArtifactPathPrefix.size() - 2);
inline constexpr std::string_view kPublishedManifest = kManifestPath.substr(1);  // below the served root

struct PublishTree {
  fs::path root;
  [[nodiscard]] fs::path served() const { return root / "public"; }
  [[nodiscard]] fs::path hidden() const { return root / "private"; }
  [[nodiscard]] fs::path clients() const { return hidden() / "clients"; }
  [[nodiscard]] fs::path manifest() const { return served() / kPublishedManifest; }
};

// Whether a name is a digest text as the tree names its folders: 64 lowercase hex digits.
[[nodiscard]] bool is_digest_text(std::string_view name);

// The package's folder below the served root: "releases/DIGEST" or "v1/updates/artifacts/DIGEST".
[[nodiscard]] fs::path package_folder(PublishLayout layout, std::string_view package_digest);

// The SHA-256 of a file as digest text.
[[nodiscard]] Result<std::string> file_digest_text(const fs::path& path);

struct KeptClient {
  ClientVersion version;
  std::string version_text;
  fs::path path;
};
// The kept clients, newest first. Files not named VERSION.exe are no business of the tool.
[[nodiscard]] Result<std::vector<KeptClient>> kept_clients(const PublishTree& tree);

// What the served manifest says is live: nothing (no manifest file), or a manifest that
// could not be read, or the version and package digest it names.
struct PublishedRelease {
  bool manifest_present = false;
  std::optional<std::string> version;  // canonical text; none when unreadable
  std::optional<std::string> package_digest;
};
// A manifest that is there but cannot be opened or read is a failure.
[[nodiscard]] Result<PublishedRelease> published_release(const PublishTree& tree);

// Whether public/ holds any release folder.
[[nodiscard]] bool release_folders_exist(const PublishTree& tree);

// A folder inside DIR/private where a publish is put together, and the tree's lock: an
// exclusive flock on DIR itself (no file of its own), refused at once while another
// publish holds it. Dropping it removes the folder, and DIR/private and DIR too when this
// publish created them, so a refused publish leaves the tree as it found it.
class Staging {
 public:
  [[nodiscard]] static Result<Staging> open(const PublishTree& tree);
  ~Staging();
  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  // The staging folders of earlier publishes that were killed or lost power, removed
  // under the lock (this publish's own folder stays); what was removed, below the tree.
  [[nodiscard]] Result<std::vector<fs::path>> remove_stale(const PublishTree& tree) const;
  // Once the release is in place the tree exists to stay.
  void keep_tree() { created_.clear(); }

 private:
  Staging() = default;
  fs::path path_;
  std::vector<fs::path> created_;  // innermost last
  int lock_ = -1;                  // a descriptor of DIR, flocked; closed last
};

// What a publish puts in place, all inside the staging folder.
struct StagedRelease {
  fs::path package_folder;         // below the served root, e.g. releases/DIGEST
  fs::path staged_package_folder;  // its staged content
  std::optional<fs::path> staged_client;
  std::string version;
  fs::path staged_manifest;
};

// Whether the release can be put in place without replacing anything: a file of an
// existing package folder, or a kept client, with other bytes is refused (a folder named
// by its content never changes; a kept client is the delta base of what users have).
[[nodiscard]] Status check_nothing_replaced(const PublishTree& tree, const StagedRelease& release);

// Moves the release into place so that a crash at any instant leaves the served tree
// describing one whole release: every staged file flushed to disk; the package folder
// renamed in whole when it is new, or only its missing files added when it exists (an
// existing folder is never moved); the kept client; then the manifest by one rename over
// the old one, last. What is already there with the same bytes is left alone. A failure
// at any step, that last rename included, removes what this call put in place. Returns
// what it wrote, below the tree.
[[nodiscard]] Result<std::vector<fs::path>> commit_release(const PublishTree& tree, const StagedRelease& release);

// After the manifest names the new release: keeps the newest `keep` clients up to
// `version` (a client file named for a later version was never published here and counts
// for nothing); keeps the folders of the new package and of the previous release (the
// package the previous manifest named, else the folder whose package has the highest
// version below `version`: a cache may still hand out that manifest), dropping from the
// latter the deltas whose base is no longer kept; removes every other package folder.
// Returns what it removed, relative to the tree.
[[nodiscard]] Result<std::vector<fs::path>> prune_tree(const PublishTree& tree, std::size_t keep,
                                                       const std::string& version, const std::string& package_digest,
                                                       const std::optional<std::string>& previous_digest);

}  // namespace molvane::release_tool
