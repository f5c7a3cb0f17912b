// upload and fetch have rclone move the files: one tool for S3 and compatible stores, GCS,
// Azure, SFTP and WebDAV. A remote and its credentials come from rclone's own settings
// (RCLONE_CONFIG_NAME_* variables, RCLONE_BACKEND_* ones for a connection string, or its
// config file), so this tool never holds a credential and puts none on a command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "molvane/setup_error.h"

namespace molvane::release_tool {

// One recursive listing of a remote instead of one per folder: fewer and cheaper requests on
// an object store (and the only listing some S3 servers get right for nested keys).
inline constexpr char kRcloneFastList[] = "--fast-list";

// rclone's exit status when the directory named does not exist (a remote not written yet).
inline constexpr int kRcloneDirectoryNotFound = 3;

struct RcloneRun {
  int exit_status = 0;
  std::string output;  // its standard output, when captured
};

// Runs `rclone ARGUMENTS...` from PATH with this process's environment, less the variables
// that would raise its log level to one that prints credentials, and its standard error.
// With `capture_output` its standard output is returned, else it goes to standard error
// (the tool's own standard output is its report). Fails when rclone cannot be run or is
// killed; its exit status is the caller's to judge.
[[nodiscard]] Result<RcloneRun> run_rclone(const std::vector<std::string>& arguments, bool capture_output = false);

// run_rclone without capture, failing unless rclone exits with 0: "rclone could not WHAT
// (exit status N)".
[[nodiscard]] Status rclone_step(const std::vector<std::string>& arguments, std::string_view what);

}  // namespace molvane::release_tool
