// The staged helper's deletion and self-removal on a real file system.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "install/data_directory_win32.h"
#include "install/process_launch.h"
#include "install/process_launch_win32.h"
#include "install/staged_helper_win32.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// A failed query of any kind reads as absent, so a name that cannot be looked up counts as gone
// too. Directories count as existing.
bool exists(const std::string& path) { return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Both sides share this constant: the directory-removal test passes it to the copy it starts, and
// the initializer below looks for it in its own command line.
constexpr std::wstring_view kRemoveSelfArgument = L"--molvane-test-remove-self";

// In a copy of this program started with kRemoveSelfArgument: remove itself as the staged
// helper does, and exit with the system error code of a failure (0 on success).
const bool kIsRemovingCopy = [] {
  // This runs while static variables are initialised, before main. The copy therefore ends inside
  // this initializer and never starts the test runner, while an ordinary test run returns false
  // and carries on.
  int count = 0;
  const win32::UniqueLocal<wchar_t**> args(CommandLineToArgvW(GetCommandLineW(), &count));
  // The count of 2 is the program name plus the one argument. A run with other or further
  // arguments, such as test filters, falls through to the normal tests.
  if (!args || count != 2 || args.get()[1] != kRemoveSelfArgument) return false;
  auto executable = running_executable_path();
  if (!executable) ExitProcess(1);
  // Cuts the file name off at the last backslash: a path ending in
  // "update-helper-ab12CD\MOLVANE-Update.exe" leaves the one ending in "update-helper-ab12CD".
  const std::wstring staging = executable->substr(0, executable->find_last_of(L'\\'));
  const Status removed = remove_staged_helper(staging, false);
  // A failure that carries no system code exits with 1, because passing on its 0 would look like
  // success to the waiting test.
  ExitProcess(removed ? 0 : (removed.error().os_code != 0 ? removed.error().os_code : 1));
}();

TEST(StagedHelper, PosixDeleteRemovesTheNameOfAnOpenFile) {
  test::TempDir dir;
  test::write_file(dir.path("MOLVANE-Update.exe"), "running");
  const std::wstring path = win32::wide(dir.path("MOLVANE-Update.exe"));
  // Held open the way a running image holds its file.
  win32::UniqueFile open(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(open);
  auto deleted = delete_with_posix_semantics(path);
  // The handle above must stay open through this call and the checks after it.
  // ERROR_INVALID_PARAMETER (87) is taken as a missing feature and skips the test; any other error
  // fails it.
  if (!deleted && deleted.error().os_code == ERROR_INVALID_PARAMETER)
    GTEST_SKIP() << "this file system lacks POSIX-semantics deletion (Wine refuses it with error 87)";
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_FALSE(exists(dir.path("MOLVANE-Update.exe")));
  // RemoveDirectoryW refuses a directory that still has entries, so success here shows that the
  // name left the directory while the file was still open.
  EXPECT_TRUE(RemoveDirectoryW(win32::wide(dir.path()).c_str())) << "the directory is empty at once";
}

// The name goes at once; a staging directory that something else was put into stays, and
// that failure is the system's.
TEST(StagedHelper, AFailedDirectoryRemovalAfterTheImmediateDeletionIsReported) {
  // A throwaway file tests for POSIX-semantics support first, so an unsupported file system skips
  // the test before a second process is started.
  test::TempDir dir;
  test::write_file(dir.path("probe"), "x");
  if (auto probe = delete_with_posix_semantics(win32::wide(dir.path("probe")));
      !probe && probe.error().os_code == ERROR_INVALID_PARAMETER)
    GTEST_SKIP() << "this file system lacks POSIX-semantics deletion (Wine refuses it with error 87)";
  ASSERT_TRUE(CreateDirectoryW(win32::wide(dir.path("update-helper-ab12CD")).c_str(), nullptr));
  wchar_t self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::string copy = dir.path("update-helper-ab12CD\\MOLVANE-Update.exe");
  // The helper is a copy of this test program, so the code that deletes the file is running from
  // that same file.
  ASSERT_TRUE(CopyFileW(self, win32::wide(copy).c_str(), TRUE));
  // This extra file is what makes the directory removal fail after the executable's own name has
  // gone.
  test::write_file(dir.path("update-helper-ab12CD\\left-behind"), "not the helper's");

  const std::u16string program = win32::as_u16(win32::wide(copy));
  const std::u16string arguments[] = {win32::as_u16(kRemoveSelfArgument)};
  ProcessLaunch launch;
  launch.program = win32::wide(copy);
  launch.command_line = win32::as_wide(build_command_line(program, arguments).value());
  auto started = launch_process(launch);
  ASSERT_TRUE(started) << started.error().message;
  // The exit code is final only once the process has ended, so the wait has to come before
  // GetExitCodeProcess.
  ASSERT_EQ(WaitForSingleObject(started->process(), 60'000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(started->process(), &code));
  // The copy returned its system error code as its exit code, so this shows which step failed: the
  // directory removal, not the deletion of the executable.
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(exists(copy));
  EXPECT_TRUE(exists(dir.path("update-helper-ab12CD\\left-behind")));
}

TEST(StagedHelper, RefusesToRemoveAnythingOutsideItsOwnStagingDirectory) {
  test::TempDir dir;
  test::write_file(dir.path("MOLVANE-Update.exe"), "not this program");
  auto canonical = canonical_path(win32::wide(dir.path()));
  ASSERT_TRUE(canonical);
  // The call runs in the test process itself, whose executable lies outside this temporary
  // directory. A file with the helper's name in the given directory is not enough to have it
  // removed.
  auto removed = remove_staged_helper(*canonical, true);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(removed.error().message, "维护程序不在自己的暂存目录中");
  EXPECT_TRUE(exists(dir.path("MOLVANE-Update.exe")));
}

}  // namespace
}  // namespace molvane
