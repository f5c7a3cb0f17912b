/*
 * Carries out the modes that need no operands: a usage message, a silent refusal, or the window.
 */
#include "main/program_modes.h"

#include "install/verify_command.h"
#include "main/stderr_line.h"
#include "main/update_request.h"

namespace molvane {

int run_mode(mode::VerifyUsageError&) {
  write_stderr_line(kVerifierPrefix, kVerifierUsageMessage);
  return 1;
}

int run_mode(mode::UpdateRefused&) { return kUpdateRefusedExitCode; }

int run_mode(mode::Window&) {
  // Cleared before the window runs, so that no update request is set during it.
  set_update_request(std::nullopt);
  return run_window();
}

}  // namespace molvane
