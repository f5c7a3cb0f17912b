// Delta reconstruction over any container. Input: base length B (u16 LE), B base bytes,
// then the container. The harness writes the base's digest into the container (the fuzzer
// cannot find a SHA-256 preimage) and passes the container's own target digest as the
// release's, so runs get past the identity checks into the instruction stream.
#include <memory>
#include <vector>

#include "delta_support.h"
#include "fuzz_support.h"
#include "molvane/crypto.h"
#include "molvane/delta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace molvane;
  const auto input = fuzz::as_span(data, size);
  if (input.size() < 2) return 0;
  const auto base_size = std::size_t{data[0]} | std::size_t{data[1]} << 8;
  if (input.size() < 2 + base_size) return 0;
  const auto base_bytes = input.subspan(2, base_size);
  std::vector<std::uint8_t> container(input.begin() + 2 + static_cast<std::ptrdiff_t>(base_size), input.end());

  std::string target_digest;
  if (container.size() >= kDeltaOutputDigestOffset) {
    const Sha256Digest base_digest = sha256_of(base_bytes);
    std::copy(base_digest.begin(), base_digest.end(), container.begin() + kDeltaBaseDigestOffset);
    Sha256Digest container_target{};
    std::copy_n(container.begin() + kDeltaTargetDigestOffset, container_target.size(), container_target.begin());
    target_digest = digest_text(container_target);
  }

  auto base = compute_base_identity(std::make_unique<fuzz::SpanFile>(base_bytes), base_size);
  if (!base) return 0;
  fuzz::CountingSink sink;
  auto descriptor = apply_delta(*std::move(base), std::make_unique<fuzz::SpanFile>(container), container.size(),
                                target_digest, kMaxPackageSize, sink);
  if (!descriptor) return 0;
  MOLVANE_FUZZ_EXPECT(descriptor->size == sink.written);
  MOLVANE_FUZZ_EXPECT(descriptor->size > 0 && descriptor->size <= kMaxDeltaOutputSize);
  Sha256Digest output_digest{};
  std::copy_n(container.begin() + kDeltaOutputDigestOffset, output_digest.size(), output_digest.begin());
  MOLVANE_FUZZ_EXPECT(descriptor->digest == digest_text(output_digest));
  return 0;
}
