/*
 * Joins the base address and the manifest path as plain text, adding no separator, and returns
 * make_release_config's result, failures included.
 */
#include "install/built_in_release.h"

#include <string>

#include "molvane/release_settings.h"

namespace molvane {

Result<ReleaseConfig> built_in_release_config() {
  const std::string manifest_address = std::string(build_settings::release_base_url) + std::string(kManifestPath);
  return make_release_config(manifest_address, build_settings::release_public_key, kProductName);
}

}  // namespace molvane
