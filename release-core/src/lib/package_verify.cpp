#include "molvane/package_verify.h"

#include <optional>
#include <utility>
#include <vector>

#include "molvane/crypto.h"
#include "molvane/minisign.h"

namespace molvane {
namespace {

constexpr std::string_view kSizeInvalid = "安装包大小无效";
constexpr std::string_view kLongerThanExpected = "安装包超过预期大小";
constexpr std::string_view kDigestMismatch = "安装包摘要不符";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool digest_text_matches(std::string_view actual, std::string_view announced) {
  if (actual.size() != announced.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (ascii_lower(actual[i]) != ascii_lower(announced[i])) return false;
  return true;
}

Status verify_package_file(const ReleaseConfig& config, const VerifiedRelease& release, ByteSource& file,
                           std::uint64_t length) {
  // Everything that can be judged without reading comes first, so a wrong size or a
  // foreign signature costs no input.
  if (length == 0 || length > kMaxPackageSize || (release.package_size && *release.package_size != length))
    return std::unexpected(invalid_data(std::string(kSizeInvalid)));
  auto verifier = prepare_package_verifier(config.public_key, release.signature);
  if (!verifier) return std::unexpected(std::move(verifier.error()));

  std::optional<Sha256> digest;
  if (release.package_digest) digest.emplace();

  // One buffer for the whole file; each block feeds both digests while it is in cache.
  std::vector<std::uint8_t> buffer(kPackageReadBlock);
  std::uint64_t count = 0;
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    count += *got;
    if (count > length) return std::unexpected(invalid_data(std::string(kLongerThanExpected)));
    const std::span<const std::uint8_t> block(buffer.data(), *got);
    if (digest) digest->update(block);
    verifier->update(block);
  }
  if (count != length) return std::unexpected(invalid_data(std::string(kSizeInvalid)));

  // The digest is judged before the signature: a digest mismatch names the real fault
  // even when the bytes carry a valid signature.
  if (digest && !digest_text_matches(digest_text(digest->finish()), *release.package_digest))
    return std::unexpected(invalid_data(std::string(kDigestMismatch)));
  return verifier->finish();
}

Status verify_package_file(const ReleaseConfig& config, const VerifiedRelease& release,
                           std::unique_ptr<ByteSource> file, std::uint64_t length) {
  // `file` is dropped when this returns, after success and after any failure alike.
  return verify_package_file(config, release, *file, length);
}

Status verify_open_package(const ReleaseConfig& config, const VerifiedRelease& release, RandomAccessFile& file) {
  auto length = file.length();
  if (!length) return std::unexpected(std::move(length.error()));
  return verify_package_file(config, release, file, *length);
}

}  // namespace molvane
