// Looks at the running setup window as a screen reader does: AccessibleObjectFromWindow
// (OBJID_CLIENT) on the window of class "MolvaneSetupWindow", from another process.
//   accessibility_probe list      one line for the window, then one per child:
//     window<TAB>NAME<TAB>ROLE<TAB>CHILDREN<TAB>FOCUS-CHILD<TAB>DESCRIPTION
//     child<TAB>ID<TAB>ROLE<TAB>NAME<TAB>VALUE<TAB>STATES<TAB>ACTION<TAB>LEFT,TOP,WIDTH,HEIGHT<TAB>DESCRIPTION
//   (ROLE: text, pushbutton, checkbutton, progressbar, client, dialog or a number; STATES:
//   names joined by commas, "-" for none; LOCATION in screen pixels). The window's
//   description (what its page announces) and child count are read before and after the
//   children; when they differ the page changed under the reading and it is read again, so
//   the lines printed are all of one page.
//   accessibility_probe do ID     accDoDefaultAction on child ID
//   accessibility_probe focus ID  accSelect(SELFLAG_TAKEFOCUS) on child ID
//   accessibility_probe at X Y    accHitTest at screen pixel (X, Y): the child id found (0: none)
//   accessibility_probe hold KEY REPEATS   posts the window a key-down of virtual key KEY,
//     REPEATS auto-repeated key-downs (bit 30 of lParam set) and a key-up, as a held key
//   accessibility_probe events SECONDS   the client-object WinEvents of any setup window for
//     that long (one may start later), as an out-of-context hook on every process filtered
//     by window class, ending early when the window heard is gone: "listening", then one
//     line per event, with the name and
//     description of the object it names, read when it arrives:
//     event<TAB>reorder|focus|namechange|valuechange|statechange|descriptionchange|alert<TAB>CHILD-ID<TAB>NAME<TAB>DESCRIPTION
// Exit 0; 1 when there is no window or a call fails (the reason on standard error).
#include <windows.h>
#include <oleacc.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "molvane/win32/unique_handle.h"
#include "molvane/win32/wide_text.h"

