/*
 * Signs a package with a given key and builds the manifest announcing it, with size, digest and
 * signature all taken from the same bytes.
 */
#include "support/signed_release.h"

#include <nlohmann/json.hpp>

#include "molvane/crypto.h"
#include "molvane/manifest.h"
#include "molvane/semver.h"

namespace molvane::test {

SignedRelease sign_release(const MinisignKey& key, const TempDir& dir, std::string_view package_name,
                           std::string_view package, std::string_view url, std::string_view version) {
  const std::string name(package_name);
  // Must come before signing, which names the file inside dir.
  write_file(dir.path(name), package);
  // The name put into the signed comment is built from the version and is independent of
  // package_name.
  const std::string file_name = expected_package_file_name(kProductName, parse_semantic_version(version).value());
  SignedRelease release;
  release.signature_text = minisign_sign(key, dir, name, release_comment(version, file_name));
  Sha256 hash;
  hash.update({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
  release.digest = digest_text(hash.finish());
  release.size = package.size();
  // The signature field carries the whole signature file text in base64.
  const nlohmann::json manifest = {
      {"version", version},
      {"platforms",
       {{std::string(kWindowsPlatformKey),
         {{"url", url}, {"size", release.size}, {"sha256", release.digest},
          {"signature", base64_encode(release.signature_text)}}}}}};
  release.manifest = manifest.dump();
  return release;
}

}  // namespace molvane::test
