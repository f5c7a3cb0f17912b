/*
 * Checks what `open_plain_file` accepts and how it reports what it does not, on a real file
 * system. Each test fills a temporary directory with files, links or folders and opens them by
 * path with different access and creation modes. An object of the wrong type is refused with one
 * fixed message, whereas a failure of the system keeps its Windows code, and `file_system_error`
 * decides which of those codes mean NotFound. The truncation test also reads the bytes back, since
 * there the order of checking and emptying is what counts.
 */
#include <gtest/gtest.h>

#include "molvane/win32/os_error.h"
#include "install/plain_file_win32.h"
#include "support/test_support.h"

namespace molvane {
namespace {

TEST(OpenPlainFile, OpensOneFileWithOneNameAndRefusesEverythingElse) {
  test::TempDir dir;
  test::write_file(dir.path("plain.exe"), "plain");
  test::write_file(dir.path("linked.exe"), "linked");
  // A hard link makes two equal names for one file, so neither is the original: the loop below
  // expects both to be refused.
  ASSERT_TRUE(CreateHardLinkW(win32::wide(dir.path("second-name.exe")).c_str(),
                              win32::wide(dir.path("linked.exe")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(win32::wide(dir.path("folder")).c_str(), nullptr));

  auto plain = open_plain_file(win32::wide(dir.path("plain.exe")), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(plain) << plain.error().message;
  // The result and the handle inside it are separate: the first check says that there was no
  // error, this one that the handle is valid.
  EXPECT_TRUE(*plain);

  for (const char* name : {"linked.exe", "second-name.exe", "folder"}) {
    auto refused = open_plain_file(win32::wide(dir.path(name)), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidData) << name;
    EXPECT_EQ(refused.error().message, "安装文件类型无效") << name;
  }

  // Writing opens cannot open a directory at all; the system says so.
  auto written_folder = open_plain_file(win32::wide(dir.path("folder")), GENERIC_WRITE, 0);
  ASSERT_FALSE(written_folder);

  auto missing = open_plain_file(win32::wide(dir.path("missing.exe")), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().os_code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));

  // A new file made through it has one name.
  auto created = open_plain_file(win32::wide(dir.path("new.part")), GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_TRUE(created) << created.error().message;
}

// A truncating open refuses a second hard link before a byte of the shared file changes,
// and still empties a plain file.
TEST(OpenPlainFile, TruncatesOnlyAfterTheChecks) {
  test::TempDir dir;
  // Both modes empty an existing file at the moment of opening if handed straight to the system.
  // They differ only for a missing file, which CREATE_ALWAYS makes and TRUNCATE_EXISTING reports.
  for (const DWORD disposition : {static_cast<DWORD>(CREATE_ALWAYS), static_cast<DWORD>(TRUNCATE_EXISTING)}) {
    // Written anew in each round, because the round before left the file empty.
    test::write_file(dir.path("shared.exe"), "shared bytes");
    const std::wstring link = win32::wide(dir.path("link.exe"));
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), win32::wide(dir.path("shared.exe")).c_str(), nullptr));
    auto refused = open_plain_file(link, GENERIC_WRITE, 0, disposition);
    ASSERT_FALSE(refused) << disposition;
    EXPECT_EQ(refused.error().message, "安装文件类型无效") << disposition;
    // The refused open went through `link.exe`, but the bytes are read under the other name: both
    // share one content, so early truncation would show here.
    EXPECT_EQ(test::read_file(dir.path("shared.exe")), "shared bytes") << disposition;
    // Removing the second name brings the file back to a single link, so the same open must now
    // succeed. It also frees the name for the next round, as CreateHardLinkW fails on an existing
    // one.
    ASSERT_TRUE(DeleteFileW(link.c_str()));

    auto emptied = open_plain_file(win32::wide(dir.path("shared.exe")), GENERIC_WRITE, 0, disposition);
    ASSERT_TRUE(emptied) << emptied.error().message;
    // The handle was opened with no sharing, so it has to be closed before the file can be read
    // back.
    emptied->reset();
    EXPECT_EQ(test::read_file(dir.path("shared.exe")), "") << disposition;
  }
  auto created = open_plain_file(win32::wide(dir.path("made.part")), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(created) << created.error().message;
  auto missing = open_plain_file(win32::wide(dir.path("missing.part")), GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
}

// A missing file and a missing folder on its way are both NotFound: the clean-up counts
// either as deleted (setup_job.h), instead of trying twenty times and failing the job.
TEST(FileSystemError, MissingFileOrFolderIsNotFound) {
  struct Case {
    DWORD code;
    ErrorKind kind;
  };
  // Only the two "not there" codes become NotFound. A file that is in use or denied still exists,
  // and counting it as gone would let a clean-up skip it.
  constexpr Case kCases[] = {{ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
                             {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
                             {ERROR_SHARING_VIOLATION, ErrorKind::OsError},
                             {ERROR_ACCESS_DENIED, ErrorKind::OsError}};
  for (const Case& c : kCases) {
    const SetupError error = file_system_error(c.code);
    EXPECT_EQ(error.kind, c.kind) << c.code;
    // The original code is kept whatever the kind, so callers can still tell a missing file from a
    // missing folder.
    EXPECT_EQ(error.os_code, static_cast<std::uint32_t>(c.code));
  }
  // A path through a folder that is not there.
  test::TempDir dir;
  // With the folder absent, Windows answers with its path error and not its file error, which is
  // why both have to map to NotFound.
  auto missing_folder = open_plain_file(win32::wide(dir.path("absent\\MOLVANE.exe")), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().os_code, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(missing_folder.error().kind, ErrorKind::NotFound);
}

TEST(OpenPlainFile, RefusesASymbolicLinkItself) {
  test::TempDir dir;
  test::write_file(dir.path("target.exe"), "target");
  const std::wstring link = win32::wide(dir.path("link.exe"));
  // The flag lets an account without administrator rights make the link where developer mode is
  // on; elsewhere the call may fail, and the test is skipped.
  if (!CreateSymbolicLinkW(link.c_str(), win32::wide(dir.path("target.exe")).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "this system cannot make symbolic links";
  // GetFileAttributesW reports on the link and does not follow it, so the reparse bit shows
  // whether a real link was made.
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "the link made is not a reparse point (Wine cannot make reparse points)";
  // The target is a plain file with one name and would be accepted by itself. The refusal
  // therefore shows that the link was examined and not what it points to.
  auto refused = open_plain_file(link, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "安装文件类型无效");
}

}  // namespace
}  // namespace molvane
