/*
 * Checks that the WebP decoder gives the expected opaque pixels for a small picture encoded on the
 * spot, and nothing for broken or empty input.
 */
#include "surface/webp_picture.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <memory>

namespace molvane::surface {
namespace {

TEST(WebpPicture, DecodesToOpaqueBgraRowsTopFirst) {
  // A lossless 2 x 2 picture: red, green / blue, white.
  const std::uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(rgb, 2, 2, 6, &encoded);
  ASSERT_GT(size, 0u);
  // Owned from here on, so that a failing ASSERT below, which returns early, still frees the
  // encoder's buffer.
  const std::unique_ptr<std::uint8_t, void (*)(void*)> owner(encoded, WebPFree);
  const auto picture = decode_webp_picture({encoded, size});
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 2);
  EXPECT_EQ(picture->height, 2);
  // Lossless coding allows an exact comparison: red 255, 0, 0 must come back as 0, 0, 255, 255.
  EXPECT_EQ(picture->bgra, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(WebpPicture, BrokenBytesDecodeToNothing) {
  const std::uint8_t riff[] = {'R', 'I', 'F', 'F', 10, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  EXPECT_FALSE(decode_webp_picture(riff));
  EXPECT_FALSE(decode_webp_picture({}));
}

}  // namespace
}  // namespace molvane::surface
