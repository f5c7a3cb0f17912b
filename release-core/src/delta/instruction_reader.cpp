/*
 * Turns a bounded run of compressed bytes into decoded bytes on demand. read and read_view share
 * one decoded block and use it up before they decode more through inflate_into, which drives zlib
 * and calls refill when zlib has no input left. An error met after good bytes is kept in
 * pending_error_, so the caller gets those bytes first and the error from the next decoding call.
 */
#include "delta/instruction_reader.h"

#include <algorithm>
#include <cstring>

namespace molvane::delta_detail {
namespace {

SetupError corrupt() { return make_error(ErrorKind::Other, "corrupt deflate stream"); }

}  // namespace

InstructionReader::InstructionReader(ByteSource& source, std::uint64_t compressed_length)
    : source_(source), compressed_left_(compressed_length) {
  // A constructor has no result to return, so a failure is only noted here; inflate_into reports
  // it, and the destructor ends only a stream that was set up.
  initialised_ = inflateInit(&stream_) == Z_OK;
}

InstructionReader::~InstructionReader() {
  if (initialised_) inflateEnd(&stream_);
}

Status InstructionReader::refill() {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), compressed_left_));
  auto got = source_.read(std::span(input_.data(), want));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 0) {
    // The file is shorter than the container claims: no more input will come.
    input_ended_ = true;
    return {};
  }
  compressed_left_ -= *got;
  fed_ += *got;
  // Replacing the input pointer loses nothing, because refill is called only when zlib has used up
  // the previous block.
  stream_.next_in = input_.data();
  stream_.avail_in = static_cast<uInt>(*got);
  return {};
}

Result<std::size_t> InstructionReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (decoded_position_ == decoded_length_) {
    // Decoding straight into the caller's memory is allowed only when the decoded block is used
    // up, or bytes would come out of order. With 100 bytes left, a read of 5,000 returns those 100
    // and the next one goes direct.
    if (out.size() >= decoded_.size()) return inflate_into(out);
    auto got = inflate_into(decoded_);
    if (!got) return got;
    decoded_position_ = 0;
    decoded_length_ = *got;
  }
  const std::size_t n = std::min(out.size(), decoded_length_ - decoded_position_);
  std::memcpy(out.data(), decoded_.data() + decoded_position_, n);
  decoded_position_ += n;
  return n;
}

Result<std::span<const std::uint8_t>> InstructionReader::read_view(std::size_t max) {
  if (decoded_position_ == decoded_length_) {
    auto got = inflate_into(decoded_);
    if (!got) return std::unexpected(std::move(got.error()));
    decoded_position_ = 0;
    decoded_length_ = *got;
  }
  const std::size_t n = std::min(max, decoded_length_ - decoded_position_);
  const std::span<const std::uint8_t> view(decoded_.data() + decoded_position_, n);
  decoded_position_ += n;
  return view;
}

Result<std::size_t> InstructionReader::inflate_into(std::span<std::uint8_t> out) {
  if (!initialised_) return std::unexpected(make_error(ErrorKind::Other, "zlib initialisation failed"));
  if (pending_error_) return std::unexpected(*pending_error_);
  if (stream_ended_) return 0;
  stream_.next_out = out.data();
  // zlib counts room in uInt, so the size is capped before the cast; a larger request simply gets
  // fewer bytes.
  stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), kDeltaCopyBufferSize));
  const uInt offered = stream_.avail_out;
  for (;;) {
    if (stream_.avail_in == 0 && compressed_left_ > 0 && !input_ended_) {
      if (auto filled = refill(); !filled) return std::unexpected(std::move(filled.error()));
    }
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = offered - stream_.avail_out;
    std::optional<SetupError> failure;
    switch (rc) {
      case Z_STREAM_END:
        stream_ended_ = true;
        return produced;
      case Z_OK:
      // Z_BUF_ERROR means only that zlib could not progress with what it had. The loop refills and
      // tries again, and it becomes a failure once no more input can come.
      case Z_BUF_ERROR:
        if (produced > 0) return produced;
        if (stream_.avail_in == 0 && (compressed_left_ == 0 || input_ended_))
          failure = make_error(ErrorKind::Other, "incomplete deflate stream");
        break;
      case Z_MEM_ERROR:
        failure = make_error(ErrorKind::Other, "out of memory while inflating");
        break;
      default:  // Z_DATA_ERROR (bad data, wrong Adler-32), Z_NEED_DICT, Z_STREAM_ERROR
        failure = corrupt();
        break;
    }
    if (failure) {
      pending_error_ = std::move(failure);
      if (produced > 0) return produced;
      return std::unexpected(*pending_error_);
    }
  }
}

}  // namespace molvane::delta_detail
