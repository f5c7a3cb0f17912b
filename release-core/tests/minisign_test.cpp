// Keys and signatures are made by the real minisign tool with throwaway keys.
#include "molvane/minisign.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "molvane/base64.h"
#include "molvane/release_settings.h"
#include "support/test_support.h"

namespace molvane {
namespace {

using test::base64_encode;

// Checks the signature decoding, verification and field matching of the molvane library against
// signatures made for the same small package. The fixture builds two key pairs and three signature
// texts once, and its tests share them read-only. A test usually takes a raw signature text, edits
// one line if it needs a fault, wraps the text in base64, decodes it and feeds the result to a
// verifier. Expected messages are compared word for word, so a change of wording in the library
// shows up here. The tests after the fixture's need no generated keys.
constexpr std::string_view kPackage = "MZ pretend installer bytes\n";
constexpr std::string_view kFileName = "MOLVANE 2.0_26.1214.30001_x64-setup.exe";

// Returns a copy, so the text outlives the temporary result whose error is passed in.
std::string message_of(const SetupError& error) { return error.message; }

// The lines of a minisign text, without their line feeds.
std::vector<std::string> lines_of(std::string_view text) {
  // A final line feed adds no empty line, but a doubled one does: "a\nb\n" gives two lines and
  // "a\n\n" gives "a" and "". A carriage return would stay in its line.
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // When the line feed is the last byte, end + 1 equals the size, which substr accepts and turns
    // into an empty view, ending the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}
// Puts the line end after the last line too, so joining the result of lines_of restores a text
// that ended with a line feed.
std::string joined(const std::vector<std::string>& lines, std::string_view line_end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + std::string(line_end);
  return text;
}
// Re-encodes a base64 line after changing its decoded bytes.
std::string with_blob_bytes(std::string_view line, std::size_t offset, std::string_view bytes) {
  // The line must be valid base64, since value() throws on a failed decode.
  auto decoded = decode_base64(line).value();
  std::string blob(decoded.begin(), decoded.end());
  // Replaces as many bytes as it inserts, so the blob keeps its length and a test reaches the
  // check on content instead of the one on size.
  blob.replace(offset, bytes.size(), bytes);
  return base64_encode(blob);
}

// Holds what is costly to make, namely the keys and signatures from the external tool. Tests copy
// a signature before editing it, so they can run in any order.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    release_key_ = std::make_unique<test::MinisignKey>(test::make_minisign_key(*dir_, "release"));
    other_key_ = std::make_unique<test::MinisignKey>(test::make_minisign_key(*dir_, "other"));
    test::write_file(dir_->path("package.exe"), kPackage);
    signature_ = test::minisign_sign(*release_key_, *dir_, "package.exe",
                                     test::release_comment("26.1214.30001", kFileName));
    // The same package bytes are signed each time, so the signatures differ by key, mode and
    // comment but never by content.
    test::write_file(dir_->path("legacy.exe"), kPackage);
    // The last argument asks for the legacy mode. The release key is used here, so only the
    // algorithm can be the reason for a refusal.
    legacy_signature_ = test::minisign_sign(*release_key_, *dir_, "legacy.exe", "version:26.1214.30001", true);
    test::write_file(dir_->path("other.exe"), kPackage);
    // Signed by the second key in the default mode, which leaves the key as the reason for a
    // refusal.
    other_signature_ = test::minisign_sign(*other_key_, *dir_, "other.exe", "version:26.1214.30001");
  }
  static void TearDownTestSuite() {
    // The keys were made inside the directory, so they are released before it.
    release_key_.reset();
    other_key_.reset();
    dir_.reset();
  }

  static ReleasePublicKey release_key() { return decode_release_key(release_key_->public_key_text()).value(); }

