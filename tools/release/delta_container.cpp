#include "release/delta_container.h"

#include <zlib.h>

#include <cstring>

#include "molvane/delta.h"

namespace molvane::release_tool {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Deflates everything it is given into `out`, in pieces.
class Compressor {
 public:
  explicit Compressor(std::vector<std::uint8_t>& out) : out_(out) {
    ok_ = deflateInit2(&stream_, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() {
    if (ok_) deflateEnd(&stream_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void add(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= (1u << 20)) run(Z_NO_FLUSH);
  }
  [[nodiscard]] Status finish() {
    if (!ok_) return std::unexpected(make_error(ErrorKind::Other, "zlib initialisation failed"));
    run(Z_FINISH);
    if (!ok_) return std::unexpected(make_error(ErrorKind::Other, "zlib compression failed"));
    return {};
  }

 private:
  void run(int flush) {
    if (!ok_) return;
    stream_.next_in = pending_.data();
    stream_.avail_in = static_cast<uInt>(pending_.size());
    std::uint8_t chunk[65536];
    for (;;) {
      stream_.next_out = chunk;
      stream_.avail_out = sizeof chunk;
      const int rc = deflate(&stream_, flush);
      out_.insert(out_.end(), chunk, chunk + (sizeof chunk - stream_.avail_out));
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        ok_ = false;
        break;
      }
      if (flush == Z_NO_FLUSH && stream_.avail_in == 0) break;
    }
    pending_.clear();
  }

  std::vector<std::uint8_t>& out_;
  std::vector<std::uint8_t> pending_;
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

Result<std::vector<std::uint8_t>> write_delta_container(const ContainerFacts& facts,
                                                        std::span<const DeltaInstruction> instructions,
                                                        std::span<const std::uint8_t> target) {
  // The fixed header and the metadata are laid out in place (offsets 0, 8, 40, 72, 104, 112, 116).
  std::vector<std::uint8_t> out(kDeltaHeaderSize + facts.metadata.size());
  std::memcpy(out.data(), kDeltaMagic.data(), kDeltaMagic.size());
  std::memcpy(out.data() + 8, facts.base_digest.data(), 32);
  std::memcpy(out.data() + 40, facts.target_digest.data(), 32);
  std::memcpy(out.data() + 72, facts.output_digest.data(), 32);
  for (int i = 0; i < 8; ++i) out[104 + i] = static_cast<std::uint8_t>(facts.output_size >> (8 * i));
  const auto metadata_length = static_cast<std::uint32_t>(facts.metadata.size());
  for (int i = 0; i < 4; ++i) out[112 + i] = static_cast<std::uint8_t>(metadata_length >> (8 * i));
  if (!facts.metadata.empty()) std::memcpy(out.data() + kDeltaHeaderSize, facts.metadata.data(), facts.metadata.size());

  Compressor compressor(out);
  std::vector<std::uint8_t> word;
  for (const auto& instruction : instructions) {
    word.clear();
    if (instruction.insert) {
      put32(word, kDeltaInsertFlag | instruction.length);
      compressor.add(word);
      compressor.add(target.subspan(static_cast<std::size_t>(instruction.target_offset), instruction.length));
    } else {
      put32(word, instruction.length);
      put32(word, instruction.base_offset);
      compressor.add(word);
    }
  }
  if (auto finished = compressor.finish(); !finished) return std::unexpected(std::move(finished.error()));
  return out;
}

}  // namespace molvane::release_tool
