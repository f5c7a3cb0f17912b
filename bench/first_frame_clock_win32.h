// Time since the process was created (GetProcessTimes, on the same clock as the system
// time), shared by the window bench's programs.
#pragma once

#include <windows.h>

#include <cstring>

namespace molvane::bench {

inline double milliseconds_since_process_start() {
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;  // 100 ns units
}

// One line on standard error, then the process ends at once: the figures are taken.
[[noreturn]] inline void report_and_exit(const char* line) {
  DWORD written = 0;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  WriteFile(err, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  WriteFile(err, "\n", 1, &written, nullptr);
  ExitProcess(0);
}

}  // namespace molvane::bench
