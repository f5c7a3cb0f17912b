#include "main/window_state_win32.h"

#include <mutex>
#include <optional>

#include "install/install_location_win32.h"
#include "main/accessible_win32.h"
#include "main/location_picker_win32.h"
#include "main/page_texts.h"
#include "main/stage_rules.h"
#include "main/update_request.h"
#include "main/worker_launch_win32.h"
#include "molvane/win32/wide_text.h"

namespace molvane::ui {
namespace {

std::mutex g_location_lock;
std::optional<std::string> g_location;  // guarded by g_location_lock


// While the job verifies or installs, a session end must not cut it in half: the window
// says why it holds the shutdown back (WM_QUERYENDSESSION answers FALSE then).
void update_shutdown_block(HWND window, const JobState& state) {
  WindowState& ui = window_state();
  const bool block = !close_allowed(state);
  if (block && !ui.shutdown_blocked) {
    // Keeps the call's own result: after a failure the flag stays false, so nothing is destroyed
    // later and the next change to a blocking state tries again.
    ui.shutdown_blocked =
        ShutdownBlockReasonCreate(window, win32::wide(texts::shutdown_block_reason.pick(in_update_mode())).c_str()) != FALSE;
  } else if (!block && ui.shutdown_blocked) {
    ShutdownBlockReasonDestroy(window);
    ui.shutdown_blocked = false;
  }
}

}  // namespace

WindowState& window_state() {
  static WindowState state;
  return state;
}

bool in_update_mode() { return update_request().has_value(); }

void set_interaction(HWND window, const InteractionState& next) {
  WindowState& ui = window_state();
  // Mouse moves come through here, and without this test each one would repaint even while the
  // hovered element stays the same.
  if (ui.interaction == next) return;
  ui.interaction = next;
  InvalidateRect(window, nullptr, FALSE);
  accessibility_changed(window);
}

bool set_palette(HWND window, const Palette& next) {
  WindowState& ui = window_state();
  if (ui.palette == next) return false;
  ui.palette = next;
  InvalidateRect(window, nullptr, FALSE);
  return true;
}

std::string install_location() {
  std::lock_guard guard(g_location_lock);
  // Filled on first use under the lock, so the default cannot overwrite a location set meanwhile.
  if (!g_location) g_location = default_install_location(in_update_mode());
  return *g_location;
}

void set_install_location(std::string location) {
  std::lock_guard guard(g_location_lock);
  g_location = std::move(location);
}

FocusOrder focus_order() {
  return focus_order_for(snapshot(), window_state().interaction.consent, in_update_mode());
}

void refresh_from_job(HWND window) {
  WindowState& ui = window_state();
  const JobState state = snapshot();
  const bool animated = is_animated(state);
  if (animated != ui.fast_timer) {
    ui.fast_timer = animated;
    // Reusing the id replaces the running timer instead of adding a second one.
    SetTimer(window, kPollTimer, animated ? kFastPollMilliseconds : kSlowPollMilliseconds, nullptr);
  }
  if (state == ui.last_seen) {
    // The animation phase moves on even though the state is equal, so a new frame is still due.
    if (animated) InvalidateRect(window, nullptr, FALSE);
    return;
  }
  ui.last_seen = state;
  ui.interaction = after_stage_change(ui.interaction, state);
  EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | (close_allowed(state) ? MF_ENABLED : MF_GRAYED));
  update_shutdown_block(window, state);
  InvalidateRect(window, nullptr, FALSE);
  accessibility_changed(window);
}

void perform_action(HWND window, Element element) {
  // Whatever asked for it (a click, a key or a screen reader), nothing acts under the picker.
  if (window_state().picker_open) return;
  switch (element) {
    case Element::Minimize: ShowWindow(window, SW_MINIMIZE); return;
    case Element::Close:
    case Element::Secondary: PostMessageW(window, WM_CLOSE, 0, 0); return;
    case Element::Primary: {
      const JobState state = snapshot();
      if (std::holds_alternative<job::Ready>(state)) {
        if (window_state().interaction.consent) start_worker(window);
      } else if (std::holds_alternative<job::AlreadyCurrent>(state) || std::holds_alternative<job::Completed>(state)) {
        DestroyWindow(window);
      } else if (std::holds_alternative<job::Failed>(state)) {
        start_worker(window);
      }
      return;
    }
    case Element::ChangeLocation: {
      if (in_update_mode()) return;
      const std::string current = install_location();
      // The picker is modal to every client: while it is open the window's children are
      // unavailable to a screen reader as well (they report so), so no action queued from
      // one runs inside the picker's message loop.
      window_state().picker_open = true;
      accessibility_changed(window);
      auto chosen = pick_install_location(window, current);
      window_state().picker_open = false;
      if (chosen) set_install_location(std::move(*chosen));
      InvalidateRect(window, nullptr, FALSE);
      accessibility_changed(window);
      return;
    }
    case Element::Consent: {
      InteractionState next = window_state().interaction;
      next.consent = !next.consent;
      set_interaction(window, next);
      return;
    }
    case Element::None: return;
  }
}

void start_worker(HWND window) {
  std::optional<std::string> location;
  if (!in_update_mode()) location = install_location();
  // Published here, before the thread exists, so a second click already sees Connecting.
  (void)publish_state(job::Connecting{});
  refresh_from_job(window);
  // Launched last, so that Connecting cannot overwrite a state the worker has published.
  launch_worker(std::move(location));
}

}  // namespace molvane::ui
