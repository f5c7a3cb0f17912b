// BLAKE2b-512, the minisign pre-hash, with libb2: its SIMD code hashes about twice as fast
// as libgcrypt's BLAKE2b, which bounded package verification (the SHA-256 thread waited for
// it). libb2 picks the best code the processor supports when first called.
#include <blake2.h>

#include <cstdlib>

#include "molvane/crypto.h"

namespace molvane {

struct Blake2b512::State {
  blake2b_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  // Fails only for an output length outside 1..64.
  if (blake2b_init(&state_->hash, BLAKE2B_OUTBYTES) != 0) std::abort();
}
Blake2b512::~Blake2b512() = default;
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
  blake2b_update(&state_->hash, bytes.data(), bytes.size());
}

Blake2b512Digest Blake2b512::finish() {
  Blake2b512Digest digest{};
  if (blake2b_final(&state_->hash, digest.data(), digest.size()) != 0) std::abort();
  return digest;
}

Blake2b512Digest blake2b512_of(std::span<const std::uint8_t> bytes) {
  Blake2b512 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace molvane
