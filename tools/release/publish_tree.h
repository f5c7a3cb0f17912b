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

// The package digest named by the published manifest, when there is one that names it.
[[nodiscard]] std::optional<std::string> published_package_digest(const PublishTree& tree);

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

// Moves the release into place: the package folder, the kept client, then the manifest by
// one rename over the old one, last. Until that rename the served tree still describes the
// previous release; a failure before it puts back what was moved.
[[nodiscard]] Status commit_release(const PublishTree& tree, const Staging& staging, const StagedRelease& release);

// After the manifest names the new release: keeps the newest `keep` clients; keeps the
// folders of the new package and of the package the previous manifest named (a cache may
// still hand that manifest out), dropping from the latter the deltas whose base is no
// longer kept; removes every other package folder. Returns what it removed, relative to
// the tree.
[[nodiscard]] Result<std::vector<fs::path>> prune_tree(const PublishTree& tree, std::size_t keep,
                                                       const std::string& package_digest,
                                                       const std::optional<std::string>& previous_digest);

}  // namespace molvane::release_tool
