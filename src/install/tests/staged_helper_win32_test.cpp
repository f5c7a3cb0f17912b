// The staged helper's deletion and self-removal on a real file system.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "install/data_directory_win32.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "install/staged_helper_win32.h"
#include "support/test_support.h"

namespace molvane {
namespace {

bool exists(const std::string& path) { return GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(StagedHelper, PosixDeleteRemovesTheNameOfAnOpenFile) {
  test::TempDir dir;
  test::write_file(dir.path("MOLVANE-Update.exe"), "running");
  const std::wstring path = win32::wide(dir.path("MOLVANE-Update.exe"));
  // Held open the way a running image holds its file.
  win32::UniqueFile open(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(open);
  auto deleted = delete_with_posix_semantics(path);
  if (!deleted && deleted.error().os_code == ERROR_INVALID_PARAMETER)
    GTEST_SKIP() << "this file system lacks POSIX-semantics deletion (Wine refuses it with error 87)";
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_FALSE(exists(dir.path("MOLVANE-Update.exe")));
  EXPECT_TRUE(RemoveDirectoryW(win32::wide(dir.path()).c_str())) << "the directory is empty at once";
}

TEST(StagedHelper, RefusesToRemoveAnythingOutsideItsOwnStagingDirectory) {
  test::TempDir dir;
  test::write_file(dir.path("MOLVANE-Update.exe"), "not this program");
  auto canonical = canonical_path(win32::wide(dir.path()));
  ASSERT_TRUE(canonical);
  auto removed = remove_staged_helper(*canonical, true);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(removed.error().message, "维护程序不在自己的暂存目录中");
  EXPECT_TRUE(exists(dir.path("MOLVANE-Update.exe")));
}

}  // namespace
}  // namespace molvane
