/*
 * Collects the registered location, read in update mode alone, and the program-files folder, then
 * leaves the choice to default_install_location_from.
 */
#include "install/install_location_win32.h"

#include <windows.h>

#include <knownfolders.h>

#include <optional>
#include <string>

#include "install/data_directory_win32.h"
#include "install/install_location.h"
#include "install/installed_client_win32.h"
#include "molvane/win32/wide_text.h"

namespace molvane {

std::string default_install_location(bool update_mode, std::wstring_view key_path) {
  std::optional<std::u16string> registered;
  if (update_mode) {
    auto value = read_uninstall_value(L"InstallLocation", key_path);
    // A failed read and a missing value both leave this empty, so the program-files folder decides
    // instead.
    if (value && *value) registered = win32::as_u16(**value);
  }
  std::optional<std::u16string> program_files;
  if (auto folder = known_folder(FOLDERID_ProgramFiles)) program_files = win32::as_u16(*folder);
  return default_install_location_from(registered, program_files);
}

}  // namespace molvane
