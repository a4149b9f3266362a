/*
 * Turns the mirrored mixer state into the popup's tabs, input cells and gain controls. Plain
 * functions over a MixerState work out what to show, and the component at the end wraps them in
 * memos. The chosen tab gives the shown channels, the picked inputs give the ports that can be
 * controlled, and those ports give the gain view at the foot. Picks and ports hold 0-based channel
 * indices while alias ranges are 1-based, so a conversion is needed wherever the two meet. A task
 * tied to the component keeps asking the engine to watch the device's inputs.
 */
#include "src/ui/inputs_popup/inputs_popup.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/ui/app/strip/preamp.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::inputs_popup {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;
using app::strip::Channel;
using app::strip::GainView;

// A second call in a row returns false and leaves the signal alone, so nothing that depends on it
// is woken.
bool close_inputs_popup(const InputsOf& open) {
  if (!open.device.peek()) return false;
  open.device.set(std::nullopt);
  return true;
}

namespace {

// The position is 1-based and both ends of an alias's range count: a range of 1 to 8 covers 1 and
// 8 but not 9. An alias without an input range covers nothing.
bool aliased(const proto::MixerState& s, const std::string& device, std::uint32_t position) {
  return std::any_of(s.aliases.begin(), s.aliases.end(), [&](const proto::DeviceAlias& a) {
    return a.device == device && a.inputs && a.inputs->first <= position &&
           position <= a.inputs->second;
  });
}
// Counts an alias even when it has no input range. Such a device still gets the "No alias"
// treatment, with its inputs uncovered.
bool has_alias(const proto::MixerState& s, const std::string& device) {
  return std::any_of(s.aliases.begin(), s.aliases.end(),
                     [&](const proto::DeviceAlias& a) { return a.device == device; });
}
using app::strip::preamp_of;
using app::strip::saved_of;
// An online preamp's own value wins, so a live "off" hides a stored "on". When the preamp is
// offline, absent or without an amp, the stored value counts, and with nothing stored the answer
// is off.
bool phantom_of(const proto::MixerState& s, const proto::HwPort& p) {
  const auto* pre = preamp_of(s, p);
  if (pre && pre->online && pre->amp) return pre->amp->phantom;
  const auto* saved = saved_of(s, p);
  return saved && saved->phantom.value_or(false);
}
// Takes the 0-based index. Building the popup's ports in one place keeps lookups and commands in
// agreement on index and width.
proto::HwPort port_of(const std::string& device, std::uint16_t ch) {
  return proto::HwPort{device, ch, proto::Width::Mono};
}

}  // namespace

// Without a state there are no tabs, and the component then has no chosen category.
std::vector<std::pair<app::strip::Cat, std::string>> cats_of(const proto::MixerState* state,
                                                             const std::string& device) {
  std::vector<std::pair<app::strip::Cat, std::string>> out;
  if (!state) return out;
  for (auto& e : app::strip::device_cats(*state, true)) {
    bool mine = false;
    if (const auto* d = std::get_if<app::strip::cat::Device>(&e.cat)) {
      mine = d->id == device;
    } else if (const auto* a = std::get_if<app::strip::cat::Alias>(&e.cat)) {
      // An alias category is matched by its id alone, so its device has to be looked up in the
      // state's alias list.
      mine = std::any_of(
          state->aliases.begin(), state->aliases.end(),
          [&](const proto::DeviceAlias& x) { return x.id == a->id && x.device == device; });
    }
    if (mine) out.emplace_back(std::move(e.cat), std::move(e.label));
  }
  // A device without open counts is taken as having 0 inputs, which rules out the extra tab below.
  const auto counts = app::strip::open_counts(*state, device);
  const std::uint32_t n = counts ? counts->first : 0;
  if (has_alias(*state, device) && n > 0) {
    // One uncovered input is enough. With 16 inputs and aliases over 1–8 and 9–12, the loop stops
    // at 13 and adds the tab; with the second alias over 9–16 it runs out and adds none.
    for (std::uint32_t c = 1; c <= n; ++c)
      if (!aliased(*state, device, c)) {
        // Reuses the plain device category; shown_channels then takes the aliased inputs out of
        // it.
        out.emplace_back(app::strip::cat::Device{device}, "No alias");
        break;
      }
  }
  return out;
}

