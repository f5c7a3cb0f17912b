/*
 * Builds everything a window needs for drawing in create_renderer and implements Painter on top of
 * it. Each step feeds the next: factories, the optional layered surface, the target, then brush,
 * stroke and picture, and last the font loader, the collection and the text formats. A failed step
 * returns its HRESULT, and the destructor releases whatever already exists. draw_frame opens the
 * target, lets the page call the Painter methods, closes it and presents the result; painting
 * calls belong inside that bracket, and those that need a brush share one.
 */
#include "surface/renderer_win32.h"

#include <string>

#include "molvane/win32/wide_text.h"
#include "surface/embedded_assets_win32.h"
#include "surface/embedded_fonts_win32.h"
#include "surface/startup_timing.h"
#include "surface/webp_picture.h"

namespace molvane::surface {
namespace {

// Every drawing is in DIPs on this canvas; the picture is twice its size at 192 DPI.
constexpr float kPictureDpi = 192.0f;

D2D1_RECT_F to_d2d(RectF r) { return D2D1::RectF(r.left, r.top, r.right, r.bottom); }


// Draws into the surface's DC when there is a surface, and straight to the window otherwise. Both
// paths end in the base ID2D1RenderTarget, so the drawing methods need not know which one is in
// use. Width and height are pixels, while dpi sets the scale of later drawing: at 144 DPI one DIP
// covers 1.5 pixels.
HRESULT create_render_target(ID2D1Factory* factory, HWND window, int width, int height, float dpi,
                             std::optional<LayeredSurface>& surface, ComPtr<ID2D1RenderTarget>& target) {
  if (surface) {
    // A DC target needs an explicit format. This one matches the DIB section's byte order and the
    // premultiplied alpha that UpdateLayeredWindow expects.
    const auto properties = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED),
        dpi, dpi, D2D1_RENDER_TARGET_USAGE_NONE, D2D1_FEATURE_LEVEL_DEFAULT);
    ComPtr<ID2D1DCRenderTarget> dc_target;
    HRESULT hr = factory->CreateDCRenderTarget(&properties, &dc_target);
    if (FAILED(hr)) return hr;
    const RECT bounds{0, 0, width, height};
    hr = dc_target->BindDC(surface->dc(), &bounds);
    if (FAILED(hr)) return hr;
    target = dc_target;
    return S_OK;
  }
  // For a window target, the unknown format and alpha mode leave the choice to Direct2D.
  const auto properties = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_UNKNOWN), dpi, dpi,
      D2D1_RENDER_TARGET_USAGE_NONE, D2D1_FEATURE_LEVEL_DEFAULT);
  const auto hwnd_properties = D2D1::HwndRenderTargetProperties(
      window, D2D1::SizeU(static_cast<UINT32>(width), static_cast<UINT32>(height)), D2D1_PRESENT_OPTIONS_NONE);
  ComPtr<ID2D1HwndRenderTarget> hwnd_target;
  const HRESULT hr = factory->CreateHwndRenderTarget(&properties, &hwnd_properties, &hwnd_target);
  if (FAILED(hr)) return hr;
  target = hwnd_target;
  return S_OK;
}

// The picture as a Direct2D bitmap, or nothing: a missing picture is not a failure.
ComPtr<ID2D1Bitmap> load_picture(ID2D1RenderTarget* target) {
  const auto decoded = decode_webp_picture(embedded_asset(Asset::Picture));
  if (!decoded) return nullptr;
  // The alpha bytes are ignored, so the picture is drawn opaque whatever they hold.
  const auto properties =
      D2D1::BitmapProperties(D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), kPictureDpi,
                             kPictureDpi);
  ComPtr<ID2D1Bitmap> bitmap;
  if (FAILED(target->CreateBitmap(D2D1::SizeU(static_cast<UINT32>(decoded->width), static_cast<UINT32>(decoded->height)),
                                  decoded->bgra.data(), static_cast<UINT32>(decoded->width) * 4, &properties, &bitmap)))
    return nullptr;
  return bitmap;
}

