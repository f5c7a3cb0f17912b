// The fixed facts a manifest is checked against, and the address policy every fetched
// address must meet.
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
  auto key = decode_release_key(public_key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  return ReleaseConfig{std::move(*address), std::string(product_name), *key};
}

}  // namespace molvane
