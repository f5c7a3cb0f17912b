#include "install/payload_launch_win32.h"

#include <windows.h>

#include "install/data_directory_win32.h"
#include "install/directory_tree_win32.h"
#include "install/held_directory_win32.h"
#include "install/protected_directory_win32.h"
#include "molvane/win32/os_error.h"
#include "molvane/utf.h"
#include "molvane/win32/unique_handle.h"
#include "install/payload_launch.h"
#include "install/process_launch.h"
#include "install/process_launch_win32.h"

namespace molvane {
namespace {

constexpr DWORD kPollMilliseconds = 100;

// Both conversions copy unit by unit; wchar_t is 16 bits wide on Windows, so surrogate pairs pass
// through unchanged.
std::u16string u16(std::wstring_view text) { return {text.begin(), text.end()}; }
std::wstring wide(std::u16string_view text) { return {text.begin(), text.end()}; }

Result<win32::UniqueKernel> create_progress_event(const std::u16string& name) {
  // Manual reset, initially unset: looking at the event does not clear it, so a step once
  // signalled is still seen on later polls.
  win32::UniqueKernel event(CreateEventW(nullptr, TRUE, FALSE, wide(name).c_str()));
  if (!event) return std::unexpected(win32::last_os_error());
  return event;
}

// A manual-reset event that was set stays set: a zero-timeout wait tells.
bool is_set(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Closes none of its handles; they must stay open for as long as follow_payload uses it.
class Win32Payload final : public RunningPayload {
 public:
  Win32Payload(HANDLE process, HANDLE writing, HANDLE finishing) noexcept
      : process_(process), writing_(writing), finishing_(finishing) {}

  Result<std::optional<std::uint32_t>> exit_code() override {
    const DWORD waited = WaitForSingleObject(process_, 0);
    // The wait, not the exit code, decides whether the process still runs: GetExitCodeProcess
    // reports 259 for a running process, and a finished one may return that number too.
    if (waited == WAIT_TIMEOUT) return std::optional<std::uint32_t>();
    if (waited != WAIT_OBJECT_0) return std::unexpected(win32::last_os_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::unexpected(win32::last_os_error());
    return std::optional<std::uint32_t>(code);
  }
  bool writing_set() override { return is_set(writing_); }
  bool finishing_set() override { return is_set(finishing_); }
  void pause() override { Sleep(kPollMilliseconds); }

 private:
  HANDLE process_;
  HANDLE writing_;
  HANDLE finishing_;
};

// The value of `name` among `entries`, as Windows looks it up (ASCII case ignored).
std::optional<std::u16string> variable_in(const std::vector<std::u16string>& entries, std::u16string_view name) {
  for (const std::u16string& entry : entries) {
    const std::u16string_view entry_name = environment_name(entry);
    // An entry that is all name has no value and is skipped. For `Temp=C:\T` the name is 4 long,
    // so the value starts at offset 5, past the equals sign. The first match wins.
    if (entry_name.size() < entry.size() && compare_environment_names(entry_name, name) == 0)
      return entry.substr(entry_name.size() + 1);
  }
  return std::nullopt;
}

// Steps 5 to 8: start the payload and follow it to its end.
Status run_and_follow(const std::wstring& installer_path, const std::wstring& runtime_directory, bool update_flow,
                      const std::optional<std::string>& install_location, const std::u16string& event_base,
                      HANDLE writing, HANDLE finishing, JobStateStore& state) {
  std::optional<std::u16string> location;
  if (install_location) location = utf16_from_utf8(*install_location);
  const auto command_line = payload_command_line(u16(installer_path), update_flow, location);
  // The path could not be quoted as a program name, so this ends before any process exists.
  if (!command_line) return std::unexpected(win32::os_error(ERROR_INVALID_NAME));

  // The parent's TEMP and TMP as they are at this moment.
  const std::vector<std::u16string> environment = current_environment_entries();
  // One snapshot serves twice: the parent's values are read from it here, and the payload's block
  // is built from it below with the changes applied. This process's own environment stays as it
  // is.
  const auto changes = payload_environment_changes(event_base, u16(runtime_directory), variable_in(environment, u"TEMP"),
                                                   variable_in(environment, u"TMP"));

  ProcessLaunch launch;
  launch.program = installer_path;
  launch.command_line = wide(*command_line);
  launch.environment_block = wide(build_environment_block(environment, changes));
  launch.inherit_standard_handles = true;
  auto process = launch_process(launch);
  if (!process) return std::unexpected(std::move(process.error()));

  // `process` is declared before the payload object and so outlives it, which keeps the borrowed
  // handle valid through the loop.
  Win32Payload payload(process->process(), writing, finishing);
  return follow_payload(payload, state);
}  // the process and thread handles close here

// Step 9: the runtime directory with everything in it, through the cache directory's
// handle. Its hold ends first (it shares no deletion), and every directory is listed
// through a handle opened for the removal: an older handle of Wine's hands back its first
// listing again, without what the payload left since.
Status remove_runtime_directory(const OwnedDirectory& cache_directory, OwnedDirectory runtime) {
  runtime.handle.reset();
  return remove_tree_at(cache_directory.handle.get(), win32::wide(kRuntimeDirectoryName));
}

}  // namespace

Status run_payload_installer(const OwnedDirectory& cache_directory, const std::wstring& installer_path,
                             bool update_flow, const std::optional<std::string>& install_location,
                             JobStateStore& state) {
  // The payload receives this same base name through its environment. Both events are created
  // before the launch, so they exist by the time it looks for them, and they stay open until this
  // function returns.
  const std::u16string event_base =
      payload_event_base_name(utf16_from_utf8(kApplicationIdentifier), GetCurrentProcessId());
  auto writing = create_progress_event(writing_event_name(event_base));
  if (!writing) return std::unexpected(std::move(writing.error()));
  auto finishing = create_progress_event(finishing_event_name(event_base));
  if (!finishing) return std::unexpected(std::move(finishing.error()));

  // follow_payload counts on this publication: it takes Preparing as already shown. A refusal here
  // returns before a directory is made or a process started.
  if (auto shown = state.publish_state(job::Installing{InstallStep::Preparing}); !shown) return shown;
  auto runtime = ensure_protected_runtime_directory(cache_directory);
  if (!runtime) return std::unexpected(std::move(runtime.error()));

  const Status outcome = run_and_follow(installer_path, runtime->path, update_flow, install_location, event_base,
                                        writing->get(), finishing->get(), state);

  // Runs after a failed launch as well as after a finished payload. `runtime` is moved from here,
  // so its path must not be used below.
  const Status removal = remove_runtime_directory(cache_directory, std::move(*runtime));
  // The payload's own error comes first; a cleanup failure is reported only when the payload
  // succeeded.
  if (!outcome) return outcome;
  return removal;
}

}  // namespace molvane
