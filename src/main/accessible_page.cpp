/*
 * Builds the list of accessible children for the page on show and answers questions about finished
 * lists. accessible_children starts a ChildList with the two caption buttons, then the stage held
 * in page.state decides what is added after them. A child's place in the vector is its identity:
 * id n is index n - 1, so the order of the calls decides the ids. The other public functions read
 * nothing but the lists they are given, so lists built at different times can be compared without
 * the window.
 */
#include "main/accessible_page.h"

#include <cmath>
#include <initializer_list>

#include "main/accessible_texts.h"
#include "main/download_figures.h"
#include "main/page_texts.h"
#include "main/page_widgets.h"
#include "main/stage_rules.h"

namespace molvane::ui {
namespace {

namespace st = accessible_state;

using surface::RectF;

// A rectangle of the page's layout (in whole DIPs) in device pixels.
PixelRect pixels(RectF r, int dpi) {
  const auto at = [dpi](float dips) { return scale(static_cast<int>(dips), dpi); };
  return {at(r.left), at(r.top), at(r.right), at(r.bottom)};
}
PixelRect pixels(HitRect r, int dpi) {
  return {scale(r.left, dpi), scale(r.top, dpi), scale(r.right, dpi), scale(r.bottom, dpi)};
}
// A measured rectangle (fractional DIPs) in device pixels: every pixel it touches.
PixelRect measured_pixels(RectF r, int dpi) {
  // Rounds outwards, so no edge of the text is cut off: at 144 dpi a left edge of 10.3 gives 15.45
  // and becomes 15, a right edge of 20.3 gives 30.45 and becomes 31.
  const auto at = [dpi](float dips) { return static_cast<double>(dips) * dpi / 96.0; };
  return {static_cast<int>(std::floor(at(r.left))), static_cast<int>(std::floor(at(r.top))),
          static_cast<int>(std::ceil(at(r.right))), static_cast<int>(std::ceil(at(r.bottom)))};
}

// Texts read one after the other, each ended as a sentence.
std::string sentences(std::initializer_list<std::string_view> parts) {
  std::string said;
  for (const std::string_view part : parts) {
    // An empty part leaves no lone full stop behind: "A", "" and "B…" come out as "A。B…".
    if (part.empty()) continue;
    said += part;
    if (!part.ends_with("。") && !part.ends_with("…")) said += "。";
  }
  return said;
}

// Collects the children of one page in id order. It keeps a reference to the page, so it must not
// outlive it, and works out the focus order once, from the state, consent and mode given at the
// start.
class ChildList {
 public:
  explicit ChildList(const AccessiblePage& page)
      : page_(page), order_(focus_order_for(page.state, page.interaction.consent, page.update_mode)) {}

  void text(std::string_view name, RectF rect) { text_at(name, pixels(rect, page_.dpi)); }
  void text_at(std::string_view name, PixelRect rect) {
    // An empty text gets no child, so later ids move down by one. A text that fills or empties
    // between two lists changes their length, which accessible_notices takes for a new page.
    if (name.empty()) return;
    children_.push_back({Element::None, AccessibleRole::StaticText, std::string(name), {}, {}, {}, st::read_only, rect});
  }

  // A busy page's bar, its focus target: it holds the focus while the window has it.
  void progress(std::string_view name, std::string value, RectF track, std::string description) {
    std::uint32_t state = st::read_only;
    // The bar has Element::None and cannot be matched against interaction.focused, so the window's
    // own focus decides instead.
    if (!page_.modal_open) {
      state |= st::focusable;
      if (page_.window_focused) state |= st::focused;
    }
    children_.push_back({Element::None, AccessibleRole::ProgressBar, std::string(name), std::move(value),
                         std::move(description), {}, state, pixels(track, page_.dpi)});
  }

  // An element of the page; `available` false greys it and takes its action away.
  AccessibleChild& element(Element id, AccessibleRole role, std::string_view name, std::string_view action,
                           HitRect rect, bool available = true) {
    std::uint32_t state = 0;
    const InteractionState& in = page_.interaction;
    // An open dialog overrides what the caller passed. Besides the greyed bit, an unavailable
    // child loses its hover and pressed bits and its default action.
    available = available && !page_.modal_open;
    if (!available) {
      state |= st::unavailable;
    } else {
      if (in.hovered == id) state |= st::hot_tracked;
      if (in.pressed == id) state |= st::pressed;
    }
    // Follows the page's focus order and not availability, so a greyed element that is in the
    // order still reports focusable.
    if (order_.contains(id) && !page_.modal_open) {
      state |= st::focusable;
      if (page_.window_focused && in.focused == id) state |= st::focused;
    }
    children_.push_back({id, role, std::string(name), {}, {}, available ? std::string(action) : std::string(),
                         state, pixels(rect, page_.dpi)});
    // Lets the caller add a value, description or more state bits. The reference points into
    // children_, so it must be used before the next child is added, which may move the storage.
    return children_.back();
  }

