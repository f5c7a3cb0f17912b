// The embedded fonts are stored compressed: a packed font is the font's size as a 4-byte
// little-endian number, then the whole font as one zlib stream (RFC 1950), as
// resources/assets/pack_fonts.py writes it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane::surface {

// No font is larger than this; a bigger size field is a broken resource, not an allocation.
inline constexpr std::uint32_t kMaxFontSize = 64u << 20;

// The font, exactly as large as its size field says, from a stream that ends where the
// resource ends; anything else fails with InvalidData.
[[nodiscard]] Result<std::vector<std::uint8_t>> unpack_font(std::span<const std::uint8_t> packed);

}  // namespace molvane::surface