namespace {

using Microsoft::WRL::ComPtr;
using molvane::win32::UniqueBstr;
using molvane::win32::UniqueVariant;

// An integer VARIANT owns nothing, so copies can be passed by value and dropped without
// VariantClear. An id of CHILDID_SELF, which is 0, addresses the object itself.
VARIANT child_variant(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// A null BSTR counts as empty text: a property that a child lacks may come back as a success code
// with no string.
std::string text_of(const UniqueBstr& text) {
  return text ? molvane::win32::narrow(std::wstring_view(text.get(), SysStringLen(text.get()))) : std::string();
}

std::string role_name(LONG role) {
  switch (role) {
    case ROLE_SYSTEM_STATICTEXT: return "text";
    case ROLE_SYSTEM_PUSHBUTTON: return "pushbutton";
    case ROLE_SYSTEM_CHECKBUTTON: return "checkbutton";
    case ROLE_SYSTEM_PROGRESSBAR: return "progressbar";
    case ROLE_SYSTEM_CLIENT: return "client";
    case ROLE_SYSTEM_DIALOG: return "dialog";
    default: return std::to_string(role);
  }
}

// Each known bit is cleared once named, so whatever is left can be added as one decimal number and
// no state is lost. For example, 0x4 with 0x100000 gives "focused,focusable", and 0x4 with 0x8000
// gives "focused,32768".
std::string state_names(LONG state) {
  struct Bit { LONG bit; const char* name; };
  constexpr Bit kBits[] = {{STATE_SYSTEM_UNAVAILABLE, "unavailable"}, {STATE_SYSTEM_FOCUSED, "focused"},
                           {STATE_SYSTEM_PRESSED, "pressed"},         {STATE_SYSTEM_CHECKED, "checked"},
                           {STATE_SYSTEM_READONLY, "readonly"},       {STATE_SYSTEM_HOTTRACKED, "hottracked"},
                           {STATE_SYSTEM_FOCUSABLE, "focusable"}};
  std::string names;
  for (const auto& b : kBits) {
    if ((state & b.bit) == 0) continue;
    if (!names.empty()) names += ",";
    names += b.name;
    state &= ~b.bit;
  }
  if (state != 0) names += (names.empty() ? "" : ",") + std::to_string(state);
  return names.empty() ? "-" : names;
}

int failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "accessibility_probe: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// For the focus, -1 means that no child id came back, as when the VARIANT is empty; 0 would mean
// the window itself.
LONG number_of(const VARIANT& v) { return v.vt == VT_I4 ? v.lVal : -1; }

// What tells one page from another: the window's description and its number of children.
struct PageIdentity {
  std::string description;
  LONG count = 0;
  bool operator==(const PageIdentity&) const = default;
};

HRESULT read_identity(IAccessible* object, PageIdentity& identity) {
  UniqueBstr description;
  if (HRESULT hr = object->get_accDescription(child_variant(CHILDID_SELF), description.put()); FAILED(hr)) return hr;
  identity.description = text_of(description);
  return object->get_accChildCount(&identity.count);
}

// One reading of the window's lines into `out`; `identity` is the page's before it.
int read_page(IAccessible* object, const PageIdentity& identity, std::string& out) {
  const VARIANT self = child_variant(CHILDID_SELF);
  UniqueBstr name;
  UniqueVariant role, focus;
  const LONG count = identity.count;
  if (HRESULT hr = object->get_accName(self, name.put()); FAILED(hr)) return failed("get_accName", hr);
  if (HRESULT hr = object->get_accRole(self, role.put()); FAILED(hr)) return failed("get_accRole", hr);
  if (HRESULT hr = object->get_accFocus(focus.put()); FAILED(hr)) return failed("get_accFocus", hr);
  out = "window\t" + text_of(name) + "\t" + role_name(number_of(role.get())) + "\t" + std::to_string(count) + "\t" +
        std::to_string(number_of(focus.get())) + "\t" + identity.description + "\n";
  for (LONG id = 1; id <= count; ++id) {
    const VARIANT child = child_variant(id);
    UniqueBstr child_name, value, action, description;
    UniqueVariant child_role, state;
    LONG left = 0, top = 0, width = 0, height = 0;
    if (HRESULT hr = object->get_accName(child, child_name.put()); FAILED(hr)) return failed("get_accName", hr);
    if (HRESULT hr = object->get_accRole(child, child_role.put()); FAILED(hr)) return failed("get_accRole", hr);
    if (HRESULT hr = object->get_accState(child, state.put()); FAILED(hr)) return failed("get_accState", hr);
    if (HRESULT hr = object->get_accValue(child, value.put()); FAILED(hr)) return failed("get_accValue", hr);
    if (HRESULT hr = object->get_accDefaultAction(child, action.put()); FAILED(hr))
      return failed("get_accDefaultAction", hr);
    if (HRESULT hr = object->accLocation(&left, &top, &width, &height, child); FAILED(hr))
      return failed("accLocation", hr);
    if (HRESULT hr = object->get_accDescription(child, description.put()); FAILED(hr))
      return failed("get_accDescription", hr);
    out += "child\t" + std::to_string(id) + "\t" + role_name(number_of(child_role.get())) + "\t" +
           text_of(child_name) + "\t" + text_of(value) + "\t" + state_names(number_of(state.get())) + "\t" +
           text_of(action) + "\t" + std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(width) +
           "," + std::to_string(height) + "\t" + text_of(description) + "\n";
  }
  return 0;
}

int list(IAccessible* object) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    PageIdentity before, after;
    std::string lines;
    if (HRESULT hr = read_identity(object, before); FAILED(hr)) return failed("reading the page's identity", hr);
    // A page that changes between two calls can refuse a child id that no longer exists.
    const int status = read_page(object, before, lines);
    if (HRESULT hr = read_identity(object, after); FAILED(hr)) return failed("reading the page's identity", hr);
    if (before != after) continue;
    if (status != 0) return status;
    std::fputs(lines.c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "accessibility_probe: the page changed during each of 5 readings\n");
  return 1;
}

constexpr wchar_t kWindowClass[] = L"MolvaneSetupWindow";

HWND g_heard = nullptr;  // the setup window whose events were heard

bool is_setup_window(HWND window) {
  wchar_t name[64] = {};
  return window != nullptr && GetClassNameW(window, name, 64) > 0 && std::wcscmp(name, kWindowClass) == 0;
}

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
  if (object != OBJID_CLIENT || !is_setup_window(window)) return;
  g_heard = window;
  const char* kind = nullptr;
  switch (event) {
    case EVENT_OBJECT_REORDER: kind = "reorder"; break;
    case EVENT_OBJECT_FOCUS: kind = "focus"; break;
    case EVENT_OBJECT_NAMECHANGE: kind = "namechange"; break;
    case EVENT_OBJECT_VALUECHANGE: kind = "valuechange"; break;
    case EVENT_OBJECT_STATECHANGE: kind = "statechange"; break;
    case EVENT_OBJECT_DESCRIPTIONCHANGE: kind = "descriptionchange"; break;
    case EVENT_SYSTEM_ALERT: kind = "alert"; break;
    default: return;
  }
  // What a screen reader would speak for it: the object's name and description.
  ComPtr<IAccessible> target;
  UniqueVariant id;
  UniqueBstr name, description;
  if (SUCCEEDED(AccessibleObjectFromEvent(window, static_cast<DWORD>(object), static_cast<DWORD>(child), &target,
                                          id.put()))) {
    (void)target->get_accName(id.get(), name.put());
    (void)target->get_accDescription(id.get(), description.put());
  }
  std::printf("event\t%s\t%ld\t%s\t%s\n", kind, child, text_of(name).c_str(), text_of(description).c_str());
  std::fflush(stdout);
}

