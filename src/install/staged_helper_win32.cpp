#include "install/staged_helper_win32.h"

#include <windows.h>

#include <knownfolders.h>

#include <string>
#include <vector>

#include "install/data_directory_win32.h"
#include "install/plain_file_win32.h"
#include "install/process_launch.h"
#include "install/process_launch_win32.h"
#include "install/staged_helper_script.h"
#include "install/windows_path.h"
#include "molvane/utf.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {
namespace {

// The extended disposition class and its flags, which the toolchain's headers offer only
// for newer Windows targets than ours.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
  DWORD flags;
};

constexpr std::wstring_view kPowerShellRelativePath = L"WindowsPowerShell\\v1.0\\powershell.exe";

// Starts the hidden clean-up script for `helper_file` and does not wait for it.
Status start_deferred_cleanup(const std::wstring& helper_file, bool remove_empty_parent) {
  auto system_folder = known_folder(FOLDERID_System);
  if (!system_folder) return std::unexpected(std::move(system_folder.error()));
  const std::u16string program = join_path(win32::as_u16(*system_folder), win32::as_u16(kPowerShellRelativePath));
  const std::u16string arguments[] = {u"-NoLogo", u"-NoProfile", u"-NonInteractive", u"-Command",
                                      utf16_from_utf8(kStagedHelperCleanupScript)};
  auto command_line = build_command_line(program, arguments);
  if (!command_line) return std::unexpected(invalid_data(kInvalidFileNameMessage));

  const EnvironmentChange changes[] = {
      {utf16_from_utf8(kCleanupHelperFileVariable), win32::as_u16(helper_file)},
      {utf16_from_utf8(kCleanupRemoveEmptyParentVariable), remove_empty_parent ? u"1" : u"0"},
  };
  const std::vector<std::u16string> environment = current_environment_entries();

  // The standard handles, as inheritable copies, are the only handles the script gets. It
  // runs in the system folder: a working directory inside the staging directory would keep
  // that directory from being removed.
  auto started = launch_process({
      .program = win32::as_wide(program),
      .command_line = win32::as_wide(*command_line),
      .environment_block = win32::as_wide(build_environment_block(environment, changes)),
      .current_directory = *system_folder,
      .inherit_standard_handles = true,
      .creation_flags = CREATE_NO_WINDOW,
  });
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

}  // namespace

Status delete_with_posix_semantics(const std::wstring& path) {
  win32::UniqueFile file(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return std::unexpected(file_system_error(GetLastError()));
  DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics};
  if (!SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &disposition, sizeof disposition))
    return std::unexpected(win32::last_os_error());
  return {};
}

Status remove_staged_helper(const std::wstring& canonical_staging_directory, bool remove_empty_parent) {
  auto executable = running_executable_path();
  if (!executable) return std::unexpected(std::move(executable.error()));
  const std::u16string executable_text = win32::as_u16(*executable);
  const auto staging = parent_path(executable_text);
  if (!staging || !paths_equal(*staging, win32::as_u16(canonical_staging_directory)))
    return std::unexpected(invalid_data(kHelperOutsideStagingMessage));

  // A working directory inside the staging directory would keep it from being removed.
  const std::u16string staging_text = win32::as_u16(canonical_staging_directory);
  const auto data_directory = parent_path(staging_text);
  if (data_directory) {
    if (const auto above = parent_path(*data_directory)) SetCurrentDirectoryW(win32::as_wide(*above).c_str());
  }

  if (!delete_with_posix_semantics(*executable)) return start_deferred_cleanup(*executable, remove_empty_parent);
  // The directory is empty now unless something else was put there; RemoveDirectoryW
  // removes only an empty directory, or a link itself, never what a link points to.
  if (!RemoveDirectoryW(canonical_staging_directory.c_str())) return std::unexpected(file_system_error(GetLastError()));
  if (remove_empty_parent && data_directory) RemoveDirectoryW(win32::as_wide(*data_directory).c_str());
  return {};
}

}  // namespace molvane
