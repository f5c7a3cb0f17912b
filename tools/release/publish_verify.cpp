/*
 * Decides whether a release may be published, with no state kept between calls. The first checks
 * need only the version texts, the size and the head of the package, so they can run before a
 * manifest exists. The later ones take a manifest file: read_staged_manifest turns it into the
 * VerifiedRelease that verify_delta_rebuild needs, while verify_staged_package opens the manifest
 * itself. Failures come back as the SetupError of the step that met them, and publish_hint matches
 * on that error's message text.
 */
#include "release/publish_verify.h"

#include <array>
#include <fstream>
#include <memory>

#include "client_floor.h"
#include "install/verify_command.h"
#include "molvane/delta.h"
#include "molvane/delta_proof.h"
#include "molvane/package_verify.h"
#include "molvane/posix_file.h"
#include "molvane/semver.h"
#include "release/verify_support.h"

namespace molvane::release_tool {

// The first refusal wins, in the order version, client floor, minimum, size. An absent minimum and
// an empty one both mean that there is none.
Status precheck_release(const std::string& version, const std::optional<std::string>& min_client,
                        std::uint64_t package_size) {
  if (auto parsed = parse_semantic_version(version); !parsed) return std::unexpected(std::move(parsed.error()));
  if (!client_version_allowed(version)) return std::unexpected(invalid_data(kWithdrawnPackageMessage));
  if (min_client && !min_client->empty()) {
    if (auto parsed = parse_semantic_version(*min_client); !parsed) return std::unexpected(std::move(parsed.error()));
  }
  // Both ends are refusals: 0 bytes, and anything above kMaxPackageSize; a package of exactly that
  // size passes.
  if (package_size == 0 || package_size > kMaxPackageSize)
    return std::unexpected(invalid_data(kPackageSizeInvalidMessage));
  return {};
}

// Equal versions pass: with release 2.1.0 a minimum of 2.1.0 is accepted and 2.1.1 is refused. A
// text that does not parse also passes here, since precheck_release is the check that refuses it.
Status check_min_client_order(const std::string& version, const std::optional<std::string>& min_client) {
  if (!min_client || min_client->empty()) return {};
  const auto release = parse_semantic_version(version);
  const auto minimum = parse_semantic_version(*min_client);
  if (!release || !minimum || *minimum <= *release) return {};
  return std::unexpected(make_error(
      ErrorKind::InvalidData, "--min-client " + *min_client + " is above --version " + version +
                                  ": every installed client would be refused this update; give a minimum at or "
                                  "below the release's version"));
}

Status check_windows_x64_executable(const std::filesystem::path& package) {
  std::ifstream in(package, std::ios::binary);
  std::array<unsigned char, 4096> head{};
  // A file shorter than the buffer is no error here: gcount tells how many bytes are real. A file
  // that cannot be opened gives 0 and ends in the refusal below.
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  // Little-endian readers that stay within the bytes read. Out of range, u16 gives -1, which
  // equals no magic number, and u32 gives got, which makes the test pe + 26 <= got fail.
  auto u16 = [&](std::size_t at) { return at + 2 <= got ? head[at] | head[at + 1] << 8 : -1; };
  auto u32 = [&](std::size_t at) -> std::size_t {
    return at + 4 <= got ? head[at] | head[at + 1] << 8 | head[at + 2] << 16 | std::size_t{head[at + 3]} << 24 : got;
  };
  // The magic sits 24 bytes after the signature's start (4 for the signature, 20 for the file
  // header) and is 2 long, hence 26. With pe = 128 it is at 152 and 154 bytes must have been read;
  // a header starting beyond 4070 falls outside the 4096-byte head and is refused.
  const std::size_t pe = u32(0x3c);
  // "MZ", then at e_lfanew "PE\0\0", the machine AMD64 (0x8664) and the optional header's PE32+ magic (0x20b).
  const bool x64 = u16(0) == 0x5a4d && pe + 26 <= got && u32(pe) == 0x4550 && u16(pe + 4) == 0x8664 &&
                   u16(pe + 24) == 0x20b;
  if (x64) return {};
  return std::unexpected(make_error(
      ErrorKind::InvalidData, package.string() +
                                  " is not a Windows x64 executable (PE32+ for x64): give the built installer, "
                                  "MOLVANE 2.0_VERSION_x64-setup.exe as the build made it, not an archive or "
                                  "another file"));
}

// Recognises an error by its text, so a reworded message loses its hint; nullopt means that this
// function has nothing to add.
std::optional<std::string> publish_hint(const SetupError& error, std::uint64_t package_size) {
  if (error.message == kPackageSizeInvalidMessage)
    return package_size == 0 ? "the package is empty (0 bytes): give the built installer, not a file still being written"
                             : "the package is " + std::to_string(package_size) +
                                   " bytes; the setup program takes packages of at most 1 GiB";
  // Every text of the version parser begins so; what follows names the fault.
  if (error.message.starts_with("invalid semantic version"))
    return "give a Semantic Version such as " + std::string(CLIENT_FLOOR) + " (three numbers, no leading v)";
  return std::nullopt;
}

Result<VerifiedRelease> read_staged_manifest(const ReleaseConfig& config, const std::filesystem::path& manifest) {
  auto file = open_manifest_for_reading(manifest.string());
  if (!file) return std::unexpected(std::move(file.error()));
  return read_release_manifest(config, std::move(*file));
}

Status verify_staged_package(const ReleaseConfig& config, const std::filesystem::path& manifest,
                             const std::filesystem::path& package) {
  // The callbacks hold references to this function's parameters, so inputs must not be kept beyond
  // this call.
  const VerifyCommandInputs inputs{
      .make_config = [&]() -> Result<ReleaseConfig> { return config; },
      .open_manifest = [&] { return open_manifest_for_reading(manifest.string()); },
      .open_artefact = [&] { return open_artefact_for_reading(package.string()); },
  };
  return verify_release_command(inputs, VerifyTarget::Package);
}

// The proof comes first, so no byte of the delta is applied before its signature has been checked
// against the release. Then the base is identified, the package rebuilt, and the result verified
// from the file that was written. Whatever was in the rebuilt file is overwritten, and a failure
// leaves it as far as it got.
Status verify_delta_rebuild(const ReleaseConfig& config, const VerifiedRelease& release,
                            const std::filesystem::path& base, const std::filesystem::path& artefact,
                            const std::filesystem::path& rebuilt) {
  auto delta = open_plain_posix_file(artefact.string());
  if (!delta) return std::unexpected(std::move(delta.error()));
  auto payload = verify_delta_proof(config, release, *delta);
  if (!payload) return std::unexpected(std::move(payload.error()));

  auto base_file = open_plain_posix_file(base.string());
  if (!base_file) return std::unexpected(std::move(base_file.error()));
  auto base_size = base_file->length();
  if (!base_size) return std::unexpected(std::move(base_size.error()));
  auto identity = compute_base_identity(std::make_unique<PosixFile>(std::move(*base_file)), *base_size);
  if (!identity) return std::unexpected(std::move(identity.error()));

  auto output = open_writable_posix_file(rebuilt.string());
  if (!output) return std::unexpected(std::move(output.error()));
  // Without this, the tail of a longer earlier file would remain behind the rebuilt bytes.
  if (auto truncated = output->truncate(); !truncated) return truncated;
  WritableFileSink sink(*output);
  BufferedByteSink writer(sink);
  // The identity and the delta file are handed over here and must not be used afterwards; the
  // release's digest and size go in as what the rebuild has to match.
  auto descriptor = apply_delta(std::move(*identity), std::make_unique<PosixFile>(std::move(*delta)), *payload,
                                *release.package_digest, *release.package_size, writer);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  auto rebuilt_release = release_for_package(config, release, *descriptor);
  if (!rebuilt_release) return std::unexpected(std::move(rebuilt_release.error()));
  // Writing left the file position at the end, so verification would otherwise start after the
  // last byte.
  if (auto rewound = output->seek(0); !rewound) return rewound;
  return verify_open_package(config, *rebuilt_release, *output);
}

}  // namespace molvane::release_tool
