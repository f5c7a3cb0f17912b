// Package verification against signatures made by the real minisign tool, every table run
// once with one hashing thread and once with two: both give the same verdicts.
#include "molvane/package_verify.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/memory_file.h"
#include "support/release_fixture.h"
#include "molvane/minisign.h"
#include "molvane/url.h"
#include "support/test_support.h"

namespace molvane {
namespace {

// Goes into the trusted comment of all three signatures below. The file that is actually signed on
// disk is called package.exe.
constexpr std::string_view kFileName = "MOLVANE 2.0_26.1214.30001_x64-setup.exe";

// The loop tests the size and not i, so the result is exactly 200000 bytes with the two leading
// letters counted. The i / 7 term shifts the pattern, which would otherwise repeat every 256
// bytes. The bytes are the same on every run.
std::string package_bytes() {
  std::string bytes = "MZ";
  for (int i = 0; bytes.size() < 200000; ++i) bytes += static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;  // several read blocks, the last one partial
}

// Only a to f are changed, which is enough for a hex digest: digits stay as they are.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The parameter is the number of hashing threads. Keys, package and signatures are static and made
// once for both values, so a test that needs altered bytes or an altered digest works on its own
// copy.
class PackageVerify : public ::testing::TestWithParam<HashThreads> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    const auto key = test::make_minisign_key(*dir_, "release");
    const auto other = test::make_minisign_key(*dir_, "other");
    package_ = package_bytes();
    // The package has to be on disk before the signing calls, which name it by its file name
    // inside dir_.
    test::write_file(dir_->path("package.exe"), package_);
    const std::string comment = test::release_comment("26.1214.30001", kFileName);
    // Three signatures over the same bytes with the same comment: by the configured key, by that
    // key in legacy mode, and by a second key that config_ does not know. A refusal of the last
    // two therefore comes from the signature alone.
    signature_ = test::minisign_sign(key, *dir_, "package.exe", comment);
    legacy_signature_ = test::minisign_sign(key, *dir_, "package.exe", comment, true);
    other_signature_ = test::minisign_sign(other, *dir_, "package.exe", comment);
    config_ = std::make_unique<ReleaseConfig>(ReleaseConfig{
        parse_url("https://localhost:8443/v1/updates/desktop/stable/latest.json").value(), "MOLVANE 2.0",
        decode_release_key(key.public_key_text()).value()});
    digest_ = digest_text(sha256_of(as_bytes(package_)));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // The release as manifest validation would leave it, with size and digest as given.
  static VerifiedRelease release(std::optional<std::uint64_t> size, std::optional<std::string> digest,
                                 const std::string& signature_text) {
    // The signature text is decoded here, so it must be well formed even in rows that expect a
    // refusal. The version is fixed at 26.1214.30001, the one named in the signed comment.
    return test::verified_release(size, std::move(digest), signature_text);
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::string package_, signature_, legacy_signature_, other_signature_, digest_;
  static inline std::unique_ptr<ReleaseConfig> config_;
};

// The order shows in two ways: which message wins when several checks would fail, and whether any
// byte was read before the refusal.
TEST_P(PackageVerify, JudgesLengthDigestAndSignatureInThatOrder) {
  const std::uint64_t size = package_.size();
  std::string changed = package_;
  // Flipping one bit keeps the length at 200000, so the size check still passes and the content
  // checks must notice the change.
  changed[100000] ^= 0x01;
  std::string wrong_digest = digest_;
  // Picks a digit that surely differs: '0' becomes '1', anything else becomes '0'. The text keeps
  // its length and stays valid hex.
  wrong_digest[10] = wrong_digest[10] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> announced_size;
    std::optional<std::string> announced_digest;
    const std::string* signature;
    std::string message;  // empty: accepted
    // False in rows that must be refused before the file is touched. Rows that leave it out expect
    // reading.
    bool reads = true;
  };
  // The file holds 200000 bytes, so announcing 200001 or 199999 is refused without reading. A
  // foreign key or a legacy signature is also refused unread, although size and digest are right.
  // The changed byte breaks both digest and signature: with a digest announced its message wins,
  // without one the signature failure shows.
  const Case cases[] = {
      {"size and digest", package_, size, digest_, &signature_, ""},
      {"capital-letter digest", package_, size, upper(digest_), &signature_, ""},
      {"no size, no digest", package_, std::nullopt, std::nullopt, &signature_, ""},
      {"digest one character off", package_, size, wrong_digest, &signature_, "安装包摘要不符"},
      {"one byte changed: digest first", changed, size, digest_, &signature_, "安装包摘要不符"},
      {"one byte changed, no digest", changed, size, std::nullopt, &signature_, "The signature verification failed"},
      {"announced one byte longer", package_, size + 1, digest_, &signature_, "安装包大小无效", false},
      {"announced one byte shorter", package_, size - 1, digest_, &signature_, "安装包大小无效", false},
      {"another key", package_, size, digest_, &other_signature_,
       "The signature was created with a different key than the one provided", false},
      {"legacy signature", package_, size, digest_, &legacy_signature_,
       "StreamVerifier only supports non-legacy mode signatures", false},
  };
  for (const auto& c : cases) {
    // A fresh file for each row, because position and byte count carry over from one use to the
    // next.
    test::MemoryFile file(c.bytes);
    const auto verdict = verify_package_file(*config_, release(c.announced_size, c.announced_digest, *c.signature),
                                             file, c.bytes.size(), GetParam());
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a verdict that holds a value.
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error().message;
    } else {
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error().message, c.message) << c.name;
      EXPECT_EQ(verdict.error().kind, ErrorKind::InvalidData) << c.name;
    }
    EXPECT_EQ(file.bytes_read() > 0, c.reads) << c.name;
  }
}

