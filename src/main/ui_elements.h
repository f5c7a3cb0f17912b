// The window's clickable and focusable elements, the interaction state the UI thread
// keeps about them, and where they are on the 680 x 416 DIP canvas.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "main/job_state.h"

namespace molvane::ui {

enum class Element : std::uint8_t {
  Minimize = 0,
  Close = 1,
  Primary = 2,
  Secondary = 3,
  ChangeLocation = 4,
  Consent = 5,
  None = 255,
};

// Owned by the UI thread; compared field by field to decide whether to repaint.
struct InteractionState {
  bool focus_visible = false;
  bool consent = true;
  Element hovered = Element::None;
  Element pressed = Element::None;
  Element focused = Element::Primary;
  friend bool operator==(const InteractionState&, const InteractionState&) = default;
};

// DIPs to device pixels: (v * dpi + 48) / 96, truncating.
[[nodiscard]] constexpr int scale(int dips, int dpi) { return (dips * dpi + 48) / 96; }

inline constexpr int kCanvasWidth = 680;
inline constexpr int kCanvasHeight = 416;

// A hit rectangle in DIPs: left and top inclusive, right and bottom exclusive.
struct HitRect {
  int left, right, top, bottom;
  [[nodiscard]] constexpr bool contains(int x, int y, int dpi) const {
    return x >= scale(left, dpi) && x < scale(right, dpi) && y >= scale(top, dpi) && y < scale(bottom, dpi);
  }
};

inline constexpr HitRect kMinimizeRect{603, 636, 9, 38};
inline constexpr HitRect kCloseRect{637, 670, 9, 38};
inline constexpr HitRect kChangeLocationRect{292, 638, 192, 236};
inline constexpr HitRect kConsentRect{292, 541, 250, 280};
inline constexpr HitRect kPrimaryRect{292, 638, 324, 374};
inline constexpr HitRect kFailedPrimaryRect{444, 638, 324, 374};
inline constexpr HitRect kSecondaryRect{292, 432, 324, 374};

// The element at client point (x, y) in device pixels, or None.
[[nodiscard]] Element hit_test_at(int x, int y, int dpi, const JobState& state, bool consent, bool update_mode);

// The keyboard focus order of a stage: at most three elements.
struct FocusOrder {
  std::array<Element, 3> elements{};
  std::size_t size = 0;
  [[nodiscard]] bool contains(Element e) const;
  [[nodiscard]] bool empty() const { return size == 0; }
  [[nodiscard]] Element last() const { return size == 0 ? Element::None : elements[size - 1]; }
};

[[nodiscard]] FocusOrder focus_order_for(const JobState& state, bool consent, bool update_mode);
// Tab: the element after `focused`, wrapping; the first one when `focused` is not in the order.
[[nodiscard]] Element next_tab_focus(Element focused, const FocusOrder& order);
// Enter and Space: the focused element when it is in the order; the last of the order
// (Primary wherever it exists) when nothing is focused; otherwise None.
[[nodiscard]] Element key_activation_target(Element focused, const FocusOrder& order);

}  // namespace molvane::ui
