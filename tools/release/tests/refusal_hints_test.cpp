// The English line under a refusal: one message, different causes by what was refused, and
// the trusted-comment rule told back field by field.
#include "release/refusal_hints.h"

#include <gtest/gtest.h>

#include <string>

namespace molvane::release_tool {
namespace {

TEST(RefusalHints, OneMessageIsExplainedByWhatWasRefused) {
  struct Case { std::string_view message; RefusalSubject subject; std::string_view hint_start; };
  const Case kCases[] = {
      {"The signature verification failed", RefusalSubject::Package, "the file is not the one that was signed"},
      {"The signature verification failed", RefusalSubject::Delta, "the delta's signed proof does not match"},
      {"安装包请求失败（HTTP 404）", RefusalSubject::Package, "the server does not serve the package"},
      {"安装包请求失败（HTTP 404）", RefusalSubject::Delta, "the server serves no delta for this base"},
      {"发布清单请求失败（HTTP 500）", RefusalSubject::Manifest, "the server does not answer BASE_URL/v1/"},
      {"服务器对安装包使用了不支持的传输编码", RefusalSubject::Delta, "the server compressed the file"},
      {"安装包摘要不符", RefusalSubject::Package, "the package's SHA-256 does not match"},
      // Still a redirect at the end: a loop, or one the setup program does not follow.
      {"发布清单请求失败（HTTP 302）", RefusalSubject::Manifest, "the server still answered with a redirect"},
      {"安装包请求失败（HTTP 301）", RefusalSubject::Delta, "the server still answered with a redirect"},
  };
  for (const auto& c : kCases) {
    const auto hint = refusal_hint(c.message, c.subject);
    ASSERT_TRUE(hint) << c.message;
    EXPECT_TRUE(hint->starts_with(c.hint_start)) << c.message << ": " << *hint;
  }
  EXPECT_FALSE(refusal_hint("安装包请求失败（HTTP").has_value());  // a prefix row needs its whole prefix
  EXPECT_FALSE(refusal_hint("something the tool does not know").has_value());
}

TEST(RefusalHints, SaysWhichTrustedCommentFieldIsWrongAndWhatWasFound) {
  // The file name contains the version, so the two constants have to be changed together.
  constexpr std::string_view kVersion = "26.1214.30002", kFile = "MOLVANE 2.0_26.1214.30002_x64-setup.exe";
  // Begins with the quote that closes the found text, so a row adds it straight after the quoted
  // comment.
  const std::string sign_again =
      "\"): sign again with -t \"version:26.1214.30002<TAB>file:MOLVANE 2.0_26.1214.30002_x64-setup.exe\"";
  struct Case { std::string comment; std::string hint; };
  // The first three rows pass: the order of the fields, an extra note field and a repeated label
  // do no harm. In the last row a space stands where the TAB should be, so the whole comment is
  // one field. That field starts with a space, fits neither key, and both are reported missing,
  // joined by ", and ".
  const Case kCases[] = {
      {"version:26.1214.30002\tfile:MOLVANE 2.0_26.1214.30002_x64-setup.exe", ""},
      {"file:MOLVANE 2.0_26.1214.30002_x64-setup.exe\tversion:26.1214.30002\tnote:x", ""},
      {"trusted comment: version:26.1214.30002\tfile:MOLVANE 2.0_26.1214.30002_x64-setup.exe", ""},
      {"version:26.1214.30009\tfile:MOLVANE 2.0_26.1214.30002_x64-setup.exe",
       "the signature's trusted comment has version:26.1214.30009 where version:26.1214.30002 is needed (found "
       "\"version:26.1214.30009<TAB>file:MOLVANE 2.0_26.1214.30002_x64-setup.exe" + sign_again},
      {"version:26.1214.30002\tfile:setup.exe",
       "the signature's trusted comment has file:setup.exe where file:MOLVANE 2.0_26.1214.30002_x64-setup.exe is "
       "needed (found \"version:26.1214.30002<TAB>file:setup.exe" + sign_again},
      {"timestamp:1\tfile:MOLVANE 2.0_26.1214.30002_x64-setup.exe",
       "the signature's trusted comment has no field version:26.1214.30002 (found \"timestamp:1<TAB>file:MOLVANE "
       "2.0_26.1214.30002_x64-setup.exe" + sign_again},
      {"version:26.1214.30002\tversion:26.1214.30002\tfile:MOLVANE 2.0_26.1214.30002_x64-setup.exe",
       "the signature's trusted comment has 2 fields starting with version: (one only: version:26.1214.30002) "
       "(found \"version:26.1214.30002<TAB>version:26.1214.30002<TAB>file:MOLVANE 2.0_26.1214.30002_x64-setup.exe" +
           sign_again},
      {" version:26.1214.30002 file:x",
       "the signature's trusted comment has no field version:26.1214.30002, and has no field file:MOLVANE "
       "2.0_26.1214.30002_x64-setup.exe (found \" version:26.1214.30002 file:x" + sign_again},
  };
  // Hints are compared whole, so a change of wording in trusted_comment_hint must be made here as
  // well.
  for (const auto& c : kCases) EXPECT_EQ(trusted_comment_hint(c.comment, kVersion, kFile), c.hint) << c.comment;
}

}  // namespace
}  // namespace molvane::release_tool
