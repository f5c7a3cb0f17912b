/*
 * Pairs a memory DC with a DIB section, so that drawing through the DC and direct access through
 * pixels() reach the same bytes. create() builds the parts in order of dependence and computes the
 * mask once for that size and DPI; present() applies the mask to the finished frame and passes it
 * to the window.
 */
#include "surface/layered_surface_win32.h"

namespace molvane::surface {
namespace {

// Falls back to E_FAIL because HRESULT_FROM_WIN32(0) is S_OK, which would report a failed call as
// a success.
HRESULT last_error_result() {
  const DWORD code = GetLastError();
  return code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code);
}

}  // namespace

std::expected<LayeredSurface, HRESULT> LayeredSurface::create(HWND window, int width, int height, float dpi) {
  if (width < 0 || height < 0) return std::unexpected(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  if (width == 0 || height == 0) return std::unexpected(E_INVALIDARG);
  LayeredSurface surface;
  surface.window_ = window;
  surface.width_ = width;
  surface.height_ = height;
  surface.dc_.reset(CreateCompatibleDC(nullptr));
  if (!surface.dc_) return std::unexpected(last_error_result());
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  surface.bitmap_.reset(CreateDIBSection(surface.dc_.get(), &info, DIB_RGB_COLORS, &surface.bits_, nullptr, 0));
  if (!surface.bitmap_ || surface.bits_ == nullptr) return std::unexpected(last_error_result());
  surface.selection_ = win32::ScopedSelection(surface.dc_.get(), surface.bitmap_.get());
  if (!surface.selection_) return std::unexpected(last_error_result());
  surface.mask_ = build_window_mask(width, height, dpi);
  return surface;
}

std::span<std::uint8_t> LayeredSurface::pixels() const {
  // Rows of 32-bit pixels need no padding, so 680 x 416 pixels take 680 * 416 * 4 = 1,131,520
  // bytes.
  return {static_cast<std::uint8_t*>(bits_), static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4};
}

HRESULT LayeredSurface::present() {
  // GDI may batch drawing calls; they have to reach the bitmap before the mask edits its bytes
  // directly.
  GdiFlush();
  apply_window_mask(pixels(), mask_);
  SIZE size{width_, height_};
  POINT origin{0, 0};
  // A constant alpha of 255 leaves the blending to each pixel's own alpha.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!UpdateLayeredWindow(window_, nullptr, nullptr, &size, dc_.get(), &origin, 0, &blend, ULW_ALPHA))
    return last_error_result();
  return S_OK;
}

}  // namespace molvane::surface
