#include "main/worker_launch_win32.h"

#include <windows.h>

#include <memory>

#include "main/job_state.h"
#include "molvane/win32/unique_handle.h"

namespace molvane::ui {
namespace {

// The worker's body. The setup job is not wired in yet: a start fails the way an
// unreachable release server would, so the failure page and its retry can be used.
void run_worker_body(std::optional<std::string> install_location) {
  (void)install_location;
  record_failure(make_error(ErrorKind::Other, "the setup job is not built into this program yet"));
}

DWORD WINAPI worker_thread(void* parameter) {
  std::unique_ptr<std::optional<std::string>> location(static_cast<std::optional<std::string>*>(parameter));
  run_worker_body(std::move(*location));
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
