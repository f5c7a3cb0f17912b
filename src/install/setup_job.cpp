/*
 * Decides whether a verified release is installed, applied as an update or skipped, and supplies
 * the rules around running its installer. The steps that touch the system come in as callbacks, so
 * only their order and the handling of failures are fixed here.
 */
#include "install/setup_job.h"

#include "molvane/crypto.h"

namespace molvane {

Result<JobFlow> decide_job_flow(const VerifiedRelease& release, const std::optional<SemanticVersion>& installed,
                                const std::optional<UpdateRequest>& update) {
  if (!installed) {
    if (update) return std::unexpected(invalid_data(std::string(kNoInstalledClientMessage)));
    return JobFlow::Install;
  }
  if (below_minimum_client(release.version, release.minimum_client, *installed))
    return std::unexpected(invalid_data(std::string(kBelowMinimumClientMessage)));
  const auto order = compare_versions(*installed, release.version);
  if (update) {
    // Tested before the target version: with 1.4.0 installed and release 1.3.0, an update to 1.4.0
    // is already current, not an error.
    if (order != std::strong_ordering::less) return JobFlow::AlreadyCurrent;
    if (!(release.version == update->target_version))
      return std::unexpected(invalid_data(std::string(kReleaseChangedMessage)));
    return JobFlow::Update;
  }
  // Window mode installs an equal version again; only a newer one is left alone.
  return order == std::strong_ordering::greater ? JobFlow::AlreadyCurrent : JobFlow::Install;
}

// Keyed by the signature text, not the version, so a release signed anew with a different text
// gets another key.
std::string release_cache_key(const VerifiedRelease& release) {
  Sha256 hash;
  hash.update({reinterpret_cast<const std::uint8_t*>(release.signature_text.data()), release.signature_text.size()});
  return digest_text(hash.finish());
}

std::string installer_file_name(const SemanticVersion& version) { return "MOLVANE-" + canonical_text(version) + ".exe"; }

Status run_payload_holding_installer(std::unique_ptr<RandomAccessFile> installer,
                                    const std::function<Status()>& run_payload,
                                    const std::function<Status()>& verify_registration) {
  // The registration is checked only after the payload succeeded. The installer stays open through
  // both steps and is released before the outcome is returned, on failure too.
  Status outcome = run_payload();
  if (outcome) outcome = verify_registration();
  installer.reset();
  return outcome;
}

Status retry_installer_deletion(const std::function<Status()>& attempt, const std::function<void()>& pause) {
  Status outcome;
  for (int tried = 1; tried <= kInstallerDeletionAttempts; ++tried) {
    outcome = attempt();
    // A missing file counts as success, since its absence is the goal. Otherwise the last error is
    // returned, with no pause after the final attempt.
    if (outcome || outcome.error().kind == ErrorKind::NotFound) return {};
    if (tried < kInstallerDeletionAttempts) pause();
  }
  return outcome;
}

}  // namespace molvane
