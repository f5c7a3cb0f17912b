// The fonts and the picture embedded in the executable as RCDATA resources, read in place
// (the fonts are compressed: embedded_fonts_win32.h inflates them).
#pragma once

#include <cstdint>
#include <span>

namespace molvane::surface {

enum class Asset { RegularFont, MediumFont, SemiBoldFont, BoldFont, Picture };

// The resource's bytes inside the running executable's image; empty when it is missing.
[[nodiscard]] std::span<const std::uint8_t> embedded_asset(Asset asset);

}  // namespace molvane::surface
