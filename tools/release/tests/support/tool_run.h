// Runs the built molvane-release from a test, as a publisher would: its exit status and
// what it wrote to standard error.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace molvane::test {

struct ToolRun {
  int status = -1;
  std::string error;  // standard error, line feeds only, without the final one
};

// The tool with `args` (paths as this process opens them); standard error goes through a
// file in `dir`.
[[nodiscard]] ToolRun run_release_tool(const TempDir& dir, const std::vector<std::string>& args);

}  // namespace molvane::test
