/*
 * Checks the size field and the stream length before allocating, then inflates in a single call
 * and accepts the font only when input and output run out together at the stream's end.
 */
#include "surface/font_pack.h"

#include <limits>

#include <zlib.h>

#include "molvane/little_endian.h"

namespace molvane::surface {

Result<std::vector<std::uint8_t>> unpack_font(std::span<const std::uint8_t> packed) {
  if (packed.size() < 4) return std::unexpected(invalid_data("font pack header"));
  const std::uint32_t size = load_le32(packed.data());
  if (size == 0 || size > kMaxFontSize) return std::unexpected(invalid_data("font pack size"));
  const auto stream = packed.subspan(4);
  // avail_in is a uInt, so the cast below would cut a longer length short.
  if (stream.size() > std::numeric_limits<uInt>::max()) return std::unexpected(invalid_data("font pack size"));

  std::vector<std::uint8_t> font(size);
  z_stream inflater{};
  if (inflateInit(&inflater) != Z_OK) return std::unexpected(invalid_data("font stream"));
  inflater.next_in = const_cast<Bytef*>(stream.data());  // zlib's API is not const-correct
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = font.data();
  inflater.avail_out = size;
  const int status = inflate(&inflater, Z_FINISH);
  // With a size field of 100, a stream that yields 90 bytes leaves avail_out at 10, and bytes
  // after the stream leave avail_in above 0; both are refused.
  const bool whole = status == Z_STREAM_END && inflater.avail_out == 0 && inflater.avail_in == 0;
  inflateEnd(&inflater);
  // Z_BUF_ERROR here means the stream wants more room than the size field gave it.
  if (!whole) return std::unexpected(invalid_data("font stream"));
  return font;
}

}  // namespace molvane::surface
