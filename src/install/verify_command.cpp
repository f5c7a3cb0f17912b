#include "install/verify_command.h"

#include <utility>

#include "molvane/delta_proof.h"
#include "molvane/package_verify.h"

namespace molvane {

Status verify_release_command(const VerifyCommandInputs& inputs, VerifyTarget target) {
  // The manifest address is checked like every release address but never contacted.
  auto config = inputs.make_config();
  if (!config) return std::unexpected(std::move(config.error()));

  auto manifest_file = inputs.open_manifest();
  if (!manifest_file) return std::unexpected(std::move(manifest_file.error()));
  // Reads at most the cap, closes the manifest, then validates it.
  auto release = read_release_manifest(*config, std::move(*manifest_file));
  if (!release) return std::unexpected(std::move(release.error()));

  auto artefact = inputs.open_artefact();
  if (!artefact) return std::unexpected(std::move(artefact.error()));
  auto length = (*artefact)->length();
  if (!length) return std::unexpected(std::move(length.error()));

  switch (target) {
    case VerifyTarget::Package:
      // Verifier mode has no worker thread, so the pre-hash may take a second core.
      return verify_package_file(*config, *release, std::move(*artefact), *length, HashThreads::Two);
    case VerifyTarget::Delta: {
      auto payload_size = verify_delta_proof(*config, *release, **artefact);
      if (!payload_size) return std::unexpected(std::move(payload_size.error()));
      return {};
    }
  }
  return std::unexpected(make_error(ErrorKind::Other, "unknown verification target"));
}

}  // namespace molvane