// No size is announced here and digest and signature are correct, so only the length passed as an
// argument can cause the refusal.
TEST_P(PackageVerify, ChecksTheCountAgainstTheLengthFromMetadata) {
  const std::uint64_t size = package_.size();
  struct Case {
    const char* name;
    std::uint64_t length;  // as the metadata reported it
    std::string message;
    bool reads;
  };
  // The limit is inclusive: 1073741824 passes it and reading starts, 1073741825 is refused unread.
  // With length 199999 the file yields one byte too many and gets its own message. With 200001 it
  // ends one byte early and gets the general size message.
  const Case cases[] = {
      {"empty", 0, "安装包大小无效", false},
      {"above 1 GiB", 1073741825, "安装包大小无效", false},
      {"exactly 1 GiB is read", 1073741824, "安装包大小无效", true},  // then found short
      {"file grew", size - 1, "安装包超过预期大小", true},
      {"file shrank", size + 1, "安装包大小无效", true},
  };
  for (const auto& c : cases) {
    test::MemoryFile file(package_);
    const auto verdict = verify_package_file(*config_, release(std::nullopt, digest_, signature_), file, c.length,
                                             GetParam());
    ASSERT_FALSE(verdict.has_value()) << c.name;
    EXPECT_EQ(verdict.error().message, c.message) << c.name;
    EXPECT_EQ(file.bytes_read() > 0, c.reads) << c.name;
  }
}

TEST_P(PackageVerify, TheOwningFormClosesTheFileOnEveryPath) {
  for (const bool intact : {true, false}) {
    // Declared before the file, whose destructor writes through this pointer.
    bool dropped = false;
    std::string bytes = package_;
    // The length stays the same, so this file is refused for its content after reading, not for
    // its size.
    if (!intact) bytes[0] = 'X';
    auto file = std::make_unique<test::MemoryFile>(bytes, &dropped);
    const auto verdict = verify_package_file(*config_, release(package_.size(), digest_, signature_),
                                             std::unique_ptr<ByteSource>(std::move(file)), package_.size(),
                                             GetParam());
    EXPECT_EQ(verdict.has_value(), intact);
    // The verdict is still alive here, so the file was closed by the call itself and not by the
    // end of the scope.
    EXPECT_TRUE(dropped);
  }
}

TEST_P(PackageVerify, OpenPackageTakesTheLengthFromTheFile) {
  test::MemoryFile file(package_);
  EXPECT_TRUE(verify_open_package(*config_, release(package_.size(), digest_, signature_), file, GetParam()));
  test::MemoryFile grown(package_);
  // The file now reports 200001 bytes but yields 200000. With no size or digest announced, the
  // mismatch with its own reported length is what refuses it.
  grown.claim_length(package_.size() + 1);
  const auto verdict =
      verify_open_package(*config_, release(std::nullopt, std::nullopt, signature_), grown, GetParam());
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().message, "安装包大小无效");
}

TEST_P(PackageVerify, AReadErrorIsReturnedAsItIs) {
  // Fails after two blocks, while the second thread still holds blocks to hash.
  test::MemoryFile file(package_);
  // Reads fail once the position reaches two blocks, which is short of the package's end. The
  // error must come back with its own text and kind, not turned into a size or digest refusal.
  file.fail_reads_after(2 * kPackageReadBlock);
  const auto verdict =
      verify_package_file(*config_, release(package_.size(), digest_, signature_), file, package_.size(), GetParam());
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().message, "test read failure");
  EXPECT_EQ(verdict.error().kind, ErrorKind::OsError);
}

INSTANTIATE_TEST_SUITE_P(Threads, PackageVerify, ::testing::Values(HashThreads::One, HashThreads::Two),
                         [](const auto& info) { return info.param == HashThreads::One ? "One" : "Two"; });

}  // namespace
}  // namespace molvane
