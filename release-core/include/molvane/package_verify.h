// Checking an installer package before it is run: its length against the allowed range
// and the announced size, its SHA-256 digest against the announced digest, and its
// minisign signature made with the release key, all in one pass over the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "molvane/byte_source.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane {

inline constexpr std::size_t kPackageReadBlock = 65536;

// Who hashes a package. One: the calling thread does everything (the setup job's worker,
// which is the program's only second thread). Two: the calling thread reads and computes
// SHA-256 while one more thread computes the BLAKE2b pre-hash of the same blocks; for the
// verification command and the publisher tool, which have a core to spare. Verdicts and
// messages are the same either way.
enum class HashThreads { One, Two };

// True when `actual` (lowercase text) equals `announced` ignoring ASCII letter case.
[[nodiscard]] bool digest_text_matches(std::string_view actual, std::string_view announced);

// Reads `file` from its current position to its end; `length` is the file's length from
// its metadata, taken just before the call. The file stays open; its position afterwards
// is not specified.
[[nodiscard]] Status verify_package_file(const ReleaseConfig& config, const VerifiedRelease& release,
                                         ByteSource& file, std::uint64_t length,
                                         HashThreads threads = HashThreads::One);

// The same check, owning the file: it is closed on every path before the call returns.
[[nodiscard]] Status verify_package_file(const ReleaseConfig& config, const VerifiedRelease& release,
                                         std::unique_ptr<ByteSource> file, std::uint64_t length,
                                         HashThreads threads = HashThreads::One);

// Takes the length from the file itself; the file must be at its first byte.
[[nodiscard]] Status verify_open_package(const ReleaseConfig& config, const VerifiedRelease& release,
                                         RandomAccessFile& file, HashThreads threads = HashThreads::One);

}  // namespace molvane
