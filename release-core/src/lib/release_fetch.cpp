/*
 * Fetches the release manifest over HTTP and derives the address of a delta from a verified
 * release. A fetch opens the request, judges the status, reads the body up to a cap, closes the
 * response and only then validates the bytes. The delta functions send no request; they build a
 * file name or an address from the release's digest and package address.
 */
#include "molvane/release_fetch.h"

#include <memory>
#include <string>
#include <utility>

namespace molvane {
namespace {

// The response body read like any other source, so the manifest goes through the same cap
// as a manifest file.
class BodySource final : public ByteSource {
 public:
  // Keeps only a reference, so the response must outlive this object.
  explicit BodySource(HttpResponse& response) : response_(response) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return response_.read_body(buffer); }

 private:
  HttpResponse& response_;
};

}  // namespace

Result<std::optional<VerifiedRelease>> fetch_release(const ReleaseConfig& config, HttpTransport& transport) {
  return fetch_release(config, transport, validate_manifest);
}

Result<std::optional<VerifiedRelease>> fetch_release(const ReleaseConfig& config, HttpTransport& transport,
                                                     const ManifestValidation& validate) {
  auto opened = transport.open_get(config, config.manifest_address, 0);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::unique_ptr<HttpResponse> response = std::move(*opened);

  const auto status = response->status_code();
  if (!status) return std::unexpected(status.error());
  // No content is a success without a release, so the caller gets an empty optional and not an
  // error.
  if (*status == 204) return std::optional<VerifiedRelease>{};
  if (*status != 200) {
    return std::unexpected(invalid_data("发布清单请求失败（HTTP " + std::to_string(*status) + "）"));
  }
  BodySource body(*response);
  auto bytes = read_capped(body, kManifestReadCap);
  // `body` still refers to the response, so it must not be read after this line.
  close_response(response);  // before validation, whether or not the read worked
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto release = validate(config, *bytes);
  if (!release) return std::unexpected(std::move(release.error()));
  return std::optional<VerifiedRelease>(std::move(*release));
}

std::string delta_file_name(std::string_view package_digest, std::string_view base_digest) {
  return std::string(package_digest) + "." + std::string(base_digest) + std::string(kDeltaFileSuffix);
}

Result<Url> delta_artifact_url(const VerifiedRelease& release, std::string_view base_digest) {
  // Required for both address forms, although only the file name form uses the digest.
  if (!release.package_digest) return std::unexpected(invalid_data("missing installer hash"));
  const Url& package = release.package_address;
  if (package.pathname().starts_with(kArtifactPathPrefix)) {
    // The query pair is added to a copy, which leaves the release's own package address unchanged.
    Url address = package;
    address.append_query_pair("delta_from", base_digest);
    return address;
  }
  // Resolving against the package address replaces its last path segment: with a package at
  // /a/setup.exe the delta is looked for at /a/ followed by the delta file name.
  return parse_url(delta_file_name(*release.package_digest, base_digest), &package);
}

}  // namespace molvane
