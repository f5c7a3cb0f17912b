// The checks publish makes with the setup program's own code: the refusals it can tell
// before anything is signed, then every staged artefact as the setup job would take it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane::release_tool {

// What the setup program would refuse in the release's facts, in its own words, before
// minisign is asked for a password: a version that is no Semantic Version or that the
// client floor withdraws, a --min-client that is no Semantic Version, a package size out
// of range. The manifest command checks all of it again with the signed package.
[[nodiscard]] Status precheck_release(const std::string& version, const std::optional<std::string>& min_client,
                                      std::uint64_t package_size);

// A --min-client above --version: every client older than the release would be refused
// the update (当前客户端版本未达到此更新的最低要求), even one as new as the release itself.
[[nodiscard]] Status check_min_client_order(const std::string& version, const std::optional<std::string>& min_client);

// The package must be what the setup program launches: a Windows executable, PE32+ for x64.
[[nodiscard]] Status check_windows_x64_executable(const std::filesystem::path& package);

// An English line for the refusals precheck_release adds to the tool's hints.
[[nodiscard]] std::optional<std::string> publish_hint(const SetupError& error, std::uint64_t package_size);

// The release a manifest file describes, as the setup program reads it.
[[nodiscard]] Result<VerifiedRelease> read_staged_manifest(const ReleaseConfig& config,
                                                           const std::filesystem::path& manifest);

// The package as the verifier mode checks it.
[[nodiscard]] Status verify_staged_package(const ReleaseConfig& config, const std::filesystem::path& manifest,
                                           const std::filesystem::path& package);

// The delta path of the setup job's acquisition: the signed proof against the release,
// the base's identity, the rebuild into `rebuilt` and the rebuilt package held to the
// release's rules (release_for_package, then package verification).
[[nodiscard]] Status verify_delta_rebuild(const ReleaseConfig& config, const VerifiedRelease& release,
                                          const std::filesystem::path& base, const std::filesystem::path& artefact,
                                          const std::filesystem::path& rebuilt);

}  // namespace molvane::release_tool
