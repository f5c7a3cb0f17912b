#include "main/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/page_widgets.h"

namespace molvane::ui {
namespace {

using surface::Color;
using surface::PointF;
using surface::RectF;
using surface::TextFormat;

struct DrawnText {
  // An owned copy, since the painter receives only a view that need not outlive the call.
  std::string text;
  TextFormat format;
  Color color;
  RectF rect;
};
struct DrawnFill {
  RectF rect;
  float radius;
  Color color;
  float alpha;
};

// Records what a page draws; text is measured as `width_per_byte` DIPs per UTF-8 byte.
class RecordingPainter final : public surface::Painter {
 public:
  explicit RecordingPainter(float width_per_byte = 4, bool picture = true)
      : width_per_byte_(width_per_byte), picture_(picture) {}
  bool has_picture() const override { return picture_; }
  void draw_picture() override { ++pictures; }
  void clear(Color color) override { cleared = color; }
  void fill_rounded(RectF rect, float radius, Color color, float alpha) override {
    fills.push_back({rect, radius, color, alpha});
  }
  // The colour alone is kept, which is enough to count focus rings.
  void outline_rounded(RectF, float, float, Color color) override { outlines.push_back(color); }
  // The end points are stored in the order left, top, right, bottom without sorting, so a line
  // drawn leftwards has left greater than right.
  void line(PointF from, PointF to, float, Color, float) override { lines.push_back({from.x, from.y, to.x, to.y}); }
  void text(std::string_view utf8, TextFormat format, Color color, RectF rect) override {
    texts.push_back({std::string(utf8), format, color, rect});
  }
  // Counting bytes makes widths predictable without a font: at 4 DIPs a byte, a three-byte Chinese
  // character is 12 wide.
  float measure_text(std::string_view utf8, TextFormat) override {
    return static_cast<float>(utf8.size()) * width_per_byte_;
  }
  void push_clip(RectF rect) override { clips.push_back(rect); }
  void pop_clip() override {}

  std::vector<std::string> strings() const {
    std::vector<std::string> result;
    for (const auto& t : texts) result.push_back(t.text);
    return result;
  }

  int pictures = 0;
  std::vector<Color> outlines;
  // Empty until clear is called, so a test can tell no clearing from clearing to a particular
  // colour.
  std::optional<Color> cleared;
  std::vector<DrawnText> texts;
  std::vector<DrawnFill> fills;
  std::vector<RectF> lines;
  std::vector<RectF> clips;

