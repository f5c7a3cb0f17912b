#include "program_modes.h"
#include "stderr_line.h"

namespace molvane {

int run_mode(mode::Verify&) {
  write_stderr_line(kVerifierPrefix, "release verification is not built yet");
  return 1;
}

}  // namespace molvane
