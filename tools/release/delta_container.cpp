#include "release/delta_container.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <system_error>
#include <thread>

#include "molvane/delta.h"
#include "molvane/little_endian.h"

namespace molvane::release_tool {
namespace {

// One way of running zlib over the instruction stream. Level 9 throughout; what differs is
// how much match history zlib keeps (memory level) and whether it prefers literals over
// short matches, which pays off on some streams and not on others.
struct DeflateSettings {
  int memory_level;
  int strategy;
};
constexpr DeflateSettings kTried[] = {
    {9, Z_DEFAULT_STRATEGY},
    {8, Z_DEFAULT_STRATEGY},
    {9, Z_FILTERED},
};

// The whole stream as one zlib stream (2-byte header, deflate data, Adler-32), or nothing
// when zlib fails.
std::vector<std::uint8_t> deflate_with(std::span<const std::uint8_t> stream, const DeflateSettings& settings) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, settings.memory_level, settings.strategy) != Z_OK) return {};
  std::vector<std::uint8_t> packed(deflateBound(&z, static_cast<uLong>(stream.size())));
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  const int rc = deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  return packed;
}

// The instruction stream as the setup program reads it: per instruction a 32-bit length word
// with bit 31 set for inserts, then the copy's base offset or the inserted bytes.
std::vector<std::uint8_t> instruction_stream(std::span<const DeltaInstruction> instructions,
                                             std::span<const std::uint8_t> target) {
  std::vector<std::uint8_t> stream;
  for (const auto& instruction : instructions) {
    if (instruction.insert) {
      append_le32(stream, kDeltaInsertFlag | instruction.length);
      const auto bytes = target.subspan(static_cast<std::size_t>(instruction.target_offset), instruction.length);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    } else {
      append_le32(stream, instruction.length);
      append_le32(stream, instruction.base_offset);
    }
  }
  return stream;
}

}  // namespace

Result<std::vector<std::uint8_t>> write_delta_container(const ContainerFacts& facts,
                                                        std::span<const DeltaInstruction> instructions,
                                                        std::span<const std::uint8_t> target) {
  // The fixed header and the metadata are laid out in place.
  std::vector<std::uint8_t> out(kDeltaHeaderSize + facts.metadata.size());
  std::memcpy(out.data(), kDeltaMagic.data(), kDeltaMagic.size());
  std::memcpy(out.data() + kDeltaBaseDigestOffset, facts.base_digest.data(), 32);
  std::memcpy(out.data() + kDeltaTargetDigestOffset, facts.target_digest.data(), 32);
  std::memcpy(out.data() + kDeltaOutputDigestOffset, facts.output_digest.data(), 32);
  store_le64(out.data() + kDeltaOutputSizeOffset, facts.output_size);
  store_le32(out.data() + kDeltaMetadataLengthOffset, static_cast<std::uint32_t>(facts.metadata.size()));
  if (!facts.metadata.empty()) std::memcpy(out.data() + kDeltaHeaderSize, facts.metadata.data(), facts.metadata.size());

  // Each setting is tried on the same stream, each on its own thread, and the smallest
  // result is kept.
  const std::vector<std::uint8_t> stream = instruction_stream(instructions, target);
  std::array<std::vector<std::uint8_t>, std::size(kTried)> packed;
  std::vector<std::thread> trials;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    try {
      trials.emplace_back([&stream, &packed, i] { packed[i] = deflate_with(stream, kTried[i]); });
    } catch (const std::system_error&) {
      packed[i] = deflate_with(stream, kTried[i]);  // no thread to be had: here instead
    }
  }
  for (auto& trial : trials) trial.join();
  std::vector<std::uint8_t> smallest;
  for (auto& candidate : packed)
    if (!candidate.empty() && (smallest.empty() || candidate.size() < smallest.size())) smallest = std::move(candidate);
  if (smallest.empty()) return std::unexpected(make_error(ErrorKind::Other, "zlib compression failed"));
  out.insert(out.end(), smallest.begin(), smallest.end());
  return out;
}

}  // namespace molvane::release_tool
