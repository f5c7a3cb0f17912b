// draw_page: the frame (background, brand line, caption buttons) around the content of
// the page that belongs to the job stage.
#pragma once

#include <string_view>

#include "main/job_state.h"
#include "main/page_palette.h"
#include "surface/painter.h"
#include "main/ui_elements.h"

namespace molvane::ui {

struct PageInput {
  const JobState& state;
  const InteractionState& interaction;
  float phase = 0;          // animation phase; 0 in stages that do not animate
  bool update_mode = false;
  std::string_view install_path;  // UTF-8, shown on the welcome page
  Palette palette = kStandardPalette;
};

void draw_page(surface::Painter& painter, const PageInput& page);

}  // namespace molvane::ui
