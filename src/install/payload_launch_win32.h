// Running the verified installer package silently and following its progress.
#pragma once

#include <optional>
#include <string>

#include "install/data_directory_win32.h"
#include "main/job_state.h"
#include "molvane/setup_error.h"

namespace molvane {

// Creates the two progress events, publishes Installing(Preparing), makes the runtime
// directory "runtime" inside the held `cache_directory` (through its handle), starts the
// installer with its switches and environment, publishes its steps every 100 ms until it
// ends, and maps its exit code. The runtime directory is held from its creation until it
// is removed afterwards, its content through its own handle; the payload's own failure
// wins over a failure of that removal. `installer_path` lies in the cache directory, whose
// hold keeps it naming the verified file. `install_location` (UTF-8) is passed only
// outside the update flow. Does not time out.
[[nodiscard]] Status run_payload_installer(const OwnedDirectory& cache_directory, const std::wstring& installer_path,
                                           bool update_flow, const std::optional<std::string>& install_location,
                                           JobStateStore& state = shared_job_state());

}  // namespace molvane
