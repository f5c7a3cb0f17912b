// The default install folder from what this machine reports (see install_location.h for
// the rules and the user's choice).
#pragma once

#include <string>
#include <string_view>

#include "install/installed_client_win32.h"

namespace molvane {

// The folder the welcome page proposes; `update_mode` prefers the location registered
// under `key_path` (the product's Uninstall key; tests give one of their own).
[[nodiscard]] std::string default_install_location(bool update_mode,
                                                   std::wstring_view key_path = kUninstallKeyPath);

}  // namespace molvane
