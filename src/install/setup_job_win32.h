// The setup job: from the release server's manifest to the installed (or updated) client,
// holding the machine-wide lock throughout, and the worker thread's body around it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/job_state.h"
#include "main/update_request.h"
#include "molvane/http.h"
#include "molvane/manifest.h"
#include "molvane/setup_error.h"

namespace molvane {

struct SetupJobInputs {
  std::function<Result<ReleaseConfig>()> make_config;  // built_in_release_config in the program
  HttpTransport& transport;
  JobStateStore& state;
};

// Publishes Connecting, takes the lock, fetches and judges the release, prepares the data
// and cache directories, acquires the verified installer, runs it, checks the
// registration, deletes the installer and the directories left empty, and publishes
// Completed (or AlreadyCurrent when there is nothing to do). `install_location` (UTF-8)
// is the chosen folder in window mode. The lock is released on every path.
[[nodiscard]] Status run_setup_job(const std::optional<UpdateRequest>& update,
                                   const std::optional<std::string>& install_location, const SetupJobInputs& inputs);

// The worker thread's body: runs the job; a failure other than Cancelled becomes one
// standard-error line "MOLVANE setup: " + message and the failure state.
void run_worker(const std::optional<UpdateRequest>& update, const std::optional<std::string>& install_location,
                const SetupJobInputs& inputs);

// The program's worker body: the UpdateRequest of this process, the built-in release
// facts, WinHTTP and the shared job state.
void run_worker(const std::optional<std::string>& install_location);

}  // namespace molvane
