/*
 * Checks the window's input rules without creating a window. Sizes in DIPs are scaled to pixels, a
 * pixel is mapped to the element under it, and the stage, consent and mode decide which elements
 * exist and take focus. Mouse and stage changes are functions that take an interaction state and
 * return a new one, so the tests can feed one result into the next call. Exit codes, animation,
 * closing and state comparison are covered by tables.
 */
#include "main/ui_elements.h"

#include <gtest/gtest.h>

#include "main/stage_rules.h"

namespace molvane::ui {
namespace {

// The result is (dips * dpi + 48) / 96 in integers, so halves round up: 9 at 144 DPI is 13.5 and
// becomes 14, while 1 at 120 DPI is 1.25 and stays 1.
TEST(Scaling, TruncatesAfterAddingHalfADip) {
  struct Case { int dips, dpi, pixels; };
  constexpr Case kCases[] = {{680, 96, 680}, {680, 144, 1020}, {416, 144, 624}, {680, 192, 1360},
                             {637, 144, 956}, {670, 144, 1005}, {9, 144, 14},   {38, 144, 57},
                             {1, 120, 1},     {3, 120, 4},      {0, 144, 0},    {603, 120, 754}};
  for (const auto& c : kCases) EXPECT_EQ(scale(c.dips, c.dpi), c.pixels) << c.dips << " at " << c.dpi;
}

// One probe: x and y are physical pixels at the given DPI, not DIPs.
struct HitCase {
  int x, y, dpi;
  JobState state;
  bool consent;
  bool update_mode;
  Element expected;
};

TEST(HitTest, ElementsByStageAndDpi) {
  const JobState ready = job::Ready{};
  const JobState failed = job::Failed{headline::connecting};
  const JobState installing = job::Installing{InstallStep::WritingFiles};
  // Consent gates only the start button: without it (300, 330) hits nothing on the welcome page
  // but still hits Primary on the Completed page. Several probes sit exactly on an edge. At 144
  // DPI (438, 486) is the start button's first pixel, from 292 and 324 DIPs times 1.5. At 192 DPI
  // x 1340 is the close button's exclusive right end, 670 * 2. On the failure page x 438 falls in
  // the gap between Secondary, ending at 432, and Primary, starting at 444.
  const HitCase kCases[] = {
      // The close button at 144 DPI covers x 956..1005, y 14..57 (exclusive ends).
      {956, 14, 144, installing, true, false, Element::Close},
      {1004, 56, 144, installing, true, false, Element::Close},
      {1005, 30, 144, installing, true, false, Element::None},
      {980, 57, 144, installing, true, false, Element::None},
      {953, 30, 144, installing, true, false, Element::Minimize},
      {955, 30, 144, installing, true, false, Element::None},  // between the two caption buttons
      {603, 9, 96, ready, true, false, Element::Minimize},
      {1206, 18, 192, ready, true, false, Element::Minimize},
      {1340, 75, 192, ready, true, false, Element::None},
      // Welcome page: location row (window mode only), consent row, start button.
      {300, 200, 96, ready, true, false, Element::ChangeLocation},
      {300, 200, 96, ready, true, true, Element::None},
      {600, 400, 192, ready, true, false, Element::ChangeLocation},
      {600, 354, 192, ready, true, false, Element::None},
      {300, 260, 96, ready, true, true, Element::Consent},
      {540, 279, 96, ready, false, false, Element::Consent},
      {541, 279, 96, ready, false, false, Element::None},
      {300, 330, 96, ready, true, false, Element::Primary},
      {300, 330, 96, ready, false, false, Element::None},
      {438, 486, 144, ready, true, false, Element::Primary},
      // Busy stages: only the caption buttons.
      {300, 330, 96, JobState{job::Connecting{}}, true, false, Element::None},
      {300, 200, 96, JobState{job::Downloading{}}, true, false, Element::None},
      {300, 330, 96, installing, true, false, Element::None},
      // Result and failure pages.
      {300, 330, 96, JobState{job::Completed{}}, false, false, Element::Primary},
      {300, 330, 96, JobState{job::AlreadyCurrent{}}, true, true, Element::Primary},
      {300, 330, 96, failed, true, false, Element::Secondary},
      {431, 373, 96, failed, true, false, Element::Secondary},
      {438, 340, 96, failed, true, false, Element::None},
      {444, 340, 96, failed, true, false, Element::Primary},
      {666, 510, 144, failed, true, false, Element::Primary},
      {300, 200, 96, failed, true, false, Element::None},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(hit_test_at(c.x, c.y, c.dpi, c.state, c.consent, c.update_mode), c.expected)
        << c.x << "," << c.y << " at " << c.dpi << " stage " << c.state.index();
}

// Every hit rectangle, as the window's layout gives it in DIPs, pinned at all four edges:
// the first and last pixel row or column inside, and the one just outside, at each DPI.
TEST(HitTest, EveryRectangleEdgeAtEveryDpi) {
  struct Area {
    Element element;
    JobState state;
    bool update_mode;
    int left, right, top, bottom;  // DIPs; right and bottom exclusive
  };
  const JobState failed = job::Failed{headline::verifying};
  // Consent appears in both modes because the missing location row in update mode must not move
  // it. Primary is narrower on the failure page, where Secondary takes the left part of the row.
  const Area kAreas[] = {
      {Element::Minimize, job::Ready{}, false, 603, 636, 9, 38},
      {Element::Close, job::Installing{}, false, 637, 670, 9, 38},
      {Element::ChangeLocation, job::Ready{}, false, 292, 638, 192, 236},
      {Element::Consent, job::Ready{}, false, 292, 541, 250, 280},
      {Element::Consent, job::Ready{}, true, 292, 541, 250, 280},
      {Element::Primary, job::Ready{}, false, 292, 638, 324, 374},
      {Element::Primary, job::AlreadyCurrent{}, true, 292, 638, 324, 374},
      {Element::Primary, job::Completed{}, false, 292, 638, 324, 374},
      {Element::Primary, failed, false, 444, 638, 324, 374},
      {Element::Secondary, failed, true, 292, 432, 324, 374},
  };
  // The rounding is written out again instead of calling scale, so that a mistake there cannot
  // cancel itself out.
  const auto pixels = [](int dips, int dpi) { return (dips * dpi + 48) / 96; };
  for (const int dpi : {96, 120, 144, 192}) {
    for (const auto& a : kAreas) {
      // Each edge is scaled on its own, not the width. At 144 DPI the close button runs from 956
      // to 1005, 49 pixels, whereas scaling its 33 DIPs would give 50 and move the right edge.
      const int l = pixels(a.left, dpi), r = pixels(a.right, dpi), t = pixels(a.top, dpi), b = pixels(a.bottom, dpi);
      // The midpoints keep the other coordinate well inside, so a failing probe points to one
      // edge.
      const int mx = (l + r) / 2, my = (t + b) / 2;
      struct Point { int x, y; bool inside; const char* edge; };
      const Point kPoints[] = {
          {l, my, true, "left"},     {l - 1, my, false, "left"},  {r - 1, my, true, "right"}, {r, my, false, "right"},
          {mx, t, true, "top"},      {mx, t - 1, false, "top"},   {mx, b - 1, true, "bottom"}, {mx, b, false, "bottom"},
          {l, t, true, "top left"},  {r - 1, b - 1, true, "bottom right"},
      };
      for (const auto& p : kPoints) {
        const Element hit = hit_test_at(p.x, p.y, dpi, a.state, true, a.update_mode);
        // A probe just outside must hit nothing, not a neighbour. This holds even between Minimize
        // and Close, one DIP apart: at 120 DPI they end at 795 and start at 796, leaving pixel 795
        // free.
        EXPECT_EQ(hit, p.inside ? a.element : Element::None)
            << "element " << static_cast<int>(a.element) << " " << p.edge << (p.inside ? " inside" : " outside")
            << " at " << p.x << "," << p.y << ", " << dpi << " DPI, stage " << a.state.index();
      }
    }
  }
}

// Only the first size entries of the fixed storage count, so the rest must stay out of the
// comparison. The cast gives the iterator the signed offset it expects.
std::vector<Element> as_vector(const FocusOrder& order) {
  return {order.elements.begin(), order.elements.begin() + static_cast<std::ptrdiff_t>(order.size)};
}

// Lists what Tab can reach. An unticked consent removes Primary from the welcome page, update mode
// removes the location row, and the busy stages leave nothing. Consent makes no difference on the
// Completed page. The caption buttons appear in no row.
TEST(FocusOrder, ByStageModeAndConsent) {
  using E = Element;
  struct Case {
    JobState state;
    bool consent, update_mode;
    std::vector<Element> order;
  };
  const Case kCases[] = {
      {job::Ready{}, true, false, {E::ChangeLocation, E::Consent, E::Primary}},
      {job::Ready{}, false, false, {E::ChangeLocation, E::Consent}},
      {job::Ready{}, true, true, {E::Consent, E::Primary}},
      {job::Ready{}, false, true, {E::Consent}},
      {job::Connecting{}, true, false, {}},
      {job::Downloading{}, true, false, {}},
      {job::Verifying{}, true, false, {}},
      {job::Installing{}, true, true, {}},
      {job::AlreadyCurrent{}, true, false, {E::Primary}},
      {job::Completed{}, false, true, {E::Primary}},
      {job::Failed{headline::busy}, true, false, {E::Secondary, E::Primary}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(as_vector(focus_order_for(c.state, c.consent, c.update_mode)), c.order) << c.state.index();
}

// Tab wraps from the last element to the first, and starts at the first when the focus is absent
// or no longer in the order. A key activates the focused element only if the order still holds it.
// With no focus, the element activated in these cases is the last in the order: Primary on the
// failure page, Consent on the unticked welcome page.
TEST(FocusOrder, TabCyclesForwardAndEnterActivates) {
  using E = Element;
  const FocusOrder failed = focus_order_for(job::Failed{headline::busy}, true, false);
  EXPECT_EQ(next_tab_focus(E::Primary, failed), E::Secondary);
  EXPECT_EQ(next_tab_focus(E::Secondary, failed), E::Primary);
  EXPECT_EQ(next_tab_focus(E::None, failed), E::Secondary);
  EXPECT_EQ(key_activation_target(E::Primary, failed), E::Primary);
  EXPECT_EQ(key_activation_target(E::None, failed), E::Primary);

  const FocusOrder welcome_unticked = focus_order_for(job::Ready{}, false, false);
  EXPECT_EQ(next_tab_focus(E::Primary, welcome_unticked), E::ChangeLocation);  // Primary left the order
  EXPECT_EQ(next_tab_focus(E::Consent, welcome_unticked), E::ChangeLocation);
  // A focus left on the disabled start button activates nothing; it does not fall back to Consent
  // as an absent focus does.
  EXPECT_EQ(key_activation_target(E::Primary, welcome_unticked), E::None);
  EXPECT_EQ(key_activation_target(E::None, welcome_unticked), E::Consent);

  // An empty order must give None for both Tab and activation, whatever had the focus before.
  const FocusOrder busy = focus_order_for(job::Connecting{}, true, false);
  EXPECT_EQ(next_tab_focus(E::None, busy), E::None);
  EXPECT_EQ(key_activation_target(E::None, busy), E::None);
  EXPECT_EQ(key_activation_target(E::Primary, busy), E::None);
}

TEST(StageRules, AnimationClosingAndExitCodes) {
  // update_exit is the exit code in update mode: 0 when the client is current or updated, 2 after
  // a failure, and 1 when the window ends at any other stage. Outside update mode the code is 0
  // for every row, even Failed.
  struct Case {
    JobState state;
    bool animated, closable;
    int update_exit;
  };
  const Case kCases[] = {
      {job::Ready{}, false, true, 1},
      {job::Connecting{}, true, true, 1},
      {job::Downloading{std::nullopt, 5, 0}, true, true, 1},
      {job::Downloading{0, 5, 0}, false, true, 1},  // drawn like an absent total, not animated
      {job::Downloading{100, 5, 0}, false, true, 1},
      {job::Verifying{}, true, false, 1},
      {job::Installing{InstallStep::Finishing}, true, false, 1},
      {job::AlreadyCurrent{}, false, true, 0},
      {job::Completed{}, false, true, 0},
      {job::Failed{headline::downloading}, false, true, 2},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(is_animated(c.state), c.animated) << c.state.index();
    EXPECT_EQ(close_allowed(c.state), c.closable) << c.state.index();
    EXPECT_EQ(window_exit_code(c.state, true), c.update_exit) << c.state.index();
    EXPECT_EQ(window_exit_code(c.state, false), 0) << c.state.index();
  }
}

TEST(ChangeDetection, ComparesStageAndItsData) {
  // Equality covers the stage and each of its fields, so a change in the rate alone counts as a
  // change. An absent total and a total of 0 differ here, although both are drawn the same way.
  struct Case {
    JobState a, b;
    bool same;
  };
  const Case kCases[] = {
      {job::Ready{}, job::Ready{}, true},
      {job::Ready{}, job::Connecting{}, false},
      {job::Failed{headline::busy}, job::Failed{headline::busy}, true},
      {job::Failed{headline::busy}, job::Failed{headline::downloading}, false},
      {job::Installing{InstallStep::Preparing}, job::Installing{InstallStep::Preparing}, true},
      {job::Installing{InstallStep::Preparing}, job::Installing{InstallStep::WritingFiles}, false},
      {job::Downloading{10, 5, 1}, job::Downloading{10, 5, 1}, true},
      {job::Downloading{10, 5, 1}, job::Downloading{10, 6, 1}, false},
      {job::Downloading{10, 5, 1}, job::Downloading{10, 5, 2}, false},
      {job::Downloading{10, 5, 1}, job::Downloading{11, 5, 1}, false},
      {job::Downloading{std::nullopt, 5, 1}, job::Downloading{std::nullopt, 5, 1}, true},
      {job::Downloading{std::nullopt, 5, 1}, job::Downloading{0, 5, 1}, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.a == c.b, c.same) << c.a.index() << " vs " << c.b.index();
}

TEST(StageRules, StageChangeMovesFocusAndDropsContentHover) {
  // Hover and press are on a content element that the next page no longer has, so both must be
  // dropped. The two flags survive the change.
  InteractionState before{true, false, Element::Primary, Element::Primary, Element::Consent};
  InteractionState after = after_stage_change(before, job::Connecting{});
  EXPECT_EQ(after, (InteractionState{true, false, Element::None, Element::None, Element::None}));
  // Caption buttons exist at every stage, so hover and press on them are kept. Focus still moves,
  // from Consent to the failure page's Primary.
  before.hovered = Element::Close;
  before.pressed = Element::Minimize;
  after = after_stage_change(before, job::Failed{headline::busy});
  EXPECT_EQ(after, (InteractionState{true, false, Element::Close, Element::Minimize, Element::Primary}));
}

TEST(StageRules, MouseButtonPressAndRelease) {
  const InteractionState start{true, true, Element::None, Element::None, Element::Primary};
  auto press = after_left_button_down(start, Element::Consent, job::Ready{});
  EXPECT_TRUE(press.capture);
  // A press on a content element moves hover, press and focus to it and turns the first flag off.
  EXPECT_EQ(press.interaction, (InteractionState{false, true, Element::Consent, Element::Consent, Element::Consent}));
  // A caption button leaves the focus where it was.
  press = after_left_button_down(start, Element::Minimize, job::Ready{});
  EXPECT_EQ(press.interaction.focused, Element::Primary);
  // Close cannot be pressed while the job verifies or installs; no element ignores the press.
  EXPECT_FALSE(after_left_button_down(start, Element::Close, job::Installing{}).capture);
  // A refused press returns the state untouched, including the first flag, which an accepted press
  // on Consent clears.
  EXPECT_EQ(after_left_button_down(start, Element::Close, job::Verifying{}).interaction, start);
  EXPECT_FALSE(after_left_button_down(start, Element::None, job::Ready{}).capture);
  EXPECT_TRUE(after_left_button_down(start, Element::Close, job::Downloading{}).capture);

  // Both releases below start from this same value, since the functions return a new state and
  // leave their argument alone.
  InteractionState held = after_left_button_down(start, Element::Primary, job::Ready{}).interaction;
  auto release = after_left_button_up(held, Element::None);  // released elsewhere
  EXPECT_EQ(release.activated, Element::None);
  // The press is forgotten even when nothing was activated; otherwise a later release over the
  // button would still trigger it.
  EXPECT_EQ(release.interaction.pressed, Element::None);
  release = after_left_button_up(held, Element::Primary);  // moved back, then released
  EXPECT_EQ(release.activated, Element::Primary);
  // A release over the button without an earlier press on it must not activate anything.
  EXPECT_EQ(after_left_button_up(start, Element::Primary).activated, Element::None);
}

}  // namespace
}  // namespace molvane::ui
