// Running the verified installer package silently and following its progress.
#pragma once

#include <optional>
#include <string>

#include "main/job_state.h"
#include "molvane/setup_error.h"

namespace molvane {

// Creates the two progress events, publishes Installing(Preparing), makes the runtime
// directory "runtime" inside `cache_directory`, starts the installer with its switches
// and environment, publishes its steps every 100 ms until it ends, and maps its exit code.
// The runtime directory is removed afterwards; the payload's own failure wins over a
// failure of that removal. `install_location` (UTF-8) is passed only outside the update
// flow. Does not time out.
[[nodiscard]] Status run_payload_installer(const std::wstring& cache_directory, const std::wstring& installer_path,
                                           bool update_flow, const std::optional<std::string>& install_location,
                                           JobStateStore& state = shared_job_state());

}  // namespace molvane
