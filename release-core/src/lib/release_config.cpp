// The fixed facts a manifest is checked against (with the choice between the two release
// keys of a key change), and the address policy every fetched address must meet.
#include "molvane/manifest.h"

namespace molvane {

Status check_release_address(const Url& address) {
  // A fragment is refused even when empty: "https://host/x#" is not the plain address.
  const bool acceptable = address.scheme() == "https" && address.has_host() && address.username().empty() &&
                          address.password().empty() && !address.fragment().has_value();
  if (!acceptable) return std::unexpected(invalid_data("发布地址无效"));
  return {};
}

std::string expected_package_file_name(std::string_view product_name, const SemanticVersion& version) {
  return std::string(product_name) + "_" + canonical_text(version) + "_x64-setup.exe";
}

Result<ReleaseConfig> make_release_config(std::string_view manifest_address, std::string_view public_key_text,
                                          std::string_view product_name) {
  auto address = parse_url(manifest_address);
  if (!address) return std::unexpected(std::move(address.error()));
  if (auto policy = check_release_address(*address); !policy) return std::unexpected(std::move(policy.error()));
  const std::size_t separator = public_key_text.find(kReleaseKeySeparator);
  auto key = decode_release_key(public_key_text.substr(0, separator));
  if (!key) return std::unexpected(std::move(key.error()));
  ReleaseConfig config{std::move(*address), std::string(product_name), *key, std::nullopt};
  if (separator == std::string_view::npos) return config;
  const std::string_view next_text = public_key_text.substr(separator + 1);
  if (next_text.find(kReleaseKeySeparator) != std::string_view::npos)
    return std::unexpected(invalid_data("more than two release keys"));
  auto next = decode_release_key(next_text);
  if (!next) return std::unexpected(std::move(next.error()));
  if (next->key_id == key->key_id) return std::unexpected(invalid_data("the two release keys have the same key id"));
  config.next_public_key = *next;
  return config;
}

const ReleasePublicKey& signing_key(const ReleaseConfig& config, const MinisignSignature& signature) {
  if (config.next_public_key && config.next_public_key->key_id == signature.key_id) return *config.next_public_key;
  return config.public_key;
}

}  // namespace molvane