  // Streams the package in small blocks through a fresh verifier.
  static Status verify_package(const MinisignSignature& signature, std::string_view package) {
    // A wrong key or algorithm is reported here, before update sees a byte of the package.
    auto verifier = prepare_package_verifier(release_key(), signature);
    if (!verifier) return std::unexpected(verifier.error());
    const auto bytes = as_bytes(package);
    // The 27 package bytes arrive as five blocks of 5 and one of 2, so the result must not depend
    // on block borders. The explicit size_t is needed because the literal 5 is an int and std::min
    // would not deduce one type.
    for (std::size_t at = 0; at < bytes.size(); at += 5) verifier->update(bytes.subspan(at, std::min<std::size_t>(5, bytes.size() - at)));
    return verifier->finish();
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<test::MinisignKey> release_key_, other_key_;
  // These are the raw minisign texts. Tests wrap them in base64 because decode_signature_text
  // expects that form.
  static inline std::string signature_, legacy_signature_, other_signature_;
};

TEST_F(Minisign, StreamsAPrehashedPackageSignature) {
  const auto decoded = decode_signature_text(base64_encode(signature_));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->text, signature_);
  EXPECT_EQ(decoded->signature.algorithm, SignatureAlgorithm::Prehashed);
  EXPECT_EQ(decoded->signature.trusted_comment, test::release_comment("26.1214.30001", kFileName));
  EXPECT_TRUE(verify_package(decoded->signature, kPackage));

  std::string changed(kPackage);
  // Flips the lowest bit of one byte, turning 'p' into 'q' while the length stays the same. The
  // substr(1) case below covers a changed length.
  changed[3] ^= 1;
  const auto wrong = verify_package(decoded->signature, changed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "The signature verification failed");
  EXPECT_EQ(wrong.error().kind, ErrorKind::InvalidData);
  EXPECT_FALSE(verify_package(decoded->signature, kPackage.substr(1)));
}

TEST_F(Minisign, AnEditedTrustedCommentPassesTheFieldsButFailsTheGlobalSignature) {
  auto lines = lines_of(signature_);
  lines[2] += "\tchannel:stable";
  const auto decoded = decode_signature_text(base64_encode(joined(lines)));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(trusted_field_matches(decoded->signature.trusted_comment, "version:", "26.1214.30001"));
  EXPECT_TRUE(trusted_field_matches(decoded->signature.trusted_comment, "file:", kFileName));
  const auto result = verify_package(decoded->signature, kPackage);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The signature verification failed");
}

TEST_F(Minisign, AcceptsCrlfLineEndsAndSurroundingWhiteSpace) {
  const auto crlf = decode_signature_text(base64_encode(joined(lines_of(signature_), "\r\n")));
  ASSERT_TRUE(crlf) << crlf.error().message;
  // The carriage return belongs to the line end. If it stayed in the comment, this comparison and
  // the global signature would both fail.
  EXPECT_EQ(crlf->signature.trusted_comment, test::release_comment("26.1214.30001", kFileName));
  EXPECT_TRUE(verify_package(crlf->signature, kPackage));

  // Spaces, line breaks, and U+3000 / U+00A0 around the base64 text.
  const auto spaced = decode_signature_text(" \r\n\t" + base64_encode(signature_) + "\n\xe3\x80\x80\xc2\xa0");
  ASSERT_TRUE(spaced) << spaced.error().message;
  EXPECT_EQ(spaced->text, signature_);
  const auto key = decode_release_key("\n " + release_key_->public_key_text() + " \n");
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key->key_id, release_key().key_id);
}

