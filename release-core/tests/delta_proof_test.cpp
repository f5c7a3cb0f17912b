// The signed proof of delta artefacts, over artefacts built here byte by byte and proofs
// signed by the real minisign tool.
#include "molvane/delta_proof.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/memory_file.h"
#include "support/release_fixture.h"
#include "molvane/minisign.h"
#include "molvane/text.h"
#include "molvane/url.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// Assembles an artefact from payload, base64 proof block, block length and magic, hands it with a
// release to verify_delta_proof, and checks the returned payload length or the exact error text.
// The fixture signs one package twice and keeps both signature texts, because a proof covers the
// hash of the release's signature as well as that of the payload. proof_text writes the signed
// text without calling the code under test, so a format slip there cannot hide on both sides. The
// last two tests change how the file behaves: one cuts the payload on the second pass, the other
// claims a huge length.
constexpr std::string_view kFileName = "MOLVANE 2.0_26.1214.30001_x64-setup.exe";
constexpr std::string_view kDigest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
constexpr std::string_view kDeltaScope = "file:MOLVANE-DELTA.txt";

// Low byte first, as the trailer stores it: 300 is 0x12c and becomes 2c 01 00 00. Shifts bind
// tighter than the mask, so a higher byte is moved down before it is cut to eight bits.
std::string little_endian_u32(std::uint32_t value) {
  return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8 & 0xff), static_cast<char>(value >> 16 & 0xff),
          static_cast<char>(value >> 24 & 0xff)};
}

// payload | block | len(block) | magic, or with an announced length of its own.
std::string artefact(const std::string& payload, const std::string& block, std::optional<std::uint32_t> announced = {},
                     std::string_view magic = "MLVDSG01") {
  // The trailer is twelve bytes, four of length and eight of magic. Without an announced length
  // the block's true size goes in; a case that passes its own can make the two disagree.
  return payload + block + little_endian_u32(announced.value_or(static_cast<std::uint32_t>(block.size()))) +
         std::string(magic);
}

// The filler depends on the index: index 8 gets 'a' + 8 = 'i', and the letters repeat every 23
// bytes. Equal arguments give equal bytes, so a test can build the same payload twice and sign one
// copy. Below eight bytes the magic itself is cut.
std::string payload_of(std::size_t size, char salt = 'a') {
  std::string payload = "MLVDLT01";
  while (payload.size() < size) payload += static_cast<char>(salt + payload.size() % 23);
  return payload.substr(0, size);
}

// Keys and package signatures are made once for the suite, since they need runs of an external
// tool. The tests share them unchanged; only counter_ and the files in dir_ grow as proofs are
// made.
class DeltaProof : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    key_ = std::make_unique<test::MinisignKey>(test::make_minisign_key(*dir_, "release"));
    other_key_ = std::make_unique<test::MinisignKey>(test::make_minisign_key(*dir_, "other"));
    test::write_file(dir_->path("package.exe"), "pretend package");
    const std::string comment = test::release_comment("26.1214.30001", kFileName);
    package_signature_ = test::minisign_sign(*key_, *dir_, "package.exe", comment);
    // Same file and same key, but the added comment field gives another signature text, and with
    // it another hash in the fourth line of a proof.
    resigned_package_signature_ = test::minisign_sign(*key_, *dir_, "package.exe", comment + "\tresigned");
    // Only the release key is configured, so a proof made with other_key_ has to fail on its key.
    config_ = std::make_unique<ReleaseConfig>(ReleaseConfig{
        parse_url("https://localhost:8443/v1/updates/desktop/stable/latest.json").value(), "MOLVANE 2.0",
        decode_release_key(key_->public_key_text()).value()});
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static VerifiedRelease release(std::optional<std::uint64_t> size, std::optional<std::string> digest,
                                 const std::string& signature_text) {
    return test::verified_release(size, std::move(digest), signature_text);
  }

  // The five proof lines written out here, independently of delta_proof_text.
  static std::string proof_text(std::uint64_t size, std::string_view lowercase_digest,
                                const std::string& release_signature_text, const std::string& payload) {
    // Each line ends in a newline, the fifth too. A signature text spans several lines of its own,
    // so its hash stands here and the item stays on one line.
    return "MOLVANE-DESKTOP-DELTA-1\n" + std::to_string(size) + "\n" + std::string(lowercase_digest) + "\n" +
           digest_text(sha256_of(as_bytes(release_signature_text))) + "\n" +
           digest_text(sha256_of(as_bytes(payload))) + "\n";
  }

  // The base64 proof block: a minisign signature over `text` with the given comment.
  static std::string proof_block(const std::string& text, std::string_view comment = kDeltaScope,
                                 bool legacy = false, const test::MinisignKey* key = nullptr) {
    // A new name for each call keeps the text of an earlier proof from being overwritten in the
    // shared directory.
    const std::string name = "proof-" + std::to_string(counter_++) + ".txt";
    test::write_file(dir_->path(name), text);
    // A null key means the release key. The whole signature text is encoded, comments included, so
    // the block's length follows the length of the comment but not that of `text`.
    return test::base64_encode(test::minisign_sign(key ? *key : *key_, *dir_, name, comment, legacy));
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<test::MinisignKey> key_, other_key_;
  static inline std::string package_signature_, resigned_package_signature_;
  static inline std::unique_ptr<ReleaseConfig> config_;
  static inline int counter_ = 0;
};

