/*
 * Rebuilds a target from a base file and a compressed delta, writing to the output sink as it
 * goes. The header is first checked against the base and the announced target, then a loop runs
 * insert and copy instructions decoded by InstructionReader. BaseWindow serves the copies and
 * insert the literal bytes; both use one copy buffer, so a long insert has to drop the window
 * first. The output is hashed while it is written and its digest is compared at the end, so the
 * output counts only once apply_delta has succeeded.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "delta/instruction_reader.h"
#include "molvane/crypto.h"
#include "molvane/delta.h"
#include "molvane/little_endian.h"
#include "molvane/text.h"
#include "molvane/utf.h"

namespace molvane {
namespace {

using delta_detail::InstructionReader;

SetupError incomplete() { return invalid_data("delta incomplete, trailing or corrupt"); }

Result<Sha256Digest> read_digest(ByteSource& source) {
  Sha256Digest digest{};
  if (auto read = read_exact(source, digest); !read) return std::unexpected(std::move(read.error()));
  return digest;
}

// Base bytes held in the copy buffer. The copies of a changed binary come in runs at one
// distance, a few bytes apart, so one read of up to 65,536 bytes from the first copy's
// offset serves the run instead of one read per copy. Read-ahead stops for good once the
// bytes read ahead but never used exceed the output size, so scattered copies cost at most
// about twice the base reading of exact reads.
class BaseWindow {
 public:
  // The file and the buffer are borrowed and must outlive the window. The buffer must have room
  // for at least one byte, or copy could make no progress.
  BaseWindow(RandomAccessFile& file, std::uint64_t base_size, std::vector<std::uint8_t>& buffer,
             std::uint64_t waste_limit)
      : file_(file), base_size_(base_size), buffer_(buffer), waste_limit_(waste_limit) {}

  // The caller must have checked that offset + length stays inside the base. Each pass serves
  // bytes from the window or refills it at the current offset. With a window of 65,536 bytes
  // starting at 1,000, a copy of 100 bytes at 66,500 takes 36 from it, then refills at 66,536 for
  // the other 64.
  Status copy(std::uint64_t offset, std::uint64_t length, ByteSink& output, Sha256& digest) {
    while (length > 0) {
      if (length_ > 0 && offset >= start_ && offset < start_ + length_) {
        const auto at = static_cast<std::size_t>(offset - start_);
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, length_ - at));
        const std::span<const std::uint8_t> bytes(buffer_.data() + at, take);
        if (auto written = output.write(bytes); !written) return written;
        digest.update(bytes);
        used_ += take;
        offset += take;
        length -= take;
        continue;
      }
      drop();
      // While read-ahead is on, the window may run to the end of the base; afterwards only the
      // bytes this copy still needs are read.
      const std::uint64_t wanted = read_ahead_ ? base_size_ - offset : length;
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, buffer_.size()));
      if (auto sought = file_.seek(offset); !sought) return sought;
      if (auto read = read_exact(file_, std::span(buffer_.data(), piece)); !read) return read;
      // Set only after the read has succeeded. drop left length_ at zero, so a failed read leaves
      // no window over partly overwritten bytes.
      start_ = offset;
      length_ = piece;
    }
    return {};
  }

  // The buffer is about to hold other bytes.
  void drop() {
    if (length_ == 0) return;
    // A window of 65,536 bytes that served 10,000 adds 55,536 to the waste. Copies may use the
    // same bytes twice and push used_ past length_; the min then counts no waste instead of
    // letting the unsigned subtraction wrap.
    waste_ += length_ - std::min<std::uint64_t>(used_, length_);
    if (waste_ > waste_limit_) read_ahead_ = false;
    length_ = 0;
    used_ = 0;
  }

 private:
  RandomAccessFile& file_;
  std::uint64_t base_size_;
  std::vector<std::uint8_t>& buffer_;
  std::uint64_t waste_limit_;
  std::uint64_t start_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t used_ = 0;
  std::uint64_t waste_ = 0;
  bool read_ahead_ = true;
};

// An insert: short ones straight from the decoder's buffer, long ones through the copy
// buffer in pieces of at most 65,536 bytes.
Status insert(std::uint64_t length, InstructionReader& instructions, std::vector<std::uint8_t>& buffer,
              BaseWindow& window, ByteSink& output, Sha256& digest) {
  // Decided once from the full length, so the window is given up only when its buffer is really
  // overwritten. A short insert between two copies leaves it in place for the second one.
  const bool through_buffer = length >= InstructionReader::kDecodedBufferSize;
  if (through_buffer) window.drop();
  while (length > 0) {
    std::span<const std::uint8_t> bytes;
    if (through_buffer) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
      if (auto read = read_exact(instructions, std::span(buffer.data(), piece)); !read) return read;
      bytes = std::span(buffer.data(), piece);
    } else {
      // The view may be shorter than asked: an insert of 300 bytes with 100 left in the decoded
      // block takes 100 now and the rest in a later pass.
      auto view = instructions.read_view(static_cast<std::size_t>(length));
      if (!view) return std::unexpected(std::move(view.error()));
      // The stream ended in the middle of an insert. Without this check length would never shrink
      // and the loop would not end.
      if (view->empty()) return std::unexpected(short_read_error());
      bytes = *view;
    }
    if (auto written = output.write(bytes); !written) return written;
    digest.update(bytes);
    length -= bytes.size();
  }
  return {};
}

Result<PackageDescriptor> rebuild(BaseIdentity& base, ByteSource& delta, std::uint64_t payload_length,
                                  std::string_view target_digest, std::uint64_t package_size, ByteSink& output) {
  if (payload_length < kDeltaHeaderSize || payload_length > kMaxDeltaPayloadSize ||
      payload_length > max_delta_size(package_size))
    return std::unexpected(invalid_data("delta identity"));

  std::array<std::uint8_t, 8> magic{};
  if (auto read = read_exact(delta, magic); !read) return std::unexpected(std::move(read.error()));
  if (std::memcmp(magic.data(), kDeltaMagic.data(), magic.size()) != 0)
    return std::unexpected(invalid_data("delta identity"));

  auto base_digest = read_digest(delta);
  if (!base_digest) return std::unexpected(std::move(base_digest.error()));
  // An exact comparison is enough for a base from compute_base_identity, whose text is also made
  // by digest_text. The target digest below comes from the caller and may differ in letter case.
  if (digest_text(*base_digest) != base.digest_text) return std::unexpected(invalid_data("delta identity"));

  auto container_target = read_digest(delta);
  if (!container_target) return std::unexpected(std::move(container_target.error()));
  if (!equals_ignoring_ascii_case(digest_text(*container_target), target_digest))
    return std::unexpected(invalid_data("delta identity"));

  auto output_digest = read_digest(delta);
  if (!output_digest) return std::unexpected(std::move(output_digest.error()));
  const std::string expected_output_digest = digest_text(*output_digest);
  std::array<std::uint8_t, kDeltaHeaderSize - kDeltaOutputSizeOffset> sizes{};
  if (auto read = read_exact(delta, sizes); !read) return std::unexpected(std::move(read.error()));
  const std::uint64_t output_size = load_le64(sizes.data());
  const std::uint32_t metadata_length = load_le32(sizes.data() + (kDeltaMetadataLengthOffset - kDeltaOutputSizeOffset));
  // The metadata must leave at least one byte of payload for the compressed stream, which also
  // keeps the subtraction for compressed_length from going below zero.
  if (metadata_length > kMaxDeltaMetadataSize || metadata_length + kDeltaHeaderSize >= payload_length ||
      output_size == 0 || output_size > kMaxDeltaOutputSize || metadata_length == 0)
    return std::unexpected(invalid_data("delta output metadata"));

  std::string metadata(metadata_length, '\0');
  if (auto read = read_exact(delta, std::span(reinterpret_cast<std::uint8_t*>(metadata.data()), metadata.size()));
      !read)
    return std::unexpected(std::move(read.error()));
  // The last check before instructions run: a delta refused up to here has written nothing to the
  // output.
  if (auto utf8 = check_utf8(metadata); !utf8) return std::unexpected(std::move(utf8.error()));

  const std::uint64_t compressed_length = payload_length - kDeltaHeaderSize - metadata_length;
  InstructionReader instructions(delta, compressed_length);
  Sha256 digest;
  std::vector<std::uint8_t> copy_buffer(kDeltaCopyBufferSize);
  std::uint64_t remaining = output_size;
  std::uint32_t count = 0;
  BaseWindow window(*base.file, base.size, copy_buffer, output_size);

  while (remaining > 0) {
    std::array<std::uint8_t, 4> word_bytes{};
    if (auto read = read_exact(instructions, word_bytes); !read) return std::unexpected(std::move(read.error()));
    // The flag bit selects insert or copy and the masked bits give the length. An insert is
    // followed by its bytes, a copy by a second word with the offset in the base.
    const std::uint32_t word = load_le32(word_bytes.data());
    const std::uint64_t length = word & kDeltaLengthMask;
    // Each length is taken off remaining, so the output ends at exactly output_size: with 300
    // bytes remaining, an instruction for 301 is refused before it writes anything.
    if (length == 0 || length > remaining) return std::unexpected(invalid_data("delta span"));
    remaining -= length;
    Status moved;
    if ((word & kDeltaInsertFlag) != 0) {
      ++count;
      moved = insert(length, instructions, copy_buffer, window, output, digest);
    } else {
      std::array<std::uint8_t, 4> offset_bytes{};
      if (auto read = read_exact(instructions, offset_bytes); !read) return std::unexpected(std::move(read.error()));
      const std::uint64_t offset = load_le32(offset_bytes.data());
      // Both values are 64 bits wide, so the sum of two 32-bit numbers cannot wrap around to a
      // small one and pass the test.
      if (offset + length > base.size) return std::unexpected(invalid_data("delta copy outside base"));
      ++count;
      moved = window.copy(offset, length, output, digest);
    }
    if (!moved) return std::unexpected(std::move(moved.error()));
    // The instruction that reaches the limit is accepted only if it also completes the output.
    if (count >= kMaxDeltaInstructions && remaining != 0) return std::unexpected(incomplete());
  }

  // The stream must end right after the last instruction, and the zlib stream at the last
  // byte of the container.
  std::array<std::uint8_t, 1> extra{};
  // This read also takes zlib through its trailer if that has not happened yet, so a wrong
  // checksum shows up here even when all output bytes were produced.
  auto trailing = instructions.read(extra);
  if (!trailing) return std::unexpected(std::move(trailing.error()));
  if (*trailing != 0 || instructions.consumed() != compressed_length) return std::unexpected(incomplete());
  if (digest_text(digest.finish()) != expected_output_digest) return std::unexpected(incomplete());

  // The descriptor carries the digest of the rebuilt output; the container's target digest served
  // only for the comparison with the caller's.
  return PackageDescriptor{std::move(metadata), expected_output_digest, output_size};
}

}  // namespace

Result<PackageDescriptor> apply_delta(BaseIdentity base, std::unique_ptr<ByteSource> delta_file,
                                      std::uint64_t payload_length, std::string_view target_digest,
                                      std::uint64_t package_size, ByteSink& output) {
  auto descriptor = rebuild(base, *delta_file, payload_length, target_digest, package_size, output);
  // Both inputs are closed before the output is flushed and the result handed back.
  delta_file.reset();
  base.file.reset();
  // After a failure the output is not flushed, but it may already have received part of the
  // target, which the caller must not use.
  if (!descriptor) return descriptor;
  if (auto flushed = output.flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  return descriptor;
}

}  // namespace molvane
