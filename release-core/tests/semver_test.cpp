#include "molvane/semver.h"

#include <gtest/gtest.h>

namespace molvane {
namespace {

SemanticVersion v(std::string_view text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? *parsed : SemanticVersion{};
}

TEST(SemanticVersion, AcceptsAndWritesBackCanonically) {
  constexpr std::string_view kValid[] = {
      "0.0.0", "1.2.3", "26.1214.30001", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
      "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
      "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "1.0.0-alpha0.valid", "1.0.0--",
      "18446744073709551615.18446744073709551615.18446744073709551615",
  };
  for (auto text : kValid) EXPECT_EQ(canonical_text(v(text)), text);
}

TEST(SemanticVersion, RefusesWithAMessage) {
  constexpr std::string_view kInvalid[] = {
      "", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
      "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b", "1.2.3+a+b",
      "1.2.-3", "-1.2.3", "1.2.3-beta!", "18446744073709551616.0.0", "1..3", "1.2.3.", "a.b.c",
      "1.2.3\n", "１.2.3",
  };
  for (auto text : kInvalid) {
    const auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidData);
    EXPECT_FALSE(parsed.error().message.empty()) << text;
  }
}

// Each row is strictly lower than the next. Cross-checked against the npm `semver`
// package's compareBuild() for every pair.
TEST(SemanticVersion, PrecedenceLadder) {
  constexpr std::string_view kAscending[] = {
      "0.0.1",         "0.1.0",         "1.0.0-0",        "1.0.0-2",         "1.0.0-10",
      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",      "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",          "1.0.0+build1",    "1.0.0+build2",
      "1.0.1",         "1.1.0",         "1.10.0",         "2.0.0",           "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < std::size(kAscending); ++i)
    for (std::size_t j = 0; j < std::size(kAscending); ++j)
      EXPECT_EQ(compare_versions(v(kAscending[i]), v(kAscending[j])), i <=> j)
          << kAscending[i] << " vs " << kAscending[j];
}

TEST(SemanticVersion, EqualityNeedsAllFiveParts) {
  EXPECT_EQ(v("1.0.0+build1"), v("1.0.0+build1"));
  EXPECT_NE(v("1.0.0+build1"), v("1.0.0+build01"));
  EXPECT_NE(v("1.0.0"), v("1.0.0+build1"));
  EXPECT_LT(v("1.0.0-beta"), v("1.0.0"));
}

// The steps in order: an installed client at or above the release is never below the
// minimum (even a minimum above the release); then no minimum, no refusal; then the
// comparison with the minimum.
TEST(SemanticVersion, BelowMinimumClient) {
  struct Case { std::string_view installed; std::string_view minimum; bool expected; };
  constexpr Case kCases[] = {
      // first step: at or above the release, whatever the minimum says
      {"2.0.0", "2.5.0", false}, {"2.1.0", "2.5.0", false}, {"3.0.0", "1.5.0", false},
      // second step: below the release, no minimum
      {"1.4.0", "", false},
      // third step: below the release, compared with the minimum
      {"1.4.0", "1.5.0", true}, {"1.5.0", "1.5.0", false}, {"1.9.0", "1.5.0", false},
      {"1.5.0-rc.1", "1.5.0", true}, {"1.9.0", "2.5.0", true},
  };
  const SemanticVersion release = v("2.0.0");
  for (const auto& c : kCases) {
    const std::optional<SemanticVersion> minimum = c.minimum.empty() ? std::nullopt : std::optional(v(c.minimum));
    EXPECT_EQ(below_minimum_client(release, minimum, v(c.installed)), c.expected)
        << c.installed << " with minimum " << c.minimum;
  }
}

}  // namespace
}  // namespace molvane
