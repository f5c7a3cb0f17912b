// The one place that speaks to libgcrypt: SHA-256 and Ed25519 (BLAKE2b is blake2b.cpp).
#include <gcrypt.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "molvane/crypto.h"

namespace molvane {
namespace {

// libgcrypt wants gcry_check_version before any other call, and once only.
void ensure_gcrypt() {
  static std::once_flag once;
  // Both hashing and signature checks come through here, possibly from different threads;
  // call_once makes later callers wait until the set-up is complete. Secure memory has to be
  // disabled before initialization is declared finished.
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) std::abort();
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // we hold no secrets: only public keys and hashes
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Aborts instead of reporting failure, so a caller always gets a usable handle and HashState needs
// no null check.
gcry_md_hd_t open_hash(int algorithm) {
  ensure_gcrypt();
  gcry_md_hd_t handle = nullptr;
  if (gcry_md_open(&handle, algorithm, 0) != 0 || handle == nullptr) std::abort();
  return handle;
}

// Owns one libgcrypt digest handle. Copying is deleted because two owners would close the same
// handle twice.
struct HashState {
  explicit HashState(int algorithm) : algorithm(algorithm), handle(open_hash(algorithm)) {}
  ~HashState() { gcry_md_close(handle); }
  HashState(const HashState&) = delete;
  HashState& operator=(const HashState&) = delete;
  int algorithm;
  gcry_md_hd_t handle;
};

// N must equal the digest length of the state's algorithm, since N bytes are copied unchecked.
// gcry_md_read finalizes the hash and returns memory belonging to the handle, hence the copy.
template <std::size_t N>
std::array<std::uint8_t, N> read_digest(HashState& state) {
  std::array<std::uint8_t, N> digest{};
  const unsigned char* raw = gcry_md_read(state.handle, state.algorithm);
  std::copy(raw, raw + N, digest.begin());
  return digest;
}

// Owns one s-expression; move-only, so it is released exactly once.
class SexpOwner {
 public:
  SexpOwner() = default;
  ~SexpOwner() { gcry_sexp_release(sexp_); }
  SexpOwner(SexpOwner&& other) noexcept : sexp_(std::exchange(other.sexp_, nullptr)) {}
  SexpOwner& operator=(SexpOwner&& other) noexcept {
    if (this != &other) {
      gcry_sexp_release(sexp_);
      sexp_ = std::exchange(other.sexp_, nullptr);
    }
    return *this;
  }
  SexpOwner(const SexpOwner&) = delete;
  SexpOwner& operator=(const SexpOwner&) = delete;

  [[nodiscard]] gcry_sexp_t get() const noexcept { return sexp_; }
  // For gcry_sexp_build's out-parameter: releases what is held first.
  [[nodiscard]] gcry_sexp_t* put() noexcept {
    // The member is null before gcry_sexp_build runs, so a failed build leaves nothing stale for
    // the destructor to release.
    gcry_sexp_release(std::exchange(sexp_, nullptr));
    return &sexp_;
  }

 private:
  gcry_sexp_t sexp_ = nullptr;
};

}  // namespace

struct Sha256::State : HashState {
  State() : HashState(GCRY_MD_SHA256) {}
};
Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
// A moved-from Sha256 has a null state_; update and finish must not be called on it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
void Sha256::update(std::span<const std::uint8_t> bytes) {
  gcry_md_write(state_->handle, bytes.data(), bytes.size());
}
Sha256Digest Sha256::finish() { return read_digest<32>(*state_); }

Sha256Digest sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

// Returns true only for a valid signature; a failure to build any of the three expressions also
// gives false.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) {
  ensure_gcrypt();
  SexpOwner public_key, data, signature_value;
  if (gcry_sexp_build(public_key.put(), nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0)
    return false;
  // The value is the message itself, not a digest: EdDSA does its own SHA-512 hashing. Each %b
  // takes an int length, then a pointer, hence the casts.
  if (gcry_sexp_build(data.put(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  // The 64 signature bytes are R (0 to 31) followed by S (32 to 63).
  if (gcry_sexp_build(signature_value.put(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                      signature.data(), 32, signature.data() + 32) != 0)
    return false;
  return gcry_pk_verify(signature_value.get(), data.get(), public_key.get()) == 0;
}

std::string digest_text(const Sha256Digest& digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : digest) {
    // High nibble first, in lower case: 0xa7 becomes "a7", and 32 bytes give 64 characters.
    text += hex[byte >> 4];
    text += hex[byte & 0x0f];
  }
  return text;
}

}  // namespace molvane
