// The window: one borderless, custom-drawn, layered popup of 680 x 416 DIPs. The whole
// background drags it; only the six elements are client area. It polls the job state on
// timer 1 and refuses to close while the job verifies or installs.
#include <windows.h>
#include <windowsx.h>

#include <string>

#include "main/accessible_win32.h"
#include "main/com_apartment_win32.h"
#include "main/page_texts.h"
#include "main/pages.h"
#include "main/page_widgets.h"
#include "main/program_modes.h"
#include "main/stage_rules.h"
#include "main/window_state_win32.h"
#include "molvane/win32/wide_text.h"
#include "molvane/win32/unique_handle.h"

namespace molvane {
namespace {

using ui::Element;
using ui::window_state;

constexpr wchar_t kWindowClass[] = L"MolvaneSetupWindow";

std::wstring window_title() {
  return win32::wide(ui::in_update_mode() ? texts::window_title_update : texts::window_title_install);
}

Element hit_test(HWND window, int x, int y) {
  // The copy of the job state is taken under its lock, as the rectangles depend on it.
  return ui::hit_test_at(x, y, static_cast<int>(GetDpiForWindow(window)), snapshot(),
                         window_state().interaction.consent, ui::in_update_mode());
}

POINT client_point_from_screen(HWND window, LPARAM lparam) {
  // The signed macros matter: screen coordinates are negative on a monitor left of or above the
  // primary one.
  POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ScreenToClient(window, &point);
  return point;
}

// One attempt at a frame; false when the renderer could not be made or the frame failed.
bool attempt_frame(HWND window, const JobState& state, float phase, bool layered) {
  ui::WindowState& ui = window_state();
  if (ui.renderer && ui.renderer->in_use()) return true;  // a paint re-entered during a paint
  if (!ui.renderer) {
    RECT client{};
    GetClientRect(window, &client);
    auto created = surface::create_renderer(window, client.right - client.left, client.bottom - client.top,
                                            static_cast<float>(GetDpiForWindow(window)), layered);
    if (!created) return false;
    ui.renderer = std::move(*created);
  }
  const std::string path = ui::install_location();
  const ui::InteractionState interaction = ui.interaction;
  const HRESULT hr = ui.renderer->draw_frame([&](surface::Painter& painter) {
    ui::draw_page(painter, {state, interaction, phase, ui::in_update_mode(), path, ui.palette});
  });
  if (FAILED(hr)) {
    ui.renderer.reset();
    return false;
  }
  return true;
}

void paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  if (IsIconic(window)) {
    EndPaint(window, &ps);
    return;
  }
  const JobState state = snapshot();
  const float phase = ui::is_animated(state) ? ui::animation_phase() : 0.0f;
  const bool layered = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
  bool drawn = attempt_frame(window, state, phase, layered);
  if (!drawn && layered) {
    drawn = attempt_frame(window, state, phase, true);
    if (!drawn) {
      // From now on an ordinary popup window drawn through a window render target.
      SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) & ~WS_EX_LAYERED);
      drawn = attempt_frame(window, state, phase, false);
    }
  }
  if (!drawn) {
    RECT client{};
    GetClientRect(window, &client);
    const ui::Palette& palette = window_state().palette;
    const win32::UniqueGdiObject brush(CreateSolidBrush(ui::colorref(palette.canvas)));
    FillRect(dc, &client, static_cast<HBRUSH>(brush.get()));
    if (palette.high_contrast) {
      SetTextColor(dc, ui::colorref(palette.ink));
      SetBkColor(dc, ui::colorref(palette.canvas));
    }
    client.left = 30;
    client.top = 40;
    const std::wstring title = window_title();
    DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &client, 0);
  }
  EndPaint(window, &ps);
}

// Bit 30 of a key-down's lParam: the key was already down (an auto-repeat).
bool is_auto_repeat(LPARAM lparam) { return (static_cast<DWORD>(lparam) & (1UL << 30)) != 0; }

void on_key(HWND window, WPARAM wparam, LPARAM lparam) {
  const auto key = static_cast<WORD>(wparam & 0xFFFF);
  ui::InteractionState next = window_state().interaction;
  switch (key) {
    case VK_TAB: {
      const ui::FocusOrder order = ui::focus_order();
      if (order.empty()) return;
      next.focus_visible = true;
      next.focused = ui::next_tab_focus(next.focused, order);
      ui::set_interaction(window, next);
      return;
    }
    case VK_RETURN:
    case VK_SPACE: {
      // One action per press, as a standard button or check box: a held key acts once.
      if (is_auto_repeat(lparam)) return;
      const Element target = ui::key_activation_target(next.focused, ui::focus_order());
      if (target != Element::None) ui::perform_action(window, target);
      return;
    }
    case VK_ESCAPE: PostMessageW(window, WM_CLOSE, 0, 0); return;
    default: return;  // every other key is swallowed
  }
}

