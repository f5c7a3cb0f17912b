/*
 * Fills a buffer completely from a source that may hand over fewer bytes per read than asked, and
 * turns an early end into an error.
 */
#include "molvane/byte_source.h"

namespace molvane {

Status read_exact(ByteSource& source, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    auto got = source.read(out);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(short_read_error());
    out = out.subspan(*got);
  }
  return {};
}

SetupError short_read_error() { return make_error(ErrorKind::Other, "failed to fill whole buffer"); }

}  // namespace molvane
