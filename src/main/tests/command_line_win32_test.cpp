/*
 * Runs the same lines through split_command_line and the system's parser and expects equal
 * argument lists.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "main/command_line.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {
namespace {

// Our split must give what the system's own CommandLineToArgvW gives.
TEST(CommandLineWin32, AgreesWithCommandLineToArgvW) {
  const std::u16string_view kLines[] = {
      u"setup.exe",
      u"\"C:\\Program Files\\setup.exe\" a b",
      u"p \"a b\" c\td",
      u"p a\\\\\"b c\" \"x\"\"y\" \"\"\"\"",
      u"p a\\\"b a\\\\\\\"b \"C:\\dir\\\\\"",
      u"p \"a\"\"\"b \"unterminated",
      u"p --verify-release \"m.json\" \"MOLVANE 2.0_26.1214.30001_x64-setup.exe\"",
      u"p \"\" \"\"",
      u"p \"发布 文件\" \\\\server\\share\\",
  };
  for (const auto line : kLines) {
    // The system call needs a terminated string, which a view does not promise. Both character
    // types are 16 bits wide on Windows, so the copy is exact.
    const std::wstring wide(line.begin(), line.end());
    int count = 0;
    const win32::UniqueLocal<LPWSTR*> argv(CommandLineToArgvW(wide.c_str(), &count));
    ASSERT_TRUE(argv);
    std::vector<std::u16string> expected;
    // Copied out because the strings live in the block that argv owns.
    for (int i = 0; i < count; ++i) expected.emplace_back(reinterpret_cast<const char16_t*>(argv.get()[i]));
    EXPECT_EQ(split_command_line(line), expected) << std::string(line.begin(), line.end());
  }
}

}  // namespace
}  // namespace molvane
