// The decompressed instruction stream of a delta: a fixed number of compressed bytes from
// the delta file, through an 8,192-byte input buffer, into zlib (header and Adler-32
// checked). Never reads the file beyond the compressed length. Small reads (instruction
// words, short inserts) are served from a 4,096-byte decoded buffer, since zlib is slow
// when handed a few bytes of room at a time; large reads are inflated in place.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "molvane/byte_source.h"
#include "molvane/delta.h"
#include "molvane/setup_error.h"

namespace molvane::delta_detail {

class InstructionReader final : public ByteSource {
 public:
  static constexpr std::size_t kDecodedBufferSize = 4096;

  InstructionReader(ByteSource& source, std::uint64_t compressed_length);
  ~InstructionReader();
  InstructionReader(const InstructionReader&) = delete;
  InstructionReader& operator=(const InstructionReader&) = delete;

  // Some bytes, or 0 once the zlib stream has ended. "corrupt deflate stream" for bad data
  // or a wrong checksum, "incomplete deflate stream" when the input ends first.
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;
  // Up to `max` decoded bytes in place, valid until the next call; empty once the stream
  // has ended. Lets short inserts go to the output without another copy.
  [[nodiscard]] Result<std::span<const std::uint8_t>> read_view(std::size_t max);
  // Compressed bytes zlib has taken so far (bytes after the stream's end are not counted).
  [[nodiscard]] std::uint64_t consumed() const { return fed_ - stream_.avail_in; }

 private:
  [[nodiscard]] Status refill();
  [[nodiscard]] Result<std::size_t> inflate_into(std::span<std::uint8_t> out);

  ByteSource& source_;
  std::uint64_t compressed_left_;
  std::uint64_t fed_ = 0;
  bool input_ended_ = false;
  bool stream_ended_ = false;
  bool initialised_ = false;
  // A failure met while decoding ahead is reported once the bytes before it are used.
  std::optional<SetupError> pending_error_;
  z_stream stream_{};
  std::array<std::uint8_t, kDeltaInputBufferSize> input_{};
  std::array<std::uint8_t, kDecodedBufferSize> decoded_{};
  std::size_t decoded_position_ = 0;
  std::size_t decoded_length_ = 0;
};

}  // namespace molvane::delta_detail
