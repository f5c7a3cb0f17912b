#include "molvane/package_verify.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/block_ring.h"

#include "molvane/crypto.h"
#include "molvane/minisign.h"
#include "molvane/text.h"

namespace molvane {
namespace {

constexpr std::string_view kSizeInvalid = "安装包大小无效";
constexpr std::string_view kLongerThanExpected = "安装包超过预期大小";
constexpr std::string_view kDigestMismatch = "安装包摘要不符";

// Reads the next block and adds it to the running count, which must stay within `length`
// (the file grew). Returns the bytes read, 0 at the end of the data.
Result<std::size_t> read_counted(ByteSource& file, std::span<std::uint8_t> buffer, std::uint64_t& count,
                                 std::uint64_t length) {
  auto got = file.read(buffer);
  if (!got) return std::unexpected(std::move(got.error()));
  count += *got;
  if (count > length) return std::unexpected(invalid_data(kLongerThanExpected));
  return *got;
}

// Both digests on the calling thread, from one buffer: each block feeds both while it is
// in cache. Returns the number of bytes read.
Result<std::uint64_t> hash_on_one_thread(ByteSource& file, std::uint64_t length, Sha256* sha256,
                                         PackageVerifier& verifier) {
  std::vector<std::uint8_t> buffer(kPackageReadBlock);
  std::uint64_t count = 0;
  for (;;) {
    auto got = read_counted(file, buffer, count, length);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return count;
    const std::span<const std::uint8_t> block(buffer.data(), *got);
    if (sha256) sha256->update(block);
    verifier.update(block);
  }
}

// Closes the ring and waits for the pre-hash thread on every path out, so the verifier
// has taken every published block (and is no longer touched) before anyone reads it.
struct JoinOnExit {
  BlockRing& ring;
  std::thread& thread;
  ~JoinOnExit() {
    ring.close();
    thread.join();
  }
};

// The calling thread reads each block once and hashes it with SHA-256 while a second
// thread feeds the same block to the BLAKE2b pre-hash; a small ring of buffers between
// them keeps memory fixed. Same reads, same checks and same result as one thread.
Result<std::uint64_t> hash_on_two_threads(ByteSource& file, std::uint64_t length, Sha256* sha256,
                                          PackageVerifier& verifier) {
  BlockRing ring(kPackageReadBlock);
  std::thread prehash;
  try {
    prehash = std::thread([&ring, &verifier] {
      for (auto block = ring.next_filled(); !block.empty(); block = ring.next_filled()) {
        verifier.update(block);
        ring.release();
      }
    });
  } catch (const std::system_error&) {
    // No second thread to be had: the same work on this one.
    return hash_on_one_thread(file, length, sha256, verifier);
  }
  const JoinOnExit join{ring, prehash};
  std::uint64_t count = 0;
  for (;;) {
    const auto buffer = ring.next_free();
    auto got = read_counted(file, buffer, count, length);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return count;
    ring.publish(*got);
    if (sha256) sha256->update(buffer.first(*got));
  }
}

}  // namespace

bool digest_text_matches(std::string_view actual, std::string_view announced) {
  return equals_ignoring_ascii_case(actual, announced);
}

Status verify_package_file(const ReleaseConfig& config, const VerifiedRelease& release, ByteSource& file,
                           std::uint64_t length, HashThreads threads) {
  // Everything that can be judged without reading comes first, so a wrong size or a
  // foreign signature costs no input.
  if (length == 0 || length > kMaxPackageSize || (release.package_size && *release.package_size != length))
    return std::unexpected(invalid_data(kSizeInvalid));
  auto verifier = prepare_package_verifier(signing_key(config, release.signature), release.signature);
  if (!verifier) return std::unexpected(std::move(verifier.error()));

  std::optional<Sha256> digest;
  if (release.package_digest) digest.emplace();

  Sha256* const sha256 = digest ? &*digest : nullptr;
  auto count = threads == HashThreads::Two ? hash_on_two_threads(file, length, sha256, *verifier)
                                           : hash_on_one_thread(file, length, sha256, *verifier);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count != length) return std::unexpected(invalid_data(kSizeInvalid));

  // The digest is judged before the signature: a digest mismatch names the real fault
  // even when the bytes carry a valid signature.
  if (digest && !digest_text_matches(digest_text(digest->finish()), *release.package_digest))
    return std::unexpected(invalid_data(kDigestMismatch));
  return verifier->finish();
}

Status verify_package_file(const ReleaseConfig& config, const VerifiedRelease& release,
                           std::unique_ptr<ByteSource> file, std::uint64_t length, HashThreads threads) {
  // `file` is dropped when this returns, after success and after any failure alike.
  return verify_package_file(config, release, *file, length, threads);
}

Status verify_open_package(const ReleaseConfig& config, const VerifiedRelease& release, RandomAccessFile& file,
                           HashThreads threads) {
  auto length = file.length();
  if (!length) return std::unexpected(std::move(length.error()));
  return verify_package_file(config, release, file, *length, threads);
}

}  // namespace molvane
