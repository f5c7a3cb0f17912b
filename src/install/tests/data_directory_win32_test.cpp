// Data directories on a real file system: creation, re-use and the entries refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <winioctl.h>

#include <vector>

#include "install/data_directory_win32.h"
#include "install/held_data_directory_win32.h"
#include "install/tests/junction_win32_test_support.h"
#include "molvane/win32/os_error.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// A function that returns a value cannot use ASSERT, so a failure is recorded by EXPECT and the
// caller goes on with an empty path.
std::wstring canonical_temp(const test::TempDir& dir) {
  auto canonical = canonical_path(win32::wide(dir.path()));
  EXPECT_TRUE(canonical) << canonical.error().message;
  return canonical.value_or(L"");
}

TEST(DataDirectory, CreatedOnceAndReused) {
  test::TempDir dir;
  const std::wstring parent = canonical_temp(dir);
  // The canonical form carries the extended-length prefix, and the paths expected below are built
  // by joining names to it.
  EXPECT_TRUE(parent.starts_with(L"\\\\?\\")) << win32::narrow(parent);

  auto created = ensure_data_subdirectory(parent, L"MOLVANE Installer");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(*created, parent + L"\\MOLVANE Installer");
  test::write_file(dir.path("MOLVANE Installer\\kept"), "kept");
  // The file written just before must outlive this second call, which shows that the existing
  // directory is taken over and not replaced.
  auto reused = ensure_data_subdirectory(parent, L"MOLVANE Installer");
  ASSERT_TRUE(reused) << reused.error().message;
  EXPECT_EQ(*reused, *created);
  EXPECT_EQ(test::read_file(dir.path("MOLVANE Installer\\kept")), "kept");

  // The user's own data directory, under the local application data folder.
  auto local = known_folder(FOLDERID_LocalAppData);
  ASSERT_TRUE(local) << local.error().message;
  // This call leaves the temporary directory and asks for the real location of the user running
  // the tests.
  auto data = data_directory();
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(*data, *local + L"\\MOLVANE Installer");
}

// The job's hold: the data directory created or opened through its held parent, kept from
// moving while held, and removed through the parent's handle when the job leaves it empty.
TEST(HeldDataDirectory, MadeAndRemovedThroughTheHeldParent) {
  test::TempDir dir;
  const std::wstring parent = canonical_temp(dir);
  const std::wstring path = parent + L"\\MOLVANE Installer";
  {
    auto held = hold_data_subdirectory(parent, L"MOLVANE Installer");
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(held->directory.path, path);
    EXPECT_FALSE(MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0));
    EXPECT_FALSE(MoveFileExW(parent.c_str(), (parent + L".moved").c_str(), 0));
    test::write_file(dir.path("MOLVANE Installer\\kept"), "kept");
    remove_data_directory_if_empty(std::move(*held));
  }
  EXPECT_EQ(test::read_file(dir.path("MOLVANE Installer\\kept")), "kept");  // not empty: it stays
  ASSERT_TRUE(DeleteFileW((path + L"\\kept").c_str()));

  // Removed through the parent's handle, never by the path: here the path names a decoy.
  auto held = hold_data_subdirectory(parent, L"MOLVANE Installer");
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_TRUE(CreateDirectoryW((parent + L"\\decoy").c_str(), nullptr));
  held->directory.path = parent + L"\\decoy";
  remove_data_directory_if_empty(std::move(*held));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((parent + L"\\decoy").c_str()), INVALID_FILE_ATTRIBUTES);

  test::write_file(win32::narrow(path), "a file of that name");
  auto refused = hold_data_subdirectory(parent, L"MOLVANE Installer");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "安装数据目录类型无效");
}

