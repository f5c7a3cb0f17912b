// Windows system errors as SetupError values (Windows builds only).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "molvane/setup_error.h"
#include "molvane/win32/wide_text.h"

namespace molvane::win32 {

// The system's text for `code` (FormatMessageW), then " (os error N)". A code of 0 after a
// reported failure is still a failure: it is reported as the generic error 31.
[[nodiscard]] SetupError os_error(DWORD code, ErrorKind kind = ErrorKind::OsError);
// os_error(GetLastError()); call it first thing after the failing call.
[[nodiscard]] SetupError last_os_error();

}  // namespace molvane::win32
