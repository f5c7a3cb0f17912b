/*
 * Checks a release step by step: its plain facts, its manifest, its package, and a delta by
 * rebuilding the package from it. The functions open the files, hand them to shared verification
 * code and pass the first failure back. verify_delta_rebuild needs a VerifiedRelease such as
 * read_staged_manifest returns, so the manifest is read before any delta is checked.
 */
#include "release/publish_verify.h"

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

Status precheck_release(const std::string& version, const std::optional<std::string>& min_client,
                        std::uint64_t package_size) {
  if (auto parsed = parse_semantic_version(version); !parsed) return std::unexpected(std::move(parsed.error()));
  if (!client_version_allowed(version)) return std::unexpected(invalid_data(kWithdrawnPackageMessage));
  // An empty min_client counts as none given. Otherwise only its syntax is checked here; it is not
  // compared with version.
  if (min_client && !min_client->empty()) {
    if (auto parsed = parse_semantic_version(*min_client); !parsed) return std::unexpected(std::move(parsed.error()));
  }
  // A size of 1 and one of exactly kMaxPackageSize both pass.
  if (package_size == 0 || package_size > kMaxPackageSize)
    return std::unexpected(invalid_data(kPackageSizeInvalidMessage));
  return {};
}

// Goes by the message text, so rewording the parser's message would lose the hint without a
// compile error.
std::optional<std::string> publish_hint(const SetupError& error) {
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
  // The lambdas capture by reference, so inputs must not outlive this call.
  const VerifyCommandInputs inputs{
      .make_config = [&]() -> Result<ReleaseConfig> { return config; },
      .open_manifest = [&] { return open_manifest_for_reading(manifest.string()); },
      .open_artefact = [&] { return open_artefact_for_reading(package.string()); },
  };
  return verify_release_command(inputs, VerifyTarget::Package);
}

Status verify_delta_rebuild(const ReleaseConfig& config, const VerifiedRelease& release,
                            const std::filesystem::path& base, const std::filesystem::path& artefact,
                            const std::filesystem::path& rebuilt) {
  auto delta = open_plain_posix_file(artefact.string());
  if (!delta) return std::unexpected(std::move(delta.error()));
  // Comes before the base is read or the output opened, so a delta that fails its proof leaves the
  // file at rebuilt untouched.
  auto payload = verify_delta_proof(config, release, *delta);
  if (!payload) return std::unexpected(std::move(payload.error()));

  auto base_file = open_plain_posix_file(base.string());
  if (!base_file) return std::unexpected(std::move(base_file.error()));
  auto base_size = base_file->length();
  if (!base_size) return std::unexpected(std::move(base_size.error()));
  // base_file is moved from here, which is why its length was taken beforehand.
  auto identity = compute_base_identity(std::make_unique<PosixFile>(std::move(*base_file)), *base_size);
  if (!identity) return std::unexpected(std::move(identity.error()));

  auto output = open_writable_posix_file(rebuilt.string());
  if (!output) return std::unexpected(std::move(output.error()));
  // The path may already hold a longer file, whose tail could otherwise remain behind the new
  // package.
  if (auto truncated = output->truncate(); !truncated) return truncated;
  WritableFileSink sink(*output);
  BufferedByteSink writer(sink);
  // The release must carry both package_digest and package_size by now, as they are dereferenced
  // here. The delta file is given away with the call.
  auto descriptor = apply_delta(std::move(*identity), std::make_unique<PosixFile>(std::move(*delta)), *payload,
                                *release.package_digest, *release.package_size, writer);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // The final check runs against this release, made from the signed one and the descriptor
  // apply_delta returned, not against the one passed in.
  auto rebuilt_release = release_for_package(config, release, *descriptor);
  if (!rebuilt_release) return std::unexpected(std::move(rebuilt_release.error()));
  // Writing moved the position away from the start. Staying on the same open file means the check
  // reads what was just written, with no second lookup by name.
  if (auto rewound = output->seek(0); !rewound) return rewound;
  return verify_open_package(config, *rebuilt_release, *output);
}

}  // namespace molvane::release_tool
