// Rebuilding a package from a delta against a file the machine already has (the installed
// client's main executable): the base's identity, the "MLVDLT01" container and its
// streaming reconstruction.
//
// Container (little-endian, digests raw SHA-256):
//   0 magic "MLVDLT01" | 8 base digest | 40 target digest | 72 output digest |
//   104 output size (u64) | 112 metadata length M (u32) | 116 metadata (M bytes, UTF-8:
//   the output package's signature, base64 of a minisign signature text) |
//   116 + M one zlib stream of instructions, ending at the last byte of the container.
// Instructions: a u32 word W, length L = W & 0x7FFFFFFF; bit 31 clear = copy of L base
// bytes from the u32 offset that follows, bit 31 set = insert of the L bytes that follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "molvane/byte_source.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::string_view kDeltaMagic = "MLVDLT01";
// The fixed header, laid out as above; the metadata follows it.
inline constexpr std::size_t kDeltaBaseDigestOffset = 8;
inline constexpr std::size_t kDeltaTargetDigestOffset = 40;
inline constexpr std::size_t kDeltaOutputDigestOffset = 72;
inline constexpr std::size_t kDeltaOutputSizeOffset = 104;      // u64
inline constexpr std::size_t kDeltaMetadataLengthOffset = 112;  // u32
inline constexpr std::uint64_t kDeltaHeaderSize = 116;
static_assert(kDeltaBaseDigestOffset == kDeltaMagic.size() && kDeltaTargetDigestOffset == kDeltaBaseDigestOffset + 32 &&
              kDeltaOutputDigestOffset == kDeltaTargetDigestOffset + 32 &&
              kDeltaOutputSizeOffset == kDeltaOutputDigestOffset + 32 &&
              kDeltaMetadataLengthOffset == kDeltaOutputSizeOffset + 8 &&
              kDeltaHeaderSize == kDeltaMetadataLengthOffset + 4);
inline constexpr std::uint64_t kMaxDeltaBaseSize = 536870912;     // 512 MiB
inline constexpr std::uint64_t kMaxDeltaPayloadSize = 536870912;  // 512 MiB
inline constexpr std::uint32_t kMaxDeltaMetadataSize = 4096;
inline constexpr std::uint64_t kMaxDeltaOutputSize = 0xC000000;   // 192 MiB
inline constexpr std::uint32_t kMaxDeltaInstructions = 1000000;
inline constexpr std::uint32_t kDeltaInsertFlag = 0x80000000u;
inline constexpr std::uint32_t kDeltaLengthMask = 0x7FFFFFFFu;
// Read sizes: compressed input, and pieces moved from the base or the stream to the output.
inline constexpr std::size_t kDeltaInputBufferSize = 8192;
inline constexpr std::size_t kDeltaCopyBufferSize = 65536;
// The writer the acquisition flow puts over the rebuild file.
inline constexpr std::size_t kRebuildWriterBufferSize = 65536;

// floor(S × 9 / 10) with S × 9 saturating at 2^64 − 1: a delta (and its artifact) may be at
// most nine tenths of the package it rebuilds.
[[nodiscard]] constexpr std::uint64_t max_delta_size(std::uint64_t package_size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t product = package_size > kMax / 9 ? kMax : package_size * 9;
  return product / 10;
}

// Where rebuilt bytes go, in order. The caller owns the file behind it.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual Status write(std::span<const std::uint8_t> bytes) = 0;
  // Everything written so far reaches the file behind the sink.
  [[nodiscard]] virtual Status flush() = 0;
};

// Collects writes into a fixed buffer and passes them on whole; flush() empties it and
// flushes the sink below. Dropping the writer does not flush: call flush() first.
class BufferedByteSink final : public ByteSink {
 public:
  explicit BufferedByteSink(ByteSink& inner, std::size_t capacity = kRebuildWriterBufferSize);
  [[nodiscard]] Status write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] Status flush() override;

 private:
  ByteSink& inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

// The delta base: its digest text (64 lowercase hex), the open file, its size. The identity
// owns the file from hashing to the last copy, so the base cannot change in between.
struct BaseIdentity {
  std::string digest_text;
  std::unique_ptr<RandomAccessFile> file;
  std::uint64_t size = 0;
};

// Hashes the whole base (reading at most base_size + 1 bytes from byte 0).
// "delta base size" when base_size is 0 or above 512 MiB; "delta base changed" when the
// file yields another number of bytes. The file is closed on failure.
[[nodiscard]] Result<BaseIdentity> compute_base_identity(std::unique_ptr<RandomAccessFile> base_file,
                                                        std::uint64_t base_size);

// Rebuilds the output described by the container in the first payload_length bytes of
// delta_file (read from its current position, which is byte 0) and writes it to output,
// which is flushed at the end. Memory stays bounded whatever the sizes: an 8,192-byte
// compressed-input buffer, a 4,096-byte decoded buffer, the 65,536-byte copy buffer (which
// holds base bytes read ahead for runs of nearby copies) and zlib's state. target_digest is the release's package digest (any case),
// package_size its size. Base and delta file are closed before returning, on every path.
// Failures: "delta identity", "delta output metadata", "delta span",
// "delta copy outside base", "delta incomplete, trailing or corrupt" (InvalidData); the UTF-8
// text for bad metadata; "corrupt deflate stream", "incomplete deflate stream",
// "failed to fill whole buffer" (Other); read, seek and write errors as they come.
[[nodiscard]] Result<PackageDescriptor> apply_delta(BaseIdentity base, std::unique_ptr<ByteSource> delta_file,
                                                   std::uint64_t payload_length, std::string_view target_digest,
                                                   std::uint64_t package_size, ByteSink& output);

}  // namespace molvane
