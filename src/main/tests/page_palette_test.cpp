// Under high contrast every page is drawn in the system's colours only, without the
// picture, with each text in the colour that belongs on what it is drawn over.
#include "main/page_palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/page_widgets.h"
#include "main/pages.h"

namespace molvane::ui {
namespace {

using surface::Color;
using surface::PointF;
using surface::RectF;
using surface::TextFormat;

// Six colours no palette colour equals, so each drawing names the one it took.
constexpr SystemColors kSystem{.window = {1, 2, 3},
                               .window_text = {250, 251, 252},
                               .highlight = {20, 200, 240},
                               .highlight_text = {4, 5, 6},
                               .button_face = {7, 8, 9},
                               .gray_text = {60, 240, 60}};

// One record type serves all four kinds, and kind decides how the rest is read; text stays empty
// for everything but Text. Corner radii, stroke widths and text formats are dropped, so a change
// in them alone goes unnoticed here.
struct Drawn {
  enum Kind { Fill, Outline, Line, Text } kind;
  RectF rect;  // a line from (left, top) to (right, bottom)
  Color color;
  // Set to 1 for clears, outlines and texts, whose calls carry no alpha; only fills and lines can
  // record a fade.
  float alpha;
  std::string text;
};

// Records every drawing with its colour; it has the picture, so leaving it out is the
// page's own choice.
class ColourRecorder final : public surface::Painter {
 public:
  bool has_picture() const override { return true; }
  void draw_picture() override { ++pictures; }
  // Recorded as a fill of the whole 680 x 416 canvas, so fill_under finds it beneath whatever no
  // later fill covers.
  void clear(Color color) override { drawn.push_back({Drawn::Fill, {0, 0, 680, 416}, color, 1, {}}); }
  void fill_rounded(RectF rect, float, Color color, float alpha) override {
    drawn.push_back({Drawn::Fill, rect, color, alpha, {}});
  }
  void outline_rounded(RectF rect, float, float, Color color) override {
    drawn.push_back({Drawn::Outline, rect, color, 1, {}});
  }
  void line(PointF from, PointF to, float, Color color, float alpha) override {
    drawn.push_back({Drawn::Line, {from.x, from.y, to.x, to.y}, color, alpha, {}});
  }
  // The rectangle kept is the layout box the page passed, not the extent of the glyphs, so
  // fill_under looks at the middle of that box.
  void text(std::string_view utf8, TextFormat, Color color, RectF rect) override {
    drawn.push_back({Drawn::Text, rect, color, 1, std::string(utf8)});
  }
  // Counts bytes, not characters, which gives the same widths on every machine without a font: the
  // 12 UTF-8 bytes of "开始安装" measure 48.
  float measure_text(std::string_view utf8, TextFormat) override { return static_cast<float>(utf8.size()) * 4; }
  void push_clip(RectF) override {}
  void pop_clip() override {}

  // The last fill before drawing `index` that covers the middle of its rectangle.
  [[nodiscard]] Color fill_under(std::size_t index) const {
    const RectF r = drawn[index].rect;
    const float x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    // Walks back from the newest earlier drawing, since later fills cover older ones. The test
    // comes before the decrement, so the first entry looked at is index - 1 and an index of 0
    // skips the loop. Edges count as covered, and rounded corners are treated as square.
    for (std::size_t i = index; i-- > 0;) {
      const Drawn& d = drawn[i];
      if (d.kind == Drawn::Fill && x >= d.rect.left && x <= d.rect.right && y >= d.rect.top && y <= d.rect.bottom)
        return d.color;
    }
    // Black equals none of the six system colours, so "nothing beneath" can't be mistaken for a
    // highlight.
    return Color{0, 0, 0};
  }
  // Matches the exact top-left corner, or the starting point of a line, and returns the first hit
  // or null. Exact float comparison works because the coordinates looked up are whole numbers,
  // halves or quarters. The pointer goes into drawn, so it holds only while the recorder lives and
  // records nothing more.
  [[nodiscard]] const Drawn* find(Drawn::Kind kind, float left, float top) const {
    for (const Drawn& d : drawn)
      if (d.kind == kind && d.rect.left == left && d.rect.top == top) return &d;
    return nullptr;
  }
  // Compares the whole string, so a text the page draws in several pieces is not found under its
  // full wording.
  [[nodiscard]] const Drawn* find_text(std::string_view text) const {
    for (const Drawn& d : drawn)
      if (d.kind == Drawn::Text && d.text == text) return &d;
    return nullptr;
  }

