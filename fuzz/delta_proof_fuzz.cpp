// The signed proof check over any delta artefact, against the fuzz build's key. The
// release's facts come from the container at the artefact's start, where a real artefact
// repeats them (target digest, output size, the package signature as metadata), so an
// artefact made by the release tool verifies and its mutations reach every check.
#include <string>

#include "delta_support.h"
#include "fuzz_support.h"
#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/little_endian.h"

namespace {

molvane::VerifiedRelease release_named_by(std::span<const std::uint8_t> artefact) {
  using namespace molvane;
  VerifiedRelease release{.package_size = std::nullopt,
                          .package_address = parse_url("https://localhost:8443/p.exe").value(),
                          .signature_text = {},
                          .signature = {},
                          .package_digest = std::nullopt,
                          .notes = std::nullopt,
                          .version = parse_semantic_version("26.1214.30001").value(),
                          .minimum_client = std::nullopt};
  if (artefact.size() < kDeltaHeaderSize) return release;
  Sha256Digest target{};
  std::copy_n(artefact.begin() + kDeltaTargetDigestOffset, target.size(), target.begin());
  release.package_digest = digest_text(target);
  release.package_size = load_le64(artefact.data() + kDeltaOutputSizeOffset);
  const auto metadata_length = std::size_t{load_le32(artefact.data() + kDeltaMetadataLengthOffset)};
  if (metadata_length <= artefact.size() - kDeltaHeaderSize) {
    const std::string metadata(reinterpret_cast<const char*>(artefact.data()) + kDeltaHeaderSize, metadata_length);
    auto decoded = decode_signature_text(metadata);
    release.signature_text = decoded ? decoded->text : metadata;
  }
  return release;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace molvane;
  const auto artefact = fuzz::as_span(data, size);
  const VerifiedRelease release = release_named_by(artefact);
  fuzz::SpanFile file(artefact);
  auto payload_length = verify_delta_proof(fuzz::fuzz_release_config(), release, file);
  if (!payload_length) return 0;
  MOLVANE_FUZZ_EXPECT(*payload_length + kDeltaTrailerSize < size);
  std::uint8_t first = 0;
  auto read = file.read({&first, 1});
  MOLVANE_FUZZ_EXPECT(read.has_value() && *read == 1 && first == data[0]);
  return 0;
}
