// The default install folder from what this machine reports (see install_location.h for
// the rules and the user's choice).
#pragma once

#include <string>

namespace molvane {

// The folder the welcome page proposes; `update_mode` prefers the registered location.
[[nodiscard]] std::string default_install_location(bool update_mode);

}  // namespace molvane
