#include "main/pages.h"

#include "main/download_figures.h"
#include "main/page_texts.h"
#include "main/page_widgets.h"
#include "main/stage_rules.h"

namespace molvane::ui {
namespace {

using surface::Painter;
using surface::TextFormat;

void draw_background(Painter& painter, const Palette& palette) {
  if (palette.high_contrast) {
    // No picture; a rule round the window, whose edges would otherwise vanish against a
    // desktop of the same colour.
    painter.clear(palette.canvas);
    painter.outline_rounded({0.5f, 0.5f, 679.5f, 415.5f}, 13.5f, 1, palette.ink);
    return;
  }
  if (painter.has_picture()) {
    painter.draw_picture();
    return;
  }
  painter.clear(palette.canvas);
  painter.fill_rounded({0, 0, 250, 416}, 0, palette.panel, 1);
}

void draw_brand_line(Painter& painter, const Palette& palette) {
  painter.fill_rounded({293, 56, 298.3f, 61.3f}, 0, palette.muted, 1);
  painter.fill_rounded({293, 62.5f, 298.3f, 67.8f}, 0, palette.muted, 1);
  painter.fill_rounded({299.5f, 56, 304.8f, 61.3f}, 0, palette.muted, 1);
  painter.fill_rounded({299.5f, 62.5f, 304.8f, 67.8f}, 0, palette.muted, 1);
  painter.text(texts::brand_line, TextFormat::SmallMediumText, palette.muted, {313, 50, 638, 74});
}

void draw_caption_buttons(Painter& painter, const PageInput& page) {
  const InteractionState& in = page.interaction;
  const Palette& palette = page.palette;
  if (in.hovered == Element::Minimize) {
    painter.fill_rounded({603, 9, 636, 38}, 8,
                         in.pressed == Element::Minimize ? palette.surface_pressed : palette.surface_hover, 1);
  }
  painter.line({614.7f, 23.5f}, {624.3f, 23.5f}, 1.3f,
               in.hovered == Element::Minimize ? palette.on_surface : palette.muted, 1);

  const bool refused = !close_allowed(page.state);
  surface::Color glyph = palette.muted;
  float glyph_alpha = 1;
  if (in.hovered == Element::Close && !refused) {
    painter.fill_rounded({637, 9, 670, 38}, 8,
                         in.pressed == Element::Close ? palette.close_pressed : palette.close_hover, 1);
    glyph = palette.on_dark;
  } else if (refused) {
    glyph = palette.disabled;
    glyph_alpha = palette.disabled_alpha;
  }
  painter.line({649.5f, 19.5f}, {657.5f, 27.5f}, 1.3f, glyph, glyph_alpha);
  painter.line({649.5f, 27.5f}, {657.5f, 19.5f}, 1.3f, glyph, glyph_alpha);
}

void draw_welcome(Painter& painter, const PageInput& page) {
  const InteractionState& in = page.interaction;
  const Palette& palette = page.palette;
  draw_header_block(painter, palette, texts::welcome_title.pick(page.update_mode),
                    texts::welcome_subtitle.pick(page.update_mode));

  // Install-location row.
  painter.outline_rounded({294, 209, 309.5f, 219.5f}, 1.5f, 1.35f, palette.muted);
  painter.line({294, 211.7f}, {309.5f, 211.7f}, 1.25f, palette.muted, 1);
  painter.line({294, 210}, {294, 207.2f}, 1.35f, palette.muted, 1);
  painter.line({294, 207.2f}, {299.7f, 207.2f}, 1.35f, palette.muted, 1);
  painter.line({299.7f, 207.2f}, {301.5f, 209}, 1.35f, palette.muted, 1);
  const bool location_hovered = in.hovered == Element::ChangeLocation;
  painter.line({292, 235.5f}, {638, 235.5f}, 1.3f, location_hovered ? palette.rule_hover : palette.rule_idle, 1);
  float path_right = 638;
  if (!page.update_mode) {
    if (in.focus_visible && in.focused == Element::ChangeLocation)
      painter.outline_rounded({289, 189, 641, 239}, 6, 1.8f, palette.focus_ring);
    const float w = painter.measure_text(texts::change_location, TextFormat::SmallMediumText);
    if (location_hovered)
      painter.fill_rounded({630 - w, 200, 642, 228}, 5,
                           in.pressed == Element::ChangeLocation ? palette.surface_pressed : palette.surface_hover, 1);
    const surface::Color link = location_hovered ? palette.on_surface : palette.ink;
    painter.text(texts::change_location, TextFormat::SmallMediumText, link, {638 - w, 200, 639, 226});
    painter.line({638 - w, 223}, {638, 223}, 1.0f, link, 1);
    path_right = 595;
  }
  painter.text(page.install_path, TextFormat::PathText, palette.ink, {320, 199, path_right, 227});

  // Consent row.
  if (in.focus_visible && in.focused == Element::Consent)
    painter.outline_rounded({289, 247, 544, 283}, 7, 1.8f, palette.focus_ring);
  if (in.hovered == Element::Consent) painter.fill_rounded({289, 254, 311, 276}, 5, palette.consent_halo, 1);
  if (in.consent) {
    painter.fill_rounded({292, 257, 308, 273}, 3, palette.button_fill, 1);
    painter.line({296, 265}, {299, 268}, 1.8f, palette.on_dark, 1);
    painter.line({299, 268}, {304.3f, 262}, 1.8f, palette.on_dark, 1);
  } else {
    painter.outline_rounded({292.75f, 257.75f, 307.25f, 272.25f}, 3, 1.5f, palette.muted);
  }
  struct Piece {
    std::string_view text;
    TextFormat format;
    surface::Color color;
  };
  const Piece pieces[] = {{texts::consent_part1, TextFormat::SmallText, palette.muted},
                          {texts::consent_part2, TextFormat::SmallMediumText, palette.ink},
                          {texts::consent_part3, TextFormat::SmallText, palette.muted},
                          {texts::consent_part4, TextFormat::SmallMediumText, palette.ink}};
  float x = 316;
  for (const Piece& piece : pieces) {
    painter.text(piece.text, piece.format, piece.color, {x, 252, 638, 278});
    x += painter.measure_text(piece.text, piece.format) + 4;
  }

  draw_button(painter, palette, {292, 324, 638, 374}, Element::Primary, texts::start_button.pick(page.update_mode), in,
              page.state);
}

void draw_downloading(Painter& painter, const PageInput& page, const job::Downloading& download) {
  const Palette& palette = page.palette;
  const DownloadFigures figures = download_figures(download);
  painter.text(texts::downloading_title, TextFormat::TitleText, palette.ink, {292, 98, 551, 136});
  if (figures.total_known) {
    painter.text(std::to_string(figures.percent) + std::string(texts::percent_sign), TextFormat::TitleRightText,
                 palette.ink, {551, 98, 638, 136});
    draw_progress_bar(painter, palette, layout::kBarY, true, figures.fraction, 0);
  } else {
    draw_progress_bar(painter, palette, layout::kBarY, false, 0, page.phase);
  }
  painter.text(figures.progress, TextFormat::SmallText, palette.muted, layout::kDetailRow);
  const DownloadFigureLayout at = download_figure_layout(
      figures, [&painter](std::string_view text, TextFormat format) { return painter.measure_text(text, format); });
  if (at.one_line) {
    painter.text(figures.combined, TextFormat::SmallRightText, palette.muted, at.figures_box);
  } else {
    painter.text(figures.rate, TextFormat::SmallRightText, palette.muted, at.figures_box);
    painter.text(figures.time, TextFormat::SmallRightText, palette.muted, {292, 232, 638, 257});
  }
  painter.text(texts::downloading_note.pick(page.update_mode), TextFormat::SmallText, palette.muted,
               layout::kNoteRow);
}

void draw_installing(Painter& painter, const PageInput& page, InstallStep step) {
  const Palette& palette = page.palette;
  const int s = static_cast<int>(step);
  painter.text(texts::installing_title[s].pick(page.update_mode), TextFormat::TitleText, palette.ink,
               {292, 86, 638, 124});
  draw_progress_bar(painter, palette, layout::kInstallingBarY, false, 0, page.phase);
  for (int i = 0; i < 3; ++i) {
    const float cy = 197.5f + 30.0f * static_cast<float>(i);
    painter.fill_rounded({292, cy - 10.5f, 313, cy + 10.5f}, 10.5f, i > s ? palette.future_step : palette.button_fill,
                         1);
    if (i < s) {
      painter.line({298.5f, cy}, {301.5f, cy + 3}, 1.8f, palette.on_dark, 1);
      painter.line({301.5f, cy + 3}, {306.8f, cy - 3}, 1.8f, palette.on_dark, 1);
    } else {
      painter.text(texts::installing_step_number[i], TextFormat::BadgeText, i == s ? palette.on_dark : palette.muted,
                   {291, cy - 11.5f, 314, cy + 11.5f});
    }
    const bool current = i == s;
    painter.text(texts::installing_step_label[i].pick(page.update_mode),
                 current ? TextFormat::SmallMediumText : TextFormat::SmallText, current ? palette.ink : palette.muted,
                 {319, cy - 13, 638, cy + 13});
  }
  painter.text(texts::installing_note.pick(page.update_mode), TextFormat::SmallText, palette.muted,
               layout::kNoteRow);
}

void draw_stage_content(Painter& painter, const PageInput& page) {
  const Palette& palette = page.palette;
  const bool update = page.update_mode;
  const InteractionState& in = page.interaction;
  std::visit(
      [&](const auto& stage) {
        using Stage = std::decay_t<decltype(stage)>;
        if constexpr (std::is_same_v<Stage, job::Ready>) {
          draw_welcome(painter, page);
        } else if constexpr (std::is_same_v<Stage, job::Connecting>) {
          draw_busy_block(painter, palette, texts::connecting_title, texts::connecting_detail, page.phase);
        } else if constexpr (std::is_same_v<Stage, job::Downloading>) {
          draw_downloading(painter, page, stage);
        } else if constexpr (std::is_same_v<Stage, job::Verifying>) {
          draw_busy_block(painter, palette, texts::verifying_title, texts::verifying_detail, page.phase);
        } else if constexpr (std::is_same_v<Stage, job::Installing>) {
          draw_installing(painter, page, stage.step);
        } else if constexpr (std::is_same_v<Stage, job::AlreadyCurrent>) {
          draw_result_block(painter, palette, texts::already_current_headline.pick(update),
                            texts::already_current_message.pick(update), false);
          draw_button(painter, palette, {292, 324, 638, 374}, Element::Primary, texts::close_button, in, page.state);
        } else if constexpr (std::is_same_v<Stage, job::Completed>) {
          draw_result_block(painter, palette, texts::completed_headline.pick(update),
                            texts::completed_message.pick(update), false);
          draw_button(painter, palette, {292, 324, 638, 374}, Element::Primary, texts::completed_button, in,
                      page.state);
        } else {
          static_assert(std::is_same_v<Stage, job::Failed>);
          draw_result_block(painter, palette, stage.headline, failure_hint(stage.headline), true);
          draw_button(painter, palette, {292, 324, 432, 374}, Element::Secondary, texts::close_button, in, page.state);
          draw_button(painter, palette, {444, 324, 638, 374}, Element::Primary,
                      failure_primary_label(stage.headline, update), in, page.state);
        }
      },
      page.state);
}

}  // namespace

void draw_page(Painter& painter, const PageInput& page) {
  draw_background(painter, page.palette);
  draw_brand_line(painter, page.palette);
  draw_stage_content(painter, page);
  draw_caption_buttons(painter, page);
}

}  // namespace molvane::ui
