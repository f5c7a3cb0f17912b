// The background picture: WebP bytes to 32-bit B, G, R, A pixels with alpha 255.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace molvane::surface {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // rows top first, 4 x width bytes each
};

// Nothing when the bytes do not decode (the page then draws its flat background). An
// alpha channel, if any, is ignored: the picture is opaque.
[[nodiscard]] std::optional<DecodedPicture> decode_webp_picture(std::span<const std::uint8_t> bytes);

}  // namespace molvane::surface
