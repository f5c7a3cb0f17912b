/*
 * Hands the install location to a new thread through a heap copy, so launch_worker can return
 * while run_worker is still reading it.
 */
#include "main/worker_launch_win32.h"

#include <windows.h>

#include <memory>

#include "install/setup_job_win32.h"
#include "molvane/win32/unique_handle.h"

namespace molvane::ui {
namespace {

DWORD WINAPI worker_thread(void* parameter) {
  // Takes ownership back from the raw pointer, so the heap copy is freed once run_worker returns.
  const std::unique_ptr<std::optional<std::string>> location(static_cast<std::optional<std::string>*>(parameter));
  run_worker(*location);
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
