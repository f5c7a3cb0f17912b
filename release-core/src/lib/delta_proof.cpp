/*
 * Checks that a delta file carries a signed proof tying its payload to one particular release. The
 * file consists of the payload, then a proof block holding a signature, then a trailer that gives
 * the size of the proof. verify_delta_proof works backwards from the trailer to find the parts,
 * hashes the payload, and rebuilds the signed text with delta_proof_text. The signature is then
 * verified against that rebuilt text.
 */
#include "molvane/delta_proof.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "molvane/delta.h"
#include "molvane/little_endian.h"
#include "molvane/minisign.h"
#include "molvane/text.h"
#include "molvane/utf.h"

namespace molvane {
namespace {

// The payload is hashed in blocks of this size, so memory use does not grow with the file.
constexpr std::size_t kPayloadReadBlock = 8192;

}  // namespace

// The signature covers these exact bytes, so the order of the lines, the letter case and the final
// line feed must match what the signer used.
std::string delta_proof_text(std::uint64_t package_size, std::string_view package_digest,
                             std::string_view release_signature_text, const Sha256Digest& payload_digest) {
  std::string text;
  // 21 is the 20 digits of the largest 64-bit number plus a line feed, 65 is 64 hex digits plus a
  // line feed, and the last 1 ends the heading line.
  text.reserve(kDeltaProofHeading.size() + 21 + 3 * 65 + 1);
  text.append(kDeltaProofHeading).push_back('\n');
  text.append(std::to_string(package_size)).push_back('\n');
  // Manifest validation keeps the digest's letter case, so it is levelled here; otherwise "AB" and
  // "ab" would give different signed texts.
  text.append(ascii_lowercase(package_digest)).push_back('\n');
  text.append(digest_text(sha256_of(as_bytes(release_signature_text)))).push_back('\n');
  text.append(digest_text(payload_digest)).push_back('\n');
  return text;
}

// On success it returns the payload size and leaves the file at position 0. Release size and
// digest are optional in a manifest but needed here, so a release without them is refused before
// the file is touched.
Result<std::uint64_t> verify_delta_proof(const ReleaseConfig& config, const VerifiedRelease& release,
                                         RandomAccessFile& delta) {
  if (!release.package_size) return std::unexpected(invalid_data("missing full size"));
  if (!release.package_digest) return std::unexpected(invalid_data("missing full hash"));
  const std::uint64_t package_size = *release.package_size;

  auto length = delta.length();
  if (!length) return std::unexpected(std::move(length.error()));
  const std::uint64_t total = *length;
  if (total < kMinDeltaArtefactSize || total > kMaxDeltaArtefactSize || total > max_delta_size(package_size))
    return std::unexpected(invalid_data("invalid delta size"));

  std::array<std::uint8_t, kDeltaTrailerSize> trailer{};
  if (auto moved = delta.seek(total - kDeltaTrailerSize); !moved) return std::unexpected(std::move(moved.error()));
  if (auto read = read_exact(delta, trailer); !read) return std::unexpected(std::move(read.error()));
  // The trailer starts with the proof size as four little-endian bytes, and the magic follows from
  // byte 4.
  const std::uint32_t proof_size = load_le32(trailer.data());
  // The sum is taken in 64 bits so that a large proof_size cannot wrap around. Passing this test
  // also means that the subtraction below cannot go under zero and leaves at least
  // kMinDeltaPayloadSize bytes of payload.
  if (!std::equal(kDeltaProofMagic.begin(), kDeltaProofMagic.end(), trailer.begin() + 4) || proof_size == 0 ||
      proof_size > kMaxDeltaProofSize || std::uint64_t{proof_size} + kDeltaTrailerSize + kMinDeltaPayloadSize > total)
    return std::unexpected(invalid_data("missing signed delta proof"));

  const std::uint64_t payload_size = total - proof_size - kDeltaTrailerSize;
  std::string proof_block(proof_size, '\0');
  if (auto moved = delta.seek(payload_size); !moved) return std::unexpected(std::move(moved.error()));
  if (auto read = read_exact(delta, {reinterpret_cast<std::uint8_t*>(proof_block.data()), proof_block.size()});
      !read)
    return std::unexpected(std::move(read.error()));
  if (auto utf8 = check_utf8(proof_block); !utf8) return std::unexpected(std::move(utf8.error()));
  auto proof = decode_signature_text(proof_block);
  if (!proof) return std::unexpected(std::move(proof.error()));
  // The trusted comment has to name the proof file, so a signature issued for some other file name
  // is not taken as a proof.
  if (!trusted_field_matches(proof->signature.trusted_comment, "file:", kDeltaProofFileName))
    return std::unexpected(invalid_data("invalid delta proof scope"));

  // The payload digest covers bytes 0 to P - 1 and nothing of the proof or the trailer.
  if (auto moved = delta.seek(0); !moved) return std::unexpected(std::move(moved.error()));
  Sha256 payload_digest;
  std::array<std::uint8_t, kPayloadReadBlock> buffer{};
  std::uint64_t remaining = payload_size;
  while (remaining > 0) {
    // Capping the request at `remaining` keeps the hash out of the proof block. With full reads, a
    // payload of 20000 bytes is taken as 8192, 8192 and 3616; shorter reads just add rounds.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    auto got = delta.read({buffer.data(), want});
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(invalid_data("short delta payload"));
    payload_digest.update({buffer.data(), *got});
    remaining -= *got;
  }

  // The text is put together from the release and the computed digest and is never read from the
  // file, so a different package, release signature or payload makes the verification fail.
  const std::string proof_text =
      delta_proof_text(package_size, *release.package_digest, release.signature_text, payload_digest.finish());
  const ReleasePublicKey& key = signing_key(config, proof->signature);
  if (auto verified = verify_signed_text(key, as_bytes(proof_text), proof->signature); !verified)
    return std::unexpected(std::move(verified.error()));

  // Hashing left the position at the end of the payload; the caller gets the file ready to be read
  // from its start.
  if (auto moved = delta.seek(0); !moved) return std::unexpected(std::move(moved.error()));
  return payload_size;
}

}  // namespace molvane
