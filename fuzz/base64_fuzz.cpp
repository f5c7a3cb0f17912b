// Strict base64: whatever decodes is canonical (encoding it again gives the same text),
// and encoding then decoding any bytes gives them back.
#include "fuzz_support.h"
#include "molvane/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = molvane::fuzz::as_text(data, size);
  if (auto decoded = molvane::decode_base64(text)) {
    const std::string bytes(decoded->begin(), decoded->end());
    MOLVANE_FUZZ_EXPECT(molvane::encode_base64(bytes) == text);
  }
  auto round_trip = molvane::decode_base64(molvane::encode_base64(text));
  MOLVANE_FUZZ_EXPECT(round_trip.has_value());
  MOLVANE_FUZZ_EXPECT(std::string_view(reinterpret_cast<const char*>(round_trip->data()), round_trip->size()) == text);
  return 0;
}
