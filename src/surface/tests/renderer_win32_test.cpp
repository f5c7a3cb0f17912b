// The renderer draws every page with fixed job states into its layered surface at 96, 144
// and 192 DPI; the checks look for faults that show in pixels (the shape, the button fill,
// the faded button, text where it belongs and nowhere else, the bar's fraction), not for a
// golden image: fonts rasterise differently from one Wine version to the next. Each frame
// is also written as raw B, G, R, A bytes for the screenshot step of the test script.
#include "surface/renderer_win32.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "main/page_widgets.h"
#include "main/pages.h"
#include "main/ui_elements.h"
#include "surface/tests/frame_capture_win32.h"

namespace molvane::surface {
namespace {

using ui::Element;
using ui::InteractionState;

struct Page {
  const char* name;
  JobState state;
  InteractionState interaction;
  bool update_mode;
  std::string_view install_path = "C:\\Program Files\\MOLVANE";
};

const Page kPages[] = {
    {"welcome", job::Ready{}, {}, false},
    {"welcome-unticked", job::Ready{}, {true, false, Element::None, Element::None, Element::Consent}, false},
    {"welcome-update", job::Ready{}, {}, true},
    {"connecting", job::Connecting{}, {}, false},
    {"downloading", job::Downloading{1048576, 524288, 262144}, {}, false},
    {"downloading-unknown-size", job::Downloading{std::nullopt, 3 << 20, 1 << 20}, {}, true},
    {"verifying", job::Verifying{}, {}, false},
    {"installing", job::Installing{InstallStep::WritingFiles}, {}, false},
    {"already-current", job::AlreadyCurrent{}, {}, true},
    {"completed", job::Completed{}, {}, false},
    {"failed", job::Failed{headline::downloading}, {true, true, Element::None, Element::None, Element::Secondary}, false},
    // Every other headline, and a path with accented letters: their pictures show what the
    // embedded fonts alone draw (embedded_fonts_win32_test.cpp checks their glyphs).
    {"failed-busy", job::Failed{headline::busy}, {}, false},
    {"failed-connecting", job::Failed{headline::connecting}, {}, false},
    {"failed-verifying", job::Failed{headline::verifying}, {}, false},
    {"failed-install", job::Failed{headline::install_unfinished}, {}, false},
    {"failed-update", job::Failed{headline::update_unfinished}, {}, true},
    {"welcome-accented-path", job::Ready{}, {}, false, "C:\\Müller Éditions\\Łódź Ŝŧřőňğ\\MOLVANE"},
};

// Draws one page; without a page just the picture, the reference for "nothing drawn
// outside the content column".
StoredFrame render(Renderer& renderer, int dpi, const Page* page) {
  return capture(renderer, dpi, [&](Painter& painter) {
    if (page == nullptr) {
      painter.draw_picture();
      return;
    }
    ui::draw_page(painter, {page->state, page->interaction, 0, page->update_mode, page->install_path});
  });
}

class RendererTest : public testing::TestWithParam<int> {};

TEST_P(RendererTest, EveryPageAtThisDpi) {
  const int dpi = GetParam();
  const CanvasTarget target(dpi);
  ASSERT_TRUE(target.renderer) << std::hex << target.error;
  Renderer& renderer = *target.renderer;
  ASSERT_TRUE(renderer.has_picture()) << "the embedded picture did not decode";
  EXPECT_GT(renderer.measure_text("开始安装", TextFormat::ButtonText), 40.0f);  // laid out, not the fallback
  EXPECT_LT(renderer.measure_text("开始安装", TextFormat::ButtonText), 48.0f * 2);

  const StoredFrame background = render(renderer, dpi, nullptr);
  std::map<std::string, StoredFrame> frames;
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    const StoredFrame frame = render(renderer, dpi, &page);
    write_frame(frame, page.name);
    // The shape: corners and both notches fully transparent.
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {679.5f, 0.0f}, {0.0f, 415.5f}, {679.5f, 415.5f}, {250.0f, 0.0f},
                        {250.0f, 415.5f}}) {
      const Pixel p = frame.at(x, y);
      EXPECT_EQ(p.a, 0) << x << "," << y;
      EXPECT_EQ(p.r + p.g + p.b, 0) << x << "," << y;
    }
    EXPECT_EQ(frame.at(340, 200).a, 255);
    // Nothing but the picture over the art panel (clear of the notch and the corners).
    EXPECT_EQ(frame.differing(background, {20, 20, 240, 396}, 0), 0);
    // The brand line's text.
    EXPECT_GT(frame.differing(background, {313, 50, 400, 74}), 20);
    frames.emplace(page.name, frame);
  }

  // The start button's fill, solid with consent and at 41 % over the background without it.
  const Color fill = ui::palette::ButtonFill;
  EXPECT_TRUE(close_to(frames["welcome"].at(300, 330), fill));
  const Pixel faded = frames["welcome-unticked"].at(300, 330);
  const Pixel under = background.at(300, 330);
  EXPECT_NEAR(faded.r, 0.41 * fill.r + 0.59 * under.r, 3);
  EXPECT_NEAR(faded.g, 0.41 * fill.g + 0.59 * under.g, 3);
  EXPECT_NEAR(faded.b, 0.41 * fill.b + 0.59 * under.b, 3);
  // Text inside the rectangles the pages give it.
  EXPECT_GT(frames["welcome"].differing(background, {292, 86, 638, 122}), 100);   // title
  EXPECT_GT(frames["welcome"].differing(background, {320, 199, 595, 227}), 50);   // path
  EXPECT_GT(frames["connecting"].differing(background, {292, 202, 638, 231}), 50);
  EXPECT_GT(frames["failed"].differing(background, {327, 124, 638, 161}), 100);   // headline
  // ... and nowhere else: the connecting page's column below its detail line is empty.
  EXPECT_EQ(frames["connecting"].differing(background, {292, 240, 638, 400}), 0);
  // The download bar filled to half: stripes from 297 to 465, none in the right half.
  EXPECT_GT(frames["downloading"].differing(background, {300, 172, 460, 184}), 100);
  EXPECT_EQ(frames["downloading"].differing(background, {470, 172, 632, 184}), 0);
}

INSTANTIATE_TEST_SUITE_P(Dpi, RendererTest, testing::Values(96, 144, 192));

TEST(Renderer, EmptySurfacesAreRefused) {
  const LayeredWindow window(10, 10);
  auto zero = create_renderer(window.get(), 0, 10, 96, true);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), E_INVALIDARG);
  auto negative = create_renderer(window.get(), -1, 10, 96, true);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

}  // namespace
}  // namespace molvane::surface
