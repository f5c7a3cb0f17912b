// A key change: a build that knows the current and the next release key accepts a release
// signed by either, refuses a third key with the signature library's message, and refuses
// key texts that cannot be such a pair. Keys are throwaway ones made by the minisign tool.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "molvane/base64.h"
#include "molvane/delta_proof.h"
#include "molvane/manifest.h"
#include "molvane/package_verify.h"
#include "molvane/text.h"
#include "support/memory_file.h"
#include "support/test_support.h"

namespace molvane {
namespace {

constexpr std::string_view kAddress = "https://localhost:8443/v1/updates/desktop/stable/latest.json";
constexpr std::string_view kVersion = "26.1214.30001";
constexpr std::string_view kFile = "MOLVANE 2.0_26.1214.30001_x64-setup.exe";
constexpr std::string_view kDifferentKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kSignatureFailed = "The signature verification failed";

class KeyRotation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    for (const char* name : {"current", "next", "third"}) keys_[name] = test::make_minisign_key(*dir_, name);
    // Large enough that a delta with its proof stays below nine tenths of it.
    test::write_file(dir_->path("package.exe"), "MZ" + std::string(8000, 'k'));
  }
  static void TearDownTestSuite() {
    keys_.clear();
    dir_.reset();
  }

  static std::string key_text(const char* name) { return keys_.at(name).public_key_text(); }

  // The package's manifest with its signature by `signer`.
  static std::string manifest_signed_by(const char* signer) {
    const std::string signature =
        test::minisign_sign(keys_.at(signer), *dir_, "package.exe", test::release_comment(kVersion, kFile));
    const std::string package = test::read_file(dir_->path("package.exe"));
    return R"({"version":"26.1214.30001","platforms":{"windows-x86_64":{"url":"https://localhost:8443/p.exe",)"
           R"("size":)" + std::to_string(package.size()) + R"(,"sha256":")" + digest_text(sha256_of(as_bytes(package))) +
           R"(","signature":")" + test::base64_encode(signature) + "\"}}}";
  }

  // The whole check of a published package: the manifest, then the package's bytes.
  static std::string verdict(const ReleaseConfig& config, const char* signer) {
    auto release = validate_manifest(config, as_bytes(manifest_signed_by(signer)));
    if (!release) return release.error().message;
    test::MemoryFile package(test::read_file(dir_->path("package.exe")));
    auto verified = verify_open_package(config, *release, package);
    return verified ? "accepted" : verified.error().message;
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::map<std::string, test::MinisignKey> keys_;
};

TEST_F(KeyRotation, EitherBuiltInKeyVerifiesAndAThirdIsRefused) {
  const auto one = make_release_config(kAddress, key_text("current"), kProductName).value();
  const auto both = make_release_config(kAddress, key_text("current") + ";" + key_text("next"), kProductName).value();
  struct Case { const ReleaseConfig* config; const char* signer; std::string_view verdict; };
  const Case kCases[] = {
      {&one, "current", "accepted"},
      {&one, "next", kDifferentKey},  // a build from before the change knows only its key
      {&both, "current", "accepted"},
      {&both, "next", "accepted"},
      {&both, "third", kDifferentKey},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(verdict(*c.config, c.signer), c.verdict) << c.signer << (c.config == &both ? " (two keys)" : " (one key)");
  ASSERT_TRUE(both.next_public_key.has_value());
  EXPECT_EQ(both.public_key.key_id, one.public_key.key_id);  // the first key stays the current one
}

// The delta proof is a one-piece check of a text: it picks its key the same way.
TEST_F(KeyRotation, TheDeltaProofIsCheckedWithTheKeyItNames) {
  const auto both = make_release_config(kAddress, key_text("current") + ";" + key_text("next"), kProductName).value();
  const auto release = validate_manifest(both, as_bytes(manifest_signed_by("current"))).value();
  const std::string payload = "MLVDLT01" + std::string(200, 'p');
  test::write_file(dir_->path("proof.txt"), delta_proof_text(*release.package_size, *release.package_digest,
                                                             release.signature_text, sha256_of(as_bytes(payload))));
  // The key's id names which built-in key checks the proof, and only that one: a proof by
  // the current key relabelled with the next key's id is refused, never tried again with
  // the other key.
  const auto relabelled_as_next = [&](std::string text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    auto blob = decode_base64(lines.at(1)).value();
    std::copy(both.next_public_key->key_id.begin(), both.next_public_key->key_id.end(), blob.begin() + 2);
    lines[1] = encode_base64({reinterpret_cast<const char*>(blob.data()), blob.size()});
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  };
  struct Case {
    const char* signer;
    bool relabel;
    std::string_view expected;
  };
  const Case kCases[] = {{"next", false, "accepted"}, {"third", false, kDifferentKey}, {"current", true, kSignatureFailed}};
  for (const Case& c : kCases) {
    std::string signature = test::minisign_sign(keys_.at(c.signer), *dir_, "proof.txt", "file:MOLVANE-DELTA.txt");
    if (c.relabel) signature = relabelled_as_next(signature);
    const std::string block = test::base64_encode(signature);
    const auto length = static_cast<std::uint32_t>(block.size());
    const std::string trailer = {static_cast<char>(length & 0xff), static_cast<char>(length >> 8 & 0xff), 0, 0};
    test::MemoryFile artefact(payload + block + trailer + "MLVDSG01");
    const auto proof = verify_delta_proof(both, release, artefact);
    EXPECT_EQ(proof ? std::string("accepted") : proof.error().message, c.expected) << c.signer;
  }
}

TEST_F(KeyRotation, RefusesKeyTextsThatAreNotOneOrTwoKeys) {
  const std::string current = key_text("current"), next = key_text("next"), third = key_text("third");
  struct Case { std::string text; std::string_view message; };
  const Case kCases[] = {
      {current + ";" + next + ";" + third, "more than two release keys"},
      {current + ";" + current, "the two release keys have the same key id"},
      {current + ";", "Invalid encoding in minisign data"},
      {";" + next, "Invalid encoding in minisign data"},
      {current + ";" + next + "=", "invalid base64 padding"},
  };
  for (const auto& c : kCases) {
    const auto config = make_release_config(kAddress, c.text, kProductName);
    ASSERT_FALSE(config) << c.message;
    EXPECT_EQ(config.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(config.error().message, c.message);
  }
}

}  // namespace
}  // namespace molvane
