/*
 * Turns the job's stage, the consent flag and the mode into answers about which elements exist,
 * both under the pointer and for the keyboard. hit_test_at and focus_order_for apply the same
 * stage conditions separately, so a change to when an element exists has to be made in both. The
 * functions keep no state: a FocusOrder is built from the current stage and handed to the Tab and
 * Enter lookups.
 */
#include "main/ui_elements.h"

#include <algorithm>

namespace molvane::ui {

Element hit_test_at(int x, int y, int dpi, const JobState& state, bool consent, bool update_mode) {
  if (kMinimizeRect.contains(x, y, dpi)) return Element::Minimize;
  if (kCloseRect.contains(x, y, dpi)) return Element::Close;
  const bool ready = std::holds_alternative<job::Ready>(state);
  if (ready && !update_mode && kChangeLocationRect.contains(x, y, dpi)) return Element::ChangeLocation;
  if (ready && kConsentRect.contains(x, y, dpi)) return Element::Consent;
  const bool failed = std::holds_alternative<job::Failed>(state);
  const bool primary_exists = (ready && consent) || failed || std::holds_alternative<job::AlreadyCurrent>(state) ||
                              std::holds_alternative<job::Completed>(state);
  // The failed stage needs the narrower rectangle from 444: the usual one starts at 292 and, being
  // tested first, would swallow clicks meant for Secondary at 292 to 432.
  if (primary_exists && (failed ? kFailedPrimaryRect : kPrimaryRect).contains(x, y, dpi)) return Element::Primary;
  if (failed && kSecondaryRect.contains(x, y, dpi)) return Element::Secondary;
  return Element::None;
}

bool FocusOrder::contains(Element e) const {
  return std::find(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(size), e) !=
         elements.begin() + static_cast<std::ptrdiff_t>(size);
}

FocusOrder focus_order_for(const JobState& state, bool consent, bool update_mode) {
  FocusOrder order;
  // No bounds check: the array holds three, which Ready with consent in install mode fills
  // completely.
  auto add = [&order](Element e) { order.elements[order.size++] = e; };
  if (std::holds_alternative<job::Ready>(state)) {
    if (!update_mode) add(Element::ChangeLocation);
    add(Element::Consent);
    if (consent) add(Element::Primary);
  } else if (std::holds_alternative<job::AlreadyCurrent>(state) || std::holds_alternative<job::Completed>(state)) {
    add(Element::Primary);
  } else if (std::holds_alternative<job::Failed>(state)) {
    add(Element::Secondary);
    add(Element::Primary);
  }
  return order;
}

Element next_tab_focus(Element focused, const FocusOrder& order) {
  if (order.empty()) return focused;
  for (std::size_t i = 0; i < order.size; ++i)
    if (order.elements[i] == focused) return order.elements[(i + 1) % order.size];
  return order.elements[0];
}

Element key_activation_target(Element focused, const FocusOrder& order) {
  // In Ready with consent off the last element is Consent, so Enter with no focus toggles it.
  if (focused == Element::None) return order.last();
  return order.contains(focused) ? focused : Element::None;
}

}  // namespace molvane::ui
