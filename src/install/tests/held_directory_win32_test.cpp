// Opening and renaming entries through a held directory's handle: one plain name only, and
// the name is looked up in the directory the handle holds, wherever its path has gone.
#include "install/held_directory_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "install/cache_files_win32.h"
#include "install/data_directory_win32.h"
#include "install/directory_tree_win32.h"
#include "install/plain_file_win32.h"
#include "install/tests/junction_win32_test_support.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"
#include "support/test_servers.h"
#include "support/test_support.h"

namespace molvane {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A directory opened with delete sharing (not a hold), so the test can move it.
win32::UniqueFile open_directory(const std::wstring& path) {
  return win32::UniqueFile(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::string read_all(HANDLE file) {
  char buffer[64];
  DWORD got = 0;
  if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return "?";
  return std::string(buffer, got);
}

TEST(OpenAt, OnlyOnePlainNameIsOpened) {
  test::TempDir dir;
  const std::wstring folder = win32::wide(dir.path("folder"));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\inner").c_str(), nullptr));
  test::write_file(dir.path("outside.txt"), "outside");
  const win32::UniqueFile held = open_directory(folder);
  ASSERT_TRUE(held);
  for (const wchar_t* name : {L"", L".", L"..", L"..\\outside.txt", L"inner\\x", L"inner/x", L"C:x", L"x:stream"}) {
    auto refused = open_at(held.get(), name, {FILE_READ_ATTRIBUTES, kShareAll});
    ASSERT_FALSE(refused) << win32::narrow(name);
    EXPECT_EQ(refused.error().message, "安装文件名无效") << win32::narrow(name);
    EXPECT_FALSE(rename_within(held.get(), held.get(), name)) << win32::narrow(name);
  }
  EXPECT_TRUE(open_at(held.get(), L"inner", {FILE_READ_ATTRIBUTES, kShareAll}));
}

// The user moves the folder away and puts one of their own at its path.
struct MovedFolder {
  test::TempDir dir;
  std::wstring folder = win32::wide(dir.path("cache"));
  win32::UniqueFile handle;
  MovedFolder() {
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    test::write_file(dir.path("cache\\installer.exe"), "genuine");
    handle = open_directory(folder);
    EXPECT_TRUE(handle);
    EXPECT_TRUE(MoveFileExW(folder.c_str(), win32::wide(dir.path("moved")).c_str(), 0));
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    test::write_file(dir.path("cache\\installer.exe"), "impostor");
  }
};

// What an open through the handle reaches is still the folder it opened.
TEST(OpenAt, TheNameIsLookedUpWhereTheDirectoryIsNow) {
  MovedFolder moved;
  auto opened = open_plain_file_at(moved.handle.get(), L"installer.exe", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(read_all(opened->get()), "genuine");
}

// The installer the job verifies and runs is the one in the folder it holds, never
// whatever lies at that folder's path by now.
TEST(OpenAt, TheCacheFilesOpenTheInstallerThroughTheHeldDirectory) {
  MovedFolder moved;
  Win32CacheFiles files(moved.handle.get(), L"installer.exe", std::nullopt);
  auto installer = files.open_installer();
  ASSERT_TRUE(installer) << installer.error().message;
  std::uint8_t buffer[16];
  auto got = (*installer)->read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *got), "genuine");
}

// A junction inside the held directory is opened as itself, never as its target, and goes
// as itself; a tree removal never enters it.
TEST(OpenAt, AJunctionIsOpenedRemovedAndPassedAsItself) {
  test::TempDir dir;
  const std::wstring folder = win32::wide(dir.path("folder"));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(win32::wide(dir.path("outside")).c_str(), nullptr));
  test::write_file(dir.path("outside\\kept.txt"), "outside");
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\tree").c_str(), nullptr));
  if (!test::make_junction(folder + L"\\link", win32::wide(dir.path("outside"))) ||
      !test::make_junction(folder + L"\\tree\\link", win32::wide(dir.path("outside"))))
    GTEST_SKIP() << "this system cannot make junctions (Wine cannot make reparse points)";
  const win32::UniqueFile held = open_directory(folder);
  ASSERT_TRUE(held);
  auto link = open_at(held.get(), L"link", {FILE_READ_ATTRIBUTES, kShareAll});
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_NE(attributes_of(link->get()).value() & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  link->reset();
  EXPECT_TRUE(remove_tree_at(held.get(), L"tree"));
  EXPECT_TRUE(delete_at(held.get(), L"link"));
  EXPECT_EQ(GetFileAttributesW((folder + L"\\link").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((folder + L"\\tree").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(test::read_file(dir.path("outside\\kept.txt")), "outside");
}

TEST(RenameWithinAndDeleteAt, ActWhereTheDirectoryIsNow) {
  if (test::running_under_wine())
    GTEST_SKIP() << "Wine renames and deletes by the path it noted when the directory was opened, so it does not "
                    "follow a directory moved afterwards; the job's holds keep its directories from moving at all";
  MovedFolder moved;
  auto source = open_plain_file_at(moved.handle.get(), L"installer.exe", DELETE, kShareAll);
  ASSERT_TRUE(source) << source.error().message;
  ASSERT_TRUE(rename_within(source->get(), moved.handle.get(), L"renamed.exe"));
  source->reset();
  EXPECT_EQ(test::read_file(moved.dir.path("moved\\renamed.exe")), "genuine");
  EXPECT_EQ(test::read_file(moved.dir.path("cache\\installer.exe")), "impostor");

  ASSERT_TRUE(delete_at(moved.handle.get(), L"renamed.exe"));
  EXPECT_EQ(GetFileAttributesW(win32::wide(moved.dir.path("moved\\renamed.exe")).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(test::read_file(moved.dir.path("cache\\installer.exe")), "impostor");
}

}  // namespace
}  // namespace molvane