// Puts all four fonts into one set and makes a private collection of it, so text does not depend
// on which fonts are installed. A missing resource and a damaged one come back as different error
// codes.
HRESULT load_fonts(IDWriteFactory5* factory, IDWriteInMemoryFontFileLoader* loader,
                   ComPtr<IDWriteFontCollection1>& collection) {
  const auto& fonts = embedded_fonts();
  if (!fonts)
    return HRESULT_FROM_WIN32(fonts.error().kind == ErrorKind::NotFound ? ERROR_RESOURCE_NAME_NOT_FOUND
                                                                        : ERROR_INVALID_DATA);
  ComPtr<IDWriteFontSetBuilder1> builder;
  HRESULT hr = factory->CreateFontSetBuilder(&builder);
  if (FAILED(hr)) return hr;
  // Narrowing the size to UINT32 loses nothing, because unpack_font refuses fonts above 64 MiB.
  for (const auto& bytes : *fonts) {
    ComPtr<IDWriteFontFile> file;
    // No owner object: the loader keeps its own copy of the bytes.
    hr = loader->CreateInMemoryFontFileReference(factory, bytes.data(), static_cast<UINT32>(bytes.size()), nullptr,
                                                 &file);
    if (FAILED(hr)) return hr;
    hr = builder->AddFontFile(file.Get());
    if (FAILED(hr)) return hr;
  }
  ComPtr<IDWriteFontSet> set;
  hr = builder->CreateFontSet(&set);
  if (FAILED(hr)) return hr;
  return factory->CreateFontCollectionFromFontSet(set.Get(), &collection);
}

// Turns one TextStyle into a DirectWrite format. Size, weight and line spacing come from the
// style, while the baseline is computed from the font's own metrics.
HRESULT create_text_format(IDWriteFactory5* factory, IDWriteFontCollection1* collection, TextFormat which,
                           ComPtr<IDWriteTextFormat>& format) {
  const TextStyle style = text_style(which);
  const auto weight = static_cast<DWRITE_FONT_WEIGHT>(style.weight);
  HRESULT hr = factory->CreateTextFormat(L"Noto Sans SC", collection, weight, DWRITE_FONT_STYLE_NORMAL,
                                         DWRITE_FONT_STRETCH_NORMAL, style.size, L"zh-CN", &format);
  if (FAILED(hr)) return hr;
  ComPtr<IDWriteFontFamily1> family;
  // The metrics are read from the collection's first family, not looked up by name, so that family
  // has to be the one requested above.
  hr = collection->GetFontFamily(0, &family);
  if (FAILED(hr)) return hr;
  ComPtr<IDWriteFont> font;
  hr = family->GetFirstMatchingFont(weight, DWRITE_FONT_STRETCH_NORMAL, DWRITE_FONT_STYLE_NORMAL, &font);
  if (FAILED(hr)) return hr;
  // Ascent and descent are in design units, and dividing by designUnitsPerEm brings them to the
  // text size. If a font had ascent 900, descent 100 and 1000 units per em, size 20 with spacing
  // 24 would give (800 * 20 / 1000 + 24) * 0.5 = 20. The text would then span 2 to 22 in the 24
  // DIP line, with equal margins.
  DWRITE_FONT_METRICS metrics{};
  font->GetMetrics(&metrics);
  // The baseline that centres the design's ascent and descent within the line.
  const float baseline = ((static_cast<float>(metrics.ascent) - static_cast<float>(metrics.descent)) * style.size /
                              static_cast<float>(metrics.designUnitsPerEm) +
                          style.line_spacing) *
                         0.5f;
  // Uniform spacing fixes the line height and baseline, so glyphs from a fallback font cannot
  // shift a line.
  hr = format->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, style.line_spacing, baseline);
  if (FAILED(hr)) return hr;
  hr = format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
  if (FAILED(hr)) return hr;
  // This is the vertical placement: the line is centred between the top and bottom of the
  // rectangle passed to text().
  hr = format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
  if (FAILED(hr)) return hr;
  switch (style.alignment) {
    // Leading is DirectWrite's default, so hr keeps the success checked above.
    case TextAlignment::Leading: break;
    case TextAlignment::Centre: hr = format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER); break;
    case TextAlignment::Trailing: hr = format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_TRAILING); break;
  }
  if (FAILED(hr)) return hr;
  // Only PathText asks for this, so a path too long for its rectangle ends in the sign.
  if (style.ellipsis) {
    ComPtr<IDWriteInlineObject> sign;
    hr = factory->CreateEllipsisTrimmingSign(format.Get(), &sign);
    if (FAILED(hr)) return hr;
    const DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
    hr = format->SetTrimming(&trimming, sign.Get());
  }
  return hr;
}

}  // namespace

