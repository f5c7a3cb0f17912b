/*
 * Checks UTF-8 validation by the exact text of its errors, and the UTF-16 conversions in their
 * strict and replacing forms. Validation runs over a table in which an empty message means valid
 * input.
 */
#include "molvane/utf.h"

#include <gtest/gtest.h>

namespace molvane {
namespace {

TEST(Utf8Check, NamesTheFirstBadPlace) {
  struct Case { std::string_view bytes; std::string_view message; };
  // The index is where the faulty sequence starts, and the length covers only the bytes that began
  // it well: E5 8F followed by "a" at index 1 gives 2 bytes from index 1. Input that ends inside a
  // sequence is called incomplete instead.
  const Case kCases[] = {
      {"plain ascii", ""},
      {"\xe5\x8f\x91\xe5\xb8\x83", ""},                       // 发布
      {"\xf0\x9f\x98\x80", ""},                               // U+1F600
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"x\xe5\x8f" "a", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x98" "a", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"abc\xe5\x8f", "incomplete utf-8 byte sequence from index 3"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : kCases) {
    const auto result = check_utf8(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.bytes;
    } else {
      // Stops the test on an unexpected success, because the next line reads an error that would
      // not exist.
      ASSERT_FALSE(result) << c.message;
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST(Utf16, RoundTripsAndReplacesLoneSurrogates) {
  const std::u16string text = u"MOLVANE 安装 \U0001F600";
  EXPECT_EQ(utf16_from_utf8(*utf8_from_utf16(text)), text);
  const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
  EXPECT_FALSE(utf8_from_utf16(lone));
  // EF BF BD is U+FFFD in UTF-8. The literal is split because "b" would otherwise be read as
  // another digit of the hex escape.
  EXPECT_EQ(utf8_from_utf16_lossy(lone), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(utf16_from_utf8("a\xff" "b"), u"a\uFFFDb");
}

}  // namespace
}  // namespace molvane