  int pictures = 0;
  std::vector<Drawn> drawn;
};

// Starts with an empty recorder on each call, so the order and indexes in drawn belong to a single
// page.
ColourRecorder draw_high_contrast(const JobState& state, const InteractionState& interaction,
                                  bool update_mode = false) {
  ColourRecorder recorder;
  draw_page(recorder, {state, interaction, 0.3f, update_mode, "C:\\Program Files\\MOLVANE",
                       page_palette(true, kSystem)});
  return recorder;
}

// Turns a colour into a word so that a failed comparison names the wrong colour. The first match
// wins, which is why the six colours must differ; anything else prints as its numbers, such as
// "0,0,0".
std::string colour_name(Color c) {
  const std::pair<Color, const char*> names[] = {{kSystem.window, "window"},
                                                 {kSystem.window_text, "window text"},
                                                 {kSystem.highlight, "highlight"},
                                                 {kSystem.highlight_text, "highlight text"},
                                                 {kSystem.button_face, "button face"},
                                                 {kSystem.gray_text, "gray text"}};
  for (const auto& [colour, name] : names)
    if (colour == c) return name;
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Includes a download with a total and one without, each install step and two failures, as these
// can draw differently within one stage.
const JobState kStates[] = {
    job::Ready{},
    job::Connecting{},
    job::Downloading{1048576, 524288, 262144},
    job::Downloading{std::nullopt, 3 << 20, 0},
    job::Verifying{},
    job::Installing{InstallStep::Preparing},
    job::Installing{InstallStep::WritingFiles},
    job::Installing{InstallStep::Finishing},
    job::AlreadyCurrent{},
    job::Completed{},
    job::Failed{headline::downloading},
    job::Failed{headline::install_unfinished},
};
// None is in the list so that pages with nothing hovered, pressed or focused are drawn too.
constexpr Element kElements[] = {Element::None,      Element::Minimize,       Element::Close,  Element::Primary,
                                 Element::Secondary, Element::ChangeLocation, Element::Consent};

// Every page under every hover, press, focus and consent, in both modes.
template <class Check>
void for_every_page(Check check) {
  // 12 states, 2 modes, 2 consents, 7 elements and 3 interactions make 1008 pages. Elements are
  // not matched to pages, so a page is also drawn with a hover or focus on a control it lacks.
  for (const JobState& state : kStates)
    for (const bool update_mode : {false, true})
      for (const bool consent : {true, false})
        for (const Element e : kElements)
          for (const InteractionState in : {InteractionState{false, consent, e, Element::None, Element::Primary},
                                            InteractionState{false, consent, e, e, Element::Primary},
                                            InteractionState{true, consent, Element::None, Element::None, e}}) {
            // The trace lasts for this loop body, so a failure inside check reports the
            // combination that caused it; elements appear as their enum numbers.
            SCOPED_TRACE(testing::Message() << "stage " << state.index() << (update_mode ? " update" : "")
                                            << (consent ? "" : " unticked") << " hovered " << int(in.hovered)
                                            << " pressed " << int(in.pressed) << " focused " << int(in.focused)
                                            << (in.focus_visible ? " visible" : ""));
            check(draw_high_contrast(state, in, update_mode));
          }
}

TEST(PagePalette, StandardUnlessHighContrast) {
  EXPECT_EQ(page_palette(false, kSystem), kStandardPalette);
  EXPECT_EQ(page_palette(true, kSystem), high_contrast_palette(kSystem));
  EXPECT_FALSE(kStandardPalette.high_contrast);
  EXPECT_TRUE(high_contrast_palette(kSystem).high_contrast);
}

TEST(PagePalette, HighContrastDrawsInSystemColoursOnlyAndWithoutThePicture) {
  const Color allowed[] = {kSystem.window,         kSystem.window_text, kSystem.highlight,
                           kSystem.highlight_text, kSystem.button_face, kSystem.gray_text};
  for_every_page([&](const ColourRecorder& page) {
    EXPECT_EQ(page.pictures, 0);
    // Guards front() below against an empty list. Inside the lambda the assertion leaves only this
    // page's check, and the loop goes on to the next page.
    ASSERT_FALSE(page.drawn.empty());
    EXPECT_EQ(page.drawn.front().color, kSystem.window);  // the whole canvas first
    for (const Drawn& d : page.drawn) {
      EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), d.color), std::end(allowed))
          << colour_name(d.color) << " for \"" << d.text << "\" at " << d.rect.left << "," << d.rect.top;
      // Even a system colour would blend with what lies beneath it if drawn at less than full
      // alpha, and the result would be none of the six.
      EXPECT_EQ(d.alpha, 1) << "faded " << colour_name(d.color) << " at " << d.rect.left << "," << d.rect.top;
    }
  });
}

// Text in window text (or gray text when it cannot be used) on the window colour, in
// highlight text on a highlight.
TEST(PagePalette, HighContrastTextIsInTheColourOfWhatItIsDrawnOn) {
  for_every_page([&](const ColourRecorder& page) {
    for (std::size_t i = 0; i < page.drawn.size(); ++i) {
      const Drawn& d = page.drawn[i];
      if (d.kind != Drawn::Text) continue;
      // Depends on drawing order: only fills recorded before this text count, so a highlight
      // painted afterwards is not seen as its background.
      const Color under = page.fill_under(i);
      if (under == kSystem.highlight)
        EXPECT_EQ(d.color, kSystem.highlight_text) << d.text << " on highlight: " << colour_name(d.color);
      else
        EXPECT_TRUE(d.color == kSystem.window_text || d.color == kSystem.gray_text)
            << d.text << " on " << colour_name(under) << ": " << colour_name(d.color);
    }
  });
}

