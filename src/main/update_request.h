// Present exactly in update-helper mode. Written once on the main thread before any other
// thread exists, then only read.
#pragma once

#include <optional>

#include "molvane/semver.h"

namespace molvane {

struct UpdateRequest {
  SemanticVersion target_version;
};

// Call once, at start-up, before the window or any worker exists.
void set_update_request(std::optional<UpdateRequest> request);
[[nodiscard]] const std::optional<UpdateRequest>& update_request();

}  // namespace molvane
