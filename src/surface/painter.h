// What the pages draw with: a small set of Direct2D-shaped operations on the 680 x 416 DIP
// canvas. The window's renderer implements it; tests record the calls.
#pragma once

#include <cstdint>
#include <string_view>

namespace molvane::surface {

struct Color {
  std::uint8_t r, g, b;
  friend bool operator==(const Color&, const Color&) = default;
};
struct RectF {
  float left, top, right, bottom;
};
struct PointF {
  float x, y;
};

enum class TextFormat : std::uint8_t {
  ButtonText,
  BadgeText,
  PathText,
  SmallRightText,
  TitleRightText,
  HeadlineText,
  TitleText,
  BodyText,
  SmallText,
  SmallMediumText,
};
inline constexpr int kTextFormatCount = 10;

enum class TextAlignment : std::uint8_t { Leading, Centre, Trailing };

// Size and line spacing in DIPs, weight as an OpenType weight class.
struct TextStyle {
  float size;
  float line_spacing;
  int weight;
  TextAlignment alignment;
  bool ellipsis;  // trimmed by character with an ellipsis sign
};

[[nodiscard]] constexpr TextStyle text_style(TextFormat format) {
  constexpr float kHeadlineSpacing = 25.0f * 1.2f;  // 30.000002 in single precision
  switch (format) {
    case TextFormat::ButtonText: return {16, 24, 600, TextAlignment::Centre, false};
    case TextFormat::BadgeText: return {12, 16, 600, TextAlignment::Centre, false};
    case TextFormat::PathText: return {14, 20, 400, TextAlignment::Leading, true};
    case TextFormat::SmallRightText: return {12.8f, 18, 400, TextAlignment::Trailing, false};
    case TextFormat::TitleRightText: return {20, 24, 700, TextAlignment::Trailing, false};
    case TextFormat::HeadlineText: return {25, kHeadlineSpacing, 700, TextAlignment::Leading, false};
    case TextFormat::TitleText: return {20, 24, 700, TextAlignment::Leading, false};
    case TextFormat::BodyText: return {14, 20, 400, TextAlignment::Leading, false};
    case TextFormat::SmallText: return {12.8f, 18, 400, TextAlignment::Leading, false};
    case TextFormat::SmallMediumText: return {12.8f, 18, 500, TextAlignment::Leading, false};
  }
  return {14, 20, 400, TextAlignment::Leading, false};
}

class Painter {
 public:
  virtual ~Painter() = default;
  [[nodiscard]] virtual bool has_picture() const = 0;
  // The background picture over the whole canvas.
  virtual void draw_picture() = 0;
  virtual void clear(Color color) = 0;
  // A radius of 0 is a plain rectangle.
  virtual void fill_rounded(RectF rect, float radius, Color color, float alpha) = 0;
  virtual void outline_rounded(RectF rect, float radius, float width, Color color) = 0;
  // With round caps and joins.
  virtual void line(PointF from, PointF to, float width, Color color, float alpha) = 0;
  virtual void text(std::string_view utf8, TextFormat format, Color color, RectF rect) = 0;
  // Width in DIPs including trailing white space.
  [[nodiscard]] virtual float measure_text(std::string_view utf8, TextFormat format) = 0;
  virtual void push_clip(RectF rect) = 0;
  virtual void pop_clip() = 0;
};

}  // namespace molvane::surface
