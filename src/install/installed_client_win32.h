// The installed client's registration under the Uninstall key, read fresh on every call.
#pragma once

#include <optional>
#include <string>

#include "molvane/semver.h"
#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::wstring_view kUninstallKeyPath =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MOLVANE 2.0";

// A REG_SZ value of the Uninstall key, from HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER;
// absent when neither has the key or the value. The terminating NUL and one pair of
// surrounding double quotes are dropped. Another type, more than 4,096 bytes or any other
// failure is an OsError, and the second root is not tried. `key_path` names the key under
// both roots; only tests give another than the product's.
[[nodiscard]] Result<std::optional<std::wstring>> read_uninstall_value(const std::wstring& value_name,
                                                                      std::wstring_view key_path = kUninstallKeyPath);

// DisplayVersion parsed strictly; the parser's message on failure.
[[nodiscard]] Result<std::optional<SemanticVersion>> installed_client_version(
    std::wstring_view key_path = kUninstallKeyPath);

// After the payload installer succeeded: the expected version is registered and the install
// folder holds the main executable, "MOLVANE-Update.exe" and "uninstall.exe" as plain files.
[[nodiscard]] Status verify_registration(const SemanticVersion& expected,
                                         std::wstring_view key_path = kUninstallKeyPath);

}  // namespace molvane
