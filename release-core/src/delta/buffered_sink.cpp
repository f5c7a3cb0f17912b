/*
 * Gathers small writes into one buffer so that the inner sink sees fewer, larger ones; a partly
 * filled buffer waits for later writes or for flush.
 */
#include <algorithm>
#include <cstring>

#include "molvane/delta.h"

namespace molvane {

BufferedByteSink::BufferedByteSink(ByteSink& inner, std::size_t capacity) : inner_(inner), buffer_(capacity) {}

Status BufferedByteSink::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // The direct path needs an empty buffer, or these bytes would overtake older ones still
    // waiting in it.
    if (used_ == 0 && bytes.size() >= buffer_.size()) {
      // Whole buffers go straight through: no copy for large pieces.
      return inner_.write(bytes);
    }
    const std::size_t take = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), take);
    used_ += take;
    bytes = bytes.subspan(take);
    if (used_ == buffer_.size()) {
      auto written = inner_.write(std::span<const std::uint8_t>(buffer_.data(), used_));
      // Cleared before the result is looked at, so a later flush does not send bytes of a failed
      // write again.
      used_ = 0;
      if (!written) return written;
    }
  }
  return {};
}

Status BufferedByteSink::flush() {
  if (used_ > 0) {
    auto written = inner_.write(std::span<const std::uint8_t>(buffer_.data(), used_));
    used_ = 0;
    if (!written) return written;
  }
  return inner_.flush();
}

}  // namespace molvane
