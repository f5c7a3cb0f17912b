// Update-helper mode: the installed client has staged a copy of this program as
// data directory\update-helper-XXXXXX\MOLVANE-Update.exe and started it with --update.
// Every detail of that arrangement is checked before anything else happens; any failed
// check ends the process with exit code 2 and no output. After the window the staged copy
// removes itself.
#include <windows.h>


#include "install/data_directory_win32.h"
#include "install/data_pruning.h"
#include "install/staged_helper_win32.h"
#include "install/windows_path.h"
#include "main/program_modes.h"
#include "main/stderr_line.h"
#include "main/update_request.h"
#include "molvane/utf.h"
#include "molvane/win32/wide_text.h"

namespace molvane {
namespace {


// The canonical staging directory, once every start-up check has passed.
std::optional<std::wstring> checked_staging_directory() {
  auto executable = running_executable_path();
  if (!executable) return std::nullopt;
  const std::u16string executable_text = win32::as_u16(*executable);
  const auto staging = parent_path(executable_text);
  if (!staging) return std::nullopt;
  const std::wstring staging_path = win32::as_wide(*staging);
  if (GetFileAttributesW(staging_path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;

  auto data = data_directory();
  if (!data) return std::nullopt;

  const auto staging_name = last_name(*staging);
  if (!staging_name) return std::nullopt;
  const auto staging_name_text = utf8_from_utf16(*staging_name);
  if (!staging_name_text || !is_staging_directory_name(*staging_name_text)) return std::nullopt;

  const auto staging_parent = parent_path(*staging);
  if (!staging_parent || GetFileAttributesW(win32::as_wide(*staging_parent).c_str()) == INVALID_FILE_ATTRIBUTES ||
      !paths_equal(*staging_parent, win32::as_u16(*data)))
    return std::nullopt;

  if (last_name(executable_text) != utf16_from_utf8(kUpdateHelperName)) return std::nullopt;

  auto owned = check_owned_directory(*data, win32::as_wide(*staging_name));
  if (!owned) return std::nullopt;
  return std::move(*owned);
}

}  // namespace

int run_mode(mode::UpdateHelper& call) {
  const std::optional<std::wstring> staging = checked_staging_directory();
  if (!staging) return kUpdateRefusedExitCode;
  set_update_request(UpdateRequest{std::move(call.target_version)});

  const int window_exit_code = run_window();

  // The copy goes whatever the window ended with.
  if (auto removed = remove_staged_helper(*staging, true); !removed) {
    write_stderr_line(kCleanupPrefix, removed.error().message);
    return kUpdateRefusedExitCode;
  }
  return window_exit_code;
}

}  // namespace molvane
