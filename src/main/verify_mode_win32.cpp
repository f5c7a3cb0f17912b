// Verifier mode: the offline check of a manifest and a package or delta artefact, with the
// release facts built into this executable. Silent on success; one line on failure.
#include <string>

#include "install/built_in_release.h"
#include "install/verify_command.h"
#include "install/verify_files_win32.h"
#include "main/program_modes.h"
#include "main/stderr_line.h"
#include "molvane/win32/wide_text.h"

namespace molvane {

int run_mode(mode::Verify& call) {
  const std::wstring manifest_path = win32::as_wide(call.manifest_path);
  const std::wstring artefact_path = win32::as_wide(call.artefact_path);
  const VerifyCommandInputs inputs{
      .make_config = [] { return built_in_release_config(); },
      .open_manifest = [&] { return open_verify_manifest(manifest_path); },
      .open_artefact = [&] { return open_verify_artefact(artefact_path); },
  };
  const Status verdict = verify_release_command(inputs, call.delta ? VerifyTarget::Delta : VerifyTarget::Package);
  if (verdict) return 0;
  write_stderr_line(kVerifierPrefix, verdict.error().message);
  return 1;
}

}  // namespace molvane
