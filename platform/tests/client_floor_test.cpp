/*
 * Exercises version parsing and the floor check through their public functions: the floor text
 * itself must parse, a table pairs texts with verdicts, and zero components are read back.
 */
#include "client_floor.h"

#include <gtest/gtest.h>

namespace molvane {
namespace {

TEST(ClientFloor, FloorItselfIsAClientVersion) {
  EXPECT_TRUE(parse_client_version(CLIENT_FLOOR).has_value());
}

TEST(ClientFloor, AllowedVersions) {
  struct Case { std::string_view text; bool allowed; };
  // A false verdict has two causes: 26.1214.30000 parses but lies one patch below the floor, while
  // 26.1214.65536 exceeds 65,535 and is refused before any comparison.
  constexpr Case kCases[] = {
      {"26.1214.30001", true},  {"26.1214.30000", false}, {"27.0.0", true},
      {"26.1215.0", true},      {"25.9999.65535", false}, {"26.1214.65535", true},
      {"26.1214.65536", false}, {"26.1214.030001", false}, {"026.1214.30001", false},
      {"65535.65535.65535", true}, {"99999.0.0", false},
      {"26.1214", false},       {"26.1214.30001.1", false}, {"26.1214.30001.", false},
      {"26..30001", false},     {"", false},              {"27.0.0-beta.1", false},
      {"27.0.0+build", false},  {" 27.0.0", false},       {"27.0.0 ", false},
      {"+27.0.0", false},       {"27.0.x", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(client_version_allowed(c.text), c.allowed) << c.text;
}

TEST(ClientFloor, LoneZeroParses) {
  const auto v = parse_client_version("26.0.0");
  // Ends the test here on failure, so the reads below never dereference an empty optional.
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 26);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(v->patch, 0);
  EXPECT_TRUE(parse_client_version("26.1214.0"));
  EXPECT_FALSE(parse_client_version("26.00.0"));
}

}  // namespace
}  // namespace molvane
