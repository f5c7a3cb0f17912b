// The signed proof at the end of every delta artefact. The artefact is
//   payload (P bytes, the delta container) | proof block (F bytes) | F (u32 LE) | "MLVDSG01"
// where the proof block is the base64 text of a minisign signature, made with the release
// key, over the five-line proof text that binds the payload to one release. The release
// tool forms the text to sign with delta_proof_text; the setup program recomputes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "molvane/byte_source.h"
#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::string_view kDeltaProofMagic = "MLVDSG01";
inline constexpr std::string_view kDeltaProofHeading = "MOLVANE-DESKTOP-DELTA-1";
// The value of the "file:" field in a proof signature's trusted comment.
inline constexpr std::string_view kDeltaProofFileName = "MOLVANE-DELTA.txt";
inline constexpr std::uint64_t kDeltaProofLengthSize = 4;  // F, u32 little-endian
inline constexpr std::uint64_t kDeltaTrailerSize = kDeltaProofLengthSize + kDeltaProofMagic.size();
// The smallest artefact is the container's fixed header; the payload (a container) must
// be longer than that header.
inline constexpr std::uint64_t kMinDeltaArtefactSize = kDeltaHeaderSize;
inline constexpr std::uint64_t kMinDeltaPayloadSize = kDeltaHeaderSize + 1;
inline constexpr std::uint64_t kMaxDeltaArtefactSize = 536870912;
inline constexpr std::uint64_t kMaxDeltaProofSize = 4096;

// The exact signed bytes: five lines, each ended by a line feed:
//   MOLVANE-DESKTOP-DELTA-1
//   package size in decimal
//   package digest text in lowercase
//   SHA-256 of the release's signature text (the decoded .minisig file), lowercase hex
//   SHA-256 of the payload, lowercase hex
[[nodiscard]] std::string delta_proof_text(std::uint64_t package_size, std::string_view package_digest,
                                           std::string_view release_signature_text,
                                           const Sha256Digest& payload_digest);

// Checks the proof of the delta artefact `delta` against `release` and returns the payload
// length P. On success the file is back at byte 0; after a failure its position is not
// specified. The file is neither changed nor closed.
[[nodiscard]] Result<std::uint64_t> verify_delta_proof(const ReleaseConfig& config, const VerifiedRelease& release,
                                                       RandomAccessFile& delta);

}  // namespace molvane
