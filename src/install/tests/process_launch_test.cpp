// Command lines and environment blocks as Windows reads them, checked on any host. The
// Windows build checks the same forms against the system's own split and a real child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "molvane/utf.h"
#include "install/process_launch.h"

namespace molvane {
namespace {

std::string utf8(std::u16string_view text) { return utf8_from_utf16_lossy(text); }

// The documented rules of the C runtime's split, for arguments after the program name:
// white space ends an argument outside quotes; 2n backslashes before a quote give n and the
// quote toggles quoting; 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::u16string> split_arguments(std::u16string_view text) {
  std::vector<std::u16string> out;
  std::size_t i = 0;
  // Each round skips white space and then reads one argument; the only way out is reaching the end
  // of the text between arguments.
  while (true) {
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i == text.size()) return out;
    std::u16string argument;
    bool quoted = false;
    // White space ends the argument only outside quotes. A quote that is never closed runs to the
    // end of the text.
    while (i < text.size() && (quoted || (text[i] != u' ' && text[i] != u'\t'))) {
      std::size_t backslashes = 0;
      while (i < text.size() && text[i] == u'\\') ++backslashes, ++i;
      if (i < text.size() && text[i] == u'"') {
        // Half of the run survives: five backslashes before a quote give two backslashes and a
        // literal quote, four give two and switch quoting on or off.
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) argument += u'"';
        else quoted = !quoted;
        ++i;
      } else {
        argument.append(backslashes, u'\\');
        // A character is taken here only if no backslashes came before it. After a run of them the
        // loop condition has to look at the next character first; otherwise the space after `end\`
        // would be joined to the argument instead of ending it.
        if (i < text.size() && backslashes == 0) argument += text[i++];
      }
    }
    // Pushed even when empty, so that `""` counts as an argument.
    out.push_back(argument);
  }
}

struct QuoteCase {
  std::u16string_view argument;
  std::u16string_view when_needed;
  std::u16string_view always;
};

// Backslashes are doubled only where a quote follows them. `C:\plain\` stays bare when quotes are
// not needed, but in quotes its last backslash would escape the closing one and is doubled. In
// `a\"b` the one backslash becomes two and a third escapes the quote. Those in the middle of
// `a\\b` are left alone in both forms.
constexpr QuoteCase kQuoteCases[] = {
    {u"/S", u"/S", u"\"/S\""},
    {u"", u"\"\"", u"\"\""},
    {u"a b", u"\"a b\"", u"\"a b\""},
    {u"tab\there", u"\"tab\there\"", u"\"tab\there\""},
    {u"line\nfeed", u"\"line\nfeed\"", u"\"line\nfeed\""},
    {u"C:\\Program Files\\", u"\"C:\\Program Files\\\\\"", u"\"C:\\Program Files\\\\\""},
    {u"C:\\plain\\", u"C:\\plain\\", u"\"C:\\plain\\\\\""},
    {u"a\\\\b", u"a\\\\b", u"\"a\\\\b\""},
    {u"say \"hi\"", u"\"say \\\"hi\\\"\"", u"\"say \\\"hi\\\"\""},
    {u"a\\\"b", u"\"a\\\\\\\"b\"", u"\"a\\\\\\\"b\""},
    {u"\"", u"\"\\\"\"", u"\"\\\"\""},
    {u"\\\\server\\share", u"\\\\server\\share", u"\"\\\\server\\share\""},
    {u"名前 で", u"\"名前 で\"", u"\"名前 で\""},
};

TEST(QuoteArgument, TableOfFormsAndTheirRoundTrip) {
  for (const QuoteCase& c : kQuoteCases) {
    EXPECT_EQ(quote_argument(c.argument), c.when_needed) << utf8(c.argument);
    EXPECT_EQ(quote_argument(c.argument, Quoting::Always), c.always) << utf8(c.argument);
    for (const Quoting quoting : {Quoting::WhenNeeded, Quoting::Always}) {
      const auto back = split_arguments(quote_argument(c.argument, quoting));
      // Exactly one argument must come back. This catches an empty argument that disappears and a
      // text with spaces that falls apart.
      ASSERT_EQ(back.size(), 1u) << utf8(c.argument);
      EXPECT_EQ(back[0], c.argument) << utf8(c.argument);
    }
  }
}

TEST(BuildCommandLine, ProgramInQuotesThenArgumentsSeparatedBySingleSpaces) {
  // `end\` holds no white space, so it stays unquoted and its backslash is not doubled, although
  // it is the last character of the line.
  const std::vector<std::u16string> arguments = {u"-x", u"two words", u"", u"end\\"};
  const auto line = build_command_line(u"C:\\Program Files\\tool.exe", arguments);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, u"\"C:\\Program Files\\tool.exe\" -x \"two words\" \"\" end\\");
  // The program name is read up to the next quote: a trailing backslash needs no escape.
  EXPECT_EQ(quote_program_name(u"C:\\dir\\"), u"\"C:\\dir\\\"");
  EXPECT_EQ(build_command_line(u"C:\\x.exe", {}), u"\"C:\\x.exe\"");
}

TEST(BuildCommandLine, RefusesAProgramNameThatCannotBeAPath) {
  EXPECT_FALSE(quote_program_name(u"C:\\a\"b.exe"));
  // The explicit length of 10 keeps the embedded NUL in the view. Without it the literal would
  // stop after four characters and be a valid name.
  EXPECT_FALSE(quote_program_name(std::u16string_view(u"C:\\a\0b.exe", 10)));
  EXPECT_FALSE(build_command_line(u"\"", {}));
}

