/*
 * Computes which window pixels the rounded corners and the two edge notches make partly or fully
 * transparent, and applies that list to a frame. Both shapes measure how much of a pixel a disc
 * covers: a corner keeps the covered part, a notch removes it. The list depends only on size and
 * DPI, so it can be reused between frames. Apply it once per freshly drawn frame, since a second
 * pass would scale the colours again.
 */
#include "surface/window_mask.h"

#include <algorithm>
#include <cmath>

namespace molvane::surface {
namespace {

constexpr int kSubRows = 32;
constexpr float kSubRowHeight = 0.03125f;    // 1 / 32
constexpr float kCoverageToAlpha = 7.96875f;  // 255 / 32

// Sum over 32 sub-rows of the overlap of pixel column [column, column + 1) with a disc of
// radius r centred at x = cx; y_start is the pixel row's top relative to the disc centre.
float coverage(int column, float cx, float r, float y_start) {
  float sum = 0;
  for (int k = 0; k < kSubRows; ++k) {
    const float y = y_start + (static_cast<float>(k) + 0.5f) * kSubRowHeight;
    // Half the disc's width at this sub-row's middle; the max keeps sqrt from a negative argument
    // above or below the disc, where the width is 0.
    const float h = std::sqrt(std::max(r * r - y * y, 0.0f));
    const float j = static_cast<float>(column);
    sum += std::max(std::min(j + 1 - cx, h) - std::max(j - cx, -h), 0.0f);
  }
  return sum;
}

// A full sum of 32 gives 255, and a half-covered pixel with 16 gives 127.5, rounded to 128.
std::uint8_t to_alpha(float sum) {
  return static_cast<std::uint8_t>(std::clamp(std::round(sum * kCoverageToAlpha), 0.0f, 255.0f));
}

}  // namespace

std::vector<MaskEntry> build_window_mask(int width, int height, float dpi) {
  std::vector<MaskEntry> mask;
  if (width <= 0 || height <= 0) return mask;
  const auto at = [width](int row, int column) {
    return MaskEntry{static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(width) +
                         static_cast<std::uint32_t>(column), 0};
  };
  const float scale = dpi / 96.0f;

  const float corner_r = kCornerRadiusDips * scale;
  const int corner_n = static_cast<int>(std::ceil(corner_r));
  // Rounding the half down keeps mirrored corners from overlapping: height 5 gives rows 0, 1 and
  // 4, 3, with row 2 left alone.
  const int corner_rows = std::min(corner_n, height / 2);
  const int corner_columns = std::min(corner_n, width / 2);
  for (int m = 0; m < corner_rows; ++m) {
    for (int j = 0; j < corner_columns; ++j) {
      // The disc touches both window edges, its centre one radius in from each, so row m starts m
      // - corner_r from the centre.
      const std::uint8_t alpha = to_alpha(coverage(j, corner_r, corner_r, static_cast<float>(m) - corner_r));
      // Fully covered pixels stay as drawn and need no entry.
      if (alpha == 255) continue;
      for (auto [row, column] : {std::pair{m, j}, std::pair{height - 1 - m, j}, std::pair{m, width - 1 - j},
                                 std::pair{height - 1 - m, width - 1 - j}}) {
        MaskEntry entry = at(row, column);
        entry.alpha = alpha;
        mask.push_back(entry);
      }
    }
  }

  const float notch_r = kNotchRadiusDips * scale;
  const int notch_rows = std::min(static_cast<int>(std::ceil(notch_r)), height / 2);
  const float cx = kNotchCentreDips * scale;
  // On a window too narrow to reach the notch, first_column is not below end_column and the loop
  // adds nothing.
  const int first_column = std::max(static_cast<int>(std::floor(cx - notch_r)), 0);
  const int end_column = std::min(static_cast<int>(std::ceil(cx + notch_r)), width);
  for (int m = 0; m < notch_rows; ++m) {
    for (int j = first_column; j < end_column; ++j) {
      // The disc is centred on the window's edge itself, so only its inner half cuts; the mirrored
      // row makes the bottom notch.
      const std::uint8_t cut = to_alpha(coverage(j, cx, notch_r, static_cast<float>(m)));
      if (cut == 0) continue;
      for (int row : {m, height - 1 - m}) {
        MaskEntry entry = at(row, j);
        entry.alpha = static_cast<std::uint8_t>(255 - cut);
        mask.push_back(entry);
      }
    }
  }
  return mask;
}

void apply_window_mask(std::span<std::uint8_t> bgra_pixels, std::span<const MaskEntry> mask) {
  for (const MaskEntry& entry : mask) {
    const std::size_t offset = static_cast<std::size_t>(entry.index) * 4;
    // Entries beyond the buffer are skipped, so a mask for a larger surface cannot write past the
    // end.
    if (offset + 4 > bgra_pixels.size()) continue;
    // Adding 127 rounds to the nearest value. Colour shrinks along with alpha, as premultiplied
    // pixels need; alpha is replaced, not multiplied, so the frame is expected to be opaque.
    for (std::size_t c = 0; c < 3; ++c)
      bgra_pixels[offset + c] = static_cast<std::uint8_t>((bgra_pixels[offset + c] * entry.alpha + 127) / 255);
    bgra_pixels[offset + 3] = entry.alpha;
  }
}

}  // namespace molvane::surface
