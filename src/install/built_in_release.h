// The release facts this executable was built with: the manifest address under the
// release server's base address, the release public key (during a key change two, the
// current and the next; a signature is checked with the one it names) and the product name.
#pragma once

#include "molvane/manifest.h"

namespace molvane {

// Fails only when the build's settings are unusable (a bad address or key text); the job
// or command then ends with that message before any network access.
[[nodiscard]] Result<ReleaseConfig> built_in_release_config();

}  // namespace molvane
