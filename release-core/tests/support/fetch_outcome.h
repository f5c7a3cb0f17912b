// What a test expects of fetch_release, in one form for the scripted and the real servers.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "molvane/manifest.h"

namespace molvane::test {

// The message a table row expects: a release, no release (the server's 204), or a failure.
inline constexpr std::string_view kAReleaseAnswer = "";
inline constexpr std::string_view kNoReleaseAnswer = "-";

// `expected`: kAReleaseAnswer (then the release names `package_address`), kNoReleaseAnswer,
// or the failure's message.
inline void expect_fetch_outcome(const Result<std::optional<VerifiedRelease>>& fetched, std::string_view expected,
                                 std::string_view package_address) {
  if (expected == kAReleaseAnswer) {
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    ASSERT_TRUE(fetched->has_value());
    EXPECT_EQ((*fetched)->package_address.href(), package_address);
  } else if (expected == kNoReleaseAnswer) {
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    EXPECT_FALSE(fetched->has_value());
  } else {
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().message, expected);
  }
}

}  // namespace molvane::test
