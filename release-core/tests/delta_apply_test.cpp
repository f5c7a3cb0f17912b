// The delta container and its reconstruction: every limit and message, on containers built
// here byte by byte, over in-memory files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "molvane/crypto.h"
#include "molvane/delta.h"

namespace molvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file in memory; can pretend to have another length and counts its reads.
class MemoryFile final : public RandomAccessFile {
 public:
  explicit MemoryFile(Bytes bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    ++reads;
    // Clamping the position keeps the subtraction from wrapping after a seek past the end; n is
    // then 0, which means end of file.
    const std::size_t n = std::min(out.size(), bytes_.size() - std::min(position_, bytes_.size()));
    std::memcpy(out.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  Result<std::uint64_t> length() override { return bytes_.size(); }
  Status seek(std::uint64_t offset) override {
    position_ = static_cast<std::size_t>(offset);
    return {};
  }
  int reads = 0;

 private:
  Bytes bytes_;
  std::size_t position_ = 0;
};

// Keeps the bytes (up to a cap) and hashes all of them; can be told to fail.
class RecordingSink final : public ByteSink {
 public:
  // The failure check comes first, so a refused write leaves no trace in the counters.
  Status write(std::span<const std::uint8_t> b) override {
    if (fail_writes) return std::unexpected(make_error(ErrorKind::OsError, "disk full"));
    // The cap of 16 MiB is tested before appending, so the last kept write may pass it. Beyond it
    // bytes is only a prefix, while written still counts everything.
    if (bytes.size() < 1 << 24) bytes.insert(bytes.end(), b.begin(), b.end());
    written += b.size();
    digest.update(b);
    return {};
  }
  Status flush() override {
    // The tests read this as the sign of completion: one flush after success, none after a
    // refusal.
    ++flushes;
    return {};
  }
  Bytes bytes;
  std::uint64_t written = 0;
  int flushes = 0;
  bool fail_writes = false;
  Sha256 digest;
};

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& out, std::span<const std::uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

// compressBound gives the worst case; compress2 then overwrites size with the real length, hence
// the resize. EXPECT is used because ASSERT needs a function that returns void.
Bytes compress(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// Gives the same bytes on every run for a given size and salt, so failures can be repeated; tests
// use other salts to get other data.
Bytes pattern(std::size_t size, std::uint8_t salt) {
  Bytes out(size);
  std::uint32_t x = salt * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    // Takes high bits because the low bits of a generator modulo a power of two repeat after short
    // periods.
    b = static_cast<std::uint8_t>(x >> 23);
  }
  return out;
}

// The default base is 4096 bytes long. Offsets such as 4000 + 96 in the tests are chosen to end
// exactly there.
const Bytes kBase = pattern(4096, 1);
const Sha256Digest kTarget = sha256_of(as_bytes("the release's full package"));

// An instruction stream and the output it describes.
struct Stream {
  // raw is what the decoder reads and output is what it should produce. Container takes its
  // default size and digest from output, so both must grow together unless a test overrides those
  // fields.
  Bytes raw;
  Bytes output;
  // Writes the length word before the offset word. A test that changes Container::base must pass
  // that base here, or output will be built from kBase.
  Stream& copy(std::uint32_t offset, std::uint32_t length, const Bytes& base = kBase) {
    put32(raw, length);
    put32(raw, offset);
    // Adds in 64 bits: 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and look as if it lay inside the
    // base. The refused branch still lengthens output, so the declared size covers the copy and
    // the base check is what fails.
    if (offset + std::uint64_t{length} <= base.size())
      output.insert(output.end(), base.begin() + offset, base.begin() + offset + length);
    else
      output.resize(output.size() + length);  // never produced: the copy is refused
    return *this;
  }
  Stream& insert(const Bytes& data) {
    // An insert is marked by a flag in its length word and is followed by its data instead of an
    // offset.
    put32(raw, kDeltaInsertFlag | static_cast<std::uint32_t>(data.size()));
    append(raw, data);
    append(output, data);
    return *this;
  }
};

// Every header field of a container, each overridable to break one rule.
struct Container {
  Bytes base = kBase;
  std::string magic{kDeltaMagic};
  // Optional fields left empty are worked out in bytes(), after the test has made its changes.
  // Changing the stream or base therefore keeps the rest consistent, and a set field contradicts
  // just the one thing it names.
  std::optional<Sha256Digest> base_digest;
  Sha256Digest target = kTarget;
  std::optional<Sha256Digest> output_digest;
  std::optional<std::uint64_t> output_size;
  // Comes back unchanged as the signature of the resulting descriptor.
  std::string metadata = "dW50cnVzdGVkIGNvbW1lbnQ=";
  std::optional<std::uint32_t> metadata_length;
  // Produces 100 + 3 + 96 = 199 bytes, and the second copy ends at the last byte of kBase.
  Stream stream = Stream{}.copy(0, 100).insert({'a', 'b', 'c'}).copy(4000, 96);
  std::optional<Bytes> compressed;  // instead of compressing stream.raw
  Bytes after_stream;               // appended behind the zlib stream

  // The order of these lines is the container format: magic, digests of base, target and output,
  // output size in 8 bytes, metadata length in 4, metadata, then the zlib stream.
  Bytes bytes() const {
    Bytes out(magic.begin(), magic.end());
    append(out, base_digest.value_or(sha256_of(base)));
    append(out, target);
    append(out, output_digest.value_or(sha256_of(stream.output)));
    put64(out, output_size.value_or(stream.output.size()));
    // An override changes only the stated length; the metadata bytes that follow stay as they are.
    put32(out, metadata_length.value_or(static_cast<std::uint32_t>(metadata.size())));
    append(out, as_bytes(metadata));
    append(out, compressed.value_or(compress(stream.raw)));
    append(out, after_stream);
    return out;
  }
};

// The read count shows whether apply_delta touched the base at all, apart from the reading needed
// to hash it.
struct Outcome {
  Result<PackageDescriptor> result;
  int base_reads_after_hashing = 0;
};

// Large enough that the package-size limit on the delta does not interfere; PayloadLengthLimits
// passes its own sizes.
constexpr std::uint64_t kLargePackage = 1ull << 40;

// Runs the whole path: hash the base, build the container, apply it. payload_length changes only
// the claimed length and delta_bytes only the file's content, so a test can make the two disagree.
// Pass a sink to inspect the output afterwards.
Outcome apply(const Container& c, std::optional<std::uint64_t> payload_length = {},
              std::uint64_t package_size = kLargePackage, std::string target = digest_text(kTarget),
              RecordingSink* sink = nullptr, std::optional<Bytes> delta_bytes = {}) {
  auto base_file = std::make_unique<MemoryFile>(c.base);
  auto identity = compute_base_identity(std::move(base_file), c.base.size());
  EXPECT_TRUE(identity.has_value());
  const Bytes delta = delta_bytes.value_or(c.bytes());
  RecordingSink own_sink;
  RecordingSink& out = sink ? *sink : own_sink;
  // The identity owns the base file until apply_delta returns; a wrapper counts the reads
  // made after hashing.
  Outcome outcome{Result<PackageDescriptor>(std::unexpected(make_error(ErrorKind::Other, "not run")))};
  // Forwards each call to the wrapped file and counts only the reads.
  struct CountingFile final : RandomAccessFile {
    std::unique_ptr<RandomAccessFile> inner;
    int* reads;
    Result<std::size_t> read(std::span<std::uint8_t> b) override {
      ++*reads;
      return inner->read(b);
    }
    Result<std::uint64_t> length() override { return inner->length(); }
    Status seek(std::uint64_t o) override { return inner->seek(o); }
  };
  auto counting = std::make_unique<CountingFile>();
  counting->inner = std::move(identity->file);
  // Points into the local outcome, so reads through the wrapper must end before this function
  // returns.
  counting->reads = &outcome.base_reads_after_hashing;
  // The swap happens after compute_base_identity has finished, which keeps the hashing reads out
  // of the count.
  identity->file = std::move(counting);
  outcome.result = apply_delta(std::move(*identity), std::make_unique<MemoryFile>(delta),
                               payload_length.value_or(delta.size()), target, package_size, out);
  return outcome;
}

// Maps success to "ok", so one string comparison covers both ways and a failure prints the
// message.
std::string message_of(const Outcome& o) { return o.result ? "ok" : o.result.error().message; }

// The plain success case: the digest and size in the descriptor must describe the rebuilt 199
// bytes, not the delta or the base.
TEST(DeltaApply, RebuildsTheOutputAndDescribesIt) {
  const Container c;
  RecordingSink sink;
  const auto outcome = apply(c, {}, kLargePackage, digest_text(kTarget), &sink);
  ASSERT_TRUE(outcome.result) << message_of(outcome);
  EXPECT_EQ(sink.bytes, c.stream.output);
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_EQ(outcome.result->signature, c.metadata);
  EXPECT_EQ(outcome.result->digest, digest_text(sha256_of(c.stream.output)));
  EXPECT_EQ(outcome.result->size, c.stream.output.size());
}

// Each case starts from a fresh valid container and applies one change. Exact messages matter,
// because they show which check refused it and so the order of the checks.
TEST(DeltaApply, RefusesEveryBrokenContainerWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(Container&)> change;
    const char* message;
    ErrorKind kind;
  };
  // Announces ten bytes but brings five, so the stream runs dry inside the insert.
  const Bytes one_insert_of_ten = [] {
    Bytes raw;
    put32(raw, kDeltaInsertFlag | 10);
    append(raw, Bytes(5, 'x'));
    return raw;
  }();
  const Case cases[] = {
      {"wrong magic", [](Container& c) { c.magic = "MLVDLT02"; }, "delta identity", ErrorKind::InvalidData},
      {"other base", [](Container& c) { c.base_digest = sha256_of(as_bytes("other")); }, "delta identity",
       ErrorKind::InvalidData},
      {"other release", [](Container& c) { c.target = sha256_of(as_bytes("other")); }, "delta identity",
       ErrorKind::InvalidData},
      {"M = 0", [](Container& c) { c.metadata_length = 0; }, "delta output metadata", ErrorKind::InvalidData},
      {"M = 4,097", [](Container& c) { c.metadata = std::string(4097, 'm'); }, "delta output metadata",
       ErrorKind::InvalidData},
      {"M leaves no stream",
       [](Container& c) {
         // With an empty stream the payload ends right behind the metadata, although the stated
         // metadata length is correct.
         c.compressed = Bytes{};
         c.metadata_length = static_cast<std::uint32_t>(c.metadata.size());
       },
       "delta output metadata", ErrorKind::InvalidData},
      {"output size 0", [](Container& c) { c.output_size = 0; }, "delta output metadata", ErrorKind::InvalidData},
      {"output size 0xC000001", [](Container& c) { c.output_size = kMaxDeltaOutputSize + 1; },
       "delta output metadata", ErrorKind::InvalidData},
      {"metadata not UTF-8", [](Container& c) { c.metadata = "ab\xff"; },
       "invalid utf-8 sequence of 1 bytes from index 2", ErrorKind::InvalidData},
      {"zero-length insert", [](Container& c) { c.stream = Stream{}.insert({}).insert({'a'}); }, "delta span",
       ErrorKind::InvalidData},
      {"zero-length copy", [](Container& c) { c.stream = Stream{}.copy(0, 0).insert({'a'}); }, "delta span",
       ErrorKind::InvalidData},
      {"instruction beyond the output",
       [](Container& c) {
         c.stream = Stream{}.copy(0, 10);
         // The copy itself lies inside the base; only the declared size, one byte less than it
         // produces, makes it fail.
         c.output_size = 9;
       },
       "delta span", ErrorKind::InvalidData},
      {"copy one byte past the base end", [](Container& c) { c.stream = Stream{}.copy(4000, 97); },
       "delta copy outside base", ErrorKind::InvalidData},
      {"copy offset past 4 GiB", [](Container& c) { c.stream = Stream{}.copy(0xFFFFFFFF, 1); },
       "delta copy outside base", ErrorKind::InvalidData},
      {"trailing decompressed byte", [](Container& c) { c.stream.raw.push_back(0); },
       "delta incomplete, trailing or corrupt", ErrorKind::InvalidData},
      {"bytes after the zlib stream", [](Container& c) { c.after_stream = {0}; },
       "delta incomplete, trailing or corrupt", ErrorKind::InvalidData},
      {"wrong output digest", [](Container& c) { c.output_digest = sha256_of(as_bytes("else")); },
       "delta incomplete, trailing or corrupt", ErrorKind::InvalidData},
      {"corrupt deflate data",
       [](Container& c) {
         Bytes z = compress(c.stream.raw);
         // A zlib header read as a 16-bit number must be a multiple of 31. Flipping this bit
         // changes it by 256, which is not one.
         z[0] ^= 0x01;  // the zlib header check fails
         c.compressed = z;
       },
       "corrupt deflate stream", ErrorKind::Other},
      {"wrong Adler-32",
       [](Container& c) {
         Bytes z = compress(c.stream.raw);
         // The last byte belongs to the Adler-32 checksum, so the data still inflates and only the
         // final comparison fails.
         z.back() ^= 0x01;
         c.compressed = z;
       },
       "corrupt deflate stream", ErrorKind::Other},
      {"truncated deflate data",
       [](Container& c) {
         Bytes z = compress(c.stream.raw);
         // Removes the four checksum bytes and one byte before them.
         z.resize(z.size() - 5);
         c.compressed = z;
       },
       "incomplete deflate stream", ErrorKind::Other},
      {"stream ends inside an insert",
       [&](Container& c) {
         c.stream = Stream{};
         c.stream.raw = one_insert_of_ten;
         // raw was set by hand and output is empty, so the size has to be given. Ten lets the
         // instruction pass the span check and reach the short read.
         c.output_size = 10;
       },
       "failed to fill whole buffer", ErrorKind::Other},
      {"stream ends inside a word",
       [](Container& c) {
         c.stream = Stream{};
         c.stream.raw = {1, 0};
         // Must not be 0, or the metadata check would refuse the container before the two-byte
         // word is read.
         c.output_size = 1;
       },
       "failed to fill whole buffer", ErrorKind::Other},
  };
  for (const auto& test : cases) {
    Container c;
    test.change(c);
    RecordingSink sink;
    const auto outcome = apply(c, {}, kLargePackage, digest_text(kTarget), &sink);
    ASSERT_FALSE(outcome.result) << test.name;
    EXPECT_EQ(outcome.result.error().message, test.message) << test.name;
    EXPECT_EQ(outcome.result.error().kind, test.kind) << test.name;
    // Some faults show only after output has been written, so the test asks for no flush rather
    // than for no bytes.
    EXPECT_EQ(sink.flushes, 0) << test.name;
  }
}

TEST(DeltaApply, IdentityFailuresWriteNothing) {
  // The unary plus turns both lambdas into plain function pointers, which gives the list a single
  // element type.
  for (auto change : {+[](Container& c) { c.base_digest = sha256_of(as_bytes("x")); },
                      +[](Container& c) { c.target = sha256_of(as_bytes("x")); }}) {
    Container c;
    change(c);
    RecordingSink sink;
    const auto outcome = apply(c, {}, kLargePackage, digest_text(kTarget), &sink);
    EXPECT_EQ(message_of(outcome), "delta identity");
    EXPECT_EQ(sink.written, 0u);
    // The identity is compared before any work: nothing written and not one read of the base.
    EXPECT_EQ(outcome.base_reads_after_hashing, 0);
  }
}

TEST(DeltaApply, PayloadLengthLimits) {
  const Container c;
  const std::uint64_t p = c.bytes().size();
  // Smallest package whose nine tenths (rounded down) still hold the payload.
  std::uint64_t fitting = (p * 10 + 8) / 9;
  while (max_delta_size(fitting - 1) >= p) --fitting;
  // The search starts from p * 10 / 9 rounded up and steps down while a smaller package would
  // still do. For p = 200 it gives 223: 223 * 9 / 10 = 200, while 222 gives 199.
  ASSERT_EQ(max_delta_size(fitting), p);
  // The limit is inclusive: a payload of exactly nine tenths passes, and a package one byte
  // smaller refuses it.
  EXPECT_EQ(message_of(apply(c, p, fitting)), "ok");
  EXPECT_EQ(message_of(apply(c, p, fitting - 1)), "delta identity");
  EXPECT_EQ(message_of(apply(c, 115)), "delta identity");
  EXPECT_EQ(message_of(apply(c, kMaxDeltaPayloadSize + 1)), "delta identity");
  // The saturating product keeps a huge package size from wrapping around.
  EXPECT_EQ(max_delta_size(~0ull), ~0ull / 10);
  EXPECT_EQ(max_delta_size(0), 0u);
  // A delta file shorter than the payload it claims.
  Bytes cut = c.bytes();
  // 60 bytes end inside the header, whose three SHA-256 digests alone take 96, so a fixed-size
  // read fails.
  cut.resize(60);
  EXPECT_EQ(message_of(apply(c, p, kLargePackage, digest_text(kTarget), nullptr, cut)),
            "failed to fill whole buffer");
  cut = c.bytes();
  // Here the header is whole and the zlib checksum is cut short, so the inflater reports the end
  // instead.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(message_of(apply(c, p, kLargePackage, digest_text(kTarget), nullptr, cut)),
            "incomplete deflate stream");
}