 private:
  float width_per_byte_;
  bool picture_;
};

RecordingPainter draw(const JobState& state, bool update_mode, InteractionState interaction = {},
                      float width_per_byte = 4) {
  RecordingPainter painter(width_per_byte);
  draw_page(painter, {state, interaction, 0, update_mode, "C:\\Program Files\\MOLVANE"});
  return painter;
}

TEST(Pages, EveryPageDrawsItsTextsInOrder) {
  using V = std::vector<std::string>;
  // The order of texts is part of the expectation. In the first Downloading row 524288 of 1048576
  // bytes gives 50%, and the other 524288 at 262144 a second gives 2 seconds. With no total and a
  // rate of 0, the amount replaces the percentage and the rate text is drawn empty. In the
  // WritingFiles row the finished first step has no digit, while steps 2 and 3 keep theirs.
  struct Case {
    JobState state;
    bool update_mode;
    V texts;
  };
  const Case kCases[] = {
      {job::Ready{}, false,
       {"Windows 桌面端", "安装 MOLVANE", "安装完成后，客户端将自动打开。", "更改", "C:\\Program Files\\MOLVANE",
        "我已阅读并同意", "服务条款", "与", "隐私政策", "开始安装"}},
      {job::Ready{}, true,
       {"Windows 桌面端", "更新 MOLVANE", "更新完成后，客户端将自动重启。", "C:\\Program Files\\MOLVANE",
        "我已阅读并同意", "服务条款", "与", "隐私政策", "开始更新"}},
      {job::Connecting{}, false, {"Windows 桌面端", "正在连接服务器", "正在获取最新版本信息…"}},
      {job::Verifying{}, true, {"Windows 桌面端", "正在校验安装包", "正在检查文件完整性和签名，请稍候。"}},
      {job::Downloading{1048576, 524288, 262144}, false,
       {"Windows 桌面端", "正在下载 MOLVANE", "50%", "512 KB / 1.0 MB", "256 KB/s  ·  剩余约 2 秒",
        "下载完成后将自动校验并安装。"}},
      {job::Downloading{std::nullopt, 2048, 0}, true,
       {"Windows 桌面端", "正在下载 MOLVANE", "已下载 2 KB", "", "下载完成后将自动校验并更新。"}},
      {job::Installing{InstallStep::WritingFiles}, false,
       {"Windows 桌面端", "正在安装 MOLVANE", "准备安装", "2", "写入客户端文件", "3", "完成安装",
        "完成后将自动打开客户端。"}},
      {job::Installing{InstallStep::Preparing}, true,
       {"Windows 桌面端", "正在准备更新", "1", "准备更新", "2", "写入客户端文件", "3", "完成更新",
        "完成后将自动重启客户端。"}},
      {job::AlreadyCurrent{}, false,
       {"Windows 桌面端", "已安装较新版本", "本机已有较新版本的 MOLVANE，无需再次安装。", "关闭"}},
      {job::AlreadyCurrent{}, true, {"Windows 桌面端", "已是最新版本", "当前已是最新版本，无需更新。", "关闭"}},
      {job::Completed{}, false, {"Windows 桌面端", "安装完成", "MOLVANE 已就绪，客户端将自动打开。", "完成并关闭"}},
      {job::Completed{}, true, {"Windows 桌面端", "更新完成", "MOLVANE 已更新，客户端将自动重启。", "完成并关闭"}},
      {job::Failed{headline::downloading}, true,
       {"Windows 桌面端", "下载未完成", "请检查网络连接，重试后会继续下载。", "关闭", "继续下载"}},
      {job::Failed{headline::install_unfinished}, false,
       {"Windows 桌面端", "安装未完成", "请关闭正在运行的客户端后重试。", "关闭", "重试安装"}},
      {job::Failed{headline::busy}, true,
       {"Windows 桌面端", "有安装操作正在进行", "请等待当前操作结束后再重试。", "关闭", "重试更新"}},
  };
  for (const auto& c : kCases) {
    const auto painter = draw(c.state, c.update_mode);
    EXPECT_EQ(painter.strings(), c.texts) << c.state.index() << (c.update_mode ? " update" : " install");
    EXPECT_EQ(painter.pictures, 1);
    // The content column runs from 292 to 638, so these limits leave one DIP of slack on either
    // side.
    for (const auto& t : painter.texts) {
      EXPECT_GE(t.rect.left, 291.0f) << t.text;  // the content column, right of the picture panel
      EXPECT_LE(t.rect.right, 639.0f) << t.text;
    }
  }
}

TEST(Pages, DisabledStartButtonIsFadedWithoutHoverOrFocus) {
  // Hover, press and focus all sit on the start button, and the second flag, the consent, is off.
  // Only the missing tick can therefore explain the plain look.
  const InteractionState unticked{true, false, Element::Primary, Element::Primary, Element::Primary};
  const auto painter = draw(job::Ready{}, false, unticked);
  bool found = false;
  for (const auto& f : painter.fills) {
    // The button is recognised by its top left corner; whole numbers this small are exact as
    // floats. The found flag keeps the test from passing when no fill matches.
    if (f.rect.left == 292 && f.rect.top == 324) {
      found = true;
      EXPECT_EQ(f.alpha, kDisabledButtonAlpha);
      EXPECT_EQ(f.color, palette::ButtonFill);  // no hover or pressed colour
    }
  }
  EXPECT_TRUE(found);
  // The label and its arrow stay at full strength, and the focus ring is not drawn.
  EXPECT_EQ(painter.texts.back().text, "开始安装");
  EXPECT_EQ(painter.texts.back().color, palette::OnDark);
  // The counterpart with consent given: the same focus now draws exactly one ring, so the zero
  // above is not just a ring that never appears.
  const auto ticked = draw(job::Ready{}, false, {true, true, Element::Primary, Element::None, Element::Primary});
  const auto rings = [](const RecordingPainter& p) { return std::count(p.outlines.begin(), p.outlines.end(), palette::FocusRing); };
  EXPECT_EQ(rings(painter), 0);
  EXPECT_EQ(rings(ticked), 1);
}

TEST(Pages, RateAndTimeMoveToTheSecondLineWhenTheyDoNotFit) {
  const JobState state = job::Downloading{1048576, 524288, 262144};
  // 4 DIPs a byte: "512 KB / 1.0 MB" (15 bytes) and the 27-byte combined text fit on one line.
  auto painter = draw(state, false, {}, 4);
  EXPECT_EQ(painter.texts[4].text, "256 KB/s  ·  剩余约 2 秒");
  // The text starts 12 DIPs after the 60-wide size text, at 364. At 4 DIPs a byte it is 116 wide,
  // so with the margin of 2 it ends at 482, well short of 638.
  EXPECT_EQ(painter.texts[4].rect.left, 292 + 15 * 4 + 12);
  // 9 DIPs a byte: 292 + 135 + 12 + 261 + 2 > 638, so the time goes below.
  painter = draw(state, false, {}, 9);
  // The sum is now 702. The rate stays at index 4 without its separator, and the time becomes a
  // text of its own, back at the column's left edge.
  EXPECT_EQ(painter.texts[4].text, "256 KB/s");
  EXPECT_EQ(painter.texts[5].text, "剩余约 2 秒");
  EXPECT_EQ(painter.texts[5].rect.top, 232);
  EXPECT_EQ(painter.texts[5].rect.left, 292);
}

TEST(Pages, FlatBackgroundWithoutThePicture) {
  RecordingPainter painter(4, false);
  const InteractionState interaction;
  draw_page(painter, {job::Connecting{}, interaction, 0, false, ""});
  EXPECT_EQ(painter.pictures, 0);
  ASSERT_TRUE(painter.cleared);
  EXPECT_EQ(*painter.cleared, palette::Canvas);
  // Being the first fill, the accent panel lies beneath everything drawn later.
  EXPECT_EQ(painter.fills.front().color, palette::Accent);
  EXPECT_EQ(painter.fills.front().rect.right, 250);
}

TEST(ProgressBar, SpanByFractionAndPhase) {
  struct Case { bool determinate; double fraction; float phase; float left, width; };
  constexpr Case kCases[] = {
      {true, 0, 0, 297, 0},         {true, 0.5, 0, 297, 168},          {true, 1.7, 0, 297, 336},
      {true, -1, 0, 297, 0},        {false, 0, 0, 297, 137.76f},       {false, 0, 0.5f, 297 + 198.24f, 137.76f},
      {false, 0, 0.25f, 297 + 99.12f, 137.76f},
  };
  for (const auto& c : kCases) {
    const BarSpan span = progress_bar_span(c.determinate, c.fraction, c.phase);
    EXPECT_NEAR(span.left, c.left, 1e-3) << c.fraction << " " << c.phase;
    EXPECT_NEAR(span.width, c.width, 1e-3) << c.fraction << " " << c.phase;
  }
  RecordingPainter empty;
  draw_progress_bar(empty, kStandardPalette, 170, true, 0, 0);
  EXPECT_TRUE(empty.clips.empty());  // track only
  EXPECT_TRUE(empty.lines.empty());
}

TEST(Animation, PhaseRepeatsEveryThreePointOneSeconds) {
  EXPECT_FLOAT_EQ(phase_after(0), 0);
  EXPECT_FLOAT_EQ(phase_after(1.55), 0.5f);
  // One period and a tenth: 3.41 / 3.1 = 1.1, of which the fraction remains. The tolerance allows
  // for rounding when the whole period is removed.
  EXPECT_NEAR(phase_after(3.1 + 0.31), 0.1f, 1e-5);
  // Negative time is held at 0 rather than wrapped, which would give about 0.71.
  EXPECT_FLOAT_EQ(phase_after(-4), 0);
}

TEST(Pages, CloseGlyphFadesWhileClosingIsRefused) {
  // Close is both hovered and pressed, so either danger colour would show if the button reacted.
  const InteractionState over_close{false, true, Element::Close, Element::Close, Element::None};
  const auto installing = draw(job::Installing{}, false, over_close);
  for (const auto& f : installing.fills) EXPECT_FALSE(f.color == palette::Danger || f.color == palette::DangerPressed);
  const auto downloading = draw(job::Downloading{}, false, over_close);
  // Pressed wins over hovered, and the close button's background is the last fill of the page.
  EXPECT_EQ(downloading.fills.back().color, palette::DangerPressed);
}

}  // namespace
}  // namespace molvane::ui