  std::vector<AccessibleChild> take() { return std::move(children_); }

 private:
  const AccessiblePage& page_;
  FocusOrder order_;
  std::vector<AccessibleChild> children_;
};

void add_welcome(ChildList& list, const AccessiblePage& page) {
  const bool update = page.update_mode;
  list.text(texts::welcome_title.pick(update), layout::kHeaderTitle);
  list.text(texts::welcome_subtitle.pick(update), layout::kHeaderSubtitle);
  if (!update) {
    list.element(Element::ChangeLocation, AccessibleRole::PushButton, texts::install_location_name,
                 texts::change_location, kChangeLocationRect)
        .value = std::string(page.install_path);
  } else {
    // Shown but not changeable in update mode: the folder being updated, as text.
    list.text(page.install_path, {320, 199, 638, 227});
  }
  std::string sentence;
  for (const std::string_view part : {texts::consent_part1, texts::consent_part2, texts::consent_part3,
                                      texts::consent_part4})
    sentence += part;
  const bool consent = page.interaction.consent;
  AccessibleChild& box = list.element(Element::Consent, AccessibleRole::CheckButton, sentence,
                                      consent ? texts::uncheck_action : texts::check_action, kConsentRect);
  // Must come before the next list.element call: box points into the vector, and adding the start
  // button may move it.
  if (consent) box.state |= accessible_state::checked;
  // Without consent the start button is greyed and has no default action, yet it keeps its
  // description, so page_announcement still finds the welcome texts.
  list.element(Element::Primary, AccessibleRole::PushButton, texts::start_button.pick(update), texts::press_action,
               kPrimaryRect, consent)
      .description = sentences({texts::welcome_title.pick(update), texts::welcome_subtitle.pick(update)});
}

void add_downloading(ChildList& list, const AccessiblePage& page, const job::Downloading& download) {
  const DownloadFigures figures = download_figures(download);
  // The percentage when the size is known, else the bytes so far.
  std::string value = figures.total_known ? std::to_string(figures.percent) + std::string(texts::percent_sign)
                                          : size_text(download.downloaded);
  const std::string_view note = texts::downloading_note.pick(page.update_mode);
  list.progress(texts::downloading_title, std::move(value), layout::progress_track(layout::kBarY), sentences({note}));
  // With a measure, the three figures get rectangles of their own. Without it, progress and rate
  // share the whole row, and child_id_at answers with whichever of them comes first.
  if (page.measure) {
    const DownloadFigureLayout at = download_figure_layout(figures, page.measure);
    list.text_at(figures.progress, measured_pixels(at.progress, page.dpi));
    list.text_at(figures.rate, measured_pixels(at.rate, page.dpi));
    list.text_at(figures.time, measured_pixels(at.time, page.dpi));
  } else {
    list.text(figures.progress, layout::kDetailRow);
    list.text(figures.rate, layout::kDetailRow);
    list.text(figures.time, {292, 202, 638, 257});
  }
  list.text(note, layout::kNoteRow);
}

void add_installing(ChildList& list, const AccessiblePage& page, InstallStep step) {
  // The step indexes both text tables, so its values must run from 0 in the tables' order, and a
  // new InstallStep needs an entry in each.
  const auto s = static_cast<std::size_t>(step);
  // Indeterminate: the value names the step under way.
  const std::string_view note = texts::installing_note.pick(page.update_mode);
  list.progress(texts::installing_title[s].pick(page.update_mode),
                std::string(texts::installing_step_label[s].pick(page.update_mode)),
                layout::progress_track(layout::kInstallingBarY), sentences({note}));
  list.text(note, layout::kNoteRow);
}

// The headline and the message, both also the description of the page's main button; a
// failure page has its close button before the main one, and its appearance alerts.
void add_result(ChildList& list, std::string_view headline_text, std::string_view message, bool error,
                std::string_view button) {
  list.text(headline_text, layout::result_headline(error));
  list.text(message, layout::kResultMessage);
  if (error)
    list.element(Element::Secondary, AccessibleRole::PushButton, texts::close_button, texts::press_action,
                 kSecondaryRect);
  AccessibleChild& main = list.element(Element::Primary, AccessibleRole::PushButton, button, texts::press_action,
                                       error ? kFailedPrimaryRect : kPrimaryRect);
  main.description = sentences({headline_text, message});
  main.alert = error;
}

}  // namespace

std::vector<AccessibleChild> accessible_children(const AccessiblePage& page) {
  ChildList list(page);
  list.element(Element::Minimize, AccessibleRole::PushButton, texts::minimize_name, texts::press_action,
               kMinimizeRect);
  // While close_allowed refuses, the button stays in the list, greyed and without an action, so
  // the ids after it do not move.
  list.element(Element::Close, AccessibleRole::PushButton, texts::close_button, texts::press_action, kCloseRect,
               close_allowed(page.state));
  const bool update = page.update_mode;
  std::visit(
      [&](const auto& stage) {
        using Stage = std::decay_t<decltype(stage)>;
        if constexpr (std::is_same_v<Stage, job::Ready>) {
          add_welcome(list, page);
        } else if constexpr (std::is_same_v<Stage, job::Connecting>) {
          list.progress(texts::connecting_title, {}, layout::progress_track(layout::kBarY),
                        sentences({texts::connecting_detail}));
          list.text(texts::connecting_detail, layout::kDetailRow);
        } else if constexpr (std::is_same_v<Stage, job::Downloading>) {
          add_downloading(list, page, stage);
        } else if constexpr (std::is_same_v<Stage, job::Verifying>) {
          list.progress(texts::verifying_title, {}, layout::progress_track(layout::kBarY),
                        sentences({texts::verifying_detail}));
          list.text(texts::verifying_detail, layout::kDetailRow);
        } else if constexpr (std::is_same_v<Stage, job::Installing>) {
          add_installing(list, page, stage.step);
        } else if constexpr (std::is_same_v<Stage, job::AlreadyCurrent>) {
          add_result(list, texts::already_current_headline.pick(update), texts::already_current_message.pick(update),
                     false, texts::close_button);
        } else if constexpr (std::is_same_v<Stage, job::Completed>) {
          add_result(list, texts::completed_headline.pick(update), texts::completed_message.pick(update), false,
                     texts::completed_button);
        } else {
          // A stage type added to JobState without a branch above ends up here and stops the
          // build, instead of being shown as a failure.
          static_assert(std::is_same_v<Stage, job::Failed>);
          add_result(list, stage.headline, failure_hint(stage.headline), true,
                     failure_primary_label(stage.headline, update));
        }
      },
      page.state);
  return list.take();
}

int child_id_of(const std::vector<AccessibleChild>& children, Element element) {
  // None marks the texts and the progress bar, so a search for it would return the first of those
  // instead of a miss.
  if (element == Element::None) return 0;
  for (std::size_t i = 0; i < children.size(); ++i)
    if (children[i].element == element) return static_cast<int>(i) + 1;
  return 0;
}

// Relies on the focused bit, which is set only when the page was built with window_focused true
// and no dialog open.
int focused_child_id(const std::vector<AccessibleChild>& children) {
  for (std::size_t i = 0; i < children.size(); ++i)
    if ((children[i].state & accessible_state::focused) != 0) return static_cast<int>(i) + 1;
  return 0;
}

// Keeps the first text hit as a fallback and goes on looking for an element. If a point lies in
// text 3 and button 5, id becomes 3 and then 5 is returned.
int child_id_at(const std::vector<AccessibleChild>& children, int x, int y) {
  int id = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!children[i].rect.contains(x, y)) continue;
    if (children[i].element != Element::None) return static_cast<int>(i) + 1;
    if (id == 0) id = static_cast<int>(i) + 1;
  }
  return id;
}

