#include "main/page_palette.h"

namespace molvane::ui {

Palette high_contrast_palette(const SystemColors& system) {
  return {
      .high_contrast = true,
      .canvas = system.window,
      .panel = system.window,
      .ink = system.window_text,
      .muted = system.window_text,  // secondary text as legible as the main text
      .bar = system.highlight,
      .button_fill = system.highlight,
      .button_hover = system.highlight,
      .button_pressed = system.highlight,
      .on_dark = system.highlight_text,
      .arrow = system.highlight_text,
      .surface_hover = system.highlight,
      .surface_pressed = system.highlight,
      .on_surface = system.highlight_text,
      // A highlight halo would swallow the box drawn on it; the row still shows the hand cursor.
      .consent_halo = system.button_face,
      .future_step = system.button_face,
      .rule_idle = system.window_text,
      .rule_hover = system.highlight,
      .focus_ring = system.window_text,
      .danger = system.window_text,
      .close_hover = system.highlight,
      .close_pressed = system.highlight,
      .disabled = system.gray_text,
      .disabled_alpha = 1,
  };
}

Palette page_palette(bool high_contrast, const SystemColors& system) {
  return high_contrast ? high_contrast_palette(system) : kStandardPalette;
}

}  // namespace molvane::ui
