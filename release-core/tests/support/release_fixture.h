// A release as manifest validation would leave it, for tests of what happens after it.
#pragma once

#include <optional>
#include <string>

#include "molvane/manifest.h"
#include "test_support.h"

namespace molvane::test {

// Version 26.1214.30001 at https://localhost:8443/p.exe, with size, digest and signature
// (the minisign signature file text) as given.
inline VerifiedRelease verified_release(std::optional<std::uint64_t> size, std::optional<std::string> digest,
                                        const std::string& signature_text) {
  auto decoded = decode_signature_text(base64_encode(signature_text)).value();
  return VerifiedRelease{.package_size = size,
                         .package_address = parse_url("https://localhost:8443/p.exe").value(),
                         .signature_text = decoded.text,
                         .signature = decoded.signature,
                         .package_digest = std::move(digest),
                         .notes = std::nullopt,
                         .version = parse_semantic_version("26.1214.30001").value(),
                         .minimum_client = std::nullopt};
}

}  // namespace molvane::test
