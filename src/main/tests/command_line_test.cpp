/*
 * Feeds raw command lines to split_command_line and compares the resulting arguments. Argument 0
 * follows a simpler rule than the rest and is present, though empty, even for an empty line.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

namespace molvane {
namespace {

TEST(CommandLine, SplitsLikeTheWindowsShell) {
  struct Case { std::u16string_view line; std::vector<std::u16string> args; };
  // Backslashes matter only before a quote. Two and a quote give one backslash and open or close
  // quoting; three and a quote give one backslash and a literal quote. Inside quotes, a doubled
  // quote gives one quote.
  const Case kCases[] = {
      {u"", {u""}},
      {u"setup.exe", {u"setup.exe"}},
      {u"setup.exe   ", {u"setup.exe"}},
      {u"\"C:\\Program Files\\setup.exe\" a", {u"C:\\Program Files\\setup.exe", u"a"}},
      {u"C:\\dir\\\"x\" a", {u"C:\\dir\\\"x\"", u"a"}},  // no escapes in argument 0
      {u"p a\tb  c", {u"p", u"a", u"b", u"c"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p \"\"", {u"p", u""}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p a\\b", {u"p", u"a\\b"}},
      {u"p a\\\\b", {u"p", u"a\\\\b"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p \"C:\\dir\\\\\"", {u"p", u"C:\\dir\\"}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
      {u"p \"a\"\"\"b", {u"p", u"a\"b"}},
      {u"p \"\"\"\"", {u"p", u"\""}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      {u"p --update 1.2.3 extra", {u"p", u"--update", u"1.2.3", u"extra"}},
      {u"p \"发布 文件\"", {u"p", u"发布 文件"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(split_command_line(c.line), c.args)
        << std::string(c.line.begin(), c.line.end());  // ASCII cases print readably
  }
}

}  // namespace
}  // namespace molvane