TEST(EnvironmentEntries, ReadsABlockUpToItsEnd) {
  // The length of 28 covers the whole literal, including what follows the end of the block. The
  // empty entry after `B=` is that end, so `C=ignored` must not be returned, while `B=` with its
  // empty value is still an entry.
  const std::u16string block(u"A=1\0=C:=C:\\x\0B=\0\0C=ignored\0\0", 28);
  EXPECT_EQ(environment_entries(block), (std::vector<std::u16string>{u"A=1", u"=C:=C:\\x", u"B="}));
  EXPECT_TRUE(environment_entries(std::u16string_view(u"\0\0", 2)).empty());
  // With no NUL at all, the end of the view closes the last entry, so nothing beyond it is read.
  EXPECT_EQ(environment_entries(u"X=unterminated"), std::vector<std::u16string>{u"X=unterminated"});
}

// Windows keeps the current folder of each drive in entries such as `=C:=C:\x`. The search for the
// separator must therefore skip the first character; otherwise the name would be empty.
TEST(EnvironmentName, KeepsALeadingEqualsSign) {
  EXPECT_EQ(environment_name(u"PATH=C:\\x"), u"PATH");
  EXPECT_EQ(environment_name(u"=C:=C:\\x"), u"=C:");
  EXPECT_EQ(environment_name(u"EMPTY="), u"EMPTY");
  EXPECT_EQ(environment_name(u"NOEQUALS"), u"NOEQUALS");
  EXPECT_EQ(environment_name(u""), u"");
}

// The underscore (0x5F) lies after `Z` (0x5A) but before `a` (0x61). Folding to upper case puts
// `A_B` after `AB`; folding to lower case would reverse them and give an order Windows does not
// use.
TEST(CompareEnvironmentNames, UpperCaseOrderPutsUnderscoreAfterLetters) {
  struct Case {
    std::u16string_view a, b;
    int sign;
  };
  constexpr Case kCases[] = {
      {u"path", u"PATH", 0},  {u"A_B", u"AB", 1},    {u"a_b", u"aB", 1}, {u"TMP", u"TEMP", 1},
      {u"TEMP", u"TEMPX", -1}, {u"=C:", u"A", -1},   {u"Z", u"a", 1},
  };
  for (const Case& c : kCases) {
    const int got = compare_environment_names(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign is part of the contract.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << utf8(c.a) << " vs " << utf8(c.b);
  }
}

TEST(BuildEnvironmentBlock, AppliesChangesWhateverTheCaseAndSorts) {
  const std::vector<std::u16string> entries = {u"Path=C:\\bin", u"temp=C:\\old", u"MOLVANE_SETUP_PROGRESS=7",
                                               u"=C:=C:\\x", u"A_B=1", u"AB=2"};
  // A missing value removes the variable, while an empty one sets it to nothing.
  const std::vector<EnvironmentChange> changes = {
      {u"MOLVANE_SETUP_PROGRESS", std::nullopt},
      {u"TEMP", u"D:\\run"},
      {u"MOLVANE_SETUP_PARENT_TEMP", u""},
      {u"NEW", u"first"},
      {u"new", u"second"},  // the later change wins, in its own spelling
  };
  const std::u16string block = build_environment_block(entries, changes);
  // `temp` is replaced under the spelling of the change, and the untouched `Path` keeps its own.
  // The drive entry comes first because `=` sorts before the letters.
  EXPECT_EQ(environment_entries(block),
            (std::vector<std::u16string>{u"=C:=C:\\x", u"AB=2", u"A_B=1", u"MOLVANE_SETUP_PARENT_TEMP=", u"new=second",
                                         u"Path=C:\\bin", u"TEMP=D:\\run"}));
  // Guards the subtraction below, which would wrap around for a block shorter than two characters.
  ASSERT_GE(block.size(), 2u);
  // One NUL closes the last entry and the other closes the block.
  EXPECT_EQ(block.substr(block.size() - 2), std::u16string(u"\0\0", 2));
}

TEST(BuildEnvironmentBlock, AnEmptyEnvironmentIsTwoNuls) {
  // With no entries there is no entry terminator to count on, so both NULs must be written
  // explicitly.
  EXPECT_EQ(build_environment_block({}, {}), std::u16string(u"\0\0", 2));
  // Removing the last variable must lead to the same form as starting with none.
  const std::vector<std::u16string> only = {u"GONE=1"};
  const std::vector<EnvironmentChange> remove = {{u"gone", std::nullopt}};
  EXPECT_EQ(build_environment_block(only, remove), std::u16string(u"\0\0", 2));
}

TEST(BuildEnvironmentBlock, EqualNamesKeepTheirOrder) {
  // Two spellings of one name that no change touches stay as the parent had them.
  const std::vector<std::u16string> entries = {u"b=2", u"x=1", u"B=3"};
  // Needs a stable sort: `b` and `B` compare as equal, so `b=2` must stay ahead of `B=3` while
  // both move before `x`.
  EXPECT_EQ(environment_entries(build_environment_block(entries, {})),
            (std::vector<std::u16string>{u"b=2", u"B=3", u"x=1"}));
}

}  // namespace
}  // namespace molvane
