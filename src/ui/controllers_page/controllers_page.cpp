/*
 * Draws the configured units as a list beside a pane for the selected one, and turns what the user
 * does there into writes to the settings store. A render reads the list, the stored selection and
 * the reported statuses, and status_of makes from them the lamp and line of each row and the line
 * in the pane. Changes to the address, strips and enabled state go through edit(), which works on
 * the list as it is at that moment, because the handlers keep an index and not the unit itself. An
 * address being typed stays in a signal of the page until commit() writes it.
 */
#include "src/ui/controllers_page/controllers_page.hpp"

#include <algorithm>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/proto/records/chars.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/stores/controller_status.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/widgets/pieces.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::controllers_page {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using shared_ui::components::text_input::text_input;
using shared_ui::components::text_input::text_inputProps;

namespace {

constexpr const char* KIND = "X-Touch Extender";
// These two texts are both the labels on screen and the option values of the Strips pick:
// half_label gives the current value and on_pick compares the choice with FIRST. Rewording one
// here keeps all of these in step; a literal written out elsewhere would no longer match.
constexpr const char* FIRST = "1\u20138";
constexpr const char* LAST = "9\u201316";
constexpr const char* HELP =
    "On the unit: hold SELECT 1 at power-on, encoder 1 MC, encoder 2 Network, RTP slave, DHCP off, "
    "a "
    "static IP in this computer's subnet, port 5004, SELECT 1 to save";

std::string half_label(settings::Strips s) {
  return s == settings::Strips::First8 ? FIRST : LAST;
}

// Changes one field of unit `index` in the list as it is now; nothing when it is gone.
template <class F>
void edit(const settings::SettingsStore& store, std::size_t index, F&& f) {
  // A copy of the list is changed and then written back whole, so the stored one changes only
  // through set_controllers. The index is checked because the handler was made in an earlier
  // render and the list may have become shorter since.
  auto list = store.peek().controllers;
  if (index >= list.size()) return;
  f(list[index]);
  store.set_controllers(std::move(list));
}

// Takes the pair in the order status_of returns it, lamp class first and text second.
VNode status_line(const std::pair<std::string, std::string>& s) {
  return el("div")
      .cls("cv-device-status")
      .child(el("span").cls(s.first))
      .child(el("span").child(text(s.second)));
}

}  // namespace

// The checks run from the settings to the reports and the first match wins, so what a unit
// reported counts only once it is enabled, has a usable address and is the first enabled one with
// it.
std::pair<std::string, std::string> status_of(const app::stores::StatusMap& status,
                                              const std::vector<settings::Controller>& list,
                                              std::size_t index) {
  // at() throws std::out_of_range for an index outside the list.
  const auto& c = list.at(index);
  if (!c.enabled) return {"cv-lamp", "Disabled"};
  if (!app::stores::usable_host(c.host)) return {"cv-lamp", "Enter the unit's IP address"};
  for (std::size_t k = 0; k < index; ++k)
    if (list[k].enabled && list[k].host == c.host)
      return {"cv-lamp fault", c.host + " is already used by a unit above"};
  const auto it = status.find(c.host);
  // A unit that has reported nothing yet gets the same line as one whose report begins with
  // "Inviting", so the wording stays the same when that first report arrives.
  if (it == status.end()) return {"cv-lamp", "Inviting " + c.host + " \u2026"};
  const auto& [up, text] = it->second;
  if (up) return {"cv-lamp on", text};
  // The prefix tells waiting from failure: a report that is not up and starts any other way lights
  // the fault lamp with its own text.
  if (text.starts_with("Inviting")) return {"cv-lamp", "Inviting " + c.host + " \u2026"};
  return {"cv-lamp fault", text};
}

