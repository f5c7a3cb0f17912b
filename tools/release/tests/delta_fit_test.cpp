// Fitting a delta under the instruction limit: whatever the limit, the instructions still
// rebuild the target exactly, and never grow in number.
#include "release/delta_fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "release/delta_matcher.h"

namespace molvane::release_tool {
namespace {

// Rebuilds the output from the instructions: copies from the base, inserts from the
// target bytes they carry, each at the place it claims.
std::vector<std::uint8_t> rebuild(const std::vector<DeltaInstruction>& instructions,
                                  const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& target) {
  std::vector<std::uint8_t> out;
  for (const auto& instruction : instructions) {
    EXPECT_GE(instruction.length, 1u);
    if (instruction.insert) {
      EXPECT_EQ(instruction.target_offset, out.size());
      out.insert(out.end(), target.begin() + static_cast<std::ptrdiff_t>(instruction.target_offset),
                 target.begin() + static_cast<std::ptrdiff_t>(instruction.target_offset + instruction.length));
    } else {
      EXPECT_LE(std::uint64_t{instruction.base_offset} + instruction.length, base.size());
      out.insert(out.end(), base.begin() + instruction.base_offset,
                 base.begin() + instruction.base_offset + instruction.length);
    }
  }
  return out;
}

TEST(DeltaFit, KeepsTheOutputExactUnderEveryLimit) {
  // A base of random bytes, and a target with a two-byte change every 20 to 60 bytes and
  // a stretch of zeros: many short copies, as in a rebuilt binary.
  std::mt19937 random(7);
  std::vector<std::uint8_t> base(60000);
  for (auto& byte : base) byte = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> target = base;
  for (std::size_t at = 0; at + 2 < target.size(); at += 20 + random() % 40) {
    target[at] ^= 0x5a;
    target[at + 1] ^= 0xa5;
  }
  std::fill(target.begin() + 30000, target.begin() + 34000, 0);
  const auto matched = match_delta(base, target);
  ASSERT_GT(matched.size(), 1000u);
  ASSERT_EQ(rebuild(matched, base, target), target);

  for (const std::size_t limit : {matched.size() + 1, matched.size(), matched.size() - 1, matched.size() / 2,
                                  std::size_t{3}, std::size_t{1}}) {
    auto fitted = matched;
    fit_to_limit(fitted, target, limit);
    EXPECT_LE(fitted.size(), limit) << limit;
    EXPECT_EQ(rebuild(fitted, base, target), target) << limit;
    EXPECT_LE(fitted.size(), matched.size()) << limit;
    for (std::size_t k = 1; k < fitted.size(); ++k)
      EXPECT_FALSE(fitted[k].insert && fitted[k - 1].insert) << "neighbouring inserts are one insert";
  }
}

}  // namespace
}  // namespace molvane::release_tool