std::vector<Channel> shown_channels(const proto::MixerState& state, const std::string& device,
                                    const app::strip::Cat& cat) {
  auto list = app::strip::channels(state, cat, false).second;
  // The index is 0-based and aliased() expects a 1-based position: index 8 is tested as input 9.
  if (std::holds_alternative<app::strip::cat::Device>(cat) && has_alias(state, device))
    std::erase_if(list, [&](const Channel& c) { return aliased(state, device, c.index + 1u); });
  return list;
}

// The console's source name is used whenever the preamp record has an amp, online or not, even if
// that name is empty. Otherwise the channel's own label is used. The 48V and stored flags are
// independent: 48V can be on at the console with nothing stored.
Square square_of(const proto::MixerState& state, const std::string& device, const Channel& ch) {
  const auto port = port_of(device, ch.index);
  Square sq;
  const auto* pre = preamp_of(state, port);
  if (pre && pre->amp)
    sq.label = pre->source;
  else
    sq.label = ch.label.value_or("");
  sq.phantom = phantom_of(state, port);
  sq.stored = saved_of(state, port) != nullptr;
  return sq;
}

// Kept ports stay in picking order. With picks 0 and 1, where 1 has no preamp, the result is port
// 0 together with the reason for 1. A refusal can therefore accompany a non-empty list.
std::pair<std::vector<proto::HwPort>, std::optional<std::string>> picked_ports(
    const proto::MixerState& state, const std::string& device,
    const std::vector<std::uint16_t>& picked) {
  std::vector<proto::HwPort> kept;
  std::optional<std::string> refusal;
  for (const auto i : picked) {
    auto port = port_of(device, i);
    const auto ctl = proto::preamp_ctl(state, port);
    if (ctl)
      kept.push_back(std::move(port));
    else if (!refusal)
      refusal = ctl.error();
  }
  return {std::move(kept), std::move(refusal)};
}

// No kept port gives no view, which makes the foot show a message instead of controls. A single
// port's view is passed on as it is; the 48V fields are worked out again for a group.
std::optional<GainView> picked_view(const proto::MixerState& state,
                                    const std::vector<proto::HwPort>& kept) {
  if (kept.empty()) return std::nullopt;
  GainView v = app::strip::ports_view(state, kept, {});
  if (kept.size() == 1) return v;
  std::uint32_t on = 0;
  // With 48V on at 2 of 3 ports the pair is {2, 3} and the group counts as off; it takes {3, 3} to
  // count as on.
  for (const auto& p : kept) on += phantom_of(state, p) ? 1 : 0;
  const auto of = static_cast<std::uint32_t>(kept.size());
  v.phantom_on_of = std::pair{on, of};
  v.phantom = on == of;
  // Without any preamp records there is no console value to compare, so one port with a console
  // behind it is enough.
  if (state.preamps.empty()) {
    v.on_console = std::any_of(kept.begin(), kept.end(),
                               [&](const auto& p) { return app::strip::console_here(state, p); });
  } else {
    // Here a port with a console must also either match the group's 48V value or have no readable
    // one. If the group is off and its one console port is online with 48V on, the result is
    // false.
    v.on_console = std::any_of(kept.begin(), kept.end(), [&](const proto::HwPort& p) {
      if (!app::strip::console_here(state, p)) return false;
      const auto* pre = preamp_of(state, p);
      return !pre || !pre->online || !pre->amp || pre->amp->phantom == v.phantom;
    });
  }
  // The name survives when every port can be controlled but is not live. A single live port clears
  // it for the whole group.
  const bool all_stored_only = std::all_of(kept.begin(), kept.end(), [&](const auto& p) {
    const auto ctl = proto::preamp_ctl(state, p);
    return ctl && !ctl->live;
  });
  if (!all_stored_only) v.name.clear();
  return v;
}