VNode controllers_page() {
  const auto& store = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& units = use_context<app::stores::UnitStatus>();
  // What is typed into the address field, written on Enter or when the field is left.
  auto typed = use_signal(std::optional<std::string>{});
  const auto list = store.field<&settings::Settings::controllers>().get();
  const auto chosen = store.field<&settings::Settings::settings_controller>().get();
  const std::size_t n = list.size();
  // The stored selection may lie past the end, so it is clamped for display and not rewritten.
  // With three units and the last selected, removing it leaves 2 stored and two units, and min(2,
  // 1) selects index 1. The empty list is handled apart because n - 1 would wrap round.
  const std::size_t selected = n == 0 ? 0 : std::min<std::uint64_t>(chosen, n - 1);

  auto add =
      component(
          default_button,
          default_buttonProps{
              .text = "+ Add controller",
              .hint = n >= settings::kMaxControllers
                          ? "At most " + std::to_string(settings::kMaxControllers) + " controllers"
                          : std::string(),
              .disabled = n >= settings::kMaxControllers,
              .class_ = "cv-primary",
              .onclick =
                  [store, list](const Event&) {
                    auto next = list;
                    // The new unit takes the half that fewer units show, and First8 on a tie. From
                    // an empty list, 0 > 0 is false and gives First8; the next add has 1 > 0 and
                    // gives Last8; the third has 1 > 1 and gives First8 again.
                    const auto first = static_cast<std::size_t>(std::count_if(
                        next.begin(), next.end(),
                        [](const auto& c) { return c.strips == settings::Strips::First8; }));
                    settings::Controller c;
                    c.kind = settings::ControllerKind::XTouchExtender;
                    c.host.clear();
                    c.strips = first > next.size() - first ? settings::Strips::Last8
                                                           : settings::Strips::First8;
                    c.filter = settings::FaderFilter::Medium;
                    // It starts disabled and without an address, so its row reads "Disabled" until
                    // it is switched on, and only then asks for an address.
                    c.enabled = false;
                    const auto at = next.size();
                    next.push_back(std::move(c));
                    // The old size is the index of the unit just appended. Until the list is
                    // written too, this index is one past the end, which the clamp above absorbs.
                    store.field<&settings::Settings::settings_controller>().set(at);
                    store.set_controllers(std::move(next));
                  }})
          .with_key("add");

  auto scroll = el("div").cls("cv-device-scroll");
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = list[i];
    const std::string sub = c.host.empty() ? "Strips " + half_label(c.strips)
                                           : "Strips " + half_label(c.strips) + " \u00b7 " + c.host;
    scroll.child(el("div")
                     .cls(i == selected ? "cv-device-box selected" : "cv-device-box")
                     .attr("data-press", "true")
                     .on("click",
                         [store, i](const Event&) {
                           store.field<&settings::Settings::settings_controller>().set(i);
                         })
                     .child(el("span").cls("cv-device-name").child(text(KIND)))
                     .child(settings_screen::summary_pieces("cv-device-sub", sub))
                     .child(status_line(status_of(units.by_host.get(), list, i)))
                     .with_key(std::to_string(i)));
  }

  auto page =
      el("div")
          .cls("cv-devices")
          .child(el("div").cls("cv-device-list").child(std::move(add)).child(std::move(scroll)));
  // Returns before list[selected], which has no element to refer to in an empty list. The hooks
  // have all run by now, so both paths call the same ones.
  if (n == 0)
    return std::move(page).child(el("span")
                                     .cls("label cv-device-empty")
                                     .child(text("No controllers yet: + Add controller")));

  // Refers into this render's own copy of the list, which is gone when a handler runs; handlers
  // therefore capture the index or a copy of the host.
  const auto& c = list[selected];
  const auto status = status_of(units.by_host.get(), list, selected);
  auto remove =
      component(
          default_button,
          default_buttonProps{
              .text = "Remove",
              .hint = "Stop using this unit: it keeps its last picture",
              .class_ = "cv-device-remove",
              .onclick =
                  [store, alerts, selected, host = c.host](const Event&) {
                    alerts.show(
                        alert::Alert{.title = "Remove this controller?",
                                     .content = host.empty() ? std::string("It has no address yet.")
                                                             : "The unit at " + host +
                                                                   " stops following this screen "
                                                                   "and keeps its last picture.",
                                     .yes = "Remove",
                                     .cancel = true},
                        [store, selected](alert::AlertResult r) {
                          // Any answer but Yes leaves the list as it is.
                          if (r != alert::AlertResult::Yes) return;
                          // The list is read when the answer comes, since it may have changed
                          // while the question was open, and erase needs a position inside it.
                          auto now = store.peek().controllers;
                          if (selected >= now.size()) return;
                          now.erase(now.begin() + static_cast<std::ptrdiff_t>(selected));
                          store.set_controllers(std::move(now));
                        });
                  }})
          .with_key("remove");
  // An empty optional means nothing was typed, so merely leaving the field writes nothing. An
  // empty string does count as typed and clears the address.
  const auto commit = [store, selected, typed] {
    const auto t = typed.peek();
    if (!t) return;
    // Emptying the signal makes the focusout that follows Enter do nothing. The text survives in
    // t, which is a copy.
    typed.set(std::nullopt);
    edit(store, selected,
         [&](settings::Controller& u) { u.host = std::string(proto::trim_white(*t)); });
  };
  // focusout bubbles, unlike blur, so the wrapping element hears the input being left. The key
  // carries the index, so selecting another unit gives a new input instead of reusing the one that
  // held the previous address.
  auto address =
      el("div")
          .cls("cv-pick-field cv-span-2")
          .on("focusout", [commit](const Event&) { commit(); })
          .child(el("span").cls("cv-tile-caption").child(text("Address")))
          .child(component(text_input,
                           text_inputProps{
                               .value = c.host,
                               .onchange = [typed](std::string t) { typed.set(std::move(t)); },
                               .placeholder = "192.168.1.40",
                               .onenter = [commit] { commit(); },
                               .decimal = true})
                     .with_key("address-" + std::to_string(selected)));
  auto type = component(app::texts::device_pick,
                        app::texts::device_pickProps{.caption = "Type",
                                                     .value = "extender",
                                                     .options = {{"extender", KIND}},
                                                     .on_pick = [](std::string) {}})
                  .with_key("type");
  auto half = component(app::texts::device_pick,
                        app::texts::device_pickProps{
                            .caption = "Strips",
                            .hint = "Which half of the current layer the unit shows; units on one "
                                    "half mirror each other",
                            .value = half_label(c.strips),
                            .options = {{FIRST, FIRST}, {LAST, LAST}},
                            .on_pick =
                                [store, selected](std::string v) {
                                  edit(store, selected, [&](settings::Controller& u) {
                                    u.strips = v == FIRST ? settings::Strips::First8
                                                          : settings::Strips::Last8;
                                  });
                                }})
                  .with_key("half");
  auto enabled =
      component(default_button,
                default_buttonProps{.toggled = c.enabled,
                                    .text = c.enabled ? "Enabled" : "Disabled",
                                    .hint = "Off, this computer leaves the unit alone: it keeps "
                                            "its last picture, and something else can use it",
                                    .onclick =
                                        [store, selected](const Event&) {
                                          // Flips the value stored at the time of the click, not
                                          // the one drawn, so two clicks before a redraw cancel
                                          // out.
                                          edit(store, selected, [](settings::Controller& u) {
                                            u.enabled = !u.enabled;
                                          });
                                        }})
          .with_key("enabled");
  auto pane = el("div")
                  .cls("cv-device-pane")
                  .child(el("div")
                             .cls("cv-device-grid cv-device-head")
                             .child(el("div")
                                        .cls("cv-device-title cv-span-4")
                                        .child(el("span").cls("cv-device-name").child(text(KIND)))
                                        .child(el("span")
                                                   .cls("cv-device-sub")
                                                   .child(text("Strips " + half_label(c.strips)))))
                             .child(std::move(remove)))
                  .child(el("div")
                             .cls("cv-pane-scroll")
                             .child(el("div")
                                        .cls("cv-device-grid")
                                        .child(std::move(address))
                                        .child(std::move(type))
                                        .child(std::move(half))
                                        .child(std::move(enabled)))
                             .child(el("div")
                                        .cls("cv-device-lines")
                                        .child(el("span").cls("label").child(text(status.second)))
                                        .child(el("span").cls("label").child(text(HELP)))));
  return std::move(page).child(std::move(pane));
}

}  // namespace ui::controllers_page
