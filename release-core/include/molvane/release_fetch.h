// The client side of the release server's addresses: the manifest of the stable desktop
// channel, fetched and validated, and the address of the delta that rebuilds the current
// package from a file the machine already has.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "molvane/http.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"
#include "molvane/url.h"

namespace molvane {

// Artefact addresses under this path take the delta base as a query parameter.
inline constexpr std::string_view kArtifactPathPrefix = "/v1/updates/artifacts/";

// GETs the manifest address. 200: the body through the 65,537-byte cap, validated;
// 204: no release (nothing, not an error; the body is not read); any other status:
// "发布清单请求失败（HTTP N）". The response is closed before validation starts.
// Nothing is retried.
[[nodiscard]] Result<std::optional<VerifiedRelease>> fetch_release(const ReleaseConfig& config,
                                                                   HttpTransport& transport);

// The same with the validation step given (validate_manifest, manifest.h), so a test can see what
// the validation is handed and when.
using ManifestValidation =
    std::function<Result<VerifiedRelease>(const ReleaseConfig& config, std::span<const std::uint8_t> bytes)>;
[[nodiscard]] Result<std::optional<VerifiedRelease>> fetch_release(const ReleaseConfig& config,
                                                                   HttpTransport& transport,
                                                                   const ManifestValidation& validate);

// "PACKAGE_DIGEST.BASE_DIGEST.tdelta": the name of the delta from a base to a package, beside
// the package wherever its address is not under kArtifactPathPrefix.
inline constexpr std::string_view kDeltaFileSuffix = ".tdelta";
[[nodiscard]] std::string delta_file_name(std::string_view package_digest, std::string_view base_digest);

// Where the delta from the base with digest text `base_digest` to the release's package is
// served: for a package under kArtifactPathPrefix the package address with the query pair
// delta_from=BASE; otherwise delta_file_name resolved against the package address.
// "missing installer hash" when the release has no package digest.
[[nodiscard]] Result<Url> delta_artifact_url(const VerifiedRelease& release, std::string_view base_digest);

}  // namespace molvane
