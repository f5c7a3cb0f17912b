// minisign key and signature decoding over any text, and the trusted-comment field rule
// over what a decoded signature carries.
#include "fuzz_support.h"
#include "molvane/base64.h"
#include "molvane/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = molvane::fuzz::as_text(data, size);
  (void)molvane::decode_release_key(text);

  auto signature = molvane::decode_signature_text(text);
  if (!signature) return 0;
  const std::string& comment = signature->signature.trusted_comment;
  MOLVANE_FUZZ_EXPECT(comment.find('\n') == std::string::npos);
  (void)molvane::trusted_field_matches(comment, "version:", "26.1214.30001");
  (void)molvane::trusted_field_matches(comment, "file:", "MOLVANE-DELTA.txt");
  // The key id must decide before any curve arithmetic: a signature checked against the
  // fuzz key either verifies or fails with a value.
  const auto& key = molvane::fuzz::fuzz_release_config().public_key;
  (void)molvane::verify_signed_text(key, molvane::fuzz::as_span(data, size), signature->signature);
  return 0;
}
