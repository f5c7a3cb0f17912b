// The plain-file open of the Linux tools: only a regular file with one link is read.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "molvane/posix_file.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// Each refused name differs from a plain file in one respect, and all give the same message. A
// missing file is kept apart as an operating system error.
TEST(PosixFile, PlainOpenRefusesEverythingButAFileWithOneLink) {
  test::TempDir dir;
  test::write_file(dir.path("plain"), "0123456789");
  test::write_file(dir.path("linked"), "x");
  // A hard link raises the link count of both names to two, so "linked" is refused although it is
  // a regular file.
  std::filesystem::create_hard_link(dir.path("linked"), dir.path("second-link"));
  std::filesystem::create_symlink(dir.path("plain"), dir.path("symlink"));
  std::filesystem::create_directory(dir.path("folder"));
  // Nothing ever writes to this fifo, so an open that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);

  for (const char* name : {"linked", "symlink", "folder", "fifo"}) {
    const auto file = open_plain_posix_file(dir.path(name));
    ASSERT_FALSE(file.has_value()) << name;
    EXPECT_EQ(file.error().message, "安装文件类型无效") << name;
    EXPECT_EQ(file.error().kind, ErrorKind::InvalidData) << name;
  }
  const auto missing = open_plain_posix_file(dir.path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, std::string(std::strerror(ENOENT)) + " (os error 2)");
  EXPECT_EQ(missing.error().kind, ErrorKind::OsError);

  auto file = open_plain_posix_file(dir.path("plain"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->length().value(), 10u);
  ASSERT_TRUE(file->seek(7).has_value());
  // Larger than what is left: from offset 7 of 10 bytes the first read returns 3, and the next
  // returns 0 for the end of the file.
  std::uint8_t tail[8]{};
  EXPECT_EQ(file->read(tail).value(), 3u);
  EXPECT_EQ(std::memcmp(tail, "789", 3), 0);
  EXPECT_EQ(file->read(tail).value(), 0u);
  // The manifest open follows the link.
  EXPECT_TRUE(open_posix_file(dir.path("symlink")).has_value());
}

}  // namespace
}  // namespace molvane
#endif
