// The window's renderer: a Direct2D target (a DC target on the layered surface, or an HWND
// target), one brush, the round stroke style, the picture, and DirectWrite with the four
// embedded fonts in an isolated factory. Everything dies together when it is dropped.
#pragma once

#include <windows.h>
#include <d2d1.h>
#include <dwrite_3.h>
#include <wrl/client.h>

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "surface/layered_surface_win32.h"
#include "surface/painter.h"

namespace molvane::surface {

using Microsoft::WRL::ComPtr;

class Renderer final : public Painter {
 public:
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer() override;  // discard_renderer's order

  // BeginDraw, the page, EndDraw, and for a layered surface the mask and UpdateLayeredWindow.
  [[nodiscard]] HRESULT draw_frame(const std::function<void(Painter&)>& draw_page);
  [[nodiscard]] bool in_use() const { return drawing_; }
  [[nodiscard]] const LayeredSurface* surface() const { return surface_ ? &*surface_ : nullptr; }

  bool has_picture() const override { return picture_ != nullptr; }
  void draw_picture() override;
  void clear(Color color) override;
  void fill_rounded(RectF rect, float radius, Color color, float alpha) override;
  void outline_rounded(RectF rect, float radius, float width, Color color) override;
  void line(PointF from, PointF to, float width, Color color, float alpha) override;
  void text(std::string_view utf8, TextFormat format, Color color, RectF rect) override;
  float measure_text(std::string_view utf8, TextFormat format) override;
  void push_clip(RectF rect) override;
  void pop_clip() override;

  // DirectWrite's side of the renderer, for checks of what the embedded fonts hold.
  [[nodiscard]] IDWriteFactory5* text_factory() const { return text_factory_.Get(); }
  [[nodiscard]] IDWriteFontCollection1* fonts() const { return fonts_.Get(); }
  [[nodiscard]] IDWriteInMemoryFontFileLoader* font_loader() const { return font_loader_.Get(); }
  [[nodiscard]] IDWriteTextFormat* format(TextFormat which) const {
    return formats_[static_cast<std::size_t>(which)].Get();
  }

 private:
  Renderer() = default;
  friend std::expected<std::unique_ptr<Renderer>, HRESULT> create_renderer(HWND, int, int, float, bool);
  ID2D1SolidColorBrush* brush(Color color, float alpha);

  std::optional<LayeredSurface> surface_;
  ComPtr<IDWriteFactory5> text_factory_;
  ComPtr<IDWriteInMemoryFontFileLoader> font_loader_;
  ComPtr<IDWriteFontCollection1> fonts_;
  std::array<ComPtr<IDWriteTextFormat>, kTextFormatCount> formats_;
  ComPtr<ID2D1StrokeStyle> stroke_;
  ComPtr<ID2D1SolidColorBrush> brush_;
  ComPtr<ID2D1Bitmap> picture_;
  ComPtr<ID2D1RenderTarget> target_;
  bool drawing_ = false;
};

// A renderer for `window` at width x height device pixels and `dpi`; its drawing
// coordinates are DIPs on the 680 x 416 canvas.
[[nodiscard]] std::expected<std::unique_ptr<Renderer>, HRESULT> create_renderer(HWND window, int width, int height,
                                                                                 float dpi, bool layered);

}  // namespace molvane::surface