// Both entry points refuse both signatures, but the legacy one gets a different message from each,
// as the streaming verifier has its own error for it.
TEST_F(Minisign, RefusesLegacyAndForeignSignaturesBeforeAnyByteIsRead) {
  const auto legacy = decode_signature_text(base64_encode(legacy_signature_)).value();
  EXPECT_EQ(legacy.signature.algorithm, SignatureAlgorithm::Legacy);
  EXPECT_EQ(message_of(prepare_package_verifier(release_key(), legacy.signature).error()),
            "StreamVerifier only supports non-legacy mode signatures");
  EXPECT_EQ(message_of(verify_signed_text(release_key(), as_bytes(kPackage), legacy.signature).error()),
            "Unexpected signature algorithm");

  const auto foreign = decode_signature_text(base64_encode(other_signature_)).value();
  constexpr std::string_view other_key = "The signature was created with a different key than the one provided";
  EXPECT_EQ(message_of(prepare_package_verifier(release_key(), foreign.signature).error()), other_key);
  EXPECT_EQ(message_of(verify_signed_text(release_key(), as_bytes(kPackage), foreign.signature).error()), other_key);
}

TEST_F(Minisign, VerifiesAShortTextInOnePiece) {
  const auto decoded = decode_signature_text(base64_encode(signature_)).value();
  EXPECT_TRUE(verify_signed_text(release_key(), as_bytes(kPackage), decoded.signature));
  EXPECT_EQ(message_of(verify_signed_text(release_key(), as_bytes("MZ"), decoded.signature).error()),
            "The signature verification failed");
  auto lines = lines_of(signature_);
  // The trailing space is part of the signed comment. Trimming it while decoding would make this
  // edited text pass.
  lines[2] += " ";
  const auto edited = decode_signature_text(base64_encode(joined(lines))).value();
  EXPECT_EQ(message_of(verify_signed_text(release_key(), as_bytes(kPackage), edited.signature).error()),
            "The signature verification failed");
}

