// What each mode does once chosen; each returns the process exit code.
#pragma once

#include "main/mode_dispatch.h"

namespace molvane {

inline constexpr int kWindowFailedExitCode = 2;
inline constexpr int kUpdateRefusedExitCode = 2;

int run_mode(mode::Verify& call);
int run_mode(mode::VerifyUsageError& call);
int run_mode(mode::UpdateHelper& call);
int run_mode(mode::UpdateRefused& call);
int run_mode(mode::Window& call);

// The window of both window modes; its exit code ends the process.
int run_window();

}  // namespace molvane
