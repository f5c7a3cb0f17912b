/*
 * Takes a named kernel mutex with a zero timeout and turns each wait result into a held lock or an
 * error.
 */
#include "install/setup_lock_win32.h"

#include <string>

#include "molvane/win32/os_error.h"

namespace molvane {

Result<SetupLock> acquire_setup_lock(std::wstring_view application_identifier) {
  const std::wstring name = L"Global\\" + std::wstring(application_identifier) + L".transfer";
  // FALSE leaves ownership to the wait below, so creating the mutex and opening an existing one
  // take the same path.
  win32::UniqueKernel mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) return std::unexpected(win32::last_os_error());
  switch (WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return SetupLock(std::move(mutex));
    case WAIT_TIMEOUT:
      return std::unexpected(make_error(ErrorKind::Busy, std::string(kSetupBusyMessage)));
    default: {
      const DWORD code = GetLastError();
      return std::unexpected(win32::os_error(code));
    }
  }
}

}  // namespace molvane
