/*
 * Builds the accessible children of the setup pages from a job state and an interaction state, and
 * compares their roles, names, states, values, actions and rectangles with expected ones. The
 * lists come from the children() helper, which fixes the install path and supplies defaults for
 * the rest. A child's id is its position in the list counted from 1, so lookups index with id - 1,
 * and 0 stands for no child or the window itself. Further tests draw the same pages into a
 * recorder to match names with drawn text, and compare two lists to check which change notices
 * follow.
 */
#include "main/accessible_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/pages.h"

namespace molvane::ui {
namespace {

using R = AccessibleRole;
namespace st = accessible_state;

constexpr std::string_view kPath = "C:\\Program Files\\MOLVANE";

// The defaults describe an install at 96 DPI, where one DIP is one pixel, in a window that holds
// the focus. A test passes only what it varies.
std::vector<AccessibleChild> children(const JobState& state, InteractionState interaction = {},
                                      bool update_mode = false, int dpi = 96, bool focused = true) {
  return accessible_children({state, interaction, update_mode, kPath, dpi, focused});
}

// Leaves out states, values and rectangles, so the page table fails only when a role, a name or
// the order changes.
struct Summary {
  R role;
  std::string name;
  friend bool operator==(const Summary&, const Summary&) = default;
};
// GoogleTest finds this operator by argument type and uses it when a comparison fails. The role
// prints as its number because a scoped enum has no text form.
std::ostream& operator<<(std::ostream& out, const Summary& s) {
  return out << static_cast<int>(s.role) << " [" << s.name << "]";
}
std::vector<Summary> summary(const std::vector<AccessibleChild>& list) {
  std::vector<Summary> result;
  for (const auto& c : list) result.push_back({c.role, c.name});
  return result;
}

TEST(AccessiblePage, EveryPageNamesItsChildrenInOrder) {
  using V = std::vector<Summary>;
  // These two open the list on each page, with ids 1 and 2. The caption's close button can share
  // its name with a page button, so a name alone does not identify a child.
  const Summary minimize{R::PushButton, "最小化"}, close{R::PushButton, "关闭"};
  struct Case {
    JobState state;
    bool update_mode;
    V expected;
  };
  // On an install the location is a button with a fixed name; on an update it is plain text named
  // by the path itself. In the download case 524288 bytes are left at 262144 per second, which
  // gives the 2 seconds.
  const Case kCases[] = {
      {job::Ready{}, false,
       {minimize, close, {R::StaticText, "安装 MOLVANE"}, {R::StaticText, "安装完成后，客户端将自动打开。"},
        {R::PushButton, "安装位置"}, {R::CheckButton, "我已阅读并同意服务条款与隐私政策"}, {R::PushButton, "开始安装"}}},
      {job::Ready{}, true,
       {minimize, close, {R::StaticText, "更新 MOLVANE"}, {R::StaticText, "更新完成后，客户端将自动重启。"},
        {R::StaticText, std::string(kPath)}, {R::CheckButton, "我已阅读并同意服务条款与隐私政策"},
        {R::PushButton, "开始更新"}}},
      {job::Connecting{}, false, {minimize, close, {R::ProgressBar, "正在连接服务器"}, {R::StaticText, "正在获取最新版本信息…"}}},
      {job::Downloading{1048576, 524288, 262144}, false,
       {minimize, close, {R::ProgressBar, "正在下载 MOLVANE"}, {R::StaticText, "512 KB / 1.0 MB"},
        {R::StaticText, "256 KB/s"}, {R::StaticText, "剩余约 2 秒"}, {R::StaticText, "下载完成后将自动校验并安装。"}}},
      {job::Verifying{}, true, {minimize, close, {R::ProgressBar, "正在校验安装包"}, {R::StaticText, "正在检查文件完整性和签名，请稍候。"}}},
      {job::Installing{InstallStep::Finishing}, true,
       {minimize, close, {R::ProgressBar, "正在完成更新"}, {R::StaticText, "完成后将自动重启客户端。"}}},
      {job::AlreadyCurrent{}, false,
       {minimize, close, {R::StaticText, "已安装较新版本"}, {R::StaticText, "本机已有较新版本的 MOLVANE，无需再次安装。"},
        {R::PushButton, "关闭"}}},
      {job::Completed{}, true,
       {minimize, close, {R::StaticText, "更新完成"}, {R::StaticText, "MOLVANE 已更新，客户端将自动重启。"},
        {R::PushButton, "完成并关闭"}}},
      // The failure page's buttons in focus order: the second button, then the main one.
      {job::Failed{headline::downloading}, false,
       {minimize, close, {R::StaticText, "下载未完成"}, {R::StaticText, "请检查网络连接，重试后会继续下载。"},
        {R::PushButton, "关闭"}, {R::PushButton, "继续下载"}}},
      {job::Failed{headline::update_unfinished}, true,
       {minimize, close, {R::StaticText, "更新未完成"}, {R::StaticText, "请关闭正在运行的客户端后重试。"},
        {R::PushButton, "关闭"}, {R::PushButton, "重试更新"}}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(summary(children(c.state, {}, c.update_mode)), c.expected)
        << c.state.index() << (c.update_mode ? " update" : " install");
}

TEST(AccessiblePage, WelcomeControlsStatesValuesAndActions) {
  // The second field is the consent and the last one the focused element; the two between them are
  // the hovered and the pressed element.
  const InteractionState ticked{false, true, Element::None, Element::None, Element::Primary};
  const auto welcome = children(job::Ready{}, ticked);
  const AccessibleChild& location = welcome[child_id_of(welcome, Element::ChangeLocation) - 1];
  EXPECT_EQ(location.value, kPath);
  EXPECT_EQ(location.default_action, "更改");
  // Exact equality also proves that the focused bit is absent, since the focus is on the start
  // button.
  EXPECT_EQ(location.state, st::focusable);
  const AccessibleChild& consent = welcome[child_id_of(welcome, Element::Consent) - 1];
  EXPECT_EQ(consent.state, st::focusable | st::checked);
  EXPECT_EQ(consent.default_action, "取消勾选");
  const AccessibleChild& start = welcome[child_id_of(welcome, Element::Primary) - 1];
  EXPECT_EQ(start.state, st::focusable | st::focused);
  EXPECT_EQ(start.default_action, "按下");

  // Consent off: the box is unchecked and the start button unavailable, with no action.
  const InteractionState unticked{false, false, Element::Primary, Element::Primary, Element::Primary};
  // Hover, press and focus are all on the start button here, yet its state must be exactly
  // unavailable: a disabled button shows none of them and is not focusable either.
  const auto off = children(job::Ready{}, unticked);
  EXPECT_EQ(off[child_id_of(off, Element::Consent) - 1].state, st::focusable);
  EXPECT_EQ(off[child_id_of(off, Element::Consent) - 1].default_action, "勾选");
  EXPECT_EQ(off[child_id_of(off, Element::Primary) - 1].state, st::unavailable);
  EXPECT_EQ(off[child_id_of(off, Element::Primary) - 1].default_action, "");

  // The focused element is reported only while the window holds the focus.
  EXPECT_EQ(focused_child_id(children(job::Ready{}, ticked, false, 96, false)), 0);
  EXPECT_EQ(focused_child_id(welcome), child_id_of(welcome, Element::Primary));
  // Hover and press show on the caption buttons too.
  const InteractionState over_minimize{false, true, Element::Minimize, Element::Minimize, Element::Primary};
  // Index 0 is the minimize button. The exact match also shows that caption buttons are not
  // focusable.
  EXPECT_EQ(children(job::Ready{}, over_minimize)[0].state, st::hot_tracked | st::pressed);
}

TEST(AccessiblePage, ProgressValuesAndRefusedClose) {
  struct Case {
    JobState state;
    std::string value;
    bool close_available;
  };
  // With a total the value is a percentage, held at 100 when more arrives than announced: 5000 of
  // 1000 gives "100%". Without one it is the amount received, so 1572864 bytes read "1.5 MB". An
  // install step gives its own text, while connecting and verifying have no value.
  const Case kCases[] = {
      {job::Downloading{1048576, 524288, 0}, "50%", true},
      {job::Downloading{1000, 5000, 0}, "100%", true},
      {job::Downloading{std::nullopt, 2048, 0}, "2 KB", true},
      {job::Downloading{0, 1572864, 0}, "1.5 MB", true},  // a total of 0 counts as absent
      {job::Connecting{}, "", true},
      {job::Verifying{}, "", false},
      {job::Installing{InstallStep::WritingFiles}, "写入客户端文件", false},
  };
  for (const auto& c : kCases) {
    const auto list = children(c.state);
    // An assertion, because the checks below read this entry as the bar. It follows the two
    // caption buttons.
    ASSERT_EQ(list[2].role, R::ProgressBar) << c.state.index();
    EXPECT_EQ(list[2].value, c.value) << c.state.index();
    EXPECT_EQ(list[2].state, st::read_only);
    // With no hover or press, an available close button has state 0. While closing is refused some
    // state bit is set and the default action is empty, so a screen reader offers nothing to
    // press.
    EXPECT_EQ(list[1].state == 0, c.close_available) << c.state.index();
    EXPECT_EQ(list[1].default_action.empty(), !c.close_available) << c.state.index();
  }
}

// Rectangles are left, top, right, bottom, scaled from DIPs by dpi / 96. At 144 DPI the start
// button's 292, 324, 638, 374 become 438, 486, 957, 561. The bar's edges at 293 and 637 fall on
// 439.5 and 955.5 and come out as 440 and 956.
TEST(AccessiblePage, LocationsInDevicePixelsAtEachDpi) {
  struct Case {
    JobState state;
    int dpi;
    Element element;
    PixelRect rect;
  };
  // On the failure page the main button shares its row: in DIPs the second button takes 292 to 432
  // and the main one 444 to 638, so its left edge differs from the welcome page.
  const Case kCases[] = {
      {job::Ready{}, 96, Element::Primary, {292, 324, 638, 374}},
      {job::Ready{}, 144, Element::Primary, {438, 486, 957, 561}},
      {job::Ready{}, 192, Element::Consent, {584, 500, 1082, 560}},
      {job::Ready{}, 120, Element::ChangeLocation, {365, 240, 798, 295}},
      {job::Installing{}, 144, Element::Close, {956, 14, 1005, 57}},
      {job::Failed{headline::busy}, 144, Element::Secondary, {438, 486, 648, 561}},
      {job::Failed{headline::busy}, 144, Element::Primary, {666, 486, 957, 561}},
  };
  for (const auto& c : kCases) {
    const auto list = children(c.state, {}, false, c.dpi);
    const int id = child_id_of(list, c.element);
    // Must stop the test: an id of 0 would index before the start of the list.
    ASSERT_NE(id, 0) << static_cast<int>(c.element);
    EXPECT_EQ(list[id - 1].rect, c.rect) << static_cast<int>(c.element) << " at " << c.dpi;
  }
  // The progress bar is its track, 293..637 x 166..190 DIPs on the busy pages.
  EXPECT_EQ(children(job::Connecting{}, {}, false, 144)[2].rect, (PixelRect{440, 249, 956, 285}));
}

// Records the texts a page draws.
class TextRecorder final : public surface::Painter {
 public:
  bool has_picture() const override { return true; }
  void draw_picture() override {}
  void clear(surface::Color) override {}
  void fill_rounded(surface::RectF, float, surface::Color, float) override {}
  void outline_rounded(surface::RectF, float, float, surface::Color) override {}
  void line(surface::PointF, surface::PointF, float, surface::Color, float) override {}
  void text(std::string_view utf8, surface::TextFormat, surface::Color, surface::RectF) override {
    all += utf8;  // in drawing order: a text drawn in pieces reads as one
  }
  // One unit per byte gives the layout a width that grows with the text. It is no real width,
  // which is enough because only the drawn text is compared, not where it lands.
  float measure_text(std::string_view utf8, surface::TextFormat) override { return static_cast<float>(utf8.size()); }
  void push_clip(surface::RectF) override {}
  void pop_clip() override {}
  std::string all;
};

// A screen reader hears what a sighted user reads: every name of a text, a progress bar and
// a page button is drawn on that page, in one piece or several (the two caption buttons
// are glyphs).
TEST(AccessiblePage, NamesAreTheDrawnTexts) {
  // Downloading appears with and without a total because the page then shows different figures.
  const JobState kStates[] = {job::Ready{},
                              job::Connecting{},
                              job::Downloading{1048576, 524288, 262144},
                              job::Downloading{std::nullopt, 4096, 0},
                              job::Verifying{},
                              job::Installing{InstallStep::Preparing},
                              job::Installing{InstallStep::Finishing},
                              job::AlreadyCurrent{},
                              job::Completed{},
                              job::Failed{headline::verifying},
                              job::Failed{headline::connecting}};
  for (const bool update_mode : {false, true}) {
    for (const auto& state : kStates) {
      const InteractionState interaction;
      TextRecorder recorder;
      // Drawing and the accessible list get the same state, interaction and mode; otherwise a
      // mismatch would say nothing about the page.
      draw_page(recorder, {state, interaction, 0, update_mode, kPath});
      const auto list = children(state, interaction, update_mode);
      for (std::size_t i = 2; i < list.size(); ++i) {
        // The location button's name is a label for the screen reader, so its value, the path, is
        // looked up instead.
        const std::string& name = list[i].element == Element::ChangeLocation ? list[i].value : list[i].name;
        EXPECT_NE(recorder.all.find(name), std::string::npos)
            << "[" << name << "] on page " << state.index() << (update_mode ? " update" : " install");
      }
    }
  }
}

TEST(AccessibleNotices, ByWhatChanged) {
  using E = AccessibleEvent;
  using N = std::vector<AccessibleNotice>;
  const InteractionState ticked{false, true, Element::None, Element::None, Element::Primary};
  InteractionState unticked = ticked;
  // Each variant changes little from the ticked state, so an expected notice can be traced to its
  // cause.
  unticked.consent = false;
  InteractionState tabbed = ticked;
  tabbed.focused = Element::Consent;
  tabbed.focus_visible = true;
  // Focus visibility stays false here but is true in the tabbed state, and the case that goes from
  // one to the other expects no notice for it.
  InteractionState consent_focused_unticked = unticked;
  consent_focused_unticked.focused = Element::Consent;
  const auto welcome = children(job::Ready{}, ticked);
  // On the welcome page these are 6 and 7, after the two caption buttons, two texts and the
  // location.
  const int consent = child_id_of(welcome, Element::Consent), start = child_id_of(welcome, Element::Primary);
  struct Case {
    std::vector<AccessibleChild> before, after;
    N expected;
    const char* what;
  };
  // The order of notices counts too: state changes come before the focus, a name before a value. A
  // new page gives one reorder on child 0 in place of notices per child, plus a focus notice if
  // the new page has the focused element; the connecting page has no main button, so none follows.
  // In the download, 10% becomes 30% and 9 seconds become 7, while child 5, the rate, stays the
  // same and is not reported.
  const Case kCases[] = {
      {welcome, welcome, {}, "nothing changed"},
      // Unticking from the keyboard: the box and the start button change state; the focus stays.
      {children(job::Ready{}, tabbed), children(job::Ready{}, consent_focused_unticked),
       {{E::StateChange, consent}, {E::StateChange, start}}, "consent off"},
      {welcome, children(job::Ready{}, tabbed),
       {{E::StateChange, consent}, {E::StateChange, start}, {E::Focus, consent}}, "Tab"},
      // A new page: reorder, and the focus on its main button.
      {welcome, children(job::Connecting{}, ticked), {{E::Reorder, 0}}, "started"},
      {children(job::Installing{}, ticked), children(job::Failed{headline::busy}, ticked),
       {{E::Reorder, 0}, {E::Focus, 6}}, "failed"},
      // The figures of a download: the percentage and the texts.
      {children(job::Downloading{10485760, 1048576, 1048576}), children(job::Downloading{10485760, 3145728, 1048576}),
       {{E::ValueChange, 3}, {E::NameChange, 4}, {E::NameChange, 6}}, "downloaded more"},
      {children(job::Installing{InstallStep::Preparing}), children(job::Installing{InstallStep::Finishing}),
       {{E::NameChange, 3}, {E::ValueChange, 3}}, "next step"},
      // The window gets the focus back.
      {children(job::Ready{}, ticked, false, 96, false), welcome, {{E::StateChange, start}, {E::Focus, start}},
       "focus in"},
  };
  for (const auto& c : kCases) EXPECT_EQ(accessible_notices(c.before, c.after), c.expected) << c.what;
}

}  // namespace
}  // namespace molvane::ui