// WM_CLOSE from the Close and Secondary elements, Escape or the system menu is decided here, so
// the stage rule holds whichever way it came. A refused close is dropped and the window stays
// open.
void on_close(HWND window) {
  // Decided and recorded under the job-state lock, so a worker between two publishes
  // either sees the close at its next publish or has already left the stage.
  if (!shared_job_state().request_close_if(ui::close_allowed)) return;
  DestroyWindow(window);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ui::WindowState& ui = window_state();
  switch (message) {
    case WM_NCCALCSIZE: return 0;
    case WM_NCPAINT: return 0;
    case WM_NCACTIVATE:
      if (!IsIconic(window)) return DefWindowProcW(window, message, wparam, -1);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_NCHITTEST: {
      const POINT point = client_point_from_screen(window, lparam);
      return hit_test(window, point.x, point.y) == Element::None ? HTCAPTION : HTCLIENT;
    }
    case WM_SETCURSOR: {
      if (LOWORD(lparam) != HTCLIENT) break;
      POINT point{};
      GetCursorPos(&point);
      ScreenToClient(window, &point);
      const Element hit = hit_test(window, point.x, point.y);
      const bool hand = hit == Element::Primary || hit == Element::Secondary || hit == Element::ChangeLocation ||
                        hit == Element::Consent;
      SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
      return TRUE;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
      if (wparam != SIZE_RESTORED) break;
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_PAINT: paint(window); return 0;
    case WM_TIMER: ui::refresh_from_job(window); return 0;
    case WM_MOUSEMOVE: {
      const Element hit = hit_test(window, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      if (ui.interaction.hovered == Element::None && hit != Element::None) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
      }
      ui::InteractionState next = ui.interaction;
      next.hovered = hit;
      ui::set_interaction(window, next);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const Element hit = hit_test(window, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      const auto outcome = ui::after_left_button_down(ui.interaction, hit, snapshot());
      if (!outcome.capture) return 0;
      SetCapture(window);
      ui::set_interaction(window, outcome.interaction);
      return 0;
    }
    case WM_LBUTTONUP: {
      const Element hit = hit_test(window, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      const auto outcome = ui::after_left_button_up(ui.interaction, hit);
      ui::set_interaction(window, outcome.interaction);
      if (GetCapture() == window) ReleaseCapture();
      if (outcome.activated != Element::None) ui::perform_action(window, outcome.activated);
      return 0;
    }
    case WM_CAPTURECHANGED: {
      ui::InteractionState next = ui.interaction;
      next.pressed = Element::None;
      ui::set_interaction(window, next);
      return 0;
    }
    case WM_MOUSELEAVE: {
      ui::InteractionState next = ui.interaction;
      next.hovered = Element::None;
      ui::set_interaction(window, next);
      return 0;
    }
    case WM_KEYDOWN: on_key(window, wparam, lparam); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: ui::accessibility_changed(window); break;
    case WM_GETOBJECT: return ui::answer_get_object(window, wparam, lparam);
    case ui::kAccessibleActionMessage: ui::run_accessible_action(window, wparam); return 0;
    case WM_CLOSE: on_close(window); return 0;
    case WM_QUERYENDSESSION: return ui::close_allowed(snapshot()) ? TRUE : FALSE;
    case WM_DESTROY:
      KillTimer(window, ui::kPollTimer);
      ui::release_accessibility();
      if (ui.shutdown_blocked) {
        ShutdownBlockReasonDestroy(window);
        ui.shutdown_blocked = false;
      }
      PostQuitMessage(ui::window_exit_code(snapshot(), ui::in_update_mode()));
      return 0;
    case WM_DPICHANGED: {
      ui.renderer.reset();
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    // High contrast turned on or off, or the system's colours changed: the next frame
    // takes the new palette. Every setting change is read again; set_palette repaints
    // only when the palette differs.
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE: ui::set_palette(window, ui::system_page_palette()); break;
    case WM_DISPLAYCHANGE:
      ui.renderer.reset();
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Runs the window from creation to its exit code, or returns kWindowFailedExitCode if the class,
// the window or the message loop fails. DPI awareness comes first because the DPI queries and the
// window's creation depend on it.
int run_window() {
  (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The window's accessible object is marshalled to screen readers from this apartment,
  // and their calls arrive through this thread's message loop.
  const ui::ComApartment apartment;
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = 0;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = module;
  window_class.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) return kWindowFailedExitCode;

  // No window exists yet to ask, so the system DPI is used; at 144 the 680 x 416 canvas becomes
  // 1020 x 624 pixels.
  const int dpi = static_cast<int>(GetDpiForSystem());
  const int width = ui::scale(ui::kCanvasWidth, dpi);
  const int height = ui::scale(ui::kCanvasHeight, dpi);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centred in the work area, which leaves out the taskbar: from 0 to 1920 with a width of 680, x
  // is 620.
  const int x = (work.left + work.right - width) / 2;
  const int y = (work.top + work.bottom - height) / 2;
  const std::wstring title = window_title();
  // The layered style is what paint looks for on its first frame, and WS_SYSMENU supplies the menu
  // whose close item refresh_from_job greys out.
  HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_APPWINDOW, kWindowClass, title.c_str(),
                                WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr,
                                nullptr, module, nullptr);
  if (window == nullptr) return kWindowFailedExitCode;

  // The slow rate matches fast_timer's initial false; refresh_from_job changes the rate only when
  // that flag flips.
  SetTimer(window, ui::kPollTimer, ui::kSlowPollMilliseconds, nullptr);
  ui::refresh_from_job(window);
  ShowWindow(window, SW_SHOWNORMAL);
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  // Update mode needs no click. The worker starts after UpdateWindow, so the window has had its
  // first paint by then.
  if (ui::in_update_mode()) ui::start_worker(window);

  MSG message;
  BOOL got;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop and are told apart
  // below.
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The state is static and would otherwise keep the renderer until program exit; here it goes
  // while the apartment object still exists.
  window_state().renderer.reset();
  if (got == -1) return kWindowFailedExitCode;
  return static_cast<int>(message.wParam);
}

}  // namespace molvane
