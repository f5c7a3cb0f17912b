// SemVer: the input is two versions separated by the first line feed. A version that
// parses is written back exactly as given, and precedence is an order (antisymmetric,
// equal only to itself).
#include "fuzz_support.h"
#include "molvane/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = molvane::fuzz::as_text(data, size);
  const auto [first, second] = molvane::fuzz::split_at_line_feed(text);

  auto a = molvane::parse_semantic_version(first);
  auto b = molvane::parse_semantic_version(second);
  if (a) MOLVANE_FUZZ_EXPECT(molvane::canonical_text(*a) == first);
  if (b) MOLVANE_FUZZ_EXPECT(molvane::canonical_text(*b) == second);
  if (!a || !b) return 0;

  const auto forward = molvane::compare_versions(*a, *b);
  const auto backward = molvane::compare_versions(*b, *a);
  MOLVANE_FUZZ_EXPECT((forward == std::strong_ordering::less) == (backward == std::strong_ordering::greater));
  MOLVANE_FUZZ_EXPECT((forward == std::strong_ordering::equal) == (backward == std::strong_ordering::equal));
  MOLVANE_FUZZ_EXPECT((forward == std::strong_ordering::equal) == (first == second));
  MOLVANE_FUZZ_EXPECT(molvane::compare_versions(*a, *a) == std::strong_ordering::equal);
  (void)molvane::below_minimum_client(*a, *b, *a);
  return 0;
}
