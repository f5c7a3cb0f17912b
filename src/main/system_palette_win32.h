// The system's side of the palette: whether high contrast is on and the colours it
// gives, read when the window starts and again when the system says they changed.
#pragma once

#include <windows.h>

#include "main/page_palette.h"

namespace molvane::ui {

// SPI_GETHIGHCONTRAST's HCF_HIGHCONTRASTON; off when the setting cannot be read.
[[nodiscard]] bool system_high_contrast();
// GetSysColor's window, window text, highlight, highlight text, button face and gray text.
[[nodiscard]] SystemColors system_colors();
// The palette the window draws with now.
[[nodiscard]] Palette system_page_palette();

[[nodiscard]] constexpr COLORREF colorref(surface::Color color) { return RGB(color.r, color.g, color.b); }

}  // namespace molvane::ui
