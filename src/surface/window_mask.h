// The layered window's shape: rounded corners and two half-disc notches on the seam
// between the picture panel and the content, as per-pixel alpha forced after each frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace molvane::surface {

struct MaskEntry {
  std::uint32_t index;  // row x width + column
  std::uint8_t alpha;
  friend bool operator==(const MaskEntry&, const MaskEntry&) = default;
};

inline constexpr float kCornerRadiusDips = 14.0f;
inline constexpr float kNotchRadiusDips = 12.0f;
inline constexpr float kNotchCentreDips = 250.0f;

// The pixels whose alpha is not what Direct2D drew, for a surface of width x height
// device pixels at `dpi`. Coverage is estimated over 32 sub-rows per pixel.
[[nodiscard]] std::vector<MaskEntry> build_window_mask(int width, int height, float dpi);

// Applies the mask to premultiplied B, G, R, A pixels: the colour bytes are scaled by
// alpha / 255 (rounded) and the alpha byte is replaced.
void apply_window_mask(std::span<std::uint8_t> bgra_pixels, std::span<const MaskEntry> mask);

}  // namespace molvane::surface
