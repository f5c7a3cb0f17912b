// Marks on the way to the window's first frame. bench/window builds the program once more
// with MOLVANE_STARTUP_TIMING defined and bench/startup_timing_win32.cpp linked in, which
// records when each mark is first reached and reports the breakdown after the first frame;
// in every other build, the shipped executable's included, a mark compiles to nothing.
#pragma once

namespace molvane::surface {

enum class StartupMark {
  RendererStart,   // create_renderer entered: the process, the window and its class are made
  Factories,       // the DirectWrite and Direct2D factories
  Surface,         // the layered surface: DIB section and window mask
  Target,          // the render target, stroke style and brush
  Picture,         // the background picture decoded into a bitmap
  FontsUnpacked,   // the embedded fonts inflated (first renderer only)
  FontsLoaded,     // the in-memory loader, font set and collection
  TextFormats,     // the ten text formats: the renderer is complete
  FrameDrawn,      // BeginDraw ... EndDraw of the first page
  FramePresented,  // the mask applied and UpdateLayeredWindow done: the frame is on screen
};

#ifdef MOLVANE_STARTUP_TIMING
void startup_mark(StartupMark mark);
#else
inline void startup_mark(StartupMark) {}
#endif

}  // namespace molvane::surface
