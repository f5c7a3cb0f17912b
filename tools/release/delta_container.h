// Writes the "MLVDLT01" container: the header, the metadata, and the instructions as one
// zlib stream at level 9, made while it is written. The instruction stream is cut into
// 1 MiB pieces compressed on several threads, each primed with the 32 KiB of stream before
// it and ended on a byte boundary (a sync flush), so the pieces join into one zlib stream
// as small as one made whole, and memory stays a few pieces whatever the sizes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "release/delta_matcher.h"
#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "molvane/setup_error.h"

namespace molvane::release_tool {

struct ContainerFacts {
  Sha256Digest base_digest{};
  Sha256Digest target_digest{};  // the release's full package
  Sha256Digest output_digest{};  // what the instructions produce
  std::uint64_t output_size = 0;
  std::string_view metadata;     // the output package's signature text, base64
};

struct WrittenContainer {
  std::uint64_t size = 0;    // bytes written
  Sha256Digest digest{};     // of the whole container, when complete
  bool above_limit = false;  // writing stopped as soon as the container passed the limit
};

// `target` holds the bytes the inserts carry. Stops early, above_limit set, once more than
// `limit` bytes are written.
[[nodiscard]] Result<WrittenContainer> write_delta_container(const ContainerFacts& facts,
                                                             std::span<const DeltaInstruction> instructions,
                                                             std::span<const std::uint8_t> target,
                                                             std::uint64_t limit, ByteSink& out);

}  // namespace molvane::release_tool
