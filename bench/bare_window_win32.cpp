// The window bench's baselines: the least a program does to put a 680 x 416 window on
// screen, timed from the process's creation to its first frame like the setup program's
// timing build. After the frame one line goes to standard error and the process ends.
//   bare_window gdi          a plain Win32 window painted with one GDI fill
//   bare_window d2d          the same window drawn with a Direct2D HWND target: a fill and
//                            one line of text with DirectWrite (a system font)
//   bare_window d2d-layered  a layered window drawn with a Direct2D DC target into a DIB
//                            section and shown with UpdateLayeredWindow, as the setup
//                            program does, with the same fill and text
#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>

#include "bench/first_frame_clock_win32.h"

namespace {

using Microsoft::WRL::ComPtr;
using molvane::bench::milliseconds_since_process_start;

enum class Mode { Gdi, Direct2D, LayeredDirect2D };
Mode g_mode = Mode::Gdi;
constexpr int kWidth = 680, kHeight = 416;

// Milliseconds since the process's creation at each step; 0 for steps a mode has not.
struct Marks {
  double window_created = 0, factories = 0, target = 0, text_format = 0, frame_drawn = 0;
};
Marks g_marks;

[[noreturn]] void frame_on_screen() {
  char line[256];
  std::snprintf(line, sizeof line,
                "first_frame window_created=%.2f factories=%.2f target=%.2f text_format=%.2f frame_drawn=%.2f "
                "frame_presented=%.2f",
                g_marks.window_created, g_marks.factories, g_marks.target, g_marks.text_format, g_marks.frame_drawn,
                milliseconds_since_process_start());
  molvane::bench::report_and_exit(line);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bare_window: %s failed\n", what);
  ExitProcess(1);
}

// Direct2D and DirectWrite, created at the first paint as the setup program does.
void draw_with_direct2d(ID2D1RenderTarget* target, IDWriteFactory* text) {
  ComPtr<IDWriteTextFormat> format;
  if (FAILED(text->CreateTextFormat(L"Tahoma", nullptr, DWRITE_FONT_WEIGHT_BOLD, DWRITE_FONT_STYLE_NORMAL,
                                    DWRITE_FONT_STRETCH_NORMAL, 25, L"en-us", &format)))
    fail("CreateTextFormat");
  g_marks.text_format = milliseconds_since_process_start();
  ComPtr<ID2D1SolidColorBrush> brush;
  if (FAILED(target->CreateSolidColorBrush(D2D1::ColorF(0.125f, 0.118f, 0.141f), &brush)))
    fail("CreateSolidColorBrush");
  target->BeginDraw();
  target->Clear(D2D1::ColorF(0.98f, 0.969f, 0.937f));
  const D2D1_RECT_F box = D2D1::RectF(292, 86, 638, 122);
  target->DrawText(L"MOLVANE", 7, format.Get(), &box, brush.Get());
  if (FAILED(target->EndDraw())) fail("EndDraw");
  g_marks.frame_drawn = milliseconds_since_process_start();
}

[[noreturn]] void paint_direct2d(HWND window) {
  ComPtr<IDWriteFactory> text;
  if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                 reinterpret_cast<IUnknown**>(text.GetAddressOf()))))
    fail("DWriteCreateFactory");
  ComPtr<ID2D1Factory> factory;
  if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                               reinterpret_cast<void**>(factory.GetAddressOf()))))
    fail("D2D1CreateFactory");
  g_marks.factories = milliseconds_since_process_start();
  if (g_mode == Mode::Direct2D) {
    ComPtr<ID2D1HwndRenderTarget> target;
    if (FAILED(factory->CreateHwndRenderTarget(D2D1::RenderTargetProperties(),
                                               D2D1::HwndRenderTargetProperties(window, D2D1::SizeU(kWidth, kHeight)),
                                               &target)))
      fail("CreateHwndRenderTarget");
    g_marks.target = milliseconds_since_process_start();
    draw_with_direct2d(target.Get(), text.Get());  // EndDraw presents it
    frame_on_screen();
  }
  HDC memory = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory == nullptr || dib == nullptr) fail("CreateDIBSection");
  SelectObject(memory, dib);
  const auto properties = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
  ComPtr<ID2D1DCRenderTarget> target;
  if (FAILED(factory->CreateDCRenderTarget(&properties, &target))) fail("CreateDCRenderTarget");
  const RECT bounds{0, 0, kWidth, kHeight};
  if (FAILED(target->BindDC(memory, &bounds))) fail("BindDC");
  g_marks.target = milliseconds_since_process_start();
  draw_with_direct2d(target.Get(), text.Get());
  GdiFlush();
  SIZE size{kWidth, kHeight};
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!UpdateLayeredWindow(window, nullptr, nullptr, &size, memory, &origin, 0, &blend, ULW_ALPHA))
    fail("UpdateLayeredWindow");
  frame_on_screen();  // the process ends at the frame: the DC and bitmap go with it
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (g_mode == Mode::Gdi) {
      HBRUSH brush = CreateSolidBrush(RGB(250, 247, 239));
      FillRect(dc, &ps.rcPaint, brush);
      EndPaint(window, &ps);
      GdiFlush();
    } else {
      EndPaint(window, &ps);
      paint_direct2d(window);
    }
    frame_on_screen();
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const int argc = __argc;
  wchar_t** argv = __wargv;
  if (argc == 2 && std::wcscmp(argv[1], L"d2d") == 0) g_mode = Mode::Direct2D;
  else if (argc == 2 && std::wcscmp(argv[1], L"d2d-layered") == 0) g_mode = Mode::LayeredDirect2D;
  else if (argc != 2 || std::wcscmp(argv[1], L"gdi") != 0) {
    std::fprintf(stderr, "usage: bare_window gdi|d2d|d2d-layered\n");
    return 2;
  }
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"MolvaneBareWindow";
  if (RegisterClassW(&window_class) == 0) fail("RegisterClassW");
  const DWORD ex_style = g_mode == Mode::LayeredDirect2D ? WS_EX_LAYERED : 0;
  HWND window = CreateWindowExW(ex_style, L"MolvaneBareWindow", L"bare window", WS_POPUP, 100, 100, kWidth, kHeight,
                                nullptr, nullptr, module, nullptr);
  if (window == nullptr) fail("CreateWindowExW");
  g_marks.window_created = milliseconds_since_process_start();
  ShowWindow(window, SW_SHOWNORMAL);
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 1;  // never reached: the first paint ends the process
}