TEST_F(DeltaProof, ProofTextHasFiveLinesWithTheDigestInLowercase) {
  const std::string payload = payload_of(300);
  // The digest goes in with capitals and must come out in lowercase. The rest is compared byte for
  // byte, the final newline included.
  EXPECT_EQ(delta_proof_text(4000, kDigest, package_signature_, sha256_of(as_bytes(payload))),
            proof_text(4000, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", package_signature_,
                       payload));
}

TEST_F(DeltaProof, AcceptsAProofThatBindsThePayloadToTheRelease) {
  // The digest only has to look like one: the check is given the artefact, never the package that
  // the digest describes.
  const std::string lower(digest_text(sha256_of(as_bytes(std::string_view("x")))));
  const std::string payload = payload_of(300);
  // The release names its digest in capitals; the signer signs the lowercase form.
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A further field beside the file field is allowed in the trusted comment, whereas a second file
  // field is refused in the table below.
  const std::string block = proof_block(proof_text(4000, lower, package_signature_, payload),
                                        std::string("note:x\t") + std::string(kDeltaScope));
  // Whitespace around the base64 is tolerated but belongs to the block: the announced length
  // counts the two bytes before it and the one after it.
  test::MemoryFile file(artefact(payload, "\n " + block + "\n"));
  const auto payload_size = verify_delta_proof(*config_, release(4000, upper, package_signature_), file);
  ASSERT_TRUE(payload_size.has_value()) << payload_size.error().message;
  EXPECT_EQ(*payload_size, payload.size());
  EXPECT_EQ(file.position(), 0u);  // the next read starts at byte 0
}

TEST_F(DeltaProof, RefusesEachFaultWithItsMessage) {
  const std::uint64_t size = 4000;
  const std::string payload = payload_of(300);
  const std::string good_text = proof_text(size, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                           package_signature_, payload);
  const std::string good_block = proof_block(good_text);
  const std::string good = artefact(payload, good_block);
  std::string changed_payload = payload;
  // Index 200 lies past the magic: 200 % 23 is 16, so 'q' becomes 'Q' and the length stays the
  // same. The trailer still fits and only the payload's hash differs.
  changed_payload[200] ^= 0x20;
  // A payload that leaves exactly 116 bytes before the block, and one that leaves 117.
  const std::string at_limit_text = proof_text(size, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                               package_signature_, payload_of(117));
  const std::uint64_t good_size = good.size();
  // The smallest package size whose nine tenths still admit the artefact: ceil(10 E / 9).
  const std::uint64_t tight_size = (good_size * 10 + 8) / 9;
  const std::string tight_digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // A signature has a fixed length whatever text it covers, so `tight` is as long as `good`
  // although its proof names another package size; tight_size relies on that. For an artefact of
  // 1000 bytes it would be 10008 / 9 = 1112, whose nine tenths are 1000.8, while 1111 gives 999.9
  // and is too small.
  const std::string tight = artefact(payload, proof_block(proof_text(tight_size, tight_digest, package_signature_, payload)));

  // A case names only what it changes. By default the digest is in capitals, and a null
  // release_signature selects the one the proofs were made for.
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // empty: accepted
    // Has to leave room for the artefact: 4000 admits 3600 bytes. The case with a 4097-byte proof
    // is 5000 + 4097 + 12 = 9109 bytes long, so it sets 20000; otherwise it would fail on size
    // before its proof length counted.
    std::optional<std::uint64_t> release_size = 4000;
    std::optional<std::string> release_digest = std::string(kDigest);
    const std::string* release_signature = nullptr;
  };
  // Replacing the first character of a block keeps its length, so the trailer still fits and
  // decoding is what fails. The payloads of 116 and 117 bytes share a block signed for 117: the
  // shorter one is refused for its layout, with no word about the signature. The plain container
  // has filler where the trailer's magic would be.
  const Case cases[] = {
      {"well formed", good, ""},
      {"no package size", good, "missing full size", std::nullopt},
      {"no package digest", good, "missing full hash", 4000, std::nullopt},
      {"a plain container", payload_of(400), "missing signed delta proof"},
      {"below 116 bytes", good.substr(0, 115), "invalid delta size"},
      {"above nine tenths of the package", good, "invalid delta size", good_size * 10 / 9 - 1},
      {"exactly nine tenths of the package", tight, "", tight_size},
      {"one byte more than nine tenths", tight, "invalid delta size", tight_size - 1},
      {"another trailer magic", artefact(payload, good_block, {}, "MLVDSG02"), "missing signed delta proof"},
      {"proof length 0", artefact(payload, good_block, 0), "missing signed delta proof"},
      {"proof length 4097", artefact(payload_of(5000), std::string(4097, 'A')), "missing signed delta proof",
       20000},
      {"payload of 116 bytes", artefact(payload_of(116), proof_block(at_limit_text)), "missing signed delta proof"},
      {"payload of 117 bytes", artefact(payload_of(117), proof_block(at_limit_text)), ""},
      {"proof block not UTF-8", artefact(payload, "\xff" + good_block.substr(1)),
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"proof block not base64", artefact(payload, "*" + good_block.substr(1)),
       "invalid base64 symbol 0x2a at offset 0"},
      {"signed for the package file", artefact(payload, proof_block(good_text, std::string("file:") + std::string(kFileName))),
       "invalid delta proof scope"},
      {"two file fields", artefact(payload, proof_block(good_text, std::string(kDeltaScope) + "\t" + std::string(kDeltaScope))),
       "invalid delta proof scope"},
      {"one payload byte changed", artefact(changed_payload, good_block), "The signature verification failed"},
      {"the package re-signed", good, "The signature verification failed", 4000, std::string(kDigest),
       &resigned_package_signature_},
      {"legacy proof signature", artefact(payload, proof_block(good_text, kDeltaScope, true)),
       "Unexpected signature algorithm"},
      {"another key", artefact(payload, proof_block(good_text, kDeltaScope, false, other_key_.get())),
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : cases) {
    test::MemoryFile file(c.bytes);
    const auto verdict = verify_delta_proof(
        *config_, release(c.release_size, c.release_digest, c.release_signature ? *c.release_signature : package_signature_),
        file);
    if (c.message.empty()) {
      // Google Test evaluates the streamed text only on failure, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error().message;
    } else {
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error().message, c.message) << c.name;
      EXPECT_EQ(verdict.error().kind, ErrorKind::InvalidData) << c.name;
    }
  }
}

