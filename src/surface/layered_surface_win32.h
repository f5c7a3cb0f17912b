// The memory the layered window is drawn into: a top-down 32-bit DIB section selected into
// a memory DC, and the window's shape mask applied before each UpdateLayeredWindow.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "molvane/win32/unique_handle.h"
#include "surface/window_mask.h"

namespace molvane::surface {

class LayeredSurface {
 public:
  // Width and height in device pixels: negative fails with ERROR_INVALID_DATA, zero with
  // E_INVALIDARG.
  [[nodiscard]] static std::expected<LayeredSurface, HRESULT> create(HWND window, int width, int height, float dpi);

  [[nodiscard]] HDC dc() const { return dc_.get(); }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }
  // B, G, R, A bytes, premultiplied, rows top first.
  [[nodiscard]] std::span<std::uint8_t> pixels() const;
  // Forces the mask's alpha and shows the pixels with UpdateLayeredWindow.
  [[nodiscard]] HRESULT present();

 private:
  LayeredSurface() = default;

  // Released in reverse: the previous bitmap goes back into the DC, then the DIB section
  // and the DC are deleted.
  HWND window_ = nullptr;
  win32::UniqueMemoryDc dc_;
  win32::UniqueGdiObject bitmap_;
  win32::ScopedSelection selection_;
  void* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<MaskEntry> mask_;
};

}  // namespace molvane::surface
