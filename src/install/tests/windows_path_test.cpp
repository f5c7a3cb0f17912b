#include <gtest/gtest.h>

#include "install/windows_path.h"

namespace molvane {
namespace {

TEST(WindowsPath, PrefixKinds) {
  struct Case {
    std::u16string_view path;
    std::optional<PathPrefixKind> kind;
    std::u16string_view text;
  };
  // The text is a slice of the input in its original spelling, without the separator that follows:
  // "//server/share/x" gives "//server/share" with its forward slashes kept. "c:x" still has a
  // disk prefix although it is relative to the drive's current directory, while "1:\x" has none
  // because a drive is a letter.
  const Case cases[] = {
      {u"\\\\?\\C:\\x", PathPrefixKind::VerbatimDisk, u"\\\\?\\C:"},
      {u"\\\\?\\UNC\\server\\share\\x", PathPrefixKind::VerbatimUnc, u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\Volume{1}\\x", PathPrefixKind::Verbatim, u"\\\\?\\Volume{1}"},
      {u"\\\\.\\COM1", PathPrefixKind::Device, u"\\\\.\\COM1"},
      {u"\\\\server\\share\\x", PathPrefixKind::Unc, u"\\\\server\\share"},
      {u"//server/share/x", PathPrefixKind::Unc, u"//server/share"},
      {u"c:\\x", PathPrefixKind::Disk, u"c:"},
      {u"c:x", PathPrefixKind::Disk, u"c:"},
      {u"\\x", std::nullopt, u""},
      {u"x\\y", std::nullopt, u""},
      {u"1:\\x", std::nullopt, u""},
  };
  for (const auto& c : cases) {
    const auto prefix = parse_path_prefix(c.path);
    // Presence is asserted first because the checks below dereference both optionals. The message
    // narrows each UTF-16 unit to a char, which is enough for the ASCII paths in this table.
    ASSERT_EQ(prefix.has_value(), c.kind.has_value()) << std::string(c.path.begin(), c.path.end());
    if (!prefix) continue;
    EXPECT_EQ(prefix->kind, *c.kind);
    EXPECT_EQ(prefix->text, c.text);
  }
}

TEST(WindowsPath, Equality) {
  struct Case {
    std::u16string_view a, b;
    bool equal;
  };
  // The drive letter compares without case, the remaining names with it. Ordinary paths ignore
  // doubled and trailing separators and "." components, but ".." is not resolved, since with links
  // "Users\.." need not lead back to the parent. A verbatim path never equals its ordinary
  // spelling, and "C:x" differs from "C:\x" because only the latter starts at the root.
  const Case cases[] = {
      {u"C:\\Users\\x", u"c:\\Users\\x", true},
      {u"C:\\Users\\x", u"C:/Users//x/", true},
      {u"C:\\Users\\.\\x", u"C:\\Users\\x", true},
      {u"\\\\?\\C:\\Users\\x", u"\\\\?\\c:\\Users\\x", true},
      {u"\\\\?\\C:\\Users\\x", u"C:\\Users\\x", false},
      {u"\\\\?\\C:\\Users\\x", u"\\\\?\\C:\\Users/x", false},  // "/" is a name character there
      {u"\\\\?\\C:\\Users\\.\\x", u"\\\\?\\C:\\Users\\x", false},
      {u"C:\\Users\\x", u"C:\\users\\x", false},
      {u"C:\\Users\\..\\x", u"C:\\x", false},
      {u"C:\\x", u"D:\\x", false},
      {u"C:x", u"C:\\x", false},
      {u"\\\\?\\UNC\\s\\share\\x", u"\\\\s\\share\\x", false},
      {u"\\\\s\\share\\x", u"//s/share/x", true},
      {u"\\\\s\\share\\x", u"\\\\s\\other\\x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal)
        << std::string(c.a.begin(), c.a.end()) << " vs " << std::string(c.b.begin(), c.b.end());
}

TEST(WindowsPath, ParentLastNameAndJoin) {
  struct Case {
    std::u16string_view path;
    std::optional<std::u16string_view> parent;
    std::optional<std::u16string_view> name;
  };
  // No parent and an empty parent are different answers: a root such as "C:\" or "\\s\share" has
  // none, while the bare name "x" has an empty one. A trailing separator is ignored, so "Data\"
  // still yields "Data". A final ".." has a parent but no name.
  const Case cases[] = {
      {u"\\\\?\\C:\\Data\\update-helper-ab12CD", u"\\\\?\\C:\\Data", u"update-helper-ab12CD"},
      {u"\\\\?\\C:\\Data\\", u"\\\\?\\C:\\", u"Data"},
      {u"\\\\?\\C:\\", std::nullopt, std::nullopt},
      {u"C:\\", std::nullopt, std::nullopt},
      {u"\\\\s\\share", std::nullopt, std::nullopt},
      {u"C:\\x\\..", u"C:\\x", std::nullopt},
      {u"x", u"", u"x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_path(c.path), c.parent) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(last_name(c.path), c.name) << std::string(c.path.begin(), c.path.end());
  }
  EXPECT_EQ(join_path(u"\\\\?\\C:\\Data", u"x"), u"\\\\?\\C:\\Data\\x");
  EXPECT_EQ(join_path(u"C:\\", u"x"), u"C:\\x");
  // No separator is added after a bare drive, because "C:\x" would turn a path relative to the
  // drive's current directory into one at its root.
  EXPECT_EQ(join_path(u"C:", u"x"), u"C:x");
  EXPECT_EQ(join_path(std::string_view("D:\\Games"), "MOLVANE"), "D:\\Games\\MOLVANE");
}

TEST(WindowsPath, CheckedChildPathTakesOnePlainNameUnderAnAbsoluteParent) {
  struct Case {
    std::u16string_view parent, name;
    bool allowed;
  };
  // A refused name is empty, a dot component, or contains a separator, a colon or a NUL. The colon
  // rule covers both drives ("D:") and alternate streams ("file.exe:stream"). The NUL row gives
  // its length of 3 explicitly, since a view built from the bare literal would stop at the NUL and
  // become the acceptable name "a". The last three rows have a good name but a parent that depends
  // on the current drive or directory.
  const Case cases[] = {
      {u"\\\\?\\C:\\Data", u"MOLVANE Installer", true},
      {u"C:\\Data", u"installer.part", true},
      {u"\\\\server\\share", u"x", true},
      {u"\\\\.\\device", u"x", true},
      {u"C:\\Data", u"", false},
      {u"C:\\Data", u".", false},
      {u"C:\\Data", u"..", false},
      {u"C:\\Data", u"a\\b", false},
      {u"C:\\Data", u"a/b", false},
      {u"C:\\Data", u"\\a", false},
      {u"C:\\Data", u"C:a", false},
      {u"C:\\Data", u"D:", false},
      {u"C:\\Data", u"file.exe:stream", false},
      {u"C:\\Data", std::u16string_view(u"a\0b", 3), false},
      {u"C:\\Data", u"\\\\server\\share", false},
      {u"C:Data", u"x", false},
      {u"Data", u"x", false},
      {u"\\Data", u"x", false},
  };
  for (const auto& c : cases) {
    const auto joined = checked_child_path(c.parent, c.name);
    EXPECT_EQ(joined.has_value(), c.allowed) << std::string(c.name.begin(), c.name.end());
    if (!joined) {
      // A bad parent and a bad name give the same kind and message, so a caller cannot tell from
      // the error which of the two was refused.
      EXPECT_EQ(joined.error().kind, ErrorKind::InvalidData);
      EXPECT_EQ(joined.error().message, "安装文件名无效");
    }
  }
  // The table checks only whether a join is allowed; this line checks the path it produces.
  EXPECT_EQ(*checked_child_path(u"\\\\?\\C:\\Data", u"x"), u"\\\\?\\C:\\Data\\x");
}

}  // namespace
}  // namespace molvane
