/*
 * Turns the state of the page on show into a flat list of accessible children, and two such lists
 * into the events that describe the change between them. A collector adds one child at a time,
 * first the two caption buttons and then whatever the current stage needs. A child's place in the
 * list fixes its id, so the order of the calls is part of the result. Comparing lists relies on
 * the same rule: it pairs children by position, and gives up pairing once elements or roles
 * differ.
 */
#include "main/accessible_page.h"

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
  // The fraction is dropped before scaling, so 10.9 DIPs scale as 10.
  const auto at = [dpi](float dips) { return scale(static_cast<int>(dips), dpi); };
  return {at(r.left), at(r.top), at(r.right), at(r.bottom)};
}
PixelRect pixels(HitRect r, int dpi) {
  return {scale(r.left, dpi), scale(r.top, dpi), scale(r.right, dpi), scale(r.bottom, dpi)};
}

// Collects children in the order they are added. It keeps a reference to the page, which must
// outlive it, and works out the focus order once, at construction.
class ChildList {
 public:
  explicit ChildList(const AccessiblePage& page)
      : page_(page), order_(focus_order_for(page.state, page.interaction.consent, page.update_mode)) {}

  void text(std::string_view name, RectF rect) {
    // An empty text gets no child at all. One that later fills in changes the number of children,
    // so accessible_notices reports a reorder and not a name change.
    if (name.empty()) return;
    children_.push_back({Element::None, AccessibleRole::StaticText, std::string(name), {}, {}, st::read_only,
                         pixels(rect, page_.dpi)});
  }

  void progress(std::string_view name, std::string value, RectF track) {
    children_.push_back({Element::None, AccessibleRole::ProgressBar, std::string(name), std::move(value), {},
                         st::read_only, pixels(track, page_.dpi)});
  }

  // An element of the page; `available` false greys it and takes its action away.
  AccessibleChild& element(Element id, AccessibleRole role, std::string_view name, std::string_view action,
                           HitRect rect, bool available = true) {
    std::uint32_t state = 0;
    const InteractionState& in = page_.interaction;
    // An unavailable element shows neither hover nor press, even while the interaction state names
    // it, but it keeps its place and so its id.
    if (!available) {
      state |= st::unavailable;
    } else {
      if (in.hovered == id) state |= st::hot_tracked;
      if (in.pressed == id) state |= st::pressed;
    }
    // Whether an element is focusable comes from the page's focus order, not from its role or
    // availability here.
    if (order_.contains(id)) {
      state |= st::focusable;
      if (page_.window_focused && in.focused == id) state |= st::focused;
    }
    children_.push_back({id, role, std::string(name), {}, available ? std::string(action) : std::string(), state,
                         pixels(rect, page_.dpi)});
    // The reference is good only until the next child is added, since the vector may then move its
    // storage; callers use it at once.
    return children_.back();
  }

  // Moves the list out, so this must be the last call on the collector.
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
  // The four pieces are joined into one name, so the consent box is a single child that is read as
  // a whole sentence.
  std::string sentence;
  for (const std::string_view part : {texts::consent_part1, texts::consent_part2, texts::consent_part3,
                                      texts::consent_part4})
    sentence += part;
  const bool consent = page.interaction.consent;
  AccessibleChild& box = list.element(Element::Consent, AccessibleRole::CheckButton, sentence,
                                      consent ? texts::uncheck_action : texts::check_action, kConsentRect);
  // The collector knows nothing of consent, so the ticked bit is added afterwards. The action
  // offered is the opposite of the present state: uncheck when ticked, check when not.
  if (consent) box.state |= accessible_state::checked;
  // Until consent is given the button is listed as unavailable and has no default action.
  list.element(Element::Primary, AccessibleRole::PushButton, texts::start_button.pick(update), texts::press_action,
               kPrimaryRect, consent);
}

void add_downloading(ChildList& list, const AccessiblePage& page, const job::Downloading& download) {
  // With a known total and 42 percent the value is "42" and the percent sign; otherwise it is the
  // downloaded amount as text.
  const DownloadFigures figures = download_figures(download);
  // The percentage when the size is known, else the bytes so far.
  std::string value = figures.total_known ? std::to_string(figures.percent) + std::string(texts::percent_sign)
                                          : size_text(download.downloaded);
  list.progress(texts::downloading_title, std::move(value), layout::progress_track(layout::kBarY));
  list.text(figures.progress, layout::kDetailRow);
  // This rectangle and the next both start at y 202, and this one ends at 231. In the part they
  // share, hit testing picks whichever text was added first, here the rate; y 240 reaches only the
  // time.
  list.text(figures.rate, {292, 202, 638, 231});
  list.text(figures.time, {292, 202, 638, 257});
  list.text(texts::downloading_note.pick(page.update_mode), layout::kNoteRow);
}

void add_installing(ChildList& list, const AccessiblePage& page, InstallStep step) {
  // The step's number indexes the text tables, so enum order and table order must agree.
  const auto s = static_cast<std::size_t>(step);
  // Indeterminate: the value names the step under way.
  list.progress(texts::installing_title[s].pick(page.update_mode),
                std::string(texts::installing_step_label[s].pick(page.update_mode)), layout::progress_track(layout::kInstallingBarY));
  list.text(texts::installing_note.pick(page.update_mode), layout::kNoteRow);
}

