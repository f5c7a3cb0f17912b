// What the renderer tests share: a layered window to draw for, a frame read back from the
// layered surface, and the raw B, G, R, A file of a frame for the screenshot step of
// renderer_test.sh (MOLVANE_SCREENSHOT_DIR).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/ui_elements.h"
#include "surface/renderer_win32.h"

namespace molvane::surface {

struct Pixel {
  int b, g, r, a;
};

class LayeredWindow {
 public:
  LayeredWindow(int width, int height) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MolvaneRendererTest";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(WS_EX_LAYERED, L"MolvaneRendererTest", L"renderer test", WS_POPUP, 0, 0, width, height,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~LayeredWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  LayeredWindow(const LayeredWindow&) = delete;
  LayeredWindow& operator=(const LayeredWindow&) = delete;
  [[nodiscard]] HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// A layered window the size of the canvas at `dpi`, and a renderer for it (none, with
// `error`, when it could not be made).
struct CanvasTarget {
  explicit CanvasTarget(int dpi)
      : window(ui::scale(ui::kCanvasWidth, dpi), ui::scale(ui::kCanvasHeight, dpi)) {
    if (window.get() == nullptr) return;
    auto created = create_renderer(window.get(), ui::scale(ui::kCanvasWidth, dpi), ui::scale(ui::kCanvasHeight, dpi),
                                   static_cast<float>(dpi), true);
    if (created)
      renderer = std::move(*created);
    else
      error = created.error();
  }
  LayeredWindow window;
  std::unique_ptr<Renderer> renderer;
  HRESULT error = E_FAIL;
};

struct StoredFrame {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int dpi = 96;
  [[nodiscard]] int height() const { return static_cast<int>(bytes.size() / 4 / static_cast<std::size_t>(width)); }
  [[nodiscard]] Pixel pixel(int px, int py) const {
    const std::size_t i =
        (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
  }
  [[nodiscard]] Pixel at(float x, float y) const {
    const float k = static_cast<float>(dpi) / 96.0f;
    return pixel(static_cast<int>(x * k), static_cast<int>(y * k));
  }
  // Calls `visit(pixel)` for every device pixel inside the DIP rectangle `r`.
  template <class Visit>
  void each_pixel(RectF r, Visit visit) const {
    const float k = static_cast<float>(dpi) / 96.0f;
    for (int y = static_cast<int>(r.top * k); y < static_cast<int>(r.bottom * k); ++y)
      for (int x = static_cast<int>(r.left * k); x < static_cast<int>(r.right * k); ++x) visit(pixel(x, y));
  }
  [[nodiscard]] int differing(const StoredFrame& other, RectF r, int tolerance = 40) const {
    int count = 0;
    const float k = static_cast<float>(dpi) / 96.0f;
    for (int y = static_cast<int>(r.top * k); y < static_cast<int>(r.bottom * k); ++y)
      for (int x = static_cast<int>(r.left * k); x < static_cast<int>(r.right * k); ++x) {
        const Pixel a = pixel(x, y), b = other.pixel(x, y);
        if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > tolerance) ++count;
      }
    return count;
  }
};

// One frame drawn by `draw` and read back from the renderer's layered surface.
inline StoredFrame capture(Renderer& renderer, int dpi, const std::function<void(Painter&)>& draw) {
  EXPECT_EQ(renderer.draw_frame(draw), S_OK);
  const auto pixels = renderer.surface()->pixels();
  return {{pixels.begin(), pixels.end()}, renderer.surface()->width(), dpi};
}

// NAME-DPIdpi-WIDTHxHEIGHT.bgra in MOLVANE_SCREENSHOT_DIR, when it is set.
inline void write_frame(const StoredFrame& frame, const std::string& name) {
  const char* dir = std::getenv("MOLVANE_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  std::ofstream out(std::string(dir) + "/" + name + "-" + std::to_string(frame.dpi) + "dpi-" +
                        std::to_string(frame.width) + "x" + std::to_string(frame.height()) + ".bgra",
                    std::ios::binary);
  out.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
}

inline bool close_to(Pixel p, Color c, int tolerance = 3) {
  return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
}

}  // namespace molvane::surface
