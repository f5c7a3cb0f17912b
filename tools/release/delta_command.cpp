#include "commands.h"

namespace molvane::release_tool {

int command_delta(const Arguments&) {
  print_error("delta is not built yet");
  return 1;
}

}  // namespace molvane::release_tool
