/*
 * Derives the window's behaviour from the job stage and applies mouse events to an
 * InteractionState that is passed and returned by value, so the caller has to keep each result. A
 * click takes two calls: button down records the pressed element, and button up reports it as
 * activated if the pointer is still on it.
 */
#include "main/stage_rules.h"

namespace molvane::ui {

bool is_animated(const JobState& state) {
  if (const auto* downloading = std::get_if<job::Downloading>(&state)) return !downloading->total.has_value();
  return std::holds_alternative<job::Connecting>(state) || std::holds_alternative<job::Verifying>(state) ||
         std::holds_alternative<job::Installing>(state);
}

bool close_allowed(const JobState& state) {
  return !std::holds_alternative<job::Verifying>(state) && !std::holds_alternative<job::Installing>(state);
}

int window_exit_code(const JobState& state, bool update_mode) {
  // Install mode reports 0 in every stage. In update mode, 1 covers the unfinished stages, such as
  // a window closed while Downloading.
  if (!update_mode) return 0;
  if (std::holds_alternative<job::AlreadyCurrent>(state) || std::holds_alternative<job::Completed>(state)) return 0;
  if (std::holds_alternative<job::Failed>(state)) return 2;
  return 1;
}

namespace {
bool is_caption_or_none(Element e) { return e == Element::None || e == Element::Minimize || e == Element::Close; }
bool focusable(Element e) {
  return e == Element::Primary || e == Element::Secondary || e == Element::ChangeLocation || e == Element::Consent;
}
}  // namespace

InteractionState after_stage_change(InteractionState interaction, const JobState& state) {
  const bool has_primary = std::holds_alternative<job::Ready>(state) ||
                           std::holds_alternative<job::AlreadyCurrent>(state) ||
                           std::holds_alternative<job::Completed>(state) || std::holds_alternative<job::Failed>(state);
  interaction.focused = has_primary ? Element::Primary : Element::None;
  // Page elements can vanish or change meaning with the stage, so their hover and press are
  // dropped. A press begun before the change therefore activates nothing on release, even over a
  // new button in the same place. Caption buttons are on every page and keep theirs.
  if (!is_caption_or_none(interaction.hovered)) interaction.hovered = Element::None;
  if (!is_caption_or_none(interaction.pressed)) interaction.pressed = Element::None;
  return interaction;
}

PressOutcome after_left_button_down(InteractionState interaction, Element hit, const JobState& state) {
  if (hit == Element::None) return {interaction, false};
  if (hit == Element::Close && !close_allowed(state)) return {interaction, false};
  interaction.focus_visible = false;
  interaction.hovered = hit;
  interaction.pressed = hit;
  // Caption buttons can be pressed but never take the focus, which stays where it was.
  if (focusable(hit)) interaction.focused = hit;
  return {interaction, true};
}

ReleaseOutcome after_left_button_up(InteractionState interaction, Element hit) {
  const Element pressed = interaction.pressed;
  interaction.hovered = hit;
  interaction.pressed = Element::None;
  const Element activated = (pressed != Element::None && hit == pressed) ? pressed : Element::None;
  return {interaction, activated};
}

}  // namespace molvane::ui
