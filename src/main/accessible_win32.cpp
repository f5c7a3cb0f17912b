/*
 * Puts the page's child list in front of screen readers through one IAccessible object and through
 * win events. answer_get_object creates that object on the first request, and its methods that
 * report on children rebuild the list with current_children, so an answer reflects the page at
 * that moment. accessibility_changed compares a fresh list with g_announced and raises the events.
 * An action goes the other way: accDoDefaultAction posts the element to the window, and
 * run_accessible_action plays it as a mouse press and release. release_accessibility cuts the
 * object off before dropping it.
 */
#include "main/accessible_win32.h"

#include <oleacc.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <vector>

#include "main/accessible_page.h"
#include "main/page_texts.h"
#include "main/stage_rules.h"
#include "main/window_state_win32.h"
#include "molvane/win32/wide_text.h"

namespace molvane::ui {
namespace {

static_assert(static_cast<LONG>(AccessibleRole::Client) == ROLE_SYSTEM_CLIENT);
static_assert(static_cast<LONG>(AccessibleRole::Dialog) == ROLE_SYSTEM_DIALOG);
static_assert(static_cast<LONG>(AccessibleRole::StaticText) == ROLE_SYSTEM_STATICTEXT);
static_assert(static_cast<LONG>(AccessibleRole::PushButton) == ROLE_SYSTEM_PUSHBUTTON);
static_assert(static_cast<LONG>(AccessibleRole::CheckButton) == ROLE_SYSTEM_CHECKBUTTON);
static_assert(static_cast<LONG>(AccessibleRole::ProgressBar) == ROLE_SYSTEM_PROGRESSBAR);
static_assert(accessible_state::unavailable == STATE_SYSTEM_UNAVAILABLE);
static_assert(accessible_state::focused == STATE_SYSTEM_FOCUSED);
static_assert(accessible_state::pressed == STATE_SYSTEM_PRESSED);
static_assert(accessible_state::checked == STATE_SYSTEM_CHECKED);
static_assert(accessible_state::read_only == STATE_SYSTEM_READONLY);
static_assert(accessible_state::hot_tracked == STATE_SYSTEM_HOTTRACKED);
static_assert(accessible_state::focusable == STATE_SYSTEM_FOCUSABLE);

// While a dialog of the window's is open (the folder picker), the window is disabled and
// nothing on it can be used, by any client.
bool modal_open(HWND window) { return window_state().picker_open || IsWindowEnabled(window) == FALSE; }

std::vector<AccessibleChild> current_children(HWND window) {
  // The page struct refers to state and views path, so both must stay alive until
  // accessible_children has returned its own copies.
  const JobState state = snapshot();
  const std::string path = install_location();
  WindowState& ui = window_state();
  TextMeasure measure;
  // The function holds a bare pointer to the renderer, so it must not be kept past this call. With
  // no renderer it stays empty, and the download figures get fixed rows.
  if (ui.renderer)
    measure = [renderer = ui.renderer.get()](std::string_view text, surface::TextFormat format) {
      return renderer->measure_text(text, format);
    };
  return accessible_children({state, ui.interaction, in_update_mode(), path, static_cast<int>(GetDpiForWindow(window)),
                              GetFocus() == window, modal_open(window), std::move(measure)});
}

// A new BSTR for the caller, who frees it; S_FALSE and null for no text.
HRESULT give_text(std::string_view utf8, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (utf8.empty()) return S_FALSE;
  const std::wstring text = win32::wide(utf8);
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A VT_I4 answer: a child id, a role or state bits.
void give_number(VARIANT* out, LONG number) {
  out->vt = VT_I4;
  out->lVal = number;
}

// The window's client area for a screen reader. It lives on the UI thread (the window's
// apartment), so every call reads the window's state directly; once the window is gone it
// answers RPC_E_DISCONNECTED.
class WindowAccessible final : public IAccessible {
 public:
  explicit WindowAccessible(HWND window) : window_(window) {}
  void disconnect() { window_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone after delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Screen readers call the interface's own methods; late binding is not offered.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    if (!alive()) return RPC_E_DISCONNECTED;
    // The parent is the standard window object that Windows supplies for the same window; this
    // object covers just the client area.
    return AccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                      reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    if (!alive()) return RPC_E_DISCONNECTED;
    *count = static_cast<LONG>(current_children(window_).size());
    return S_OK;
  }
  // Every child is a simple element, known by its id only.
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // S_FALSE with a null pointer tells the client that the id is valid but has no object of its
    // own, so it goes on asking this object with that id. Asking for the window itself is an
    // error.
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    return found.self ? E_INVALIDARG : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Cleared before find, so a failed lookup leaves no stale pointer for the caller to free. A
    // null name is let through here and refused by give_text with E_POINTER.
    if (name != nullptr) *name = nullptr;
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    if (found.self)
      return give_text(in_update_mode() ? texts::window_title_update : texts::window_title_install, name);
    return give_text(found.child.name, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (value != nullptr) *value = nullptr;
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    return give_text(found.self ? std::string_view() : found.child.value, value);
  }
  // The page's focus target says the page's texts; the window says what the page announces.
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    if (text != nullptr) *text = nullptr;
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    return give_text(found.self ? page_announcement(current_children(window_)) : found.child.description, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override { return no_text(child, text); }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return no_text(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
    if (file != nullptr) *file = nullptr;
    if (topic != nullptr) *topic = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (role == nullptr) return E_POINTER;
    VariantInit(role);
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    // The window is a dialog, as a standard one reports itself.
    give_number(role, static_cast<LONG>(found.self ? AccessibleRole::Dialog : found.child.role));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (state == nullptr) return E_POINTER;
    VariantInit(state);
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    LONG bits = static_cast<LONG>(found.child.state);
    if (found.self)
      bits = modal_open(window_) ? STATE_SYSTEM_UNAVAILABLE
                                 : STATE_SYSTEM_FOCUSABLE | (GetFocus() == window_ ? STATE_SYSTEM_FOCUSED : 0);
    give_number(state, bits);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (focus == nullptr) return E_POINTER;
    VariantInit(focus);
    if (!alive()) return RPC_E_DISCONNECTED;
    // S_FALSE with an empty VARIANT means the focus is not on this window. If the window has it
    // but no child does, the answer is CHILDID_SELF.
    if (GetFocus() != window_) return S_FALSE;
    const int id = focused_child_id(current_children(window_));
    give_number(focus, id != 0 ? id : CHILDID_SELF);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (selection == nullptr) return E_POINTER;
    VariantInit(selection);
    return alive() ? S_FALSE : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (action != nullptr) *action = nullptr;
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    return give_text(found.self ? std::string_view() : found.child.default_action, action);
  }
  // Taking the focus moves the keyboard focus to the element, shown as after Tab.
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    if (flags != SELFLAG_TAKEFOCUS) return E_INVALIDARG;
    if (modal_open(window_)) return E_ACCESSDENIED;
    // Done before the interaction is read below, since SetFocus runs the window's focus messages
    // at once and they may change it.
    if (GetFocus() != window_) SetFocus(window_);
    if (found.self) return S_OK;
    if ((found.child.state & accessible_state::focusable) == 0) return E_INVALIDARG;
    if (found.child.element == Element::None) return S_OK;  // a busy page's bar, which has the focus
    InteractionState next = window_state().interaction;
    next.focused = found.child.element;
    next.focus_visible = true;
    set_interaction(window_, next);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    PixelRect rect = found.child.rect;
    if (found.self) {
      RECT client{};
      GetClientRect(window_, &client);
      rect = {client.left, client.top, client.right, client.bottom};
    }
    // Child rectangles are in client pixels, while the caller wants a screen position and a size.
    // With the client origin at (100, 50), the rectangle 20, 10, 60, 30 is reported as left 120,
    // top 60, width 40, height 20.
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    *left = origin.x + rect.left;
    *top = origin.y + rect.top;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (end == nullptr) return E_POINTER;
    VariantInit(end);
    const auto found = find(start);
    if (found.error != S_OK) return found.error;
    const auto count = static_cast<LONG>(found.count);
    // 0 stands for no target, and it stays 0 for a direction that is not handled or does not fit
    // the start. With 5 children, next from 5 gives 6 and previous from 1 gives 0; both fail the
    // range check and return S_FALSE.
    LONG target = 0;
    if (found.self && direction == NAVDIR_FIRSTCHILD) target = 1;
    if (found.self && direction == NAVDIR_LASTCHILD) target = count;
    if (!found.self && direction == NAVDIR_NEXT) target = found.id + 1;
    if (!found.self && direction == NAVDIR_PREVIOUS) target = found.id - 1;
    if (target < 1 || target > count) return S_FALSE;
    give_number(end, target);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* hit) override {
    if (hit == nullptr) return E_POINTER;
    VariantInit(hit);
    if (!alive()) return RPC_E_DISCONNECTED;
    POINT point{x, y};
    ScreenToClient(window_, &point);
    RECT client{};
    GetClientRect(window_, &client);
    if (!PtInRect(&client, point)) return S_FALSE;
    // child_id_at returns 0 where no child lies, and 0 is CHILDID_SELF, so a gap on the page
    // counts as the window itself.
    give_number(hit, child_id_at(current_children(window_), point.x, point.y));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    const auto found = find(child);
    if (found.error != S_OK) return found.error;
    if (found.self || found.child.default_action.empty()) return DISP_E_MEMBERNOTFOUND;
    // Posted and not carried out here, so the client's call returns without waiting for the
    // action. The message carries the element and not the id, because an id can name another child
    // once the page changes.
    PostMessageW(window_, kAccessibleActionMessage, static_cast<WPARAM>(found.child.element), 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // The result of find. When error is not S_OK the rest must not be used; when self is true, child
  // is a default one and id is 0.
  struct Found {
    HRESULT error = S_OK;
    bool self = false;
    LONG id = 0;
    std::size_t count = 0;
    AccessibleChild child;
  };

  // Covers a window already destroyed as well as one let go by disconnect.
  bool alive() const { return window_ != nullptr && IsWindow(window_); }

  // The child a VARIANT names: CHILDID_SELF, or 1 to the number of children.
  Found find(const VARIANT& child) const {
    Found found;
    if (!alive()) {
      found.error = RPC_E_DISCONNECTED;
      return found;
    }
    if (child.vt != VT_I4) {
      found.error = E_INVALIDARG;
      return found;
    }
    // Built afresh for each lookup, so an id a client got on an earlier page names whatever now
    // stands in that place, or fails if the list has become too short.
    auto children = current_children(window_);
    found.count = children.size();
    found.id = child.lVal;
    if (child.lVal == CHILDID_SELF) {
      found.self = true;
    } else if (child.lVal >= 1 && static_cast<std::size_t>(child.lVal) <= children.size()) {
      found.child = std::move(children[static_cast<std::size_t>(child.lVal) - 1]);
    } else {
      found.error = E_INVALIDARG;
    }
    return found;
  }

  HRESULT no_text(const VARIANT& child, BSTR* text) const {
    if (text != nullptr) *text = nullptr;
    // The id is checked even though there is no text to give, so a bad id or a closed window still
    // gets its error.
    const auto found = find(child);
    return found.error != S_OK ? found.error : S_FALSE;
  }

  HWND window_;
  // Starts at 1 for the creator, which is why answer_get_object uses Attach: assigning the pointer
  // would add a second count and the object would not be freed.
  std::atomic<ULONG> references_{1};
};

// UI thread only.
Microsoft::WRL::ComPtr<WindowAccessible> g_object;
std::vector<AccessibleChild> g_announced;  // the children as the last events described them

DWORD event_code(AccessibleEvent event) {
  switch (event) {
    case AccessibleEvent::Reorder: return EVENT_OBJECT_REORDER;
    case AccessibleEvent::Focus: return EVENT_OBJECT_FOCUS;
    case AccessibleEvent::NameChange: return EVENT_OBJECT_NAMECHANGE;
    case AccessibleEvent::ValueChange: return EVENT_OBJECT_VALUECHANGE;
    case AccessibleEvent::StateChange: return EVENT_OBJECT_STATECHANGE;
    case AccessibleEvent::DescriptionChange: return EVENT_OBJECT_DESCRIPTIONCHANGE;
    case AccessibleEvent::Alert: return EVENT_SYSTEM_ALERT;
  }
  return EVENT_OBJECT_REORDER;
}

}  // namespace

// Answers WM_GETOBJECT for the client area. Requests for other objects, such as the caret, go to
// the default handler.
LRESULT answer_get_object(HWND window, WPARAM wparam, LPARAM lparam) {
  // The object id travels in the low 32 bits.
  if (static_cast<LONG>(static_cast<DWORD>(lparam)) != OBJID_CLIENT)
    return DefWindowProcW(window, WM_GETOBJECT, wparam, lparam);
  if (!g_object) g_object.Attach(new WindowAccessible(window));
  // LresultFromObject takes the reference the client needs, so g_object keeps its own.
  return LresultFromObject(__uuidof(IAccessible), wparam, static_cast<IAccessible*>(g_object.Get()));
}

// Call it after a change to the page or its interaction has been stored, since it reads the
// window's state itself. On the first call g_announced is empty, so the list counts as a new page
// and gives a reorder.
void accessibility_changed(HWND window) {
  auto now = current_children(window);
  for (const AccessibleNotice& notice : accessible_notices(g_announced, now))
    NotifyWinEvent(event_code(notice.event), window, OBJID_CLIENT, notice.child_id);
  g_announced = std::move(now);
}

void run_accessible_action(HWND window, WPARAM element) {
  const auto id = static_cast<Element>(element);
  // The page may have changed since the action was asked for.
  const auto children = current_children(window);
  const int child = child_id_of(children, id);
  // Drops the request if the element has gone or been greyed meanwhile, for example the start
  // button after consent was taken back.
  if (child == 0 || children[static_cast<std::size_t>(child) - 1].default_action.empty()) return;
  // As a press and release on the element, where the mouse is not.
  const InteractionState before = window_state().interaction;
  const auto press = after_left_button_down(before, id, snapshot());
  if (!press.capture) return;
  auto release = after_left_button_up(press.interaction, id);
  // Puts back the hover of the real pointer, which the played press and release may have changed.
  release.interaction.hovered = before.hovered;
  // The new interaction is stored before the action runs, so an action that reads or changes the
  // page starts from the released state.
  set_interaction(window, release.interaction);
  if (release.activated != Element::None) perform_action(window, release.activated);
}

void release_accessibility() {
  // Emptied so that a later window starts from nothing and is announced as a new page.
  g_announced.clear();
  if (!g_object) return;
  // Clients may still hold references, so the object can outlive g_object. Disconnecting first
  // makes their late calls answer RPC_E_DISCONNECTED; CoDisconnectObject then ends the connections
  // from other processes.
  g_object->disconnect();
  (void)CoDisconnectObject(static_cast<IAccessible*>(g_object.Get()), 0);
  g_object.Reset();
}

}  // namespace molvane::ui
