// What each job stage means for the window: animation, closing, focus after a change,
// the exit code, and the mouse rules that depend on the stage.
#pragma once

#include "main/job_state.h"
#include "main/ui_elements.h"

namespace molvane::ui {

inline constexpr unsigned kSlowPollMilliseconds = 120;
inline constexpr unsigned kFastPollMilliseconds = 32;

// Connecting, Verifying, Installing, and Downloading without a known total size. A total
// of 0 is drawn like an absent one but is not animated.
[[nodiscard]] bool is_animated(const JobState& state);
// Verifying and Installing refuse every close.
[[nodiscard]] bool close_allowed(const JobState& state);
// The process exit code when the window is destroyed in this stage.
[[nodiscard]] int window_exit_code(const JobState& state, bool update_mode);

// The interaction state after the window saw the stage or its data change.
[[nodiscard]] InteractionState after_stage_change(InteractionState interaction, const JobState& state);

// Left button down on `hit`: the new state, or the old one unchanged when the press is
// ignored (no element, or Close while closing is refused). `capture` says whether to
// take the mouse capture.
struct PressOutcome {
  InteractionState interaction;
  bool capture = false;
};
[[nodiscard]] PressOutcome after_left_button_down(InteractionState interaction, Element hit, const JobState& state);

// Left button up on `hit`: the new state and the element whose action runs (None when the
// release is outside the pressed element).
struct ReleaseOutcome {
  InteractionState interaction;
  Element activated = Element::None;
};
[[nodiscard]] ReleaseOutcome after_left_button_up(InteractionState interaction, Element hit);

}  // namespace molvane::ui
