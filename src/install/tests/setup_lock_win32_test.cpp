// The machine-wide lock between real processes: this test program starts a second copy
// of itself that takes the lock and holds it until it is killed.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <thread>

#include "install/process_launch.h"
#include "install/process_launch_win32.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "install/setup_lock_win32.h"

namespace molvane {
namespace {

constexpr std::wstring_view kHoldLockArgument = L"--molvane-test-hold-setup-lock";

// A lock name of this test run only, so a real setup job is never disturbed.
std::wstring test_identifier(DWORD process_id) { return L"works.molvane.test." + std::to_wstring(process_id); }
std::wstring lock_name(const std::wstring& identifier) { return L"Global\\" + identifier + L".transfer"; }
std::wstring ready_event_name(DWORD process_id) {
  return L"Local\\molvane-test-lock-ready-" + std::to_wstring(process_id);
}

// In the second process: take the parent's lock, say so, and wait to be killed.
const bool kIsLockHolder = [] {
  int count = 0;
  const win32::UniqueLocal<wchar_t**> args(CommandLineToArgvW(GetCommandLineW(), &count));
  const bool holder = args && count == 3 && args.get()[1] == kHoldLockArgument;
  if (holder) {
    const auto parent = static_cast<DWORD>(std::stoul(args.get()[2]));
    auto lock = acquire_setup_lock(test_identifier(parent));
    if (!lock) ExitProcess(3);
    win32::UniqueKernel ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_event_name(parent).c_str()));
    if (!ready || !SetEvent(ready.get())) ExitProcess(4);
    Sleep(INFINITE);
  }
  return holder;
}();

TEST(SetupLock, HeldByAnotherProcessThenAbandoned) {
  const DWORD self = GetCurrentProcessId();
  win32::UniqueKernel ready(CreateEventW(nullptr, TRUE, FALSE, ready_event_name(self).c_str()));
  ASSERT_TRUE(ready);
  wchar_t module[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  const std::u16string arguments[] = {win32::as_u16(kHoldLockArgument), win32::as_u16(std::to_wstring(self))};
  ProcessLaunch launch;
  launch.program = module;
  launch.command_line = win32::as_wide(build_command_line(win32::as_u16(module), arguments).value());
  auto started = launch_process(launch);
  ASSERT_TRUE(started) << started.error().message;
  const win32::UniqueProcessInformation holder = std::move(*started);
  HANDLE waits[2] = {ready.get(), holder.process()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60'000), WAIT_OBJECT_0) << "the holder did not take the lock";

  // A handle of this process keeps the mutex alive once its only owner is gone, so what
  // the next acquisition meets is really an abandoned mutex, not a new one.
  const win32::UniqueKernel kept(OpenMutexW(SYNCHRONIZE, FALSE, lock_name(test_identifier(self)).c_str()));
  ASSERT_TRUE(kept);
  auto busy = acquire_setup_lock(test_identifier(self));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, ErrorKind::Busy);
  EXPECT_EQ(busy.error().message, "另一项 MOLVANE 安装操作正在进行");

  ASSERT_TRUE(TerminateProcess(holder.process(), 9));
  ASSERT_EQ(WaitForSingleObject(holder.process(), 60'000), WAIT_OBJECT_0);
  auto abandoned = acquire_setup_lock(test_identifier(self));
  EXPECT_TRUE(abandoned) << abandoned.error().message;
}

TEST(SetupLock, ReleasedWhenDroppedSoAnotherThreadTakesIt) {
  const std::wstring identifier = test_identifier(GetCurrentProcessId()) + L".threads";
  win32::UniqueKernel kept;  // keeps the mutex alive past the drop, so a release is observed
  {
    auto first = acquire_setup_lock(identifier);
    ASSERT_TRUE(first) << first.error().message;
    kept.reset(OpenMutexW(SYNCHRONIZE, FALSE, lock_name(identifier).c_str()));
    ASSERT_TRUE(kept);
  }
  // This thread lives on: had the drop only closed the handle, it would still own the
  // mutex and the other thread would be refused.
  std::thread([&] {
    auto second = acquire_setup_lock(identifier);
    EXPECT_TRUE(second) << second.error().message;
  }).join();
}

TEST(SetupLock, ANameTakenByAnotherKindOfObjectIsASystemError) {
  const std::wstring identifier = test_identifier(GetCurrentProcessId()) + L".event";
  win32::UniqueKernel event(CreateEventW(nullptr, TRUE, FALSE, lock_name(identifier).c_str()));
  ASSERT_TRUE(event);
  auto lock = acquire_setup_lock(identifier);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ErrorKind::OsError);
  EXPECT_EQ(lock.error().os_code, static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace molvane