// A file that loses its payload's second half once the check goes back to byte 0 for the
// payload digest, as a file cut short by another process would.
class CutWhenRewound final : public RandomAccessFile {
 public:
  explicit CutWhenRewound(std::string bytes, std::size_t kept) : file_(std::move(bytes)), kept_(kept) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Zero means end of file. This check comes first so that kept_ minus the position cannot wrap
    // around below.
    if (rewound_ && file_.position() >= kept_) return 0;
    // Shortens a read that would cross the cut: at position 8192 with 10000 bytes kept, at most
    // 1808 are delivered.
    if (rewound_) buffer = buffer.first(std::min(buffer.size(), kept_ - file_.position()));
    return file_.read(buffer);
  }
  // Still the full length, so the loss shows only through read.
  Result<std::uint64_t> length() override { return file_.length(); }
  Status seek(std::uint64_t offset) override {
    // A seek to another offset lifts the cut again, so the trailer and the block at the end can be
    // read whole. Nothing is cut before the first seek either.
    rewound_ = offset == 0;
    return file_.seek(offset);
  }

 private:
  test::MemoryFile file_;
  std::size_t kept_;
  bool rewound_ = false;
};

TEST_F(DeltaProof, APayloadThatEndsEarlyIsShort) {
  const std::string payload = payload_of(20000);
  // The proof is valid for all 20000 bytes. With only 10000 readable, the early end must be
  // reported as such and not as a failed signature.
  const std::string block = proof_block(proof_text(40000, ascii_lowercase(kDigest), package_signature_, payload),
                                        std::string(kDeltaScope));
  CutWhenRewound file(artefact(payload, block), 10000);
  const auto verdict = verify_delta_proof(*config_, release(40000, std::string(kDigest), package_signature_), file);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().message, "short delta payload");
  EXPECT_EQ(verdict.error().kind, ErrorKind::InvalidData);
}

TEST_F(DeltaProof, RefusesArtefactsAbove512MiBWithoutReadingThem) {
  test::MemoryFile file(artefact(payload_of(300), "AAAA"));
  // One byte above 512 MiB. The release below claims 1 GiB, whose nine tenths are about 966
  // million bytes, so the ratio rule would admit this length and only the fixed cap refuses it.
  file.claim_length(536870913);
  const auto verdict = verify_delta_proof(*config_, release(1073741824, std::string(kDigest), package_signature_), file);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().message, "invalid delta size");
  EXPECT_EQ(file.bytes_read(), 0u);
}

}  // namespace
}  // namespace molvane