// The last argument is the number of picks before any were refused: 3 picked and 2 kept gives "2
// inputs (1 left out)". It must not be smaller than the kept count, because the unsigned
// subtraction would wrap.
std::string picked_caption(const proto::MixerState& state, const std::vector<proto::HwPort>& kept,
                           std::size_t picked) {
  const std::string text = kept.size() == 1
                               ? proto::port_label(proto::naming_of(state), "In", kept[0])
                               : fmt::format("{} inputs", kept.size());
  if (picked != kept.size()) return fmt::format("{} ({} left out)", text, picked - kept.size());
  return text;
}

// Falls back to the device id when there is no state or no device with that id in it.
std::string title_of(const proto::MixerState* state, const std::string& device) {
  std::string shown = device;
  if (state) {
    const proto::DeviceInfo* found = nullptr;
    if (state->device && state->device->id == device) found = &*state->device;
    // The main device has priority, and among the secondaries the first match stays.
    for (const auto& s : state->secondaries)
      if (!found && s.device.id == device) found = &s.device;
    if (found) {
      shown = found->name;
      // Tells apart devices that share a name: an ordinal of 2 for a device named "Net" gives "Net
      // 2".
      if (const auto n = proto::same_name_ordinal(proto::naming_of(*state), device))
        shown = fmt::format("{} {}", found->name, *n);
    }
  }
  return fmt::format("{} \u00b7 Inputs", shown);
}

namespace {

// The loop has no exit of its own and ends when the component's task is dropped. It sends before
// it sleeps, so the watch starts at once. The arguments are taken by value because the coroutine
// lives on after the call that created it.
task::Task<void> watch(connection::Engine engine, std::string device) {
  for (;;) {
    engine.send_with(proto::cmd::WatchInputs{device}, true);
    co_await task::sleep(std::chrono::seconds(1));
  }
}

// The prefixes keep the two kinds of id apart: device "3" gives "d-3" and alias 3 gives "a-3".
std::string tab_key(const app::strip::Cat& c) {
  if (const auto* d = std::get_if<app::strip::cat::Device>(&c)) return "d-" + d->id;
  if (const auto* a = std::get_if<app::strip::cat::Alias>(&c)) return "a-" + std::to_string(a->id);
  return "strips";
}

}  // namespace

