// A release as a release server publishes it: a package file signed by the real minisign
// tool with the release comment, and the manifest that names it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace molvane::test {

struct SignedRelease {
  std::string manifest;       // JSON: version, and the Windows package with url, size, sha256, signature
  std::string signature_text; // the minisign signature file text
  std::string digest;         // SHA-256 of the package, 64 lowercase hex
  std::uint64_t size = 0;
};

// Writes `package` to `dir`/`package_name`, signs it with `key` for `version` (trusted
// comment "version:V<TAB>file:MOLVANE 2.0_V_x64-setup.exe") and writes nothing else.
[[nodiscard]] SignedRelease sign_release(const MinisignKey& key, const TempDir& dir, std::string_view package_name,
                                         std::string_view package, std::string_view url,
                                         std::string_view version = "26.1214.30001");

}  // namespace molvane::test
