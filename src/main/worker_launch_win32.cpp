#include "main/worker_launch_win32.h"

#include <windows.h>

#include <memory>

#include "install/built_in_release.h"
#include "install/setup_job_win32.h"
#include "main/job_state.h"
#include "main/update_request.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/winhttp_transport.h"

namespace molvane::ui {
namespace {

// The worker's body: the setup job over WinHTTP with the release facts built into the
// program, publishing into the state the window polls.
void run_worker_body(const std::optional<std::string>& install_location) {
  win32::WinHttpTransport transport;
  const SetupJobInputs inputs{built_in_release_config, transport, shared_job_state()};
  run_worker(update_request(), install_location, inputs);
}

DWORD WINAPI worker_thread(void* parameter) {
  const std::unique_ptr<std::optional<std::string>> location(static_cast<std::optional<std::string>*>(parameter));
  run_worker_body(*location);
  return 0;
}

}  // namespace

void launch_worker(std::optional<std::string> install_location) {
  auto parameter = std::make_unique<std::optional<std::string>>(std::move(install_location));
  win32::UniqueKernel thread(CreateThread(nullptr, 0, worker_thread, parameter.get(), 0, nullptr));
  if (!thread) ExitProcess(2);
  (void)parameter.release();  // the thread owns it now
}

}  // namespace molvane::ui
