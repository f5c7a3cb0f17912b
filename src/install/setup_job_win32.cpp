#include "install/setup_job_win32.h"

#include <windows.h>

#include "install/built_in_release.h"
#include "install/cache_files_win32.h"
#include "install/data_directory_win32.h"
#include "install/data_pruning_win32.h"
#include "install/held_data_directory_win32.h"
#include "install/held_directory_win32.h"
#include "install/installed_client_win32.h"
#include "install/package_acquisition.h"
#include "install/payload_launch.h"
#include "install/payload_launch_win32.h"
#include "install/plain_file_win32.h"
#include "install/protected_directory_win32.h"
#include "install/setup_job.h"
#include "install/setup_lock_win32.h"
#include "main/stderr_line.h"
#include "molvane/built_in_names.h"
#include "molvane/release_fetch.h"
#include "molvane/release_settings.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/winhttp_transport.h"

namespace molvane {
namespace {

// The installed client's main executable, when both values are readable and join to a
// plain child path; anything else means there is no delta base.
std::optional<std::wstring> base_executable() {
  auto location = read_uninstall_value(L"InstallLocation");
  auto binary = read_uninstall_value(L"MainBinaryName");
  if (!location || !*location || !binary || !*binary) return std::nullopt;
  auto path = checked_child_path(**location, **binary);
  if (!path) return std::nullopt;
  return *path;
}

// Through the held cache directory's handle; a missing installer counts as deleted.
Status delete_installer(HANDLE cache_directory, const std::wstring& installer_name) {
  return retry_installer_deletion([&] { return delete_at(cache_directory, installer_name); },
                                  [] { Sleep(kInstallerDeletionPauseMilliseconds); });
}

// Steps 3 to 19, with the lock held by the caller.
Status run_locked(const std::optional<UpdateRequest>& update, const std::optional<std::string>& install_location,
                  const SetupJobInputs& in) {
  auto config = in.make_config();
  if (!config) return std::unexpected(std::move(config.error()));
  auto fetched = fetch_release(*config, in.transport);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (!*fetched) return std::unexpected(invalid_data(std::string(kNoReleaseMessage)));
  const VerifiedRelease& release = **fetched;

  auto installed = installed_client_version();
  if (!installed) return std::unexpected(std::move(installed.error()));
  auto flow = decide_job_flow(release, *installed, update);
  if (!flow) return std::unexpected(std::move(flow.error()));
  if (*flow == JobFlow::AlreadyCurrent) return in.state.publish_state(job::AlreadyCurrent{});
  const bool update_flow = *flow == JobFlow::Update;

  // The local application data folder and the data directory in it, held for the rest of
  // the job: every entry below is reached, created and removed through these handles.
  auto data = hold_data_directory();
  if (!data) return std::unexpected(std::move(data.error()));
  const std::string cache_key = release_cache_key(release);
  prune_data_directory(data->directory.handle.get(), cache_key);
  // Made afresh with owner Administrators and a DACL the unelevated user cannot write
  // through, in the creating call; what was at its name before is moved aside (its kept
  // download copied over). Held from here on, so that the folder made is the folder used.
  const std::string installer_name = installer_file_name(release.version);
  const std::wstring cache_name = win32::wide(cache_key);
  auto cache = ensure_protected_cache_directory(data->directory, cache_name, installer_name);
  if (!cache) return std::unexpected(std::move(cache.error()));
  const std::wstring installer_wide = win32::wide(installer_name);
  const std::wstring installer_path = cache->path + L"\\" + installer_wide;
  const std::optional<std::wstring> base = update_flow ? base_executable() : std::nullopt;

  Status outcome;
  {
    Win32CacheFiles files(cache->handle.get(), installer_wide, base);
    auto installer = acquire_package({*config, release, files, base.has_value(), in.transport, in.state});
    if (!installer) return std::unexpected(std::move(installer.error()));
    // CreateProcessW needs the path; the held directory keeps it naming the verified file.
    outcome = run_payload_holding_installer(
        std::move(*installer),
        [&] {
          return run_payload_installer(*cache, installer_path, update_flow,
                                       update_flow ? std::nullopt : install_location, in.state);
        },
        [&] { return verify_registration(release.version); });
  }

  // A payload that reported another operation leaves everything for the retry.
  if (!outcome && outcome.error().kind == ErrorKind::Busy) return outcome;
  if (auto deleted = delete_installer(cache->handle.get(), installer_wide); !deleted) return deleted;
  // Only an empty directory goes, and only once nobody holds it; both through the handles
  // of the folders they lie in. Should a folder be swapped in once a hold ends, what goes
  // is at most an empty folder, or a link as itself.
  cache->handle.reset();
  (void)delete_at(data->directory.handle.get(), cache_name);
  remove_data_directory_if_empty(std::move(*data));
  if (!outcome) return outcome;
  return in.state.publish_state(job::Completed{});
}

}  // namespace

Status run_setup_job(const std::optional<UpdateRequest>& update, const std::optional<std::string>& install_location,
                     const SetupJobInputs& inputs) {
  if (auto shown = inputs.state.publish_state(job::Connecting{}); !shown) return shown;
  auto lock = acquire_setup_lock(win32::wide(kApplicationIdentifier));
  if (!lock) return std::unexpected(std::move(lock.error()));
  return run_locked(update, install_location, inputs);
}  // the lock is released here, on this thread

void run_worker(const std::optional<UpdateRequest>& update, const std::optional<std::string>& install_location,
                const SetupJobInputs& inputs) {
  const Status status = run_setup_job(update, install_location, inputs);
  if (status || status.error().kind == ErrorKind::Cancelled) return;
  write_stderr_line(kSetupPrefix, status.error().message);
  inputs.state.record_failure(status.error(), update.has_value());
}

void run_worker(const std::optional<std::string>& install_location) {
  // Wine refuses the option that keeps user names and passwords out of URLs; a build made
  // to be tried there (the test builds, or one configured so) goes on past that one refusal.
  win32::WinHttpTransport transport(
      {.tolerate_refused_userpwd_option = build_settings::tolerate_refused_userpwd_option});
  run_worker(update_request(), install_location, {built_in_release_config, transport, shared_job_state()});
}

}  // namespace molvane
