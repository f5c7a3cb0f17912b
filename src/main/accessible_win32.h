// The window as a screen reader sees it: an IAccessible of its own for OBJID_CLIENT whose
// children are the page's texts and controls (accessible_page.h), and the WinEvents raised
// when they change.
#pragma once

#include <windows.h>

namespace molvane::ui {

// Posted by accDoDefaultAction with the element id in wParam: the action runs from the
// message loop, never inside a screen reader's call, as the picker it may open is modal.
inline constexpr UINT kAccessibleActionMessage = WM_APP + 1;

// WM_GETOBJECT: the window's client object for OBJID_CLIENT; the system's answer otherwise.
[[nodiscard]] LRESULT answer_get_object(HWND window, WPARAM wparam, LPARAM lparam);
// Raises focus, name, value, state and reorder events for what changed since the last call.
void accessibility_changed(HWND window);
// kAccessibleActionMessage: what a click on the element does.
void run_accessible_action(HWND window, WPARAM element);
// WM_DESTROY: the object stops answering (its clients get RPC_E_DISCONNECTED) and is released.
void release_accessibility();

}  // namespace molvane::ui
