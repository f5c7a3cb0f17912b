/*
 * Hashes an opened base file with SHA-256, block by block, and hands it on still open with its
 * digest text and size, so that later copies read through the same file object that was hashed.
 */
#include <array>

#include "molvane/crypto.h"
#include "molvane/delta.h"

namespace molvane {

Result<BaseIdentity> compute_base_identity(std::unique_ptr<RandomAccessFile> base_file, std::uint64_t base_size) {
  if (base_size == 0 || base_size > kMaxDeltaBaseSize) return std::unexpected(invalid_data("delta base size"));
  if (auto moved = base_file->seek(0); !moved) return std::unexpected(std::move(moved.error()));

  // One byte past the announced size is enough to tell that the file grew.
  const std::uint64_t cap = base_size + 1;
  std::uint64_t hashed = 0;
  Sha256 digest;
  std::array<std::uint8_t, kDeltaInputBufferSize> block;
  while (hashed < cap) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), cap - hashed));
    auto got = base_file->read(std::span(block.data(), want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    digest.update(std::span(block.data(), *got));
    hashed += *got;
  }
  // For an announced size of 100 the cap is 101: a file cut to 90 bytes ends at 90, one grown to
  // 150 stops at 101, and neither equals 100.
  if (hashed != base_size) return std::unexpected(invalid_data("delta base changed"));
  return BaseIdentity{digest_text(digest.finish()), std::move(base_file), base_size};
}

}  // namespace molvane
