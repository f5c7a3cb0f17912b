// The pages under high contrast, drawn by the renderer at 96 and 144 DPI in two system
// colour schemes (set with SetSysColors and read back through system_colors), and written
// as screenshots. Wine keeps no high-contrast setting: SPI_SETHIGHCONTRAST fails with
// ERROR_INVALID_SPI_VALUE and SPI_GETHIGHCONTRAST always answers off, so there the pages
// take the flag through page_palette, the seam below the setting's read; on Windows the
// setting itself is turned on and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "main/pages.h"
#include "main/system_palette_win32.h"
#include "main/window_state_win32.h"
#include "surface/tests/frame_capture_win32.h"

namespace molvane::surface {
namespace {

using ui::Element;
using ui::InteractionState;
using ui::SystemColors;

struct Scheme {
  const char* name;
  SystemColors colors;
};
// Windows' own "High Contrast Black" and "High Contrast White".
const Scheme kSchemes[] = {
    {"black",
     {.window = {0, 0, 0},
      .window_text = {255, 255, 255},
      .highlight = {26, 235, 255},
      .highlight_text = {0, 0, 0},
      .button_face = {0, 0, 0},
      .gray_text = {63, 242, 63}}},
    {"white",
     {.window = {255, 255, 255},
      .window_text = {0, 0, 0},
      .highlight = {55, 0, 110},
      .highlight_text = {255, 255, 255},
      .button_face = {255, 255, 255},
      .gray_text = {96, 0, 0}}},
};

constexpr std::array<int, 6> kSystemColorIndices{COLOR_WINDOW,        COLOR_WINDOWTEXT, COLOR_HIGHLIGHT,
                                                 COLOR_HIGHLIGHTTEXT, COLOR_BTNFACE,    COLOR_GRAYTEXT};

std::array<COLORREF, 6> as_colorrefs(const SystemColors& c) {
  return {ui::colorref(c.window),         ui::colorref(c.window_text), ui::colorref(c.highlight),
          ui::colorref(c.highlight_text), ui::colorref(c.button_face), ui::colorref(c.gray_text)};
}

// The session's system colours set to a scheme for the life of the value, then put back.
class SystemColorsSet {
 public:
  explicit SystemColorsSet(const SystemColors& colors) {
    for (std::size_t i = 0; i < kSystemColorIndices.size(); ++i) saved_[i] = GetSysColor(kSystemColorIndices[i]);
    set(as_colorrefs(colors));
  }
  ~SystemColorsSet() { set(saved_); }
  SystemColorsSet(const SystemColorsSet&) = delete;
  SystemColorsSet& operator=(const SystemColorsSet&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  void set(const std::array<COLORREF, 6>& values) {
    ok_ = SetSysColors(static_cast<int>(values.size()), kSystemColorIndices.data(), values.data()) != FALSE;
  }
  std::array<COLORREF, 6> saved_{};
  bool ok_ = false;
};

bool set_high_contrast(bool on) {
  HIGHCONTRASTW setting{};
  setting.cbSize = sizeof(setting);
  setting.dwFlags = HCF_AVAILABLE | (on ? HCF_HIGHCONTRASTON : 0);
  return SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(setting), &setting, SPIF_SENDCHANGE) != FALSE;
}

TEST(HighContrastSetting, ReadFromTheSystem) {
  ASSERT_FALSE(ui::system_high_contrast()) << "high contrast is already on here";
  EXPECT_EQ(ui::system_page_palette(), ui::kStandardPalette);
  if (!set_high_contrast(true)) {
    const DWORD error = GetLastError();
    GTEST_SKIP() << "this system keeps no high-contrast setting (SPI_SETHIGHCONTRAST fails with error " << error
                 << "); the pages are drawn with the flag given to page_palette";
  }
  const bool on = ui::system_high_contrast();
  const ui::Palette read = ui::system_page_palette();
  const ui::Palette expected = ui::high_contrast_palette(ui::system_colors());
  set_high_contrast(false);
  EXPECT_TRUE(on);
  EXPECT_EQ(read, expected);
  EXPECT_FALSE(ui::system_high_contrast());
}

TEST(HighContrastSetting, SystemColoursReadAsSet) {
  // Six colours apart, with red, green and blue apart in each.
  constexpr SystemColors kDistinct{.window = {1, 2, 3},
                                   .window_text = {40, 50, 60},
                                   .highlight = {70, 80, 90},
                                   .highlight_text = {100, 110, 120},
                                   .button_face = {130, 140, 150},
                                   .gray_text = {160, 170, 180}};
  const SystemColorsSet set(kDistinct);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(as_colorrefs(ui::system_colors()), as_colorrefs(kDistinct));
}

// The palette is replaced, and the window repainted, only when it differs (a shown window
// would gather the repaint, but Wine holds its destruction for two seconds).
TEST(HighContrastSetting, ThePaletteIsReplacedOnlyWhenItDiffers) {
  const LayeredWindow window(40, 40);
  ASSERT_NE(window.get(), nullptr);
  const ui::Palette high_contrast = ui::high_contrast_palette(kSchemes[0].colors);
  ui::set_palette(window.get(), ui::kStandardPalette);
  EXPECT_TRUE(ui::set_palette(window.get(), high_contrast));
  EXPECT_EQ(ui::window_state().palette, high_contrast);
  EXPECT_FALSE(ui::set_palette(window.get(), high_contrast));
  EXPECT_TRUE(ui::set_palette(window.get(), ui::kStandardPalette));
  EXPECT_EQ(ui::window_state().palette, ui::kStandardPalette);
}

struct Page {
  const char* name;
  JobState state;
  InteractionState interaction;
};
const Page kPages[] = {
    {"welcome", job::Ready{}, {true, true, Element::None, Element::None, Element::Consent}},
    {"welcome-unticked", job::Ready{}, {true, false, Element::None, Element::None, Element::ChangeLocation}},
    {"downloading", job::Downloading{1048576, 524288, 262144}, {}},
    {"failed", job::Failed{headline::downloading}, {true, true, Element::None, Element::None, Element::Primary}},
    {"completed", job::Completed{}, {}},
};

// Whether a pixel lies between two of the scheme's colours: one of them, or the
// anti-aliased edge of one drawn over another.
class SchemeBlends {
 public:
  explicit SchemeBlends(const SystemColors& c)
      : colours_{c.window, c.window_text, c.highlight, c.highlight_text, c.button_face, c.gray_text} {}
  [[nodiscard]] bool contains(Pixel p) {
    const std::uint32_t key = static_cast<std::uint32_t>(p.r << 16 | p.g << 8 | p.b);
    const auto known = seen_.find(key);
    if (known != seen_.end()) return known->second;
    bool found = false;
    for (const Color& a : colours_)
      for (const Color& b : colours_) found = found || on_segment(p, a, b);
    seen_.emplace(key, found);
    return found;
  }

