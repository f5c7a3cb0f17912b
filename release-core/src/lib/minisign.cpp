// minisign texts (public key and signature files) and the two ways a signature is checked.
#include "molvane/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "molvane/base64.h"
#include "molvane/text.h"
#include "molvane/utf.h"

namespace molvane {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A public key blob is 2 bytes of algorithm mark, 8 of key id and 32 of key, 42 in all. A
// signature blob has the same first 10 bytes and then 64 bytes of signature, 74 in all.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

SetupError verifier_error(VerifierError error) { return invalid_data(signature_error_text(error)); }

// Lines ended by LF or CRLF; the last line end may be missing. An empty line counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the caller must keep that text alive while it uses the lines.
  std::vector<std::string_view> lines;
  // A final line end leaves nothing to scan, so "a\nb\n" and "a\nb" both give two lines, while
  // "a\n\nb" gives three. The exact line counts tested by the callers rely on this.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The npos case is handled apart because npos + 1 wraps to 0, which would restart at the same
    // line for ever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// Base64 inside a minisign text that must decode to exactly `size` bytes.
Result<std::vector<std::uint8_t>> decode_blob(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  // The decoder's own error is dropped: bad base64 and a wrong length look the same to the caller.
  // The exact size is what lets callers copy from fixed offsets without further bounds checks.
  if (!bytes || bytes->size() != size) return std::unexpected(verifier_error(VerifierError::InvalidEncoding));
  return bytes;
}

// Leading/trailing white space removal, base64, UTF-8: the steps shared by key and signature.
Result<std::string> decode_outer_text(std::string_view base64_text) {
  auto bytes = decode_base64(trim_unicode_white_space(base64_text));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The check covers the whole text before it is split, so the comments cut from it later are
  // valid UTF-8 too. Unlike in decode_blob, errors from these steps reach the caller unchanged.
  if (auto utf8 = check_utf8(*bytes); !utf8) return std::unexpected(std::move(utf8.error()));
  return std::string(bytes->begin(), bytes->end());
}

// Expects four lines: untrusted comment, signature blob, trusted comment, global signature. Of the
// untrusted comment only the prefix is checked; its text goes into no field and neither signature
// covers it.
Result<MinisignSignature> parse_signature_text(std::string_view text) {
  const auto lines = split_lines(text);
  // The line count is tested first, because the later operands index into `lines`.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(verifier_error(VerifierError::InvalidEncoding));
  auto blob = decode_blob(lines[1], kSignatureBytes);
  if (!blob) return std::unexpected(std::move(blob.error()));
  auto global = decode_blob(lines[3], 64);
  if (!global) return std::unexpected(std::move(global.error()));

  MinisignSignature signature;
  // The case of the second letter tells the two kinds apart. Both are accepted while parsing; the
  // legacy kind is refused later, by prepare_package_verifier and verify_signed_text.
  const std::string_view algorithm(reinterpret_cast<const char*>(blob->data()), 2);
  if (algorithm == "ED") signature.algorithm = SignatureAlgorithm::Prehashed;
  else if (algorithm == "Ed") signature.algorithm = SignatureAlgorithm::Legacy;
  else return std::unexpected(verifier_error(VerifierError::UnsupportedAlgorithm));
  // Offsets follow the blob layout: bytes 0 to 1 hold the mark, 2 to 9 the key id and 10 to 73 the
  // signature.
  std::copy_n(blob->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(blob->begin() + 10, 64, signature.signature.begin());
  // The prefix is left out because the global signature is checked over the comment text alone.
  // Changing even one byte of what is stored here would make that check fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

// The signature over the data's digest (or the data itself), then the global signature
// over the signature bytes and the trusted comment.
Status check_signatures(const ReleasePublicKey& key, std::span<const std::uint8_t> signed_bytes,
                        const MinisignSignature& signature) {
  // Key ids are not compared here, so callers must do that first to report a foreign key as such
  // instead of as a failed verification.
  if (!ed25519_verify(key.key, signed_bytes, signature.signature))
    return std::unexpected(verifier_error(VerifierError::VerificationFailed));
  // The message is the 64 signature bytes followed directly by the comment, so a 10-byte comment
  // gives 74 bytes. This ties the comment to this one signature: it can't be exchanged for the
  // comment of another.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  const auto comment = as_bytes(signature.trusted_comment);
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.key, global_message, signature.global_signature))
    return std::unexpected(verifier_error(VerifierError::VerificationFailed));
  return {};
}

}  // namespace

