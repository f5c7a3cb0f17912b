#include <windows.h>

#include <string>

#include "main/stderr_line.h"

namespace molvane {

void write_stderr_line(std::string_view prefix, std::string_view message) {
  const HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
  if (error_stream == nullptr || error_stream == INVALID_HANDLE_VALUE) return;
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  // One write for the whole line, so lines never interleave; a failure is not an error.
  DWORD written = 0;
  WriteFile(error_stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace molvane
