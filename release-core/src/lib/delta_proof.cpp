#include "molvane/delta_proof.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "molvane/delta.h"
#include "molvane/minisign.h"
#include "molvane/utf.h"

namespace molvane {
namespace {

constexpr std::size_t kPayloadReadBlock = 8192;

SetupError proof_error(std::string_view message) { return invalid_data(std::string(message)); }

// Reads exactly buffer.size() bytes or fails.
Status read_exact(ByteSource& source, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = source.read(buffer.subspan(filled));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(make_error(ErrorKind::Other, "failed to fill whole buffer"));
    filled += *got;
  }
  return {};
}

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string delta_proof_text(std::uint64_t package_size, std::string_view package_digest,
                             std::string_view release_signature_text, const Sha256Digest& payload_digest) {
  std::string text;
  text.reserve(kDeltaProofHeading.size() + 21 + 3 * 65 + 1);
  text.append(kDeltaProofHeading).push_back('\n');
  text.append(std::to_string(package_size)).push_back('\n');
  text.append(lowercase_ascii(package_digest)).push_back('\n');
  text.append(digest_text(sha256_of(as_bytes(release_signature_text)))).push_back('\n');
  text.append(digest_text(payload_digest)).push_back('\n');
  return text;
}

Result<std::uint64_t> verify_delta_proof(const ReleaseConfig& config, const VerifiedRelease& release,
                                         RandomAccessFile& delta) {
  if (!release.package_size) return std::unexpected(proof_error("missing full size"));
  if (!release.package_digest) return std::unexpected(proof_error("missing full hash"));
  const std::uint64_t package_size = *release.package_size;

  auto length = delta.length();
  if (!length) return std::unexpected(std::move(length.error()));
  const std::uint64_t total = *length;
  if (total < kMinDeltaArtefactSize || total > kMaxDeltaArtefactSize || total > max_delta_size(package_size))
    return std::unexpected(proof_error("invalid delta size"));

  std::array<std::uint8_t, kDeltaTrailerSize> trailer{};
  if (auto moved = delta.seek(total - kDeltaTrailerSize); !moved) return std::unexpected(std::move(moved.error()));
  if (auto read = read_exact(delta, trailer); !read) return std::unexpected(std::move(read.error()));
  const std::uint32_t proof_size = static_cast<std::uint32_t>(trailer[0]) |
                                   static_cast<std::uint32_t>(trailer[1]) << 8 |
                                   static_cast<std::uint32_t>(trailer[2]) << 16 |
                                   static_cast<std::uint32_t>(trailer[3]) << 24;
  if (!std::equal(kDeltaProofMagic.begin(), kDeltaProofMagic.end(), trailer.begin() + 4) || proof_size == 0 ||
      proof_size > kMaxDeltaProofSize || std::uint64_t{proof_size} + 128 >= total)
    return std::unexpected(proof_error("missing signed delta proof"));

  const std::uint64_t payload_size = total - proof_size - kDeltaTrailerSize;
  std::string proof_block(proof_size, '\0');
  if (auto moved = delta.seek(payload_size); !moved) return std::unexpected(std::move(moved.error()));
  if (auto read = read_exact(delta, {reinterpret_cast<std::uint8_t*>(proof_block.data()), proof_block.size()});
      !read)
    return std::unexpected(std::move(read.error()));
  if (auto utf8 = check_utf8(proof_block); !utf8) return std::unexpected(std::move(utf8.error()));
  auto proof = decode_signature_text(proof_block);
  if (!proof) return std::unexpected(std::move(proof.error()));
  if (!trusted_field_matches(proof->signature.trusted_comment, "file:", kDeltaProofFileName))
    return std::unexpected(proof_error("invalid delta proof scope"));

  // The payload digest covers bytes 0 to P - 1 and nothing of the proof or the trailer.
  if (auto moved = delta.seek(0); !moved) return std::unexpected(std::move(moved.error()));
  Sha256 payload_digest;
  std::array<std::uint8_t, kPayloadReadBlock> buffer{};
  std::uint64_t remaining = payload_size;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    auto got = delta.read({buffer.data(), want});
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(proof_error("short delta payload"));
    payload_digest.update({buffer.data(), *got});
    remaining -= *got;
  }

  const std::string proof_text =
      delta_proof_text(package_size, *release.package_digest, release.signature_text, payload_digest.finish());
  if (auto verified = verify_signed_text(config.public_key, as_bytes(proof_text), proof->signature); !verified)
    return std::unexpected(std::move(verified.error()));

  if (auto moved = delta.seek(0); !moved) return std::unexpected(std::move(moved.error()));
  return payload_size;
}

}  // namespace molvane