TEST(DeltaApply, TargetDigestInCapitalsMatches) {
  std::string upper = digest_text(kTarget);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
  EXPECT_EQ(message_of(apply(Container{}, {}, kLargePackage, upper)), "ok");
  // One character more must not match, so the comparison has to cover the full length and not just
  // a prefix.
  EXPECT_EQ(message_of(apply(Container{}, {}, kLargePackage, upper + "0")), "delta identity");
}

TEST(DeltaApply, CopyEndingAtTheBaseEndAndInsertOnlyStreams) {
  Container at_end;
  // Both copies end at 4096, the first as 0 + 4096 and the second as 4095 + 1, so the end bound is
  // inclusive.
  at_end.stream = Stream{}.copy(0, 4096).copy(4095, 1);
  EXPECT_EQ(message_of(apply(at_end)), "ok");

  Container inserts;
  inserts.stream = Stream{}.insert(pattern(70000, 2)).insert({'z'});
  RecordingSink sink;
  const auto outcome = apply(inserts, {}, kLargePackage, digest_text(kTarget), &sink);
  EXPECT_EQ(message_of(outcome), "ok");
  EXPECT_EQ(sink.bytes, inserts.stream.output);
  // Inserts carry their own data, so a stream without copies must not read the base.
  EXPECT_EQ(outcome.base_reads_after_hashing, 0);
}

