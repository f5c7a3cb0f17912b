// minisign keys and signatures: decoding, the streaming package verifier, one-piece
// verification of a short text, and the trusted-comment field rule.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "molvane/crypto.h"
#include "molvane/setup_error.h"

namespace molvane {

using KeyId = std::array<std::uint8_t, 8>;

struct ReleasePublicKey {
  KeyId key_id{};
  Ed25519PublicKey key{};
};

enum class SignatureAlgorithm { Legacy /* "Ed": signs the raw data */, Prehashed /* "ED": BLAKE2b-512 */ };

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the trusted-comment line without "trusted comment: "
  Ed25519Signature global_signature{};
};

// The decoded minisign signature file text and the signature parsed from it.
struct DecodedSignature {
  std::string text;
  MinisignSignature signature;
};

enum class VerifierError {
  InvalidEncoding,           // "Invalid encoding in minisign data"
  VerificationFailed,        // "The signature verification failed"
  Io,                        // "I/O error: " + detail
  UnexpectedAlgorithm,       // "Unexpected signature algorithm"
  KeyIdMismatch,             // "The signature was created with a different key than the one provided"
  UnsupportedAlgorithm,      // "This signature algorithm is not supported by this implementation"
  StreamNeedsPrehashed,      // "StreamVerifier only supports non-legacy mode signatures"
};

[[nodiscard]] std::string signature_error_text(VerifierError error, std::string_view io_detail = {});

// The built-in key text: base64 of a whole minisign public-key file.
[[nodiscard]] Result<ReleasePublicKey> decode_release_key(std::string_view key_text);
// A manifest's or descriptor's signature: base64 of a whole minisign signature file.
[[nodiscard]] Result<DecodedSignature> decode_signature_text(std::string_view base64_text);

// Fed every byte of one package in order, then finished once.
class PackageVerifier {
 public:
  void update(std::span<const std::uint8_t> bytes);
  // Checks the signature over the BLAKE2b-512 digest, then the global signature.
  [[nodiscard]] Status finish();

 private:
  friend Result<PackageVerifier> prepare_package_verifier(const ReleasePublicKey&, const MinisignSignature&);
  PackageVerifier(const ReleasePublicKey& key, const MinisignSignature& signature);
  ReleasePublicKey key_;
  MinisignSignature signature_;
  Blake2b512 digest_;
};

[[nodiscard]] Result<PackageVerifier> prepare_package_verifier(const ReleasePublicKey& key,
                                                               const MinisignSignature& signature);

// One-piece check of a short text; the legacy variant is refused.
[[nodiscard]] Status verify_signed_text(const ReleasePublicKey& key, std::span<const std::uint8_t> data,
                                        const MinisignSignature& signature);

// The TAB-separated field rule: first field starting with `key` must carry exactly
// `expected`, and no later field may start with `key`.
[[nodiscard]] bool trusted_field_matches(std::string_view trusted_comment, std::string_view key,
                                         std::string_view expected);

}  // namespace molvane
