#include "main/page_widgets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>

namespace molvane::ui {

using surface::PointF;
using surface::RectF;
using surface::TextFormat;

void draw_button(surface::Painter& painter, const Palette& palette, RectF rect, Element id, std::string_view label,
                 const InteractionState& interaction, const JobState& state) {
  const bool ready = std::holds_alternative<job::Ready>(state);
  const bool disabled = ready && !interaction.consent && id == Element::Primary;
  const bool hovered = !disabled && interaction.hovered == id;
  const bool pressed = hovered && interaction.pressed == id;

  if (!disabled && interaction.focus_visible && interaction.focused == id)
    painter.outline_rounded({rect.left - 3, rect.top - 3, rect.right + 3, rect.bottom + 3}, 12, 1.8f,
                            palette.focus_ring);

  const RectF inset{rect.left + 0.75f, rect.top + 0.75f, rect.right - 0.75f, rect.bottom - 0.75f};
  RectF label_rect = rect;
  if (id == Element::Primary) {
    // Faded, a disabled button would blend the highlight into the window colour; high
    // contrast draws it the way a disabled system button looks instead.
    const bool greyed = disabled && palette.high_contrast;
    const auto fill = pressed ? palette.button_pressed : hovered ? palette.button_hover : palette.button_fill;
    if (greyed)
      painter.outline_rounded(inset, 8.25f, 1.5f, palette.disabled);
    else
      painter.fill_rounded(rect, 9, fill, disabled ? kDisabledButtonAlpha : 1.0f);
    const auto label_colour = greyed ? palette.disabled : palette.on_dark;
    if (ready) {
      label_rect.right = rect.right - 28;
      const float w = painter.measure_text(label, TextFormat::ButtonText);
      const float cx = (rect.left + rect.right + w) / 2 + 5;
      const float cy = (rect.top + rect.bottom) / 2;
      const auto arrow = greyed ? palette.disabled : palette.arrow;
      painter.line({cx - 6.5f, cy}, {cx + 6.5f, cy}, 2.0f, arrow, 1);
      painter.line({cx + 1.5f, cy - 5}, {cx + 6.5f, cy}, 2.0f, arrow, 1);
      painter.line({cx + 1.5f, cy + 5}, {cx + 6.5f, cy}, 2.0f, arrow, 1);
    }
    painter.text(label, TextFormat::ButtonText, label_colour, label_rect);
    return;
  }
  if (hovered) painter.fill_rounded(rect, 9, pressed ? palette.surface_pressed : palette.surface_hover, 1);
  painter.outline_rounded(inset, 8.25f, 1.5f, palette.ink);
  painter.text(label, TextFormat::ButtonText, hovered ? palette.on_surface : palette.ink, label_rect);
}

BarSpan progress_bar_span(bool determinate, double fraction, float phase) {
  // The full width of 336 leaves 4 DIPs free at both ends of the track (293 to 637). The clamp
  // keeps a fraction outside 0 to 1 within it; 0.25 gives a width of 84.
  if (determinate) return {297, static_cast<float>(std::clamp(fraction, 0.0, 1.0) * 336.0)};
  // The cosine eases the span out and back: left is 297 at phase 0, 495.24 at 0.5 (right edge
  // 633), and 297 again as the phase nears 1, so the wrap shows no jump.
  const float glide = 0.5f - std::cos(2 * std::numbers::pi_v<float> * phase) * 0.5f;
  return {glide * 198.24f + 297, 137.76f};
}

DownloadFigureLayout download_figure_layout(const DownloadFigures& figures, const TextMeasure& measure) {
  using surface::TextFormat;
  constexpr float kRight = 638, kTop = 202, kBottom = 231;
  DownloadFigureLayout layout;
  const float progress_width = measure(figures.progress, TextFormat::SmallText);
  layout.progress = {292, kTop, 292 + progress_width, kBottom};
  const float x = 292 + progress_width + 12;
  layout.figures_box = {x, kTop, kRight, kBottom};
  const float combined_width = measure(figures.combined, TextFormat::SmallRightText);
  const float rate_width = measure(figures.rate, TextFormat::SmallRightText);
  const float time_width = measure(figures.time, TextFormat::SmallRightText);
  layout.one_line = x + combined_width + 2 <= kRight;
  if (layout.one_line) {
    const float start = kRight - combined_width;
    layout.rate = {start, kTop, start + rate_width, kBottom};
    layout.time = {kRight - time_width, kTop, kRight, kBottom};
  } else {
    layout.rate = {std::max(x, kRight - rate_width), kTop, kRight, kBottom};
    layout.time = {std::max(292.0f, kRight - time_width), 232, kRight, 257};
  }
  return layout;
}

void draw_progress_bar(surface::Painter& painter, const Palette& palette, float y, bool determinate, double fraction,
                       float phase) {
  painter.outline_rounded(layout::progress_track(y), 5, 1.6f, palette.ink);
  const BarSpan span = progress_bar_span(determinate, fraction, phase);
  if (span.width < 0.25f) return;
  painter.push_clip({span.left, y, span.left + span.width, y + 16});
  for (float x = span.left - 12; x < span.left + span.width + 4; x += 9.8f)
    painter.line({x, y + 16}, {x + 11, y}, 6, palette.bar, 1);
  painter.pop_clip();
}

void draw_header_block(surface::Painter& painter, const Palette& palette, std::string_view title,
                       std::string_view subtitle) {
  painter.text(title, TextFormat::HeadlineText, palette.ink, layout::kHeaderTitle);
  painter.text(subtitle, TextFormat::BodyText, palette.muted, layout::kHeaderSubtitle);
}

void draw_busy_block(surface::Painter& painter, const Palette& palette, std::string_view title, std::string_view detail,
                     float phase) {
  painter.text(title, TextFormat::TitleText, palette.ink, {292, 98, 638, 136});
  draw_progress_bar(painter, palette, layout::kBarY, false, 0, phase);
  painter.text(detail, TextFormat::SmallText, palette.muted, layout::kDetailRow);
}

void draw_result_block(surface::Painter& painter, const Palette& palette, std::string_view headline_text,
                       std::string_view message, bool error) {
  if (error) {
    painter.outline_rounded({293, 132, 314, 153}, 10.5f, 2, palette.danger);
    painter.line({303.5f, 138}, {303.5f, 143}, 2.1f, palette.danger, 1);
    painter.fill_rounded({302.3f, 146, 304.7f, 148.4f}, 1.2f, palette.danger, 1);
  }
  painter.text(headline_text, TextFormat::HeadlineText, palette.ink, layout::result_headline(error));
  painter.text(message, TextFormat::BodyText, palette.muted, layout::kResultMessage);
}

float phase_after(double elapsed_seconds) {
  const float t = elapsed_seconds > 0 ? static_cast<float>(elapsed_seconds) : 0.0f;
  // For example, 4.65 s leaves a remainder of 1.55 s, which is phase 0.5.
  return std::fmod(t, kAnimationPeriodSeconds) / kAnimationPeriodSeconds;
}

float animation_phase() {
  using Clock = std::chrono::steady_clock;
  static std::optional<Clock::time_point> clock_start;  // UI thread only
  const auto now = Clock::now();
  if (!clock_start) clock_start = now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *clock_start).count();
  const auto whole = elapsed / 1'000'000'000;
  return phase_after(static_cast<double>(static_cast<float>(whole)) +
                     static_cast<double>(elapsed % 1'000'000'000) / 1e9);
}

}  // namespace molvane::ui
