// Manifest validation: the one procedure that turns manifest bytes into a VerifiedRelease,
// whether the bytes came from the release server, a local file or a rebuilt package.
#include "molvane/manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/manifest_decode.h"
#include "client_floor.h"

namespace molvane {
namespace {

bool is_digest_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

#ifdef _WIN32
constexpr std::uint32_t kBrokenPipe = 109;  // ERROR_BROKEN_PIPE: the writer of a pipe is done
bool is_end_of_data(const SetupError& error) {
  return error.kind == ErrorKind::OsError && error.os_code == kBrokenPipe;
}
#else
bool is_end_of_data(const SetupError&) { return false; }  // POSIX pipes end with a zero-length read
#endif

// Bytes held in memory, read like any other source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : remaining_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min(buffer.size(), remaining_.size());
    std::copy_n(remaining_.begin(), count, buffer.begin());
    remaining_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view remaining_;
};

}  // namespace

Result<std::vector<std::uint8_t>> read_capped(ByteSource& source, std::size_t cap) {
  std::vector<std::uint8_t> bytes(cap);
  std::size_t filled = 0;
  while (filled < cap) {
    auto count = source.read(std::span(bytes).subspan(filled));
    if (!count) {
      if (is_end_of_data(count.error())) break;
      return std::unexpected(std::move(count.error()));
    }
    if (*count == 0) break;
    filled += std::min(*count, cap - filled);
  }
  bytes.resize(filled);
  return bytes;
}

Result<VerifiedRelease> validate_manifest(const ReleaseConfig& config, std::span<const std::uint8_t> bytes) {
  // 1. The cap comes before any decoding.
  if (bytes.size() >= kManifestReadCap) return std::unexpected(invalid_data("发布清单超出大小限制"));

  // 2. Decoding, including the version and every package address.
  auto manifest = manifest_detail::decode_manifest(bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // 3. Only the Windows x64 package matters from here on.
  const auto entry = manifest->platforms.find(std::string(kWindowsPlatformKey));
  if (entry == manifest->platforms.end()) return std::unexpected(invalid_data("没有 Windows x64 安装包"));
  manifest_detail::PackageRecord& package = entry->second;

  // 4.
  if (auto policy = check_release_address(package.url); !policy) return std::unexpected(std::move(policy.error()));

  // 5. A package of 0 bytes is as wrong as one above 1 GiB.
  if (package.size && (*package.size == 0 || *package.size > kMaxPackageSize))
    return std::unexpected(invalid_data(kPackageSizeInvalidMessage));

  // 6. An empty minimum is no minimum.
  std::optional<SemanticVersion> minimum_client;
  if (manifest->min_client && !manifest->min_client->empty()) {
    auto parsed = parse_semantic_version(*manifest->min_client);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    minimum_client = std::move(*parsed);
  }

  // 7. Letter case is kept; the digest is compared ignoring case later.
  if (package.sha256 && !is_digest_text(*package.sha256)) return std::unexpected(invalid_data("安装包摘要格式无效"));

  // 8.
  auto signature = decode_signature_text(package.signature);
  if (!signature) return std::unexpected(std::move(signature.error()));

  // 9. Only the check: the release key, pre-hashed. Nothing is hashed here.
  const ReleasePublicKey& key = signing_key(config, signature->signature);
  if (auto verifier = prepare_package_verifier(key, signature->signature); !verifier)
    return std::unexpected(std::move(verifier.error()));

  // 10.
  const std::string version_text = canonical_text(manifest->version);
  if (!client_version_allowed(version_text)) return std::unexpected(invalid_data(kWithdrawnPackageMessage));

  // 11, 12. The signature must name this release and its file: this binds the manifest to the key.
  const std::string file_name = expected_package_file_name(config.product_name, manifest->version);
  const std::string& comment = signature->signature.trusted_comment;
  if (!trusted_field_matches(comment, "version:", version_text) || !trusted_field_matches(comment, "file:", file_name))
    return std::unexpected(invalid_data("安装包签名与发布版本不一致"));

  // 13.
  return VerifiedRelease{package.size,
                         std::move(package.url),
                         std::move(signature->text),
                         std::move(signature->signature),
                         std::move(package.sha256),
                         std::move(manifest->notes),
                         std::move(manifest->version),
                         std::move(minimum_client)};
}

Result<VerifiedRelease> read_release_manifest(const ReleaseConfig& config, std::unique_ptr<ByteSource> file) {
  auto bytes = read_capped(*file, kManifestReadCap);
  file.reset();  // closed before validation, whether or not the read worked
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return validate_manifest(config, *bytes);
}

Result<VerifiedRelease> release_for_package(const ReleaseConfig& config, const VerifiedRelease& release,
                                            const PackageDescriptor& descriptor) {
  using nlohmann::json;
  json package = json::object();
  package["url"] = release.package_address.href();
  package["signature"] = descriptor.signature;
  package["sha256"] = descriptor.digest;
  package["size"] = descriptor.size;
  json platforms = json::object();
  platforms[std::string(kWindowsPlatformKey)] = std::move(package);
  json document = json::object();
  document["version"] = canonical_text(release.version);
  document["platforms"] = std::move(platforms);
  // Bytes that are not UTF-8 become U+FFFD instead of an exception; such a text could
  // not pass the signature checks anyway.
  const std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);

  MemorySource source(text);
  auto bytes = read_capped(source, kManifestReadCap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return validate_manifest(config, *bytes);
}

}  // namespace molvane
