#include "commands.h"

namespace molvane::release_tool {

int command_manifest(const Arguments&) {
  print_error("manifest is not built yet");
  return 1;
}

}  // namespace molvane::release_tool
