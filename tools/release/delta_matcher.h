// Finds the copy and insert instructions that rebuild a new file from a base file: a compact
// hash index over every 16th position of the base, the most recent copy distances tried
// first, greedy extension of every match forwards and backwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace molvane::release_tool {

// Twelve bytes: a target at the container's limit can need millions of them.
struct DeltaInstruction {
  std::uint32_t insert : 1 = 0;       // 1 for an insert, 0 for a copy
  std::uint32_t length : 31 = 0;
  std::uint32_t base_offset = 0;    // copies
  std::uint32_t target_offset = 0;  // where the bytes sit in the new file (inserts carry them)
};
static_assert(sizeof(DeltaInstruction) == 12);

struct MatchSettings {
  // A copy from a fresh place must be this long; shorter ones mostly break the run of
  // copies at one distance that a changed binary is made of.
  std::uint32_t min_new_match = 32;
  std::uint32_t min_repeat_match = 8;   // a copy at a recently used distance
};

// Instructions in output order; their lengths add up to target.size(). Every instruction is
// at least 1 byte long and copies stay inside the base. Both sizes must fit 31 bits.
[[nodiscard]] std::vector<DeltaInstruction> match_delta(std::span<const std::uint8_t> base,
                                                        std::span<const std::uint8_t> target,
                                                        const MatchSettings& settings = {});

}  // namespace molvane::release_tool
