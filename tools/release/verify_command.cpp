#include "commands.h"

namespace molvane::release_tool {

int command_verify_release(const Arguments&) {
  print_error("verify-release is not built yet");
  return 1;
}

int command_verify_delta(const Arguments&) {
  print_error("verify-delta is not built yet");
  return 1;
}

}  // namespace molvane::release_tool
