/*
 * Checks the window mask in two halves: which pixels build_window_mask lists, and what
 * apply_window_mask does to the bytes of those pixels. The geometry tests turn each entry's index
 * back into a row and column and compare the reach of corners and notches at several sizes and
 * DPIs. The last test feeds hand-written entries to a two-pixel surface.
 */
#include "surface/window_mask.h"

#include <gtest/gtest.h>

#include <map>

namespace molvane::surface {
namespace {

// Should an index occur twice, the later entry wins, as it does for the alpha byte in
// apply_window_mask.
std::map<std::uint32_t, std::uint8_t> as_map(const std::vector<MaskEntry>& mask) {
  std::map<std::uint32_t, std::uint8_t> result;
  for (const auto& e : mask) result[e.index] = e.alpha;
  return result;
}

// Starts inverted, so the first entry sets all four bounds and a corner without entries leaves
// both maxima at -1.
struct Bounds { int min_row = 1 << 30, max_row = -1, min_column = 1 << 30, max_column = -1; };

// The rows and columns the corner entries of the top-left corner reach.
Bounds top_left_corner(const std::vector<MaskEntry>& mask, int width, int limit, int row_limit = 1 << 30) {
  Bounds b;
  for (const auto& e : mask) {
    const int row = static_cast<int>(e.index) / width, column = static_cast<int>(e.index) % width;
    // limit keeps the other corners and the notches out of the count; row_limit is for windows so
    // low that the bottom corner's rows also lie under limit.
    if (row >= std::min(limit, row_limit) || column >= limit) continue;
    b.min_row = std::min(b.min_row, row); b.max_row = std::max(b.max_row, row);
    b.min_column = std::min(b.min_column, column); b.max_column = std::max(b.max_column, column);
  }
  return b;
}

TEST(WindowMask, CornerSquareGrowsWithDpi) {
  struct Case { float dpi; int width, height, square; };
  constexpr Case kCases[] = {{96, 680, 416, 14}, {192, 1360, 832, 28}, {144, 1020, 624, 21}};
  for (const auto& c : kCases) {
    const auto mask = build_window_mask(c.width, c.height, c.dpi);
    // Looks 5 pixels past the expected square, so a corner that is too large shows up instead of
    // being filtered away.
    const Bounds b = top_left_corner(mask, c.width, c.square + 5);
    EXPECT_EQ(b.min_row, 0) << c.dpi;
    EXPECT_EQ(b.min_column, 0) << c.dpi;
    EXPECT_EQ(b.max_row, c.square - 1) << c.dpi;
    EXPECT_EQ(b.max_column, c.square - 1) << c.dpi;
    // at() throws when an index is absent, so the look-ups below also require the outermost pixels
    // to be listed.
    const auto alpha = as_map(mask);
    // Fully outside the rounded corner, in all four corners: alpha 0.
    for (std::uint32_t index : {0u, static_cast<std::uint32_t>(c.width - 1),
                                static_cast<std::uint32_t>((c.height - 1) * c.width),
                                static_cast<std::uint32_t>(c.height * c.width - 1)})
      EXPECT_EQ(alpha.at(index), 0) << c.dpi << " index " << index;
  }
}

TEST(WindowMask, NotchColumnsAt144Dpi) {
  const int width = 1020, height = 624;
  const auto mask = build_window_mask(width, height, 144);
  int min_column = width, max_column = -1;
  const auto alpha = as_map(mask);
  for (const auto& e : mask) {
    const int row = static_cast<int>(e.index) / width, column = static_cast<int>(e.index) % width;
    if (column < 100 || column > width - 100) continue;  // corners
    EXPECT_TRUE(row < 18 || row >= height - 18) << row;
    min_column = std::min(min_column, column);
    max_column = std::max(max_column, column);
  }
  // With the centre at 375 and a radius of 18 pixels, the disc covers columns 375 - 18 = 357 to
  // 375 + 18 - 1 = 392.
  EXPECT_GE(min_column, 357);
  EXPECT_LE(max_column, 392);
  // The centre of the notch on both edges is cut out completely; just below it is partly.
  EXPECT_EQ(alpha.at(375), 0);
  EXPECT_EQ(alpha.at((height - 1) * width + 375), 0);
  EXPECT_EQ(alpha.count(18 * width + 375), 0u);
  EXPECT_EQ(alpha.count(375 + 40), 0u);  // beyond the radius: untouched
}

TEST(WindowMask, SmallWindowLimitsTheCornerToHalfItsSize) {
  // The full corner would be 14 pixels square at this DPI, more than the window holds.
  const auto mask = build_window_mask(10, 6, 96);
  for (const auto& e : mask) {
    EXPECT_LT(e.index, 60u);
  }
  // Rows 0..2 and columns 0..4 of the top-left quarter (the other corners mirror them).
  EXPECT_EQ(top_left_corner(mask, 10, 5, 3).max_row, 2);
  // Row limit 3 matters here: the bottom corner fills rows 3..5, and rows 3 and 4 would pass the
  // column limit of 5.
  EXPECT_EQ(top_left_corner(mask, 10, 5, 3).max_column, 4);
  EXPECT_TRUE(build_window_mask(0, 5, 96).empty());
}

TEST(WindowMask, ApplyScalesPremultipliedColourAndSetsAlpha) {
  std::vector<std::uint8_t> pixels = {255, 128, 10, 255, 40, 50, 60, 255};
  const MaskEntry mask[] = {{0, 0}, {1, 128}};
  apply_window_mask(pixels, mask);
  // Alpha 128 turns 40 into (40 * 128 + 127) / 255 = 20, while alpha 0 clears the whole pixel.
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 20, 25, 30, 128}));
  const MaskEntry beyond[] = {{2, 0}};
  apply_window_mask(pixels, beyond);  // outside the surface: ignored
  EXPECT_EQ(pixels[7], 128);
}

}  // namespace
}  // namespace molvane::surface