VNode inputs_popup(const inputs_popupProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& open = use_context<InputsOf>();
  // Fixed at the first render, since the memos, the handlers and the watch task all capture this
  // copy. Showing another device takes a fresh mount.
  const std::string device = use_hook<std::string>([&] { return p.device; });
  const auto backdrop = widgets::use_backdrop_close([open] { close_inputs_popup(open); });
  // No level or pan is part of what the popup shows.
  const auto keyed = engine.keyed;
  auto cats = use_memo([keyed, device] { return cats_of(keyed->shape(), device); });
  // Starts on the first tab, or on none while there is no state; the effect below then chooses
  // once tabs appear.
  auto chosen = use_signal<std::optional<app::strip::Cat>>(
      cats.peek().empty() ? std::nullopt
                          : std::optional<app::strip::Cat>(cats.peek().front().first));
  auto picked = use_signal(std::vector<std::uint16_t>{});
  auto multiple = use_signal(false);
  // Runs when the tabs change. If the chosen tab is gone, for example because its alias was
  // deleted, it moves to the first tab and drops the picks made on the old one. The chosen tab is
  // peeked so that the effect does not depend on the signal it sets.
  use_effect([cats, chosen, picked] {
    const auto& list = cats.get();
    const auto c = chosen.peek();
    const bool valid =
        c && std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == *c; });
    if (valid) return;
    rx::batch([&] {
      chosen.set(list.empty() ? std::nullopt : std::optional<app::strip::Cat>(list.front().first));
      picked.set({});
    });
  });
  auto shown = use_memo([keyed, chosen, device] {
    const auto* s = keyed->shape();
    const auto& c = chosen.get();
    if (!s || !c) return std::vector<Channel>{};
    return shown_channels(*s, device, *c);
  });
  // Follows the state as well as the picks, so a picked input can become controllable, or be left
  // out, without another tap.
  auto kept = use_memo([keyed, picked, device] {
    const auto* s = keyed->shape();
    if (!s) return std::pair<std::vector<proto::HwPort>, std::optional<std::string>>{};
    return picked_ports(*s, device, picked.get());
  });
  auto view = use_memo([keyed, kept]() -> std::optional<GainView> {
    const auto* s = keyed->shape();
    if (!s) return std::nullopt;
    return picked_view(*s, kept.get().first);
  });
  use_task([engine, device] { return watch(engine, device); });

  // Null before the first snapshot, hence the checks on it below.
  const proto::MixerState* mirror = keyed->shape();
  const auto& list = shown.get();
  const auto& picks = picked.get();
  const bool multi = multiple.get();
  const auto& chosen_now = chosen.get();

  // Head.
  const bool can_forget = mirror && std::any_of(picks.begin(), picks.end(), [&](std::uint16_t i) {
                            return saved_of(*mirror, port_of(device, i)) != nullptr;
                          });
  // The "All" handler captures this list by value, because it runs after this render's references
  // are gone.
  std::vector<std::uint16_t> indices;
  for (const auto& c : list) indices.push_back(c.index);
  auto head =
      el("div")
          .cls("cv-strip-path")
          .child(el("span").cls("cv-strip-title").child(vdom::text(title_of(mirror, device))))
          .child(el("div").cls("fill"))
          .child(component(
              btn::default_button,
              btn::default_buttonProps{
                  .toggled = multi,
                  .text = "Multiple",
                  .hint = "On: a tap adds or removes an input. Off: a tap picks one",
                  .onclick = [multiple](const Event&) { multiple.set(!multiple.peek()); }}))
          .child(component(btn::default_button,
                           btn::default_buttonProps{.text = "All",
                                                    .hint = "Pick every input shown",
                                                    .disabled = list.empty(),
                                                    .onclick =
                                                        [multiple, picked, indices](const Event&) {
                                                          // Multiple goes on together with the picks; with it
                                                          // off, the next tap would replace them all with one
                                                          // input.
                                                          rx::batch([&] {
                                                            multiple.set(true);
                                                            picked.set(indices);
                                                          });
                                                        }}))
          .child(component(
              btn::default_button,
              btn::default_buttonProps{.text = "None",
                                       .disabled = picks.empty(),
                                       .onclick = [picked](const Event&) { picked.set({}); }}))
          .child(component(
              btn::default_button,
              btn::default_buttonProps{
                  .text = "Forget",
                  .hint = "The session lets these inputs go: the console keeps what it has",
                  .disabled = !can_forget,
                  .onclick =
                      [engine, picked, device](const Event&) {
                        // Reads the state at the moment of the click, since stored settings may
                        // have changed after the button was drawn. Picks without a stored setting
                        // are skipped: 2, 3, 0 with only 2 and 0 stored sends 2, 0.
                        const auto& m = engine.state.peek();
                        if (!m) return;
                        std::vector<proto::HwPort> ports;
                        for (const auto i : picked.peek())
                          if (saved_of(*m, port_of(device, i))) ports.push_back(port_of(device, i));
                        if (!ports.empty())
                          engine.send_with(proto::cmd::ForgetPreamps{std::move(ports)}, true);
                      }}))
          .child(component(btn::default_button,
                           btn::default_buttonProps{
                               .icon = shared_ui::icons::DELETE,
                               .onclick = [open](const Event&) { close_inputs_popup(open); }}));

  // Tabs.
  auto scroll = el("div").cls("cv-device-scroll");
  for (const auto& [cat, label] : cats.get()) {
    const bool sel = chosen_now && *chosen_now == cat;
    scroll.child(el("div")
                     .with_key(tab_key(cat))
                     .cls(sel ? "cv-device-box selected" : "cv-device-box")
                     .attr("data-press", "true")
                     .on("click",
                         [chosen, picked, cat = cat](const Event&) {
                           // Picks belong to the tab they were made on, so they go in the same
                           // batch as the switch. Clicking the selected tab again clears them too.
                           rx::batch([&] {
                             chosen.set(cat);
                             picked.set({});
                           });
                         })
                     .child(el("span").cls("cv-device-name").child(vdom::text(label))));
  }

  // Cells.
  auto cells = el("div").cls("cv-patch-cells cv-bar-in-margin");
  // An empty list has two readings: an open device with nothing to show here, or a device that is
  // not open, which includes having no state yet.
  if (list.empty()) {
    const bool device_open = mirror && app::strip::open_counts(*mirror, device).has_value();
    cells.child(el("span")
                    .cls("cv-device-sub cv-patch-caption")
                    .child(vdom::text(device_open ? "No inputs" : "This device isn't open")));
  }
  for (const auto& ch : list) {
    const Square sq = mirror ? square_of(*mirror, device, ch) : Square{};
    const bool lit = std::find(picks.begin(), picks.end(), ch.index) != picks.end();
    VNode tag = placeholder();
    // The 48V tag takes the label's place, so a cell with phantom power on does not show its name.
    if (sq.phantom)
      tag = el("span").cls("tag lr phantom").child(vdom::text("48V"));
    else if (!sq.label.empty())
      tag = el("span").cls("tag").child(vdom::text(sq.label));
    const std::uint16_t i = ch.index;
    cells.child(
        el("div")
            .with_key(std::to_string(i))
            .cls(lit ? "cv-cell lit" : "cv-cell")
            .attr("data-press", "true")
            .on("click",
                [picked, multiple, i](const Event&) {
                  // Edits a copy and sets it back whole. In multiple mode taps on 2, 4, 2 leave 4,
                  // and a new pick goes to the end, which sets the order of the kept ports.
                  auto now = picked.peek();
                  if (multiple.peek()) {
                    const auto at = std::find(now.begin(), now.end(), i);
                    if (at != now.end())
                      now.erase(at);
                    else
                      now.push_back(i);
                  } else {
                    // A tap clears the pick when that input is the sole one. With 2 and 4 left
                    // over from multiple mode, a tap on 2 leaves 2 picked.
                    now = now == std::vector<std::uint16_t>{i} ? std::vector<std::uint16_t>{}
                                                               : std::vector<std::uint16_t>{i};
                  }
                  picked.set(std::move(now));
                })
            .attr("title", sq.stored ? "Stored in the session" : "")
            .child(el("span").cls("num").child(vdom::text(
                sq.stored ? fmt::format("{} \u2022", ch.number) : std::to_string(ch.number))))
            .child(std::move(tag))
            .child(component(
                meter::meter_bars,
                meter::meter_barsProps{
                    .key = fmt::format("i{}:{}", device, i), .count = 1, .across = false})));
  }

  // Foot.
  auto foot = el("div").cls("cv-device-grid");
  const auto& [kept_ports, refusal] = kept.get();
  // There is a view as soon as one pick can be controlled; refused picks then appear as the
  // caption's "left out" count.
  if (view.get()) {
    foot.child(
        component(app::strip::preamp_controls,
                  app::strip::preamp_controlsProps{
                      .label = mirror ? picked_caption(*mirror, kept_ports, picks.size()) : "",
                      .view = view.read_only()}));
  } else {
    // Reached with nothing picked or with every pick refused. The first refusal is shown if it has
    // text, otherwise the general prompt.
    const std::string why =
        refusal && !refusal->empty() ? *refusal : "Pick inputs to set their gain and 48V";
    foot.child(el("span").cls("label cv-span-2").child(vdom::text(why)));
  }

  // The outer element takes the press that closes the popup, and the card is wrapped separately so
  // that a click inside it does not.
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(backdrop.card(
          el("div")
              .cls("cv-strip-browser cv-patch-browser")
              .child(std::move(head))
              .child(el("div")
                         .cls("cv-devices")
                         .child(el("div").cls("cv-device-list").child(std::move(scroll)))
                         .child(std::move(cells)))
              .child(std::move(foot))));
}

}  // namespace ui::inputs_popup
