// What a screen reader is told about the window: the children of the window's client
// object for the page on show (caption buttons, the page's texts, its controls in focus
// order), each with a name, role, state, value, description, default action and rectangle
// in client pixels, and the events to raise when a page or its figures change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/job_state.h"
#include "main/page_widgets.h"
#include "main/ui_elements.h"

namespace molvane::ui {

// Active Accessibility's role numbers (ROLE_SYSTEM_*).
enum class AccessibleRole : std::uint32_t {
  Client = 0x0A,
  Dialog = 0x12,
  StaticText = 0x29,
  PushButton = 0x2B,
  CheckButton = 0x2C,
  ProgressBar = 0x30,
};

// Active Accessibility's state bits (STATE_SYSTEM_*).
namespace accessible_state {
inline constexpr std::uint32_t unavailable = 0x1;
inline constexpr std::uint32_t focused = 0x4;
inline constexpr std::uint32_t pressed = 0x8;
inline constexpr std::uint32_t checked = 0x10;
inline constexpr std::uint32_t read_only = 0x40;
inline constexpr std::uint32_t hot_tracked = 0x80;
inline constexpr std::uint32_t focusable = 0x100000;
}  // namespace accessible_state

// Client-area device pixels; right and bottom exclusive.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct AccessibleChild {
  Element element = Element::None;  // None for texts and the progress bar
  AccessibleRole role = AccessibleRole::StaticText;
  std::string name;
  std::string value;
  std::string description;     // on the page's focus target: the page's texts its name does not say
  std::string default_action;  // empty: no action (texts, an unavailable button)
  std::uint32_t state = 0;
  PixelRect rect;
  bool alert = false;  // the focus target of a page whose appearance is an alert (a failure)
  friend bool operator==(const AccessibleChild&, const AccessibleChild&) = default;
};

struct AccessiblePage {
  const JobState& state;
  const InteractionState& interaction;
  bool update_mode = false;
  std::string_view install_path;  // UTF-8
  int dpi = 96;
  bool window_focused = false;  // the focused element is reported only while the window has the focus
  bool modal_open = false;      // a dialog of the window's is open: every element is unavailable
  TextMeasure measure;          // the renderer's; empty: the download figures report their whole row
};

// In order: the caption buttons, the page's texts, then its controls in focus order.
// Child id n (as a screen reader counts) is element n - 1. The page's focus target (its
// main button, or on a busy page the progress bar) carries the description that is spoken
// with it when the page appears.
[[nodiscard]] std::vector<AccessibleChild> accessible_children(const AccessiblePage& page);

// The child id of the first child for `element`, or 0 when the page has none.
[[nodiscard]] int child_id_of(const std::vector<AccessibleChild>& children, Element element);
// The child id holding the keyboard focus, or 0.
[[nodiscard]] int focused_child_id(const std::vector<AccessibleChild>& children);
// The child id under client pixel (x, y), or 0: an element wins over a text in its place.
[[nodiscard]] int child_id_at(const std::vector<AccessibleChild>& children, int x, int y);
// What the page says when it appears: its focus target's name and description, as the
// window's own description.
[[nodiscard]] std::string page_announcement(const std::vector<AccessibleChild>& children);

enum class AccessibleEvent : std::uint8_t {
  Reorder,
  Focus,
  NameChange,
  ValueChange,
  StateChange,
  DescriptionChange,
  Alert,
};
struct AccessibleNotice {
  AccessibleEvent event;
  int child_id;  // 0: the window's client object itself
  friend bool operator==(const AccessibleNotice&, const AccessibleNotice&) = default;
};

// What changed from `before` to `after`: a reorder when the children are not the same
// elements in the same roles (a new page), otherwise each name, value, state and
// description change; a focus event when the focused child is a new one; and on a new
// page whose focus target alerts, an alert on it.
[[nodiscard]] std::vector<AccessibleNotice> accessible_notices(const std::vector<AccessibleChild>& before,
                                                               const std::vector<AccessibleChild>& after);

}  // namespace molvane::ui
