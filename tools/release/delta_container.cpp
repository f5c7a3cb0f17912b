#include "release/delta_container.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "molvane/little_endian.h"

namespace molvane::release_tool {
namespace {

// Level 9 with zlib's default memory level less one: on the streams of real binaries it
// came out smaller than the full memory level and than filtered matching.
constexpr int kLevel = 9;
constexpr int kMemoryLevel = 8;
constexpr std::size_t kPieceSize = std::size_t{1} << 20;
constexpr std::size_t kWindow = 32768;  // deflate's reach back
constexpr unsigned kMostThreads = 4;

// The instruction stream as the setup program reads it, made piece by piece: per
// instruction a 32-bit length word with bit 31 set for inserts, then the copy's base offset
// or the inserted bytes.
class InstructionStream {
 public:
  InstructionStream(std::span<const DeltaInstruction> instructions, std::span<const std::uint8_t> target)
      : instructions_(instructions), target_(target) {}

  bool exhausted() const { return next_ == instructions_.size(); }

  // Appends stream bytes to `out` until it holds `size` bytes or the stream ends.
  void fill(std::vector<std::uint8_t>& out, std::size_t size) {
    while (out.size() < size && !exhausted()) {
      const DeltaInstruction& instruction = instructions_[next_];
      std::array<std::uint8_t, 8> head{};
      store_le32(head.data(), instruction.insert ? kDeltaInsertFlag | instruction.length : instruction.length);
      store_le32(head.data() + 4, instruction.base_offset);
      const std::size_t head_size = instruction.insert ? 4 : 8;
      const std::size_t total = instruction.insert ? head_size + instruction.length : head_size;
      while (done_ < head_size && out.size() < size) out.push_back(head[done_++]);
      if (done_ >= head_size && done_ < total) {
        const std::size_t from = instruction.target_offset + (done_ - head_size);
        const std::size_t take = std::min(total - done_, size - out.size());
        out.insert(out.end(), target_.begin() + static_cast<std::ptrdiff_t>(from),
                   target_.begin() + static_cast<std::ptrdiff_t>(from + take));
        done_ += take;
      }
      if (done_ == total) {
        ++next_;
        done_ = 0;
      }
    }
  }

 private:
  std::span<const DeltaInstruction> instructions_;
  std::span<const std::uint8_t> target_;
  std::size_t next_ = 0;  // the instruction being written
  std::size_t done_ = 0;  // of its bytes, those already written
};

struct Piece {
  std::vector<std::uint8_t> input;  // the window before the piece, then the piece
  std::size_t window = 0;
  bool last = false;
  std::vector<std::uint8_t> output;  // raw deflate data
  bool ok = false;
};

// One piece as raw deflate data that continues the stream before it: the window as the
// dictionary, a sync flush at the end (or the final block for the last piece).
void compress_piece(Piece& piece) {
  piece.ok = false;
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) return;
  if (piece.window > 0 && deflateSetDictionary(&z, piece.input.data(), static_cast<uInt>(piece.window)) != Z_OK) {
    deflateEnd(&z);
    return;
  }
  const std::size_t size = piece.input.size() - piece.window;
  piece.output.resize(deflateBound(&z, static_cast<uLong>(size)) + 64);
  z.next_in = piece.input.data() + piece.window;
  z.avail_in = static_cast<uInt>(size);
  const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (z.total_out == piece.output.size()) piece.output.resize(piece.output.size() + 65536);
    z.next_out = piece.output.data() + z.total_out;
    z.avail_out = static_cast<uInt>(piece.output.size() - z.total_out);
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) break;
    if (piece.last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) {
      piece.ok = true;
      break;
    }
  }
  piece.output.resize(z.total_out);
  deflateEnd(&z);
}

