// The UI thread's side of the window: the interaction state, the last job state seen, the
// poll timer's rate, the palette, the renderer slot, the install location, and the steps
// that read the job state (refresh_from_job) and act on it (perform_action, start_worker).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "main/job_state.h"
#include "main/system_palette_win32.h"
#include "main/ui_elements.h"
#include "surface/renderer_win32.h"

namespace molvane::ui {

inline constexpr UINT_PTR kPollTimer = 1;

struct WindowState {
  InteractionState interaction;
  JobState last_seen = job::Ready{};
  bool fast_timer = false;
  bool shutdown_blocked = false;
  Palette palette = system_page_palette();
  bool picker_open = false;  // the folder picker's modal loop runs: nothing on the window acts
  std::unique_ptr<surface::Renderer> renderer;
};

// The one window's state; the window lives on the main thread only.
[[nodiscard]] WindowState& window_state();
[[nodiscard]] bool in_update_mode();

// Repaints when the interaction state changed (the compare-then-repaint rule).
void set_interaction(HWND window, const InteractionState& next);
// Takes the palette and repaints when it differs from the one drawn with (high contrast
// turned on or off, or its colours changed); false when it is the same.
bool set_palette(HWND window, const Palette& next);

// The install folder (UTF-8), behind its own lock, first set to the mode's default.
[[nodiscard]] std::string install_location();
void set_install_location(std::string location);

void refresh_from_job(HWND window);
void perform_action(HWND window, Element element);
void start_worker(HWND window);
[[nodiscard]] FocusOrder focus_order();

}  // namespace molvane::ui
