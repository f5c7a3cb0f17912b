// Starting a program with an explicit command line and environment; the caller gets the
// owner of both handles of the new process.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "molvane/setup_error.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {

struct ProcessLaunch {
  std::wstring program;       // the executable's path; the system searches nothing
  std::wstring command_line;  // the whole line, the program token first (build_command_line)
  // A block from build_environment_block; none: the child gets this process's environment.
  std::optional<std::wstring> environment_block;
  // None: this process's current directory.
  std::optional<std::wstring> current_directory;
  // The child gets inheritable copies of this process's standard handles and no other
  // handle; otherwise it inherits none.
  bool inherit_standard_handles = false;
  DWORD creation_flags = 0;  // such as CREATE_NO_WINDOW; the environment's flag is added here
};

// Starts the program and returns at once; the system error when it cannot be started.
[[nodiscard]] Result<win32::UniqueProcessInformation> launch_process(const ProcessLaunch& launch);

// This process's environment entries ("NAME=value"), in the system's order.
[[nodiscard]] std::vector<std::u16string> current_environment_entries();

}  // namespace molvane