// Compresses the pieces at once, one thread each (here, when no thread is to be had).
void compress_all(std::span<Piece> pieces) {
  std::vector<std::thread> threads;
  for (Piece& piece : pieces.subspan(1)) {
    try {
      threads.emplace_back([&piece] { compress_piece(piece); });
    } catch (const std::system_error&) {
      compress_piece(piece);
    }
  }
  compress_piece(pieces.front());
  for (auto& thread : threads) thread.join();
}

// Writes to the sink, hashing and counting.
class CountedOutput {
 public:
  explicit CountedOutput(ByteSink& sink) : sink_(sink) {}
  Status write(std::span<const std::uint8_t> bytes) {
    hash_.update(bytes);
    size_ += bytes.size();
    return sink_.write(bytes);
  }
  std::uint64_t size() const { return size_; }
  Sha256Digest finish() { return hash_.finish(); }

 private:
  ByteSink& sink_;
  Sha256 hash_;
  std::uint64_t size_ = 0;
};

}  // namespace

Result<WrittenContainer> write_delta_container(const ContainerFacts& facts,
                                               std::span<const DeltaInstruction> instructions,
                                               std::span<const std::uint8_t> target, std::uint64_t limit,
                                               ByteSink& out) {
  CountedOutput output(out);
  std::array<std::uint8_t, kDeltaHeaderSize> header{};
  std::memcpy(header.data(), kDeltaMagic.data(), kDeltaMagic.size());
  std::memcpy(header.data() + kDeltaBaseDigestOffset, facts.base_digest.data(), 32);
  std::memcpy(header.data() + kDeltaTargetDigestOffset, facts.target_digest.data(), 32);
  std::memcpy(header.data() + kDeltaOutputDigestOffset, facts.output_digest.data(), 32);
  store_le64(header.data() + kDeltaOutputSizeOffset, facts.output_size);
  store_le32(header.data() + kDeltaMetadataLengthOffset, static_cast<std::uint32_t>(facts.metadata.size()));
  // The zlib header: deflate with a 32 KiB window, maximum compression, check bits.
  constexpr std::array<std::uint8_t, 2> kZlibHeader{0x78, 0xDA};
  for (const auto bytes : {std::span<const std::uint8_t>(header), as_bytes(facts.metadata),
                           std::span<const std::uint8_t>(kZlibHeader)})
    if (auto written = output.write(bytes); !written) return std::unexpected(std::move(written.error()));

  InstructionStream stream(instructions, target);
  std::vector<Piece> pieces(std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
  std::vector<std::uint8_t> window;
  uLong adler = adler32(0, nullptr, 0);
  WrittenContainer written;
  bool finished = false;
  while (!finished) {
    std::size_t used = 0;
    while (used < pieces.size() && !finished) {
      Piece& piece = pieces[used++];
      piece.input.assign(window.begin(), window.end());
      piece.window = window.size();
      stream.fill(piece.input, piece.window + kPieceSize);
      piece.last = finished = stream.exhausted();
      adler = adler32(adler, piece.input.data() + piece.window, static_cast<uInt>(piece.input.size() - piece.window));
      const std::size_t keep = std::min(kWindow, piece.input.size());
      window.assign(piece.input.end() - static_cast<std::ptrdiff_t>(keep), piece.input.end());
    }
    compress_all(std::span(pieces).first(used));
    for (const Piece& piece : std::span(pieces).first(used)) {
      if (!piece.ok) return std::unexpected(make_error(ErrorKind::Other, "zlib compression failed"));
      if (auto put = output.write(piece.output); !put) return std::unexpected(std::move(put.error()));
      if (output.size() > limit) {
        written.size = output.size();
        written.above_limit = true;
        return written;
      }
    }
  }
  std::array<std::uint8_t, 4> check{};
  for (int k = 0; k < 4; ++k) check[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(adler >> (24 - 8 * k));
  if (auto put = output.write(check); !put) return std::unexpected(std::move(put.error()));
  written.size = output.size();
  written.above_limit = written.size > limit;
  written.digest = output.finish();
  return written;
}

}  // namespace molvane::release_tool
