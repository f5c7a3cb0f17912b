// The four fonts, inflated from the executable's compressed resources once, on first use
// (the first renderer, at start), and kept for the life of the process: a renderer made
// again after a DPI change or a lost target reuses them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane::surface {

// Regular, Medium, SemiBold and Bold, in the order the renderer adds them.
using FontFiles = std::array<std::vector<std::uint8_t>, 4>;

// The same value on every call; an error when a resource is missing or does not unpack.
[[nodiscard]] const Result<FontFiles>& embedded_fonts();

}  // namespace molvane::surface