TEST(PagePalette, HighContrastWidgets) {
  // The start button in highlight with its label and arrow in highlight text; the focus
  // ring round the consent row in window text; a rule round the canvas.
  const InteractionState consent_focused{true, true, Element::None, Element::None, Element::Consent};
  const auto welcome = draw_high_contrast(job::Ready{}, consent_focused);
  // The start button's top-left corner in DIPs. Asserting first stops the test before a null
  // result is dereferenced on the next line.
  ASSERT_TRUE(welcome.find(Drawn::Fill, 292, 324));
  EXPECT_EQ(colour_name(welcome.find(Drawn::Fill, 292, 324)->color), "highlight");
  EXPECT_EQ(colour_name(welcome.find_text("开始安装")->color), "highlight text");
  // The consent row starts at 292, 250 and its ring lies 3 DIPs outside it, hence 289, 247.
  ASSERT_TRUE(welcome.find(Drawn::Outline, 289, 247));
  EXPECT_EQ(colour_name(welcome.find(Drawn::Outline, 289, 247)->color), "window text");
  ASSERT_TRUE(welcome.find(Drawn::Outline, 0.5f, 0.5f));
  EXPECT_EQ(colour_name(welcome.find(Drawn::Outline, 0.5f, 0.5f)->color), "window text");
  const auto arrow_colours = [](const ColourRecorder& page) {
    std::vector<std::string> colours;
    // Picks lines by the start button's height, 324 to 374, with no check on x, so another line
    // drawn in that band would be counted as well. Comparing whole vectors checks both the number
    // of strokes, three, and the colour of each.
    for (const Drawn& d : page.drawn)
      if (d.kind == Drawn::Line && d.rect.top > 324 && d.rect.bottom < 374) colours.push_back(colour_name(d.color));
    return colours;
  };
  EXPECT_EQ(arrow_colours(welcome), std::vector<std::string>(3, "highlight text"));

  // Consent unticked: the start button is outlined and labelled in gray text, not faded.
  const auto unticked =
      draw_high_contrast(job::Ready{}, {true, false, Element::Primary, Element::None, Element::Primary});
  // The button is hovered and has the visible focus here, yet without consent it must not get its
  // highlight fill. Its outline starts 0.75 inside the corner, at 292.75, 324.75.
  EXPECT_FALSE(unticked.find(Drawn::Fill, 292, 324));
  ASSERT_TRUE(unticked.find(Drawn::Outline, 292.75f, 324.75f));
  EXPECT_EQ(colour_name(unticked.find(Drawn::Outline, 292.75f, 324.75f)->color), "gray text");
  EXPECT_EQ(colour_name(unticked.find_text("开始安装")->color), "gray text");
  EXPECT_EQ(arrow_colours(unticked), std::vector<std::string>(3, "gray text"));

  // The bar's stripes in highlight inside a window-text track.
  const auto downloading = draw_high_contrast(job::Downloading{1048576, 524288, 262144}, {});
  ASSERT_TRUE(downloading.find(Drawn::Outline, 293, 166));
  EXPECT_EQ(colour_name(downloading.find(Drawn::Outline, 293, 166)->color), "window text");
  int stripes = 0;
  // The track spans 166 to 190, and stripes are recognised by starting at exactly 186. If they
  // started elsewhere the loop would match nothing, which the count after it catches.
  for (const Drawn& d : downloading.drawn)
    if (d.kind == Drawn::Line && d.rect.top == 186) {
      ++stripes;
      EXPECT_EQ(colour_name(d.color), "highlight");
    }
  EXPECT_GT(stripes, 10);

  // The error mark in window text; the close glyph in gray text while closing is refused.
  const auto failed = draw_high_contrast(job::Failed{headline::downloading}, {});
  ASSERT_TRUE(failed.find(Drawn::Outline, 293, 132));
  EXPECT_EQ(colour_name(failed.find(Drawn::Outline, 293, 132)->color), "window text");
  // The pointer is over the close button on purpose: hovering must not bring back an active colour
  // while installing.
  const auto installing =
      draw_high_contrast(job::Installing{}, {false, true, Element::Close, Element::None, Element::None});
  // Finds the stroke by its starting point, so drawing the same stroke from its other end would
  // make this lookup return null.
  ASSERT_TRUE(installing.find(Drawn::Line, 649.5f, 19.5f));
  EXPECT_EQ(colour_name(installing.find(Drawn::Line, 649.5f, 19.5f)->color), "gray text");
}

}  // namespace
}  // namespace molvane::ui
