// Writes the "MLVDLT01" container: the header, the metadata, and the instructions as one
// zlib stream at level 9, the smallest of a few zlib settings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "release/delta_matcher.h"
#include "molvane/crypto.h"
#include "molvane/setup_error.h"

namespace molvane::release_tool {

struct ContainerFacts {
  Sha256Digest base_digest{};
  Sha256Digest target_digest{};  // the release's full package
  Sha256Digest output_digest{};  // what the instructions produce
  std::uint64_t output_size = 0;
  std::string_view metadata;     // the output package's signature text, base64
};

// `target` holds the bytes the inserts carry.
[[nodiscard]] Result<std::vector<std::uint8_t>> write_delta_container(const ContainerFacts& facts,
                                                                      std::span<const DeltaInstruction> instructions,
                                                                      std::span<const std::uint8_t> target);

}  // namespace molvane::release_tool
