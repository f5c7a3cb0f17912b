// The machine-wide lock that lets one setup job run at a time, across all logon sessions.
#pragma once

#include <string_view>

#include "molvane/setup_error.h"
#include "molvane/win32/unique_handle.h"
#include "install/setup_lock.h"

namespace molvane {

// A held lock. Mutex ownership belongs to the thread that acquired it: destroy it on that
// thread. Destruction releases ownership and then closes the handle.
class SetupLock {
 public:
  explicit SetupLock(win32::UniqueKernel mutex) noexcept : mutex_(std::move(mutex)) {}
  SetupLock(SetupLock&& other) noexcept = default;
  SetupLock& operator=(SetupLock&& other) noexcept {
    if (this != &other) {
      release();
      mutex_ = std::move(other.mutex_);
    }
    return *this;
  }
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;
  ~SetupLock() { release(); }

 private:
  void release() noexcept {
    if (mutex_) ReleaseMutex(mutex_.get());
    mutex_.reset();
  }
  win32::UniqueKernel mutex_;
};

// "Global\" + application identifier + ".transfer", taken without waiting. Held elsewhere:
// Busy with "另一项 MOLVANE 安装操作正在进行". A holder that ended without releasing it
// leaves it abandoned, which counts as acquired.
[[nodiscard]] Result<SetupLock> acquire_setup_lock(std::wstring_view application_identifier);

}  // namespace molvane
