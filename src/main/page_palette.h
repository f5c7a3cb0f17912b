// The colours the pages are drawn in. The standard palette is the product's own cream and
// ink with the picture; with the system's high contrast on, every part of the page takes
// one of the six system colours the system's own controls use, and the picture is left
// out. The window reads the setting and the colours (system_palette_win32.h) and chooses
// here.
#pragma once

#include "surface/painter.h"

namespace molvane::ui {

namespace palette {
using surface::Color;
inline constexpr Color Ink{32, 30, 36};
inline constexpr Color Muted{98, 94, 91};
inline constexpr Color Canvas{250, 247, 239};
inline constexpr Color Accent{255, 208, 73};
inline constexpr Color ButtonFill{36, 33, 40};
inline constexpr Color ButtonHover{55, 51, 61};
inline constexpr Color ButtonPressed{21, 19, 24};
inline constexpr Color OnDark{255, 254, 247};
inline constexpr Color SurfaceHover{239, 236, 227};
inline constexpr Color SurfacePressed{231, 227, 218};
inline constexpr Color RuleIdle{185, 182, 175};
inline constexpr Color FocusRing{73, 100, 147};
inline constexpr Color Danger{172, 51, 46};
inline constexpr Color DangerPressed{137, 41, 33};
}  // namespace palette

// The system's colours for high contrast (GetSysColor's window, window text, highlight,
// highlight text, button face and gray text).
struct SystemColors {
  surface::Color window, window_text, highlight, highlight_text, button_face, gray_text;
};

// The colour of each part of a page. Parts that share a colour in the standard palette get
// fields of their own where high contrast tells them apart (the left panel and the start
// button's arrow are both Accent; text on a hovered light control is Ink, and highlight
// text under high contrast).
struct Palette {
  // Under high contrast there is no picture, a rule runs round the canvas, and a disabled
  // button is outlined and labelled in `disabled` instead of faded.
  bool high_contrast = false;
  surface::Color canvas;       // background without the picture
  surface::Color panel;        // the left panel without the picture
  surface::Color ink;          // main text, outlines, the progress bar's track
  surface::Color muted;        // secondary text, brand mark, idle caption glyphs, marks
  surface::Color bar;          // the progress bar's stripes
  surface::Color button_fill;  // primary button, ticked box, current and finished steps
  surface::Color button_hover;
  surface::Color button_pressed;
  surface::Color on_dark;        // labels and marks on button_fill; the close glyph on close_hover
  surface::Color arrow;          // the start button's arrow
  surface::Color surface_hover;  // hover fill of light controls
  surface::Color surface_pressed;
  surface::Color on_surface;    // a light control's label or glyph on those fills
  surface::Color consent_halo;  // behind the consent box under the mouse
  surface::Color future_step;   // circles of the steps still to come
  surface::Color rule_idle;     // the install location's underline
  surface::Color rule_hover;
  surface::Color focus_ring;
  surface::Color danger;  // the error mark
  surface::Color close_hover;
  surface::Color close_pressed;
  surface::Color disabled;  // the close glyph while closing is refused; a disabled button under high contrast
  float disabled_alpha = 1;
  friend bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr Palette kStandardPalette{
    .high_contrast = false,
    .canvas = palette::Canvas,
    .panel = palette::Accent,
    .ink = palette::Ink,
    .muted = palette::Muted,
    .bar = palette::Ink,
    .button_fill = palette::ButtonFill,
    .button_hover = palette::ButtonHover,
    .button_pressed = palette::ButtonPressed,
    .on_dark = palette::OnDark,
    .arrow = palette::Accent,
    .surface_hover = palette::SurfaceHover,
    .surface_pressed = palette::SurfacePressed,
    .on_surface = palette::Ink,
    .consent_halo = palette::SurfacePressed,
    .future_step = palette::SurfacePressed,
    .rule_idle = palette::RuleIdle,
    .rule_hover = palette::Ink,
    .focus_ring = palette::FocusRing,
    .danger = palette::Danger,
    .close_hover = palette::Danger,
    .close_pressed = palette::DangerPressed,
    .disabled = palette::Ink,
    .disabled_alpha = 0.24f,
};

// Text in window text on the window colour, the controls one acts on in highlight with
// highlight text, what cannot be used now in gray text.
[[nodiscard]] Palette high_contrast_palette(const SystemColors& system);
// The standard palette, or the system's when high contrast is on.
[[nodiscard]] Palette page_palette(bool high_contrast, const SystemColors& system);

}  // namespace molvane::ui
