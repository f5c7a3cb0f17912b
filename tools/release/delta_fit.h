// Fits a delta's instructions under the instruction limit of the container at the smallest
// compressed size: turns copies into inserted bytes where that costs the fewest bytes of
// the zlib stream, not simply the shortest copies first. Below the limit it still carries a
// copy as inserted bytes where those cost less than the copy's own instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "release/delta_matcher.h"

namespace molvane::release_tool {

// `instructions` rebuild `target` (as match_delta makes them). Afterwards they still do,
// with at most `limit` instructions (limit >= 1) and never more than before.
void fit_to_limit(std::vector<DeltaInstruction>& instructions, std::span<const std::uint8_t> target,
                  std::size_t limit);

}  // namespace molvane::release_tool
