// The error value of every operation of the setup job and the verification command.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace molvane {

enum class ErrorKind {
  InvalidData,    // a check of the program's own failed
  Busy,           // another setup operation is running
  Cancelled,      // the user closed the window; never shown
  NotFound,       // a file, directory or registry value is absent
  AlreadyExists,  // a directory to be created is present already
  OsError,        // a system call failed; os_code holds its code
  Other,          // anything else (installer exit codes, known-folder failures)
};

struct SetupError {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
  std::uint32_t os_code = 0;  // the system error code, for OsError (and NotFound from a call)
};

template <class T>
using Result = std::expected<T, SetupError>;
using Status = std::expected<void, SetupError>;

[[nodiscard]] SetupError make_error(ErrorKind kind, std::string message);
[[nodiscard]] SetupError invalid_data(std::string_view message);

// An operating-system failure: the system's own text for the code, then " (os error N)".
// The text comes from the platform (FormatMessageW, strerror); trailing line breaks,
// spaces and tabs are dropped so the message stays one line.
[[nodiscard]] SetupError os_error_from_text(std::uint32_t code, std::string_view system_text,
                                            ErrorKind kind = ErrorKind::OsError);

}  // namespace molvane