// An unhook on every path; the hook is the thread's, released before COM goes.
struct WinEventHook {
  HWINEVENTHOOK hook;
  ~WinEventHook() {
    if (hook != nullptr) UnhookWinEvent(hook);
  }
};

// The hook is on the window's process when it runs already, else on every process (the
// window may start later).
int listen(DWORD seconds) {
  DWORD process = 0;
  if (const HWND window = FindWindowW(kWindowClass, nullptr); window != nullptr)
    GetWindowThreadProcessId(window, &process);
  const WinEventHook hook{SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_VALUECHANGE, nullptr, on_event, process,
                                          0, WINEVENT_OUTOFCONTEXT)};
  const WinEventHook alerts{
      SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, on_event, process, 0, WINEVENT_OUTOFCONTEXT)};
  if (hook.hook == nullptr || alerts.hook == nullptr)
    return failed("SetWinEventHook", HRESULT_FROM_WIN32(GetLastError()));
  std::printf("listening\n");
  std::fflush(stdout);
  // Until the time is up or the window heard is gone. (Under Wine a listener killed while
  // hooked can take the window's process down with it later: it always ends by itself.)
  const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (g_heard != nullptr && IsWindow(g_heard) == FALSE) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 200)), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return 0;
}

// A key held down: one key-down, `repeats` auto-repeated ones, then the key-up, in order
// in the window's queue.
int hold(HWND window, WPARAM key, LONG repeats) {
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
  bool posted = PostMessageW(window, WM_KEYDOWN, key, 1 | scan) != FALSE;
  for (LONG i = 0; posted && i < repeats; ++i)
    posted = PostMessageW(window, WM_KEYDOWN, key, 1 | scan | (1L << 30)) != FALSE;
  posted = posted && PostMessageW(window, WM_KEYUP, key, 1 | scan | (1L << 30) | (1L << 31)) != FALSE;
  return posted ? 0 : failed("PostMessageW", HRESULT_FROM_WIN32(GetLastError()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc >= 2 ? argv[1] : L"";
  const LONG id = argc >= 3 ? static_cast<LONG>(std::wcstol(argv[2], nullptr, 10)) : 0;
  const LONG repeats = argc >= 4 ? static_cast<LONG>(std::wcstol(argv[3], nullptr, 10)) : -1;
  if (!(command == L"list" || ((command == L"do" || command == L"focus" || command == L"events") && id > 0) ||
        ((command == L"hold" || command == L"at") && id > 0 && repeats >= 0))) {
    std::fprintf(stderr,
                 "usage: accessibility_probe list | do ID | focus ID | at X Y | hold KEY REPEATS | events SECONDS\n");
    return 2;
  }
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return failed("CoInitializeEx", hr);
  int status = 0;
  {
    const HWND window = FindWindowW(kWindowClass, nullptr);
    if (command == L"events") {
      const int listened = listen(static_cast<DWORD>(id));
      CoUninitialize();
      return listened;
    }
    if (window != nullptr && command == L"hold") {
      CoUninitialize();
      return hold(window, static_cast<WPARAM>(id), repeats);
    }
    ComPtr<IAccessible> object;
    // __uuidof, not IID_IAccessible: liboleacc.a names that symbol too, for an import stub.
    HRESULT hr = window != nullptr ? AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                                                __uuidof(IAccessible), &object)
                                   : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (FAILED(hr)) {
      status = failed(window != nullptr ? "AccessibleObjectFromWindow" : "FindWindowW (no setup window)", hr);
    } else if (command == L"list") {
      status = list(object.Get());
    } else if (command == L"at") {
      UniqueVariant hit;
      if (hr = object->accHitTest(id, repeats, hit.put()); FAILED(hr)) {
        status = failed("accHitTest", hr);
      } else {
        std::printf("%ld\n", hr == S_FALSE ? 0L : number_of(hit.get()));
      }
    } else if (command == L"do") {
      if (hr = object->accDoDefaultAction(child_variant(id)); FAILED(hr)) status = failed("accDoDefaultAction", hr);
    } else {
      if (hr = object->accSelect(SELFLAG_TAKEFOCUS, child_variant(id)); FAILED(hr)) status = failed("accSelect", hr);
    }
  }
  CoUninitialize();
  return status;
}