void add_result(ChildList& list, std::string_view headline_text, std::string_view message, bool error) {
  list.text(headline_text, layout::result_headline(error));
  list.text(message, layout::kResultMessage);
}

}  // namespace

std::vector<AccessibleChild> accessible_children(const AccessiblePage& page) {
  ChildList list(page);
  // Both caption buttons are added on every page, closable or not, so they hold ids 1 and 2
  // throughout.
  list.element(Element::Minimize, AccessibleRole::PushButton, texts::minimize_name, texts::press_action,
               kMinimizeRect);
  list.element(Element::Close, AccessibleRole::PushButton, texts::close_button, texts::press_action, kCloseRect,
               close_allowed(page.state));
  const bool update = page.update_mode;
  std::visit(
      [&](const auto& stage) {
        using Stage = std::decay_t<decltype(stage)>;
        if constexpr (std::is_same_v<Stage, job::Ready>) {
          add_welcome(list, page);
        } else if constexpr (std::is_same_v<Stage, job::Connecting>) {
          // The empty value marks progress without a figure; the bar itself is still listed,
          // unlike an empty text.
          list.progress(texts::connecting_title, {}, layout::progress_track(layout::kBarY));
          list.text(texts::connecting_detail, layout::kDetailRow);
        } else if constexpr (std::is_same_v<Stage, job::Downloading>) {
          add_downloading(list, page, stage);
        } else if constexpr (std::is_same_v<Stage, job::Verifying>) {
          list.progress(texts::verifying_title, {}, layout::progress_track(layout::kBarY));
          list.text(texts::verifying_detail, layout::kDetailRow);
        } else if constexpr (std::is_same_v<Stage, job::Installing>) {
          add_installing(list, page, stage.step);
        } else if constexpr (std::is_same_v<Stage, job::AlreadyCurrent>) {
          add_result(list, texts::already_current_headline.pick(update), texts::already_current_message.pick(update),
                     false);
          list.element(Element::Primary, AccessibleRole::PushButton, texts::close_button, texts::press_action,
                       kPrimaryRect);
        } else if constexpr (std::is_same_v<Stage, job::Completed>) {
          add_result(list, texts::completed_headline.pick(update), texts::completed_message.pick(update), false);
          list.element(Element::Primary, AccessibleRole::PushButton, texts::completed_button, texts::press_action,
                       kPrimaryRect);
        } else {
          // The last branch takes only Failed, so a new stage type stops compiling here until it
          // gets a branch of its own.
          static_assert(std::is_same_v<Stage, job::Failed>);
          // The headline also selects the hint here and the primary button's label below.
          add_result(list, stage.headline, failure_hint(stage.headline), true);
          // Secondary is added ahead of Primary, which gives it the lower id.
          list.element(Element::Secondary, AccessibleRole::PushButton, texts::close_button, texts::press_action,
                       kSecondaryRect);
          list.element(Element::Primary, AccessibleRole::PushButton, failure_primary_label(stage.headline, update),
                       texts::press_action, kFailedPrimaryRect);
        }
      },
      page.state);
  return list.take();
}

int child_id_of(const std::vector<AccessibleChild>& children, Element element) {
  // Texts and progress bars all carry None, so a search for it would return the first of them.
  if (element == Element::None) return 0;
  for (std::size_t i = 0; i < children.size(); ++i)
    if (children[i].element == element) return static_cast<int>(i) + 1;
  return 0;
}

int focused_child_id(const std::vector<AccessibleChild>& children) {
  for (std::size_t i = 0; i < children.size(); ++i)
    if ((children[i].state & accessible_state::focused) != 0) return static_cast<int>(i) + 1;
  return 0;
}

std::vector<AccessibleNotice> accessible_notices(const std::vector<AccessibleChild>& before,
                                                 const std::vector<AccessibleChild>& after) {
  std::vector<AccessibleNotice> notices;
  bool same_children = before.size() == after.size();
  // The flag in the loop condition keeps `before` from being indexed when the sizes differ, and
  // ends the loop at the first mismatch.
  for (std::size_t i = 0; same_children && i < after.size(); ++i)
    same_children = before[i].element == after[i].element && before[i].role == after[i].role;
  if (!same_children) {
    notices.push_back({AccessibleEvent::Reorder, 0});
  } else {
    // A change in default action or rectangle alone raises no notice.
    for (std::size_t i = 0; i < after.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      if (before[i].name != after[i].name) notices.push_back({AccessibleEvent::NameChange, id});
      if (before[i].value != after[i].value) notices.push_back({AccessibleEvent::ValueChange, id});
      if (before[i].state != after[i].state) notices.push_back({AccessibleEvent::StateChange, id});
    }
  }
  const int focus = focused_child_id(after);
  // After a reorder the ids mean other children, so focus is announced again even if its number is
  // the same: 3 before and 3 after still gives a focus notice.
  if (focus != 0 && (!same_children || focus != focused_child_id(before)))
    notices.push_back({AccessibleEvent::Focus, focus});
  return notices;
}

}  // namespace molvane::ui