 private:
  static bool on_segment(Pixel p, Color a, Color b) {
    const double d[3] = {double(b.r - a.r), double(b.g - a.g), double(b.b - a.b)};
    const double v[3] = {double(p.r - a.r), double(p.g - a.g), double(p.b - a.b)};
    const double length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = length == 0 ? 0 : std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / length, 0.0, 1.0);
    for (int i = 0; i < 3; ++i)
      if (std::abs(v[i] - t * d[i]) > 4) return false;
    return true;
  }
  std::array<Color, 6> colours_;
  std::map<std::uint32_t, bool> seen_;
};

int count_pixels(const StoredFrame& frame, RectF r, Color colour, int tolerance = 0) {
  int count = 0;
  frame.each_pixel(r, [&](Pixel p) { count += close_to(p, colour, tolerance) ? 1 : 0; });
  return count;
}
bool all_pixels(const StoredFrame& frame, RectF r, Color colour) {
  bool all = true;
  frame.each_pixel(r, [&](Pixel p) { all = all && close_to(p, colour, 0); });
  return all;
}

class HighContrastPages : public testing::TestWithParam<int> {};

TEST_P(HighContrastPages, DrawnInTheSystemColoursWithoutThePicture) {
  const int dpi = GetParam();
  const CanvasTarget target(dpi);
  ASSERT_TRUE(target.renderer) << std::hex << target.error;
  Renderer& renderer = *target.renderer;
  ASSERT_TRUE(renderer.has_picture()) << "the embedded picture did not decode";

  for (const Scheme& scheme : kSchemes) {
    const SystemColorsSet set(scheme.colors);
    ASSERT_TRUE(set.ok());
    const ui::Palette palette = ui::page_palette(true, ui::system_colors());
    const SystemColors& c = scheme.colors;
    SchemeBlends blends(c);
    std::map<std::string, StoredFrame> frames;
    for (const Page& page : kPages) {
      SCOPED_TRACE(std::string(scheme.name) + " " + page.name);
      const StoredFrame frame = capture(renderer, dpi, [&](Painter& painter) {
        ui::draw_page(painter, {page.state, page.interaction, 0, false, "C:\\Program Files\\MOLVANE", palette});
      });
      write_frame(frame, std::string("high-contrast-") + scheme.name + "-" + page.name);
      // No picture: the art panel is the window colour throughout.
      EXPECT_TRUE(all_pixels(frame, {20, 20, 240, 396}, c.window));
      // Every opaque pixel is a system colour or an edge between two of them.
      int foreign = 0;
      Pixel first{};
      frame.each_pixel({0, 0, 680, 416}, [&](Pixel p) {
        if (p.a != 255 || blends.contains(p)) return;
        if (foreign++ == 0) first = p;
      });
      EXPECT_EQ(foreign, 0) << "first: " << first.r << "," << first.g << "," << first.b;
      // The headline in window text.
      EXPECT_GT(count_pixels(frame, {292, 86, 638, 161}, c.window_text), 100);
      frames.emplace(page.name, frame);
    }
    const auto ring_pixels = [&](const char* page, RectF strip) {
      return count_pixels(frames.at(page), strip, c.window_text, 60);
    };
    // The start, main and completion buttons in highlight; the start button greyed
    // (window colour inside a gray-text outline) without consent.
    EXPECT_TRUE(close_to(frames.at("welcome").at(300, 330), c.highlight, 0));
    EXPECT_TRUE(close_to(frames.at("failed").at(460, 330), c.highlight, 0));
    EXPECT_TRUE(close_to(frames.at("completed").at(300, 330), c.highlight, 0));
    EXPECT_TRUE(close_to(frames.at("welcome-unticked").at(300, 330), c.window, 0));
    EXPECT_GT(count_pixels(frames.at("welcome-unticked"), {291.5f, 330, 294, 368}, c.gray_text, 60), 20);
    // The focus ring in window text round the consent row, the location row and the main
    // button; none round the completion button, whose focus is not shown.
    EXPECT_GT(ring_pixels("welcome", {287.5f, 258, 290.5f, 272}), 10);
    EXPECT_GT(ring_pixels("welcome-unticked", {287.5f, 200, 290.5f, 228}), 10);
    EXPECT_GT(ring_pixels("failed", {439.5f, 330, 442.5f, 368}), 20);
    EXPECT_EQ(ring_pixels("completed", {287.5f, 330, 290.5f, 368}), 0);
    // The bar half full of highlight stripes, the rest of its track empty.
    EXPECT_GT(count_pixels(frames.at("downloading"), {300, 172, 460, 184}, c.highlight), 100);
    EXPECT_TRUE(all_pixels(frames.at("downloading"), {470, 172, 632, 184}, c.window));
  }
}

INSTANTIATE_TEST_SUITE_P(Dpi, HighContrastPages, testing::Values(96, 144));

}  // namespace
}  // namespace molvane::surface