std::string signature_error_text(VerifierError error, std::string_view io_detail) {
  switch (error) {
    case VerifierError::InvalidEncoding: return "Invalid encoding in minisign data";
    case VerifierError::VerificationFailed: return "The signature verification failed";
    case VerifierError::Io: return "I/O error: " + std::string(io_detail);
    case VerifierError::UnexpectedAlgorithm: return "Unexpected signature algorithm";
    case VerifierError::KeyIdMismatch: return "The signature was created with a different key than the one provided";
    case VerifierError::UnsupportedAlgorithm: return "This signature algorithm is not supported by this implementation";
    case VerifierError::StreamNeedsPrehashed: return "StreamVerifier only supports non-legacy mode signatures";
  }
  // Reached only when `error` holds a value that has no case above.
  return "Invalid encoding in minisign data";
}

// The key text is base64 around a two-line text whose second line is base64 again, so two decoding
// passes are needed to reach the 42 key bytes.
Result<ReleasePublicKey> decode_release_key(std::string_view key_text) {
  auto text = decode_outer_text(key_text);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto lines = split_lines(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(verifier_error(VerifierError::InvalidEncoding));
  auto blob = decode_blob(lines[1], kPublicKeyBytes);
  if (!blob) return std::unexpected(std::move(blob.error()));
  // A key has just this one mark. "ED" is refused here although it is valid in a signature, where
  // it means that the digest was signed.
  if ((*blob)[0] != 'E' || (*blob)[1] != 'd')
    return std::unexpected(verifier_error(VerifierError::UnsupportedAlgorithm));
  ReleasePublicKey key;
  std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
  std::copy_n(blob->begin() + 10, 32, key.key.begin());
  return key;
}

Result<DecodedSignature> decode_signature_text(std::string_view base64_text) {
  auto text = decode_outer_text(base64_text);
  if (!text) return std::unexpected(std::move(text.error()));
  auto signature = parse_signature_text(*text);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // The parsed signature holds copies and no views into the text, so the text can be moved out
  // beside it.
  return DecodedSignature{std::move(*text), std::move(*signature)};
}

PackageVerifier::PackageVerifier(const ReleasePublicKey& key, const MinisignSignature& signature)
    : key_(key), signature_(signature) {}

// Only the running hash is kept, so memory use does not grow with the package, and the way the
// data is cut into blocks does not affect the digest.
void PackageVerifier::update(std::span<const std::uint8_t> bytes) { digest_.update(bytes); }

// Call this after the last update: the digest covers just the bytes fed so far. No signature is
// checked before this point, so data passed to update is still unverified.
Status PackageVerifier::finish() {
  const Blake2b512Digest digest = digest_.finish();
  return check_signatures(key_, digest, signature_);
}

Result<PackageVerifier> prepare_package_verifier(const ReleasePublicKey& key, const MinisignSignature& signature) {
  // The key id is only a label that picks the clearer error. A matching id proves nothing until
  // finish has checked the signatures.
  if (signature.key_id != key.key_id) return std::unexpected(verifier_error(VerifierError::KeyIdMismatch));
  // A legacy signature covers the data itself, not its digest, and the verifier keeps no data that
  // could be checked against it.
  if (signature.algorithm != SignatureAlgorithm::Prehashed)
    return std::unexpected(verifier_error(VerifierError::StreamNeedsPrehashed));
  return PackageVerifier(key, signature);
}

// The counterpart of PackageVerifier for data already in memory. It makes the same checks, but
// reports a legacy signature as UnexpectedAlgorithm instead of StreamNeedsPrehashed.
Status verify_signed_text(const ReleasePublicKey& key, std::span<const std::uint8_t> data,
                          const MinisignSignature& signature) {
  if (signature.key_id != key.key_id) return std::unexpected(verifier_error(VerifierError::KeyIdMismatch));
  if (signature.algorithm != SignatureAlgorithm::Prehashed)
    return std::unexpected(verifier_error(VerifierError::UnexpectedAlgorithm));
  const Blake2b512Digest digest = blake2b512_of(data);
  return check_signatures(key, digest, signature);
}

}  // namespace molvane
