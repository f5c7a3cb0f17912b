// A release as manifest validation would leave it, for tests of what happens after it.
#pragma once

#include <optional>
#include <string>

#include "molvane/manifest.h"
#include "support/test_support.h"

namespace molvane::test {

// A well-formed minisign signature text whose numbers are made up.
inline const std::string kUncheckedSignatureText =
    "untrusted comment: signature\n"
    "RUQBAQEBAQEBAQICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=\n"
    "trusted comment: version:26.1214.30001\n"
    "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAw==\n";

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

// Version 26.1214.30001 at `address`, for code that never checks the signature (the
// transport and the download).
inline VerifiedRelease unsigned_release(std::string_view address, std::optional<std::uint64_t> size,
                                        std::optional<std::string> digest) {
  VerifiedRelease release = verified_release(size, std::move(digest), kUncheckedSignatureText);
  release.package_address = parse_url(address).value();
  return release;
}

}  // namespace molvane::test
