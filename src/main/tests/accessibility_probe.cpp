// Looks at the running setup window as a screen reader does: AccessibleObjectFromWindow
// (OBJID_CLIENT) on the window of class "MolvaneSetupWindow", from another process.
//   accessibility_probe list      one line for the window, then one per child:
//     window<TAB>NAME<TAB>ROLE<TAB>CHILDREN<TAB>FOCUS-CHILD
//     child<TAB>ID<TAB>ROLE<TAB>NAME<TAB>VALUE<TAB>STATES<TAB>ACTION<TAB>LEFT,TOP,WIDTH,HEIGHT
//   (ROLE: text, pushbutton, checkbutton, progressbar, client or a number; STATES: names
//   joined by commas, "-" for none; LOCATION in screen pixels)
//   accessibility_probe do ID     accDoDefaultAction on child ID
//   accessibility_probe focus ID  accSelect(SELFLAG_TAKEFOCUS) on child ID
//   accessibility_probe events SECONDS   the window's client-object WinEvents for that long,
//     as an out-of-context hook: "listening", then one line per event:
//     event<TAB>reorder|focus|namechange|valuechange|statechange<TAB>CHILD-ID
// Exit 0; 1 when there is no window or a call fails (the reason on standard error).
#include <windows.h>
#include <oleacc.h>
#include <wrl/client.h>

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

// Stops at the first failing call, so the lines already printed stay on standard output. FAILED
// lets S_FALSE through, so a missing property prints as an empty field and does not end the
// listing.
int list(IAccessible* object) {
  const VARIANT self = child_variant(CHILDID_SELF);
  UniqueBstr name;
  UniqueVariant role, focus;
  LONG count = 0;
  if (HRESULT hr = object->get_accName(self, name.put()); FAILED(hr)) return failed("get_accName", hr);
  if (HRESULT hr = object->get_accRole(self, role.put()); FAILED(hr)) return failed("get_accRole", hr);
  if (HRESULT hr = object->get_accChildCount(&count); FAILED(hr)) return failed("get_accChildCount", hr);
  if (HRESULT hr = object->get_accFocus(focus.put()); FAILED(hr)) return failed("get_accFocus", hr);
  std::printf("window\t%s\t%s\t%ld\t%ld\n", text_of(name).c_str(), role_name(number_of(role.get())).c_str(), count,
              number_of(focus.get()));
  // Ids run from 1 to the child count without gaps, since 0 is the window. Each child is queried
  // through the parent object with its id, not through an object of its own.
  for (LONG id = 1; id <= count; ++id) {
    const VARIANT child = child_variant(id);
    UniqueBstr child_name, value, action;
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
    std::printf("child\t%ld\t%s\t%s\t%s\t%s\t%s\t%ld,%ld,%ld,%ld\n", id,
                role_name(number_of(child_role.get())).c_str(), text_of(child_name).c_str(), text_of(value).c_str(),
                state_names(number_of(state.get())).c_str(), text_of(action).c_str(), left, top, width, height);
  }
  return 0;
}

// A WinEvent callback gets no user pointer, so the watched window reaches on_event through this
// global. It must be set before the hook is installed.
HWND g_window = nullptr;

void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
  // The hook covers the whole process of the setup window, so events of its other windows and of
  // other objects, such as the caption or a caret, are dropped here.
  if (window != g_window || object != OBJID_CLIENT) return;
  const char* kind = nullptr;
  switch (event) {
    case EVENT_OBJECT_REORDER: kind = "reorder"; break;
    case EVENT_OBJECT_FOCUS: kind = "focus"; break;
    case EVENT_OBJECT_NAMECHANGE: kind = "namechange"; break;
    case EVENT_OBJECT_VALUECHANGE: kind = "valuechange"; break;
    case EVENT_OBJECT_STATECHANGE: kind = "statechange"; break;
    // The hooked range also holds events that are not reported, such as selection and location
    // changes.
    default: return;
  }
  std::printf("event\t%s\t%ld\n", kind, child);
  // Standard output into a pipe is buffered in blocks; the flush lets a waiting reader see each
  // event as it happens.
  std::fflush(stdout);
}

// An unhook on every path; the hook is the thread's, released before COM goes.
struct WinEventHook {
  HWINEVENTHOOK hook;
  ~WinEventHook() {
    if (hook != nullptr) UnhookWinEvent(hook);
  }
};

// Out-of-context events are delivered through the message queue of the thread that set the hook,
// so this thread has to pump messages; without the loop on_event would never run.
int listen(HWND window, DWORD seconds) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  g_window = window;
  const WinEventHook hook{SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_VALUECHANGE, nullptr, on_event, process,
                                          0, WINEVENT_OUTOFCONTEXT)};
  if (hook.hook == nullptr) return failed("SetWinEventHook", HRESULT_FROM_WIN32(GetLastError()));
  std::printf("listening\n");
  // Sent only once the hook is in place, so a script that waits for this line before acting misses
  // no event.
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
  // The wait uses the same reading of the clock as the loop test, so the difference cannot go
  // below zero. With 5 seconds asked and a message after 1200 ms, the next wait is at most 3800
  // ms.
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    // Input that has already been seen in the queue does not end this wait again, so the inner
    // loop empties the queue before the next round.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc >= 2 ? argv[1] : L"";
  // The same number serves as the child ID or as the SECONDS of events. Text that is not a number
  // parses as 0 and fails the check below, as does a negative value.
  const LONG id = argc >= 3 ? static_cast<LONG>(std::wcstol(argv[2], nullptr, 10)) : 0;
  if (!(command == L"list" || ((command == L"do" || command == L"focus" || command == L"events") && id > 0))) {
    std::fprintf(stderr, "usage: accessibility_probe list | do ID | focus ID | events SECONDS\n");
    // Wrong usage has its own exit code, apart from the 1 of a missing window or a failed call.
    return 2;
  }
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return failed("CoInitializeEx", hr);
  int status = 0;
  {
    const HWND window = FindWindowW(L"MolvaneSetupWindow", nullptr);
    if (window != nullptr && command == L"events") {
      // Listening uses no COM object, so COM is closed here and this path returns before the
      // interface pointer exists.
      CoUninitialize();
      return listen(window, static_cast<DWORD>(id));
    }
    // Lives in the inner block so that its release comes before CoUninitialize; releasing an
    // interface after that is not allowed.
    ComPtr<IAccessible> object;
    // __uuidof, not IID_IAccessible: liboleacc.a names that symbol too, for an import stub.
    HRESULT hr = window != nullptr ? AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                                                __uuidof(IAccessible), &object)
                                   : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // A missing window arrives here as ERROR_NOT_FOUND, printed as 0x80070490, so both failures
    // share one report and still pass through CoUninitialize.
    if (FAILED(hr)) {
      status = failed(window != nullptr ? "AccessibleObjectFromWindow" : "FindWindowW (no setup window)", hr);
    } else if (command == L"list") {
      status = list(object.Get());
    } else if (command == L"do") {
      if (hr = object->accDoDefaultAction(child_variant(id)); FAILED(hr)) status = failed("accDoDefaultAction", hr);
    } else {
      if (hr = object->accSelect(SELFLAG_TAKEFOCUS, child_variant(id)); FAILED(hr)) status = failed("accSelect", hr);
    }
  }
  CoUninitialize();
  return status;
}