std::expected<std::unique_ptr<Renderer>, HRESULT> create_renderer(HWND window, int width, int height, float dpi,
                                                                   bool layered) {
  startup_mark(StartupMark::RendererStart);
  std::unique_ptr<Renderer> renderer(new Renderer());
  // DirectWrite first: d2d1.dll imports dwrite.dll, and once the delay-loaded call has
  // brought it in from System32 that import binds to it instead of searching for it (the
  // executable's folder included).
  HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory5),
                                   reinterpret_cast<IUnknown**>(renderer->text_factory_.GetAddressOf()));
  if (FAILED(hr)) return std::unexpected(hr);
  // The factory is released at the end: the render target keeps what it needs.
  ComPtr<ID2D1Factory> factory;
  hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                 reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return std::unexpected(hr);
  startup_mark(StartupMark::Factories);
  if (layered) {
    auto surface = LayeredSurface::create(window, width, height, dpi);
    if (!surface) return std::unexpected(surface.error());
    // Moved into the renderer before the target is made, so the DC bound next belongs to the
    // surface the renderer keeps.
    renderer->surface_.emplace(std::move(*surface));
  }
  startup_mark(StartupMark::Surface);
  hr = create_render_target(factory.Get(), window, width, height, dpi, renderer->surface_, renderer->target_);
  if (FAILED(hr)) return std::unexpected(hr);
  // ClearType needs an opaque background to blend with; grayscale antialiasing also works on a
  // target with per-pixel alpha.
  renderer->target_->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  const auto stroke = D2D1::StrokeStyleProperties(D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND,
                                                  D2D1_LINE_JOIN_ROUND, 10.0f, D2D1_DASH_STYLE_SOLID, 0.0f);
  hr = factory->CreateStrokeStyle(&stroke, nullptr, 0, &renderer->stroke_);
  if (FAILED(hr)) return std::unexpected(hr);
  // The starting colour never shows, since brush() sets a new one before each use.
  hr = renderer->target_->CreateSolidColorBrush(D2D1::ColorF(32 / 255.0f, 30 / 255.0f, 36 / 255.0f, 1.0f),
                                                &renderer->brush_);
  if (FAILED(hr)) return std::unexpected(hr);
  startup_mark(StartupMark::Target);
  // A null picture does not stop creation: has_picture() then reports false and draw_picture()
  // does nothing.
  renderer->picture_ = load_picture(renderer->target_.Get());
  startup_mark(StartupMark::Picture);

  hr = renderer->text_factory_->CreateInMemoryFontFileLoader(&renderer->font_loader_);
  if (FAILED(hr)) return std::unexpected(hr);
  // DirectWrite resolves font file references through their loader, so this has to come before
  // load_fonts.
  hr = renderer->text_factory_->RegisterFontFileLoader(renderer->font_loader_.Get());
  if (FAILED(hr)) {
    renderer->font_loader_.Reset();  // never registered: nothing to unregister
    return std::unexpected(hr);
  }
  hr = load_fonts(renderer->text_factory_.Get(), renderer->font_loader_.Get(), renderer->fonts_);
  if (FAILED(hr)) return std::unexpected(hr);
  startup_mark(StartupMark::FontsLoaded);
  // The cast needs TextFormat to run from 0 to 9 without gaps, because formats_ is indexed by the
  // enum's value. A new format has to raise kTextFormatCount as well.
  for (int i = 0; i < kTextFormatCount; ++i) {
    hr = create_text_format(renderer->text_factory_.Get(), renderer->fonts_.Get(), static_cast<TextFormat>(i),
                            renderer->formats_[static_cast<std::size_t>(i)]);
    if (FAILED(hr)) return std::unexpected(hr);
  }
  startup_mark(StartupMark::TextFormats);
  return renderer;
}

// The target goes first and the surface last, because a DC target is bound to the surface's DC.
// Resetting an empty pointer does nothing, so a renderer abandoned halfway through create_renderer
// can take the same path.
Renderer::~Renderer() {
  target_.Reset();
  picture_.Reset();
  brush_.Reset();
  stroke_.Reset();
  for (auto& format : formats_) format.Reset();
  // Unregistered before the factory goes, so a new renderer can register a fresh loader.
  if (text_factory_ && font_loader_) (void)text_factory_->UnregisterFontFileLoader(font_loader_.Get());
  text_factory_.Reset();
  font_loader_.Reset();
  fonts_.Reset();
  surface_.reset();
}