// The deferred clean-up script holds the directories it removes with delete access; the
// check must still see them.
TEST(DataDirectory, CheckedWhileAnotherHandleHasDeleteAccess) {
  test::TempDir dir;
  const std::wstring parent = canonical_temp(dir);
  ASSERT_TRUE(ensure_data_subdirectory(parent, L"MOLVANE Installer"));
  // Backup semantics are what let CreateFileW open a directory. While this handle has DELETE
  // access, another open of the directory that does not share deletion fails with a sharing
  // violation. The handle lives to the end of the test, so both calls below run against it.
  win32::UniqueFile deleter(CreateFileW((parent + L"\\MOLVANE Installer").c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(deleter);
  auto checked = check_owned_directory(parent, L"MOLVANE Installer");
  EXPECT_TRUE(checked) << checked.error().message;
  auto ensured = ensure_data_subdirectory(parent, L"MOLVANE Installer");
  EXPECT_TRUE(ensured) << ensured.error().message;
}

TEST(DataDirectory, RefusesWhatIsNotARealChildDirectory) {
  test::TempDir dir;
  const std::wstring parent = canonical_temp(dir);
  test::write_file(dir.path("MOLVANE Installer"), "a plain file");
  struct Case {
    std::wstring name;
    ErrorKind kind;
    std::string_view message;
  };
  // The first row has a valid name and fails on the plain file found there. The other three fail
  // on the name itself: a colon would name a stream, a backslash would add a level, and ".." would
  // leave the parent.
  const Case cases[] = {
      {L"MOLVANE Installer", ErrorKind::InvalidData, "安装数据目录类型无效"},
      {L"a:b", ErrorKind::InvalidData, "安装文件名无效"},
      {L"a\\b", ErrorKind::InvalidData, "安装文件名无效"},
      {L"..", ErrorKind::InvalidData, "安装文件名无效"},
  };
  for (const auto& c : cases) {
    auto ensured = ensure_data_subdirectory(parent, c.name);
    ASSERT_FALSE(ensured) << win32::narrow(c.name);
    EXPECT_EQ(ensured.error().kind, c.kind);
    EXPECT_EQ(ensured.error().message, c.message);
  }
  // The check does not create what it fails to find; it reports NotFound, where
  // ensure_data_subdirectory would make the directory.
  auto missing = check_owned_directory(parent, L"missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  // A parent given without the extended-length prefix is another path: the canonical
  // parent of the child never equals it.
  ASSERT_TRUE(CreateDirectoryW(win32::wide(dir.path("cache")).c_str(), nullptr));
  auto plain_parent = check_owned_directory(win32::wide(dir.path()), L"cache");
  ASSERT_FALSE(plain_parent);
  EXPECT_EQ(plain_parent.error().message, "安装数据目录不属于当前用户的缓存");
  // The same directory passes under its canonical parent, so the refusal above came from the
  // spelling of the parent alone.
  EXPECT_TRUE(check_owned_directory(parent, L"cache"));
}

TEST(DataDirectory, RunningExecutablePathPastAStaleLastError) {
  // This is the code Windows gives for a buffer that is too small. Code that trusts a leftover
  // value would take a complete path for a truncated one.
  SetLastError(ERROR_INSUFFICIENT_BUFFER);  // left by an earlier call (Wine clears it, Windows need not)
  auto path = running_executable_path();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(path->starts_with(L"\\\\?\\")) << win32::narrow(*path);
  // Tied to the name of the test program: renaming that executable makes this line fail.
  EXPECT_TRUE(path->ends_with(L"\\app_win32_tests.exe")) << win32::narrow(*path);
}

TEST(DataDirectory, KnownFolderFailureNamesTheCode) {
  // A made-up identifier that stands for no known folder, so the lookup has to fail.
  constexpr KNOWNFOLDERID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto folder = known_folder(unknown);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::Other);
  // Only the beginning and the closing bracket are compared, which leaves the digits of the code
  // free.
  EXPECT_TRUE(folder.error().message.starts_with("无法读取 Windows 数据目录 (0x")) << folder.error().message;
  EXPECT_TRUE(folder.error().message.ends_with(")"));
}

TEST(DataDirectory, RefusesAJunction) {
  test::TempDir dir;
  const std::wstring parent = canonical_temp(dir);
  ASSERT_TRUE(CreateDirectoryW(win32::wide(dir.path("elsewhere")).c_str(), nullptr));
  if (!test::make_junction(win32::wide(dir.path("MOLVANE Installer")), win32::wide(dir.path("elsewhere"))))
    GTEST_SKIP() << "this system cannot make junctions (Wine cannot make reparse points)";
  auto ensured = ensure_data_subdirectory(parent, L"MOLVANE Installer");
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().message, "安装数据目录类型无效");
  auto held = hold_data_subdirectory(parent, L"MOLVANE Installer");  // the job's hold, opened as itself
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "安装数据目录类型无效");
}

}  // namespace
}  // namespace molvane