// Tests the bound from both sides with one-byte inserts, which keep the stream small at five raw
// bytes each.
TEST(DeltaApply, AtMostOneMillionInstructions) {
  Container exact;
  exact.stream = Stream{};
  for (std::uint32_t i = 0; i < kMaxDeltaInstructions; ++i) {
    put32(exact.stream.raw, kDeltaInsertFlag | 1);
    exact.stream.raw.push_back(static_cast<std::uint8_t>(i));
    exact.stream.output.push_back(static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(message_of(apply(exact)), "ok");

  Container more = exact;
  // insert() extends raw and output alike, so size and digest still agree and only the instruction
  // count is too high.
  more.stream.insert({'!'});
  EXPECT_EQ(message_of(apply(more)), "delta incomplete, trailing or corrupt");
}

// The instructions are written straight into raw, and the digest is fed one base at a time, so the
// test need not hold the 192 MiB output. Digest and size must then be set by hand, because
// stream.output stays empty.
TEST(DeltaApply, LargestOutput) {
  // 192 copies of a 1 MiB base make exactly 0xC000000 bytes.
  Container c;
  c.base = pattern(1 << 20, 3);
  c.stream = Stream{};
  Sha256 expected;
  for (int i = 0; i < 192; ++i) {
    put32(c.stream.raw, 1 << 20);
    put32(c.stream.raw, 0);
    expected.update(c.base);
  }
  c.output_digest = expected.finish();
  c.output_size = kMaxDeltaOutputSize;
  RecordingSink sink;
  const auto outcome = apply(c, {}, kLargePackage, digest_text(kTarget), &sink);
  EXPECT_EQ(message_of(outcome), "ok");
  // Compares the count, since the sink stops keeping bytes long before this size.
  EXPECT_EQ(sink.written, kMaxDeltaOutputSize);
}

TEST(DeltaApply, CopiesInRunsAndScatteredCopiesRebuildAlike) {
  // Runs of nearby copies are served from base bytes read ahead; scattered short copies
  // soon turn reading ahead off. Both, with inserts between, must give the same bytes.
  Container c;
  c.base = pattern(1 << 20, 6);
  c.stream = Stream{};
  std::uint32_t x = 7;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    const std::uint32_t length = 1 + x % 90;
    // Lengths are 1 to 90. The first 1500 copies start 97 bytes apart, from 100000 to 245403, so
    // they move forward with small gaps. Later offsets are scattered, and the modulus keeps offset
    // + length inside the base.
    const std::uint32_t offset = i < 1500 ? 100000 + i * 97 : x % ((1u << 20) - length);
    c.stream.copy(offset, length, c.base);
    // Every third copy is followed by an insert of 1 to 2998 bytes, so the data switches source at
    // uneven places.
    if (i % 3 == 0) c.stream.insert(pattern(1 + i % 5000, static_cast<std::uint8_t>(i)));
  }
  c.stream.copy((1u << 20) - 70000, 70000, c.base);  // longer than one buffer, to the base end
  RecordingSink sink;
  const auto outcome = apply(c, {}, kLargePackage, digest_text(kTarget), &sink);
  ASSERT_EQ(message_of(outcome), "ok");
  // The whole output stays under 2 MB, well below the sink's cap, so this compares every byte.
  EXPECT_EQ(sink.bytes, c.stream.output);
}

// The sink's own error must come back, not a general message about the delta.
TEST(DeltaApply, WriteFailureIsReturned) {
  RecordingSink sink;
  sink.fail_writes = true;
  EXPECT_EQ(message_of(apply(Container{}, {}, kLargePackage, digest_text(kTarget), &sink)), "disk full");
}

// A file whose length on disk differs from what its metadata said.
TEST(BaseIdentity, HashesTheWholeBaseAndNoticesChanges) {
  const Bytes base = pattern(20000, 4);
  auto identity = compute_base_identity(std::make_unique<MemoryFile>(base), base.size());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->digest_text, digest_text(sha256_of(base)));
  EXPECT_EQ(identity->size, base.size());

  struct Case {
    std::uint64_t announced;
    const char* message;
  };
  // The first two sizes are out of range in themselves. The other two are in range but differ by
  // one from the 20000 bytes really there, in either direction.
  const Case cases[] = {{0, "delta base size"},
                        {kMaxDeltaBaseSize + 1, "delta base size"},
                        {base.size() - 1, "delta base changed"},  // the file grew
                        {base.size() + 1, "delta base changed"}};  // the file shrank
  for (const auto& c : cases) {
    auto failed = compute_base_identity(std::make_unique<MemoryFile>(base), c.announced);
    ASSERT_FALSE(failed) << c.announced;
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(failed.error().kind, ErrorKind::InvalidData);
  }
}

TEST(BufferedByteSink, PassesBytesOnInOrder) {
  RecordingSink inner;
  // With a 16-byte buffer the three writes of 5, 40 and 55 bytes cover one that fits and two that
  // are larger than the buffer, the first of these with bytes already waiting.
  BufferedByteSink writer(inner, 16);
  const Bytes data = pattern(100, 5);
  ASSERT_TRUE(writer.write(std::span(data).first(5)));
  ASSERT_TRUE(writer.write(std::span(data).subspan(5, 40)));
  ASSERT_TRUE(writer.write(std::span(data).subspan(45)));
  // The flush must hand on what is still buffered and then reach the inner sink once; without it
  // the tail could be absent from inner.bytes.
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(inner.bytes, data);
  EXPECT_EQ(inner.flushes, 1);
}

}  // namespace
}  // namespace molvane
