// The number rule of Content-Length and Content-Range against a reference: an optional "+",
// then one or more ASCII digits, the value within 64 bits; and the resume offset rule.
#include <charconv>

#include "delta_support.h"
#include "install/download_response.h"
#include "molvane/little_endian.h"
#include "fuzz_support.h"

// Compares parse_decimal_u64 with a separate reading of the same text built on std::from_chars:
// both must accept or refuse together and agree on the value. Inputs of 17 bytes or more are then
// reused as binary fields for resume_offset_for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace molvane;
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = parse_decimal_u64(text);

  std::string_view digits = text;
  // Removes one sign only: "++5" leaves "+5", which fails the digit test, and a lone "+" leaves
  // nothing.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  std::uint64_t reference = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), reference);
  // 18446744073709551616 is all digits, but from_chars reports it out of range, so fits is false.
  const bool fits = all_digits && error == std::errc{} && end == digits.data() + digits.size();
  MOLVANE_FUZZ_EXPECT(parsed.has_value() == fits);
  if (parsed) MOLVANE_FUZZ_EXPECT(*parsed == reference);

  if (size >= 17) {
    const std::uint64_t file_length = load_le64(data);
    const ExpectedArtifact expected{.package_size = load_le64(data + 8), .delta = (data[16] & 1) != 0};
    const std::uint64_t offset = resume_offset_for(file_length, expected);
    MOLVANE_FUZZ_EXPECT(offset == 0 || offset == file_length);
    MOLVANE_FUZZ_EXPECT(offset <= kDownloadSizeCeiling);
    if (!expected.delta) MOLVANE_FUZZ_EXPECT(offset <= *expected.package_size);
  }
  return 0;
}
