/*
 * Runs decode_base64 over a table of accepted and refused texts and checks the decoded bytes or
 * the exact error message. The refusals cover foreign symbols, impossible lengths, wrong padding
 * and leftover bits, so the table also fixes which message wins when a text breaks several rules.
 */
#include "molvane/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace molvane {
namespace {

// Canonical means one spelling per byte string. In "Zg==" the 'g' is 32, binary 100000, and its
// four unused bits are zero; 'h' is 33 and leaves a 1 there, so "Zh==" is refused although a lax
// decoder would also read "f".
TEST(Base64, DecodesOnlyCanonicalPaddedText) {
  // ok decides how the second field is read: as the decoded bytes or as the error message.
  struct Case { std::string_view text; std::string_view decoded_or_message; bool ok; };
  const Case kCases[] = {
      {"", "", true},
      {"Zg==", "f", true},
      {"Zm8=", "fo", true},
      {"Zm9v", "foo", true},
      {"Zm9vYmFy", "foobar", true},
      {"+/8=", "\xfb\xff", true},
      {"Zm 9v", "invalid base64 symbol 0x20 at offset 2", false},
      {"Zm9v\n", "invalid base64 symbol 0x0a at offset 4", false},
      {"Zm-_", "invalid base64 symbol 0x2d at offset 2", false},  // the URL-safe alphabet is not ours
      {"Zg=\xc3", "invalid base64 symbol 0xc3 at offset 3", false},
      {"Z", "invalid base64 input length", false},
      {"Zm9vY", "invalid base64 input length", false},
      {"Zm9vY===", "invalid base64 input length", false},
      {"Zg", "invalid base64 padding", false},  // padding is required
      {"Zm8", "invalid base64 padding", false},
      {"Zg=", "invalid base64 padding", false},
      {"Zg===", "invalid base64 padding", false},
      {"Zm9v====", "invalid base64 padding", false},
      {"Zg==Zg==", "invalid base64 padding", false},
      {"Zh==", "invalid last base64 symbol 0x68 at offset 1", false},  // bits left over
      {"Zm9=", "invalid last base64 symbol 0x39 at offset 2", false},
  };
  for (const auto& c : kCases) {
    const auto result = decode_base64(c.text);
    if (c.ok) {
      // ASSERT ends the test here, because the next line dereferences the result.
      ASSERT_TRUE(result) << c.text << ": " << result.error().message;
      EXPECT_EQ(std::string(result->begin(), result->end()), c.decoded_or_message) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().kind, ErrorKind::InvalidData);
      EXPECT_EQ(result.error().message, c.decoded_or_message) << c.text;
    }
  }
}

}  // namespace
}  // namespace molvane