TEST_F(Minisign, NamesWhatIsWrongWithASignatureText) {
  const auto lines = lines_of(signature_);
  // Works on a copy of the lines, so each case has exactly one fault and the cases don't affect
  // each other.
  auto changed = [&](std::size_t index, std::string line) {
    auto copy = lines;
    copy[index] = std::move(line);
    return base64_encode(joined(copy));
  };
  const std::string encoded = base64_encode(signature_);
  constexpr std::string_view invalid = "Invalid encoding in minisign data";
  // The message is an owning string because one case builds its text from the signature's size,
  // and a view of that temporary would dangle.
  struct Case { std::string text; std::string message; };
  const Case kCases[] = {
      {encoded.substr(0, 8) + "\n" + encoded.substr(8), "invalid base64 symbol 0x0a at offset 8"},
      {encoded.substr(1), "invalid base64 input length"},
      {base64_encode("\xff" + signature_), "invalid utf-8 sequence of 1 bytes from index 0"},
      {base64_encode(signature_ + "\xe5\x8f"), "incomplete utf-8 byte sequence from index " +
                                                   std::to_string(signature_.size())},
      {base64_encode(joined({lines[0], lines[1], lines[2]})), std::string(invalid)},
      {base64_encode(signature_ + "\n"), std::string(invalid)},  // an empty fifth line
      {changed(0, "comment: x"), std::string(invalid)},
      {changed(2, "trusted: x"), std::string(invalid)},
      {changed(1, lines[1] + "="), std::string(invalid)},
      {changed(1, lines[1].substr(4)), std::string(invalid)},
      {changed(3, lines[1]), std::string(invalid)},
      {changed(1, with_blob_bytes(lines[1], 0, "EX")),
       "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& c : kCases) {
    const auto result = decode_signature_text(c.text);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(Minisign, NamesWhatIsWrongWithAKeyText) {
  const auto lines = lines_of(test::read_file(release_key_->public_key_path));
  // The cases below index lines[1], so the count must be settled first.
  ASSERT_EQ(lines.size(), 2u);
  struct Case { std::string text; std::string_view message; };
  // "ED" marks a prehashed signature but is not accepted as the algorithm of a key. The empty text
  // passes base64 and fails for lack of lines, whereas "RWQ" fails earlier: three symbols need one
  // padding character.
  const Case kCases[] = {
      {base64_encode(lines[0] + "\n"), "Invalid encoding in minisign data"},
      {base64_encode(joined({lines[0], lines[1], ""})), "Invalid encoding in minisign data"},
      {base64_encode(joined({lines[0], lines[1].substr(4)})), "Invalid encoding in minisign data"},
      {base64_encode(joined({lines[0], with_blob_bytes(lines[1], 0, "ED")})),
       "This signature algorithm is not supported by this implementation"},
      {base64_encode(std::string("\xc0").append(joined(lines))), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"", "Invalid encoding in minisign data"},
      {"RWQ", "invalid base64 padding"},
  };
  for (const auto& c : kCases) {
    const auto result = decode_release_key(c.text);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message, c.message);
  }
}

// Uses the key compiled into the build, so it needs neither the fixture nor the minisign tool. A
// built-in key with another text length needs the number here changed too.
TEST(MinisignBuiltInKey, TheBuildsKeyTextIsTheStoredForm) {
  const std::string_view text = build_settings::release_public_key;
  EXPECT_EQ(text.size(), 152u);
  EXPECT_TRUE(decode_release_key(text));
}

TEST(TrustedComment, FirstFieldWithTheKeyCarriesTheValueAndNoLaterOneHasIt) {
  struct Case { std::string_view comment; std::string_view key; std::string_view expected; bool matches; };
  // Fields are split at tabs, and empty ones are skipped. The value is compared whole and with
  // case, so 1.2.30 does not match 1.2.3. A repeated key is refused even when both values agree.
  // An empty expected value matches only if the key is present. After one prefix is removed, a
  // second one stays in the first field, which then no longer starts with "version:".
  const Case kCases[] = {
      {"version:1.2.3\tfile:X", "version:", "1.2.3", true},
      {"version:1.2.3\tfile:X", "file:", "X", true},
      {"file:X\tversion:1.2.3", "version:", "1.2.3", true},  // order is free
      {"version:1.2.3\tfile:X\tchannel:beta\t\t", "file:", "X", true},
      {"a\t\tversion:1.2.3", "version:", "1.2.3", true},
      {"version:1.2.3\tversion:1.2.3", "version:", "1.2.3", false},  // repeated, same value
      {"version:1.2.3\tversion:1.2.4", "version:", "1.2.3", false},
      {" version:1.2.3", "version:", "1.2.3", false},  // a leading space is another field
      {"version:1.2.3 ", "version:", "1.2.3", false},
      {"version:1.2.30", "version:", "1.2.3", false},
      {"Version:1.2.3", "version:", "1.2.3", false},
      {"file:x", "file:", "X", false},
      {"", "version:", "", false},
      {"version:", "version:", "", true},
      {"trusted comment: version:1.2.3\tfile:X", "version:", "1.2.3", true},  // prefix read past once
      {"trusted comment: trusted comment: version:1.2.3", "version:", "1.2.3", false},
      {"trusted comment: ", "version:", "", false},
      {"trusted comment: version:", "version:", "", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(trusted_field_matches(c.comment, c.key, c.expected), c.matches) << c.comment << " / " << c.key;
}

TEST(SignatureErrorText, OneMessagePerVerifierError) {
  struct Case { VerifierError error; std::string_view message; };
  const Case kCases[] = {
      {VerifierError::InvalidEncoding, "Invalid encoding in minisign data"},
      {VerifierError::VerificationFailed, "The signature verification failed"},
      {VerifierError::Io, "I/O error: broken pipe"},
      {VerifierError::UnexpectedAlgorithm, "Unexpected signature algorithm"},
      {VerifierError::KeyIdMismatch, "The signature was created with a different key than the one provided"},
      {VerifierError::UnsupportedAlgorithm, "This signature algorithm is not supported by this implementation"},
      {VerifierError::StreamNeedsPrehashed, "StreamVerifier only supports non-legacy mode signatures"},
  };
  // The detail text is passed for every error but may appear only in the Io message.
  for (const auto& c : kCases) EXPECT_EQ(signature_error_text(c.error, "broken pipe"), c.message);
}

}  // namespace
}  // namespace molvane
