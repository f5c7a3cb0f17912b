#include "main/system_palette_win32.h"

namespace molvane::ui {
namespace {

surface::Color system_color(int index) {
  const COLORREF color = GetSysColor(index);
  return {GetRValue(color), GetGValue(color), GetBValue(color)};
}

}  // namespace

bool system_high_contrast() {
  HIGHCONTRASTW setting{};
  setting.cbSize = sizeof(setting);
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0)) return false;
  return (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

SystemColors system_colors() {
  return {.window = system_color(COLOR_WINDOW),
          .window_text = system_color(COLOR_WINDOWTEXT),
          .highlight = system_color(COLOR_HIGHLIGHT),
          .highlight_text = system_color(COLOR_HIGHLIGHTTEXT),
          .button_face = system_color(COLOR_BTNFACE),
          .gray_text = system_color(COLOR_GRAYTEXT)};
}

Palette system_page_palette() { return page_palette(system_high_contrast(), system_colors()); }

}  // namespace molvane::ui
