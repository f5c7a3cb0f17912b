// The release manifest: the facts it is checked against, its validation into a
// VerifiedRelease, reading it from a file, and re-checking a rebuilt package's descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/built_in_names.h"
#include "molvane/byte_source.h"
#include "molvane/minisign.h"
#include "molvane/semver.h"
#include "molvane/setup_error.h"
#include "molvane/url.h"

namespace molvane {

inline constexpr std::string_view kManifestPath = "/v1/updates/desktop/stable/latest.json";
inline constexpr std::string_view kWindowsPlatformKey = "windows-x86_64";
// A manifest is at most 65,536 bytes; sources are read through a cap one byte larger.
inline constexpr std::size_t kManifestReadCap = 65537;
inline constexpr std::uint64_t kMaxPackageSize = 1073741824;  // 1 GiB
// Two of validation's refusals, which the release tool also checks before it signs.
inline constexpr std::string_view kWithdrawnPackageMessage = "该安装包已停用，请获取最新客户端";
inline constexpr std::string_view kPackageSizeInvalidMessage = "安装包大小无效";

// A build may trust two release keys at once, the current one and the next, so the key
// can be replaced without breaking setup programs already out: ship programs that know
// both, then sign with the new one.
inline constexpr char kReleaseKeySeparator = ';';

struct ReleaseConfig {
  Url manifest_address;
  std::string product_name;
  ReleasePublicKey public_key;                       // the current key
  std::optional<ReleasePublicKey> next_public_key = std::nullopt;  // the key that replaces it, when known
};

// Parses the address (the URL parser's text on failure), applies the address policy
// ("发布地址无效"), decodes the key text (the signature texts), keeps the product name.
// The key text is one key, or two separated by kReleaseKeySeparator (current, then next);
// more than two, or two with the same key identifier, are refused.
[[nodiscard]] Result<ReleaseConfig> make_release_config(std::string_view manifest_address,
                                                        std::string_view public_key_text,
                                                        std::string_view product_name);

// The built-in key whose key identifier the signature names; with none, the current key,
// so that the check fails with the signature library's "different key" message.
[[nodiscard]] const ReleasePublicKey& signing_key(const ReleaseConfig& config, const MinisignSignature& signature);

struct VerifiedRelease {
  std::optional<std::uint64_t> package_size;
  Url package_address;
  std::string signature_text;      // the decoded minisign signature file text
  MinisignSignature signature;     // pre-hashed, release key, trusted comment checked
  std::optional<std::string> package_digest;  // 64 hex characters, case as given
  std::optional<std::string> notes;
  SemanticVersion version;
  std::optional<SemanticVersion> minimum_client;
};

// A package rebuilt from a delta: its signature (base64, as in a manifest), digest, size.
struct PackageDescriptor {
  std::string signature;
  std::string digest;
  std::uint64_t size = 0;
};

// https, a host, no user name or password, no fragment (a bare '#' counts); else "发布地址无效".
[[nodiscard]] Status check_release_address(const Url& address);

// product name + "_" + canonical version + "_x64-setup.exe"
[[nodiscard]] std::string expected_package_file_name(std::string_view product_name,
                                                     const SemanticVersion& version);

// Reads at most `cap` bytes; a broken pipe counts as the end of the data.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_capped(ByteSource& source, std::size_t cap);

[[nodiscard]] Result<VerifiedRelease> validate_manifest(const ReleaseConfig& config,
                                                        std::span<const std::uint8_t> bytes);
// Reads through the cap, closes (drops) the file whatever happened, then validates.
[[nodiscard]] Result<VerifiedRelease> read_release_manifest(const ReleaseConfig& config,
                                                            std::unique_ptr<ByteSource> file);
// Holds a rebuilt package to exactly the rules of a published one: writes a manifest of the
// release's version and address and the descriptor's size, digest and signature, and
// validates it. The result has those facts and neither notes nor a minimum client.
[[nodiscard]] Result<VerifiedRelease> release_for_package(const ReleaseConfig& config,
                                                          const VerifiedRelease& release,
                                                          const PackageDescriptor& descriptor);

}  // namespace molvane
