#include "program_modes.h"

namespace molvane {

int run_mode(mode::UpdateHelper& call) {
  // The staging-directory checks and the removal of the staged copy come with the
  // machine environment; until then the helper refuses to start.
  (void)call;
  return kUpdateRefusedExitCode;
}

}  // namespace molvane