// Uses the first child with a description, which the builders here give to the bar or the main
// button. A name "A" with description "B。" is announced as "A。B。".
std::string page_announcement(const std::vector<AccessibleChild>& children) {
  for (const AccessibleChild& child : children)
    if (!child.description.empty()) return sentences({child.name}) + child.description;
  return {};
}

std::vector<AccessibleNotice> accessible_notices(const std::vector<AccessibleChild>& before,
                                                 const std::vector<AccessibleChild>& after) {
  std::vector<AccessibleNotice> notices;
  // An id names the same child in both lists only if elements and roles match place by place, so
  // that is settled before details are compared. A changed rectangle or default action raises no
  // notice by itself.
  bool same_children = before.size() == after.size();
  for (std::size_t i = 0; same_children && i < after.size(); ++i)
    same_children = before[i].element == after[i].element && before[i].role == after[i].role;
  if (!same_children) {
    notices.push_back({AccessibleEvent::Reorder, 0});
  } else {
    for (std::size_t i = 0; i < after.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      if (before[i].name != after[i].name) notices.push_back({AccessibleEvent::NameChange, id});
      if (before[i].value != after[i].value) notices.push_back({AccessibleEvent::ValueChange, id});
      if (before[i].state != after[i].state) notices.push_back({AccessibleEvent::StateChange, id});
      if (before[i].description != after[i].description) notices.push_back({AccessibleEvent::DescriptionChange, id});
    }
  }
  const int focus = focused_child_id(after);
  // On a new page the focus is reported even if the id is the same number, as it may now name
  // another child. On the same page, moving from 5 to 6 gives a state change on both and then the
  // focus notice for 6.
  if (focus != 0 && (!same_children || focus != focused_child_id(before)))
    notices.push_back({AccessibleEvent::Focus, focus});
  // Needs a new page, so refreshing a failure page already on show does not alert again.
  for (std::size_t i = 0; !same_children && i < after.size(); ++i)
    if (after[i].alert) notices.push_back({AccessibleEvent::Alert, static_cast<int>(i) + 1});
  return notices;
}

}  // namespace molvane::ui
