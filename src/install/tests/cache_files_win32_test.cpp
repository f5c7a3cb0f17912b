// The acquisition's files in a real, held cache directory: each file reached through the
// directory's handle with the checks and sharing it is due, and the installer kept
// read-only to everybody else while the job holds it.
#include "install/cache_files_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "install/data_directory_win32.h"
#include "molvane/win32/os_error.h"
#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"
#include "support/test_support.h"

namespace molvane {
namespace {

constexpr std::wstring_view kInstaller = L"MOLVANE-26.1214.30002.exe";

// Reads in pieces of up to 256 bytes until a read gives zero. A failed read also ends the loop and
// returns what came before it, so an error shows only as text that is too short in the caller's
// comparison.
std::string read_all(RandomAccessFile& file) {
  std::string out;
  std::uint8_t buffer[256];
  while (true) {
    auto got = file.read(buffer);
    if (!got || *got == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *got);
  }
}

// A cache directory held as the job holds it.
struct HeldCache {
  // Members are destroyed in reverse order, so the hold is closed before the destructor of the
  // temporary directory runs. Keep this one first.
  test::TempDir dir;
  std::wstring path;
  win32::UniqueFile hold;
  HeldCache() {
    const std::wstring raw = win32::wide(dir.path("cache"));
    CreateDirectoryW(raw.c_str(), nullptr);
    // value() throws when the result is an error, so a test does not go on with a cache that has
    // no canonical path or no hold.
    path = canonical_path(raw).value();
    hold = hold_real_directory(path).value();
  }
  [[nodiscard]] std::wstring file(std::wstring_view name) const { return path + L"\\" + std::wstring(name); }
};

TEST(Win32CacheFiles, TheOpenInstallerLetsOthersReadButNeitherWriteNorDeleteNorRename) {
  HeldCache cache;
  test::write_file(win32::narrow(cache.file(kInstaller)), "verified");
  Win32CacheFiles files(cache.hold.get(), std::wstring(kInstaller), std::nullopt);
  // This handle has to stay open through the loop and the rename below, since its sharing mode is
  // what they test.
  auto installer = files.open_installer();
  ASSERT_TRUE(installer) << installer.error().message;

  struct Case {
    const char* name;
    DWORD access;
    bool allowed;
  };
  constexpr Case kCases[] = {
      {"read", GENERIC_READ, true},
      {"write", GENERIC_WRITE, false},
      {"append", FILE_APPEND_DATA, false},
      {"delete", DELETE, false},
  };
  // The second opener shares everything, so a refusal comes from what the installer's handle
  // shares and not from the opener's own mode.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (const Case& c : kCases) {
    win32::UniqueFile other(
        CreateFileW(cache.file(kInstaller).c_str(), c.access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    // Read directly after the open, before the expectations make calls that could change the last
    // error. The value counts only for the refused rows.
    const DWORD code = GetLastError();
    EXPECT_EQ(static_cast<bool>(other), c.allowed) << c.name;
    if (!c.allowed) {
      EXPECT_EQ(code, DWORD{ERROR_SHARING_VIOLATION}) << c.name;
    }
  }
  // A rename needs delete access to the source, so it fails for the same reason as the "delete"
  // row.
  const std::wstring away = cache.file(L"away.exe");
  EXPECT_FALSE(MoveFileExW(cache.file(kInstaller).c_str(), away.c_str(), 0));
  EXPECT_EQ(read_all(**installer), "verified");

  // Only the open installer stood in the way.
  installer->reset();
  // The same kind of open as the refused "write" row, now with the installer's handle closed.
  win32::UniqueFile writer(
      CreateFileW(cache.file(kInstaller).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(writer);
}

// The steps build on each other: the part file is absent, then written, then renamed to the
// installer, and the delta file is created and removed after that. Moving one step changes what
// the later ones find.
TEST(Win32CacheFiles, TheWorkingFilesGoThroughTheHeldDirectory) {
  HeldCache cache;
  Win32CacheFiles files(cache.hold.get(), std::wstring(kInstaller), std::nullopt);
  EXPECT_FALSE(files.exists(CacheFile::Part));
  auto missing = files.open_installer();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  {
    // The block closes the part file before the rename below, while the sharing check has to run
    // with it still open.
    auto part = files.open_part();
    ASSERT_TRUE(part) << part.error().message;
    const std::string bytes = "downloaded";
    ASSERT_TRUE((*part)->write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    // Nobody else opens a working file while it is written.
    win32::UniqueFile other(CreateFileW(cache.file(L"installer.part").c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    // Even a reader that shares everything is refused here, which is stricter than the installer,
    // where reading is allowed.
    EXPECT_FALSE(other);
  }
  EXPECT_TRUE(files.exists(CacheFile::Part));
  ASSERT_TRUE(files.rename_to_installer(CacheFile::Part));
  EXPECT_FALSE(files.exists(CacheFile::Part));
  auto installer = files.open_installer();
  ASSERT_TRUE(installer) << installer.error().message;
  // The bytes written as the part file come back under the installer's name, so the rename moved
  // the file itself.
  EXPECT_EQ(read_all(**installer), "downloaded");
  // Closed ahead of the removal at the end of this test, because an open installer refuses delete
  // access.
  installer->reset();

  // The result is a temporary that is gone when the statement ends, so the second create is
  // refused for the existing name and not for a handle still open.
  ASSERT_TRUE(files.create_new(CacheFile::Delta));
  auto again = files.create_new(CacheFile::Delta);
  EXPECT_FALSE(again);  // created new only
  ASSERT_TRUE(files.remove(CacheFile::Delta));
  auto removed_twice = files.remove(CacheFile::Delta);
  ASSERT_FALSE(removed_twice);
  // Removing a missing file is an error of its own kind, which lets a caller tell it from a
  // removal that was refused.
  EXPECT_EQ(removed_twice.error().kind, ErrorKind::NotFound);
  ASSERT_TRUE(files.remove(CacheFile::Installer));
  EXPECT_FALSE(files.exists(CacheFile::Installer));
}

TEST(Win32CacheFiles, AnInstallerNameThatIsNoPlainFileIsRefused) {
  HeldCache cache;
  Win32CacheFiles files(cache.hold.get(), std::wstring(kInstaller), std::nullopt);
  test::write_file(win32::narrow(cache.file(L"elsewhere.exe")), "the user's own file");
  // The installer's name becomes a second name for elsewhere.exe. The entry is an ordinary file in
  // other respects; its link count of 2 is what sets it apart.
  ASSERT_TRUE(CreateHardLinkW(cache.file(kInstaller).c_str(), cache.file(L"elsewhere.exe").c_str(), nullptr));
  auto linked = files.open_installer();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "安装文件类型无效");
  // Frees the name for the folder made next. Deleting one hard link leaves elsewhere.exe in place.
  ASSERT_TRUE(DeleteFileW(cache.file(kInstaller).c_str()));
  ASSERT_TRUE(CreateDirectoryW(cache.file(kInstaller).c_str(), nullptr));
  auto folder = files.open_installer();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "安装文件类型无效");
}

}  // namespace
}  // namespace molvane
