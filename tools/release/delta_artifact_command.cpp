#include "commands.h"

namespace molvane::release_tool {

int command_delta_artifact(const Arguments&) {
  print_error("delta-artifact is not built yet");
  return 1;
}

}  // namespace molvane::release_tool
