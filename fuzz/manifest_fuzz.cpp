// Manifest validation over any bytes, against the fuzz build's key: a manifest that passes
// keeps the promises its VerifiedRelease makes, and a failure is a value.
#include "fuzz_support.h"
#include "molvane/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& config = molvane::fuzz::fuzz_release_config();
  auto release = molvane::validate_manifest(config, molvane::fuzz::as_span(data, size));
  if (!release) return 0;
  MOLVANE_FUZZ_EXPECT(molvane::check_release_address(release->package_address).has_value());
  if (release->package_size)
    MOLVANE_FUZZ_EXPECT(*release->package_size > 0 && *release->package_size <= molvane::kMaxPackageSize);
  if (release->package_digest) MOLVANE_FUZZ_EXPECT(release->package_digest->size() == 64);
  return 0;
}
