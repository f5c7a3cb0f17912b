// The timing build's side of src/surface/startup_timing.h: each mark's first moment, and
// after the first frame one line on standard error with the milliseconds from the process's
// creation to each mark, then the process ends (bench/window runs it many times).
#include "surface/startup_timing.h"

#include <array>
#include <cstdio>

#include "bench/first_frame_clock_win32.h"

namespace molvane::surface {
namespace {

constexpr const char* kNames[] = {"renderer_start", "factories", "surface", "target", "picture",
                                  "fonts_unpacked", "fonts_loaded", "text_formats", "frame_drawn",
                                  "frame_presented"};
static_assert(std::size(kNames) == static_cast<std::size_t>(StartupMark::FramePresented) + 1, "a name per mark");
std::array<double, std::size(kNames)> g_marks{};

}  // namespace

void startup_mark(StartupMark mark) {
  const auto index = static_cast<std::size_t>(mark);
  if (g_marks[index] != 0) return;
  g_marks[index] = bench::milliseconds_since_process_start();
  if (mark != StartupMark::FramePresented) return;
  char line[512];
  int used = std::snprintf(line, sizeof line, "first_frame");
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %s=%.2f", kNames[i],
                          g_marks[i]);
  bench::report_and_exit(line);
}

}  // namespace molvane::surface
