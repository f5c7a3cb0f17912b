// The page frame's widgets: buttons, the striped progress bar and the three
// text blocks, drawn through a Painter in DIPs.
#pragma once

#include <functional>
#include <string_view>

#include "main/download_figures.h"
#include "main/job_state.h"
#include "main/page_palette.h"
#include "surface/painter.h"
#include "main/ui_elements.h"

namespace molvane::ui {

// Where the pages' text rows and progress bars lie on the canvas, in DIPs; the screen
// reader is told the same rectangles (accessible_page.cpp).
namespace layout {
using surface::RectF;
inline constexpr RectF kHeaderTitle{292, 86, 638, 122};
inline constexpr RectF kHeaderSubtitle{292, 128, 638, 154};
inline constexpr RectF kDetailRow{292, 202, 638, 231};  // under a bar at kBarY
inline constexpr RectF kNoteRow{292, 348, 638, 376};
inline constexpr RectF kResultMessage{292, 168, 638, 196};
// The result headline, to the right of the error sign on a failure page.
constexpr RectF result_headline(bool error) { return {error ? 327.0f : 292.0f, 124, 638, 161}; }
inline constexpr float kBarY = 170;             // the download's and the busy pages' bar
inline constexpr float kInstallingBarY = 147;
// The progress bar's track around the bar drawn at `y`.
constexpr RectF progress_track(float y) { return {293, y - 4, 637, y + 20}; }
}  // namespace layout

inline constexpr float kDisabledButtonAlpha = 0.41f;
inline constexpr float kAnimationPeriodSeconds = 3.1f;

// `Primary` or `Secondary` in `rect` with its label.
void draw_button(surface::Painter& painter, const Palette& palette, surface::RectF rect, Element id,
                 std::string_view label, const InteractionState& interaction, const JobState& state);
// The track at y - 4 to y + 20; a determinate span of `fraction` or a gliding span at `phase`.
void draw_progress_bar(surface::Painter& painter, const Palette& palette, float y, bool determinate,
                       double fraction, float phase);
// Where the bar's filled span lies, left edge and width in DIPs.
struct BarSpan {
  float left;
  float width;
};
[[nodiscard]] BarSpan progress_bar_span(bool determinate, double fraction, float phase);

// A text's width in DIPs as the renderer measures it (Painter::measure_text).
using TextMeasure = std::function<float(std::string_view, surface::TextFormat)>;
// Where the download page's figures go, measured: the byte count on the left of the detail
// row; the rate and the time right-aligned after it in one text (`combined`) when they fit,
// else the rate there and the time right-aligned on the row below. `figures_box` is the box
// the rate (or the combined text) is drawn in; `progress`, `rate` and `time` are where
// each text's glyphs are.
struct DownloadFigureLayout {
  bool one_line = true;
  surface::RectF figures_box;
  surface::RectF progress, rate, time;
};
[[nodiscard]] DownloadFigureLayout download_figure_layout(const DownloadFigures& figures, const TextMeasure& measure);

void draw_header_block(surface::Painter& painter, const Palette& palette, std::string_view title,
                       std::string_view subtitle);
void draw_busy_block(surface::Painter& painter, const Palette& palette, std::string_view title,
                     std::string_view detail, float phase);
void draw_result_block(surface::Painter& painter, const Palette& palette, std::string_view headline_text,
                       std::string_view message, bool error);

// The phase in [0, 1) of a 3.1 s period after `elapsed_seconds` (negative counts as 0).
[[nodiscard]] float phase_after(double elapsed_seconds);
// The phase now; the clock starts at the first call of the process.
[[nodiscard]] float animation_phase();

}  // namespace molvane::ui
