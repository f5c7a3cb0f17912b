#include "main/accessible_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/download_figures.h"
#include "main/pages.h"
#include "main/stage_rules.h"

namespace molvane::ui {
namespace {

using R = AccessibleRole;
namespace st = accessible_state;

constexpr std::string_view kPath = "C:\\Program Files\\MOLVANE";

std::vector<AccessibleChild> children(const JobState& state, InteractionState interaction = {},
                                      bool update_mode = false, int dpi = 96, bool focused = true) {
  return accessible_children({state, interaction, update_mode, kPath, dpi, focused, false, {}});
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
    ASSERT_EQ(list[2].role, R::ProgressBar) << c.state.index();
    EXPECT_EQ(list[2].value, c.value) << c.state.index();
    // A busy page's bar is its focus target.
    EXPECT_EQ(list[2].state, st::read_only | st::focusable | st::focused) << c.state.index();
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

// What a screen reader says when each page appears: the page's focus target (the child
// the focus event names) and its name and description, read together.
TEST(AccessiblePage, EveryPageAnnouncesItself) {
  struct Case {
    JobState state;
    bool update_mode;
    Element target;  // None: the progress bar
    std::string said;
  };
  const Case kCases[] = {
      {job::Ready{}, false, Element::Primary, "开始安装。安装 MOLVANE。安装完成后，客户端将自动打开。"},
      {job::Ready{}, true, Element::Primary, "开始更新。更新 MOLVANE。更新完成后，客户端将自动重启。"},
      {job::Connecting{}, false, Element::None, "正在连接服务器。正在获取最新版本信息…"},
      {job::Downloading{1048576, 524288, 262144}, false, Element::None, "正在下载 MOLVANE。下载完成后将自动校验并安装。"},
      {job::Downloading{std::nullopt, 4096, 0}, true, Element::None, "正在下载 MOLVANE。下载完成后将自动校验并更新。"},
      {job::Verifying{}, false, Element::None, "正在校验安装包。正在检查文件完整性和签名，请稍候。"},
      {job::Installing{InstallStep::Preparing}, false, Element::None, "正在准备安装。完成后将自动打开客户端。"},
      {job::Installing{InstallStep::Finishing}, true, Element::None, "正在完成更新。完成后将自动重启客户端。"},
      {job::AlreadyCurrent{}, false, Element::Primary, "关闭。已安装较新版本。本机已有较新版本的 MOLVANE，无需再次安装。"},
      {job::AlreadyCurrent{}, true, Element::Primary, "关闭。已是最新版本。当前已是最新版本，无需更新。"},
      {job::Completed{}, false, Element::Primary, "完成并关闭。安装完成。MOLVANE 已就绪，客户端将自动打开。"},
      {job::Completed{}, true, Element::Primary, "完成并关闭。更新完成。MOLVANE 已更新，客户端将自动重启。"},
      {job::Failed{headline::connecting}, false, Element::Primary, "重试安装。无法获取安装包。请检查网络连接或稍后重试。"},
      {job::Failed{headline::downloading}, true, Element::Primary, "继续下载。下载未完成。请检查网络连接，重试后会继续下载。"},
      {job::Failed{headline::update_unfinished}, true, Element::Primary, "重试更新。更新未完成。请关闭正在运行的客户端后重试。"},
  };
  for (const auto& c : kCases) {
    const std::string where = std::to_string(c.state.index()) + (c.update_mode ? " update" : " install");
    // The focus lands on the target as the page appears (after the stage change).
    const auto list = children(c.state, after_stage_change({}, c.state), c.update_mode);
    const int target = c.target == Element::None ? 3 : child_id_of(list, c.target);
    ASSERT_NE(target, 0) << where;
    EXPECT_EQ(focused_child_id(list), target) << where;
    EXPECT_EQ(page_announcement(list), c.said) << where;
    // Only a failure page alerts, on the same child.
    const auto notices = accessible_notices({}, list);
    const bool alerts = std::ranges::count(notices, AccessibleNotice{AccessibleEvent::Alert, target}) == 1;
    EXPECT_EQ(alerts, std::holds_alternative<job::Failed>(c.state)) << where;
    EXPECT_EQ(std::ranges::count(notices, AccessibleNotice{AccessibleEvent::Focus, target}), 1) << where;
  }
}

// While the folder picker is open nothing on the window can be used or take the focus.
TEST(AccessiblePage, NothingIsAvailableUnderAModalDialog) {
  for (const JobState& state : {JobState{job::Ready{}}, JobState{job::Failed{headline::busy}}}) {
    const InteractionState interaction;
    const auto list = accessible_children({state, interaction, false, kPath, 96, true, true, {}});
    for (const AccessibleChild& child : list) {
      if (child.element == Element::None) continue;
      EXPECT_EQ(child.state & (st::unavailable | st::focusable | st::focused), st::unavailable) << child.name;
      EXPECT_EQ(child.default_action, "") << child.name;
    }
    EXPECT_EQ(focused_child_id(list), 0);
  }
}

// Records the texts a page draws and where their glyphs are, measuring 6 DIPs per byte.
class TextRecorder final : public surface::Painter {
 public:
  bool has_picture() const override { return true; }
  void draw_picture() override {}
  void clear(surface::Color) override {}
  void fill_rounded(surface::RectF, float, surface::Color, float) override {}
  void outline_rounded(surface::RectF, float, float, surface::Color) override {}
  void line(surface::PointF, surface::PointF, float, surface::Color, float) override {}
  void text(std::string_view utf8, surface::TextFormat format, surface::Color, surface::RectF rect) override {
    all += utf8;  // in drawing order: a text drawn in pieces reads as one
    // The glyphs' box: leading texts start at the left, trailing ones end at the right.
    const float w = measure_text(utf8, format);
    const bool trailing = surface::text_style(format).alignment == surface::TextAlignment::Trailing;
    drawn.push_back({std::string(utf8), trailing ? surface::RectF{rect.right - w, rect.top, rect.right, rect.bottom}
                                                 : surface::RectF{rect.left, rect.top, rect.left + w, rect.bottom}});
  }
  float measure_text(std::string_view utf8, surface::TextFormat) override {
    return 6.0f * static_cast<float>(utf8.size());
  }
  void push_clip(surface::RectF) override {}
  void pop_clip() override {}
  struct Text {
    std::string text;
    surface::RectF box;
  };
  std::string all;
  std::vector<Text> drawn;
};

// The byte count, rate and time are where they are drawn: in one line when they fit, the
// time on the next line when not; a point on each drawn text hits that text, at 96 and 144 DPI.
TEST(AccessiblePage, DownloadFiguresWhereDrawn) {
  const job::Downloading kDownloads[] = {{1048576, 524288, 262144}, {10995116277760, 1099511627776, 1}};
  for (const auto& download : kDownloads) {
    for (const int dpi : {96, 144}) {
      const JobState state = download;
      const InteractionState interaction;
      TextRecorder painter;
      draw_page(painter, {state, interaction, 0, false, kPath});
      const auto list = accessible_children(
          {state, interaction, false, kPath, dpi, true, false,
           [&painter](std::string_view t, surface::TextFormat f) { return painter.measure_text(t, f); }});
      const DownloadFigures figures = download_figures(download);
      const bool one_line = std::ranges::any_of(painter.drawn, [&](const auto& d) { return d.text == figures.combined; });
      EXPECT_EQ(one_line, &download == &kDownloads[0]) << "the second download's figures take two lines";
      for (const std::string& name : {figures.progress, figures.rate, figures.time}) {
        const auto child = std::ranges::find(list, name, &AccessibleChild::name);
        ASSERT_NE(child, list.end()) << name;
        const int id = static_cast<int>(child - list.begin()) + 1;
        // Its own drawn text, or its part of the combined one: the rate leads it, the time ends it.
        surface::RectF box{};
        for (const auto& d : painter.drawn) {
          if (d.text == name) box = d.box;
          if (one_line && d.text == figures.combined && name == figures.rate)
            box = {d.box.left, d.box.top, d.box.left + painter.measure_text(name, {}), d.box.bottom};
          if (one_line && d.text == figures.combined && name == figures.time)
            box = {d.box.right - painter.measure_text(name, {}), d.box.top, d.box.right, d.box.bottom};
        }
        ASSERT_GT(box.right, box.left) << name << " is not drawn";
        const auto px = [dpi](float v) { return static_cast<int>(v * static_cast<float>(dpi) / 96.0f); };
        const int cx = px((box.left + box.right) / 2), cy = px((box.top + box.bottom) / 2);
        EXPECT_EQ(child_id_at(list, cx, cy), id) << name << " at " << dpi << " DPI";
        EXPECT_TRUE(child->rect.contains(px(box.left) + 1, cy) && child->rect.contains(px(box.right) - 1, cy))
            << name << " at " << dpi << " DPI";
        EXPECT_LE(child->rect.right - child->rect.left, px(box.right - box.left) + 2) << name << " at " << dpi;
      }
    }
  }
}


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
  unticked.consent = false;
  InteractionState tabbed = ticked;
  tabbed.focused = Element::Consent;
  tabbed.focus_visible = true;
  InteractionState consent_focused_unticked = unticked;
  consent_focused_unticked.focused = Element::Consent;
  const auto welcome = children(job::Ready{}, ticked);
  const int consent = child_id_of(welcome, Element::Consent), start = child_id_of(welcome, Element::Primary);
  struct Case {
    std::vector<AccessibleChild> before, after;
    N expected;
    const char* what;
  };
  const Case kCases[] = {
      {welcome, welcome, {}, "nothing changed"},
      // Unticking from the keyboard: the box and the start button change state; the focus stays.
      {children(job::Ready{}, tabbed), children(job::Ready{}, consent_focused_unticked),
       {{E::StateChange, consent}, {E::StateChange, start}}, "consent off"},
      {welcome, children(job::Ready{}, tabbed),
       {{E::StateChange, consent}, {E::StateChange, start}, {E::Focus, consent}}, "Tab"},
      // A new page: reorder, and the focus on its focus target (a busy page's bar).
      {welcome, children(job::Connecting{}, ticked), {{E::Reorder, 0}, {E::Focus, 3}}, "started"},
      // A failure page alerts on its main button, whose description holds the headline and hint.
      {children(job::Installing{}, ticked), children(job::Failed{headline::busy}, ticked),
       {{E::Reorder, 0}, {E::Focus, 6}, {E::Alert, 6}}, "failed"},
      {children(job::Installing{}, ticked), children(job::Completed{}, ticked), {{E::Reorder, 0}, {E::Focus, 5}},
       "completed"},
      // Verifying to installing: the same children, so the focused bar's name, value and
      // description change.
      {children(job::Verifying{}), children(job::Installing{InstallStep::Preparing}),
       {{E::NameChange, 3}, {E::ValueChange, 3}, {E::DescriptionChange, 3}, {E::NameChange, 4}}, "installing"},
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
