/*
 * Turns WebP bytes into opaque B, G, R, A rows: the header is read and its dimensions checked
 * before buffers are sized from them, then the picture is decoded as RGB and expanded pixel by
 * pixel.
 */
#include "surface/webp_picture.h"

#include <webp/decode.h>

#include <limits>

namespace molvane::surface {

std::optional<DecodedPicture> decode_webp_picture(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  const auto width = static_cast<std::size_t>(features.width);
  const auto height = static_cast<std::size_t>(features.height);
  constexpr std::size_t kLimit = std::numeric_limits<int>::max() / 4;
  // Dividing avoids overflow in width * height, and height is already known to be above zero.
  // Passing also keeps the int stride width * 3 below in range.
  if (width > kLimit / height) return std::nullopt;  // the pixel count must fit a D2D pitch

  std::vector<std::uint8_t> rgb(width * height * 3);
  if (!WebPDecodeRGBInto(bytes.data(), bytes.size(), rgb.data(), rgb.size(), static_cast<int>(width * 3)))
    return std::nullopt;
  DecodedPicture picture{features.width, features.height, std::vector<std::uint8_t>(width * height * 4)};
  // Red and blue change places, and the fourth byte is set here because the RGB decode delivers no
  // alpha.
  for (std::size_t i = 0, n = width * height; i < n; ++i) {
    picture.bgra[i * 4 + 0] = rgb[i * 3 + 2];
    picture.bgra[i * 4 + 1] = rgb[i * 3 + 1];
    picture.bgra[i * 4 + 2] = rgb[i * 3 + 0];
    picture.bgra[i * 4 + 3] = 255;
  }
  return picture;
}

}  // namespace molvane::surface