// drawing_ is set before BeginDraw and cleared after EndDraw, so in_use() is true for code that
// runs from within the page callback.
HRESULT Renderer::draw_frame(const std::function<void(Painter&)>& draw_page) {
  drawing_ = true;
  target_->BeginDraw();
  draw_page(*this);
  // Direct2D's drawing calls return no status; their errors surface here. A lost target is
  // reported this way too, and the renderer then has to be created again.
  const HRESULT hr = target_->EndDraw();
  drawing_ = false;
  if (FAILED(hr)) return hr;
  startup_mark(StartupMark::FrameDrawn);
  // Has to follow EndDraw, which completes the drawing in the DC that present() reads. A window
  // target has already shown its frame by then, so nothing is left to do.
  const HRESULT presented = surface_ ? surface_->present() : S_OK;
  if (SUCCEEDED(presented)) startup_mark(StartupMark::FramePresented);
  return presented;
}

// Recolours the shared brush and returns it, so the result is good for one drawing call, until the
// next brush() changes it. Channels are scaled to 0 to 1, for example 51 / 255 = 0.2, and the
// colour is passed without premultiplying it by alpha.
ID2D1SolidColorBrush* Renderer::brush(Color color, float alpha) {
  brush_->SetColor(D2D1::ColorF(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, alpha));
  return brush_.Get();
}

// The target rectangle is the whole canvas in DIPs, so the bitmap is stretched to it whatever its
// own size.
void Renderer::draw_picture() {
  if (picture_)
    target_->DrawBitmap(picture_.Get(), D2D1::RectF(0, 0, 680, 416), 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR,
                        nullptr);
}

// Clears to full opacity; on a layered surface the window's shape comes later, from the mask. An
// active clip limits the cleared area.
void Renderer::clear(Color color) {
  target_->Clear(D2D1::ColorF(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, 1.0f));
}

void Renderer::fill_rounded(RectF rect, float radius, Color color, float alpha) {
  if (radius == 0)
    target_->FillRectangle(to_d2d(rect), brush(color, alpha));
  else
    target_->FillRoundedRectangle(D2D1::RoundedRect(to_d2d(rect), radius, radius), brush(color, alpha));
}

// The stroke is centred on the rectangle's edge, so half of it falls outside: width 2 on a left
// edge at 10 covers 9 to 11.
void Renderer::outline_rounded(RectF rect, float radius, float width, Color color) {
  target_->DrawRoundedRectangle(D2D1::RoundedRect(to_d2d(rect), radius, radius), brush(color, 1), width);
}

// The round caps reach half the width past both ends: a horizontal line from 10 to 20 with width 4
// covers 8 to 22.
void Renderer::line(PointF from, PointF to, float width, Color color, float alpha) {
  target_->DrawLine(D2D1::Point2F(from.x, from.y), D2D1::Point2F(to.x, to.y), brush(color, alpha), width,
                    stroke_.Get());
}

// The rectangle serves as both layout box and clip: the format aligns the text within it, and
// whatever sticks out is cut off.
void Renderer::text(std::string_view utf8, TextFormat format, Color color, RectF rect) {
  const std::wstring text = win32::wide(utf8);
  const D2D1_RECT_F layout = to_d2d(rect);
  target_->DrawText(text.c_str(), static_cast<UINT32>(text.size()), formats_[static_cast<std::size_t>(format)].Get(),
                    &layout, brush(color, 1), D2D1_DRAW_TEXT_OPTIONS_CLIP, DWRITE_MEASURING_MODE_NATURAL);
}

// Lays the text out with the same format that text() draws with, so the measured width fits the
// drawn one. It uses the DirectWrite factory and not the target, so it needs no open frame.
float Renderer::measure_text(std::string_view utf8, TextFormat format) {
  const std::wstring text = win32::wide(utf8);
  // An estimate of 12 DIPs per UTF-16 unit, such as 120 for ten units, lets a page go on with its
  // layout when DirectWrite fails.
  const float fallback = 12.0f * static_cast<float>(text.size());
  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(text_factory_->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()),
                                             formats_[static_cast<std::size_t>(format)].Get(), 1000, 100, &layout)))
    return fallback;
  DWRITE_TEXT_METRICS metrics{};
  if (FAILED(layout->GetMetrics(&metrics))) return fallback;
  return metrics.widthIncludingTrailingWhitespace;
}

// Every push needs its pop_clip() before the frame ends, or EndDraw reports an error. Clips nest,
// and the last one pushed is the first removed.
void Renderer::push_clip(RectF rect) { target_->PushAxisAlignedClip(to_d2d(rect), D2D1_ANTIALIAS_MODE_ALIASED); }

void Renderer::pop_clip() { target_->PopAxisAlignedClip(); }

}  // namespace molvane::surface
