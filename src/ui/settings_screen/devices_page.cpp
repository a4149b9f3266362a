// The Devices tab: the device list with its meter copy and its two effects, a device's pane
// with the clock picks, and the add-device popup.
#include "src/ui/settings_screen/devices_page.hpp"

#include <algorithm>
#include <chrono>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/settings_screen/alias_pane.hpp"
#include "src/ui/settings_screen/endpoint_pane.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/ui/widgets/pieces.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

using Meters = std::vector<proto::DeviceMeter>;

// True when the id belongs to a network endpoint or to a link in the state. finish_removal passes
// the answer to retire as `remember`, so the device's own configuration is cleaned up later as
// well.
bool network_device(const std::string& id, const proto::MixerState& s) {
  return proto::endpoint(s.endpoints, id) || proto::link(s.links, id);
}

// A device joins as the master when there is none, else as the last follower.
bool attach_device(const connection::Engine& engine, const settings::SettingsStore& settings,
                   const rx::Signal<bool>& adding, const proto::DeviceInfo& device) {
  const auto& s = engine.state.peek();
  if (!s) return false;
  bool sent = false;
  if (!s->device) {
    // With no master, the device is selected directly and the list of followers isn't touched.
    sent = engine.send_with(proto::cmd::SelectDevice{device}, true);
  } else {
    // SetSecondaries carries the whole list, so the present followers are copied and the new one
    // goes at the end. Sending the new device by itself would drop the others.
    auto list = s->secondaries;
    list.push_back(proto::Secondary{device, proto::Clock::DriftCorrected});
    sent = engine.send_with(proto::cmd::SetSecondaries{std::move(list)}, true);
  }
  // The setting and the popup change after a successful send. When the send fails, the popup stays
  // open and the selection stays as it was.
  if (!sent) return false;
  // devices_page compares this setting with the ids of its rows, so the new device's pane shows
  // once its row is there. Until then the page falls back to the first row.
  settings.field<&settings::Settings::settings_device>().set(device.id);
  adding.set(false);
  return true;
}

// An inactive tile gets neither the press attribute nor a click handler, so callers may pass an
// empty function with `active` false. An active tile needs a real one: calling an empty
// std::function throws.
VNode tile(const std::string& name, std::optional<std::string> sub, bool active,
           std::function<void()> click) {
  // No icon: the name and its line take the whole width.
  auto t =
      el("div").cls(active ? "cv-strip-tile cv-device-tile" : "cv-strip-tile cv-device-tile off");
  if (active)
    t.attr("data-press", "true").on("click", [click = std::move(click)](const Event&) { click(); });
  t.child(el("span").cls("cv-strip-tile-name").child(vdom::text(name)));
  if (sub) t.child(el("span").cls("cv-strip-tile-sub").child(vdom::text(*sub)));
  return t;
}

// The clean-up of retired devices once they left the console: their patches, aliases,
// endpoints and links.
void clean_up(const connection::Engine& engine, const proto::MixerState& s,
              const rx::Signal<std::vector<std::string>>& retired,
              const std::vector<std::string>& list) {
  // An id counts as gone when it is neither the master nor a follower. With `list` {A, B} and B
  // still a follower, `gone` is {A}; B stays remembered for a later run of the effect in
  // devices_page.
  std::vector<std::string> gone;
  for (const auto& id : list) {
    const bool present = (s.device && s.device->id == id) ||
                         std::any_of(s.secondaries.begin(), s.secondaries.end(),
                                     [&](const proto::Secondary& f) { return f.device.id == id; });
    if (!present) gone.push_back(id);
  }
  // Nothing has left yet, so the signal stays unwritten. The effect that calls this reads the same
  // signal, and a needless write could start it again.
  if (gone.empty()) return;
  const auto is_gone = [&](std::string_view id) {
    return std::find(gone.begin(), gone.end(), id) != gone.end();
  };
  std::vector<proto::Command> out;
  // One end on a gone device is enough to cut a patch. get_if gives null for an end that isn't a
  // hardware port, and the null test comes first in the condition below, so such an end is never
  // dereferenced.
  for (const auto& c : s.connections) {
    const auto* f = std::get_if<proto::source::Hw>(&c.from);
    const auto* t = std::get_if<proto::dest::Hw>(&c.to);
    if ((f && is_gone(f->port.device)) || (t && is_gone(t->port.device)))
      out.push_back(proto::cmd::Disconnect{c.id});
  }
  // The aliases are tested before they are copied, so SetAliases is sent when at least one of them
  // goes. Endpoints and links get the same result by filtering a copy and comparing it with the
  // original.
  if (std::any_of(s.aliases.begin(), s.aliases.end(),
                  [&](const proto::DeviceAlias& a) { return is_gone(a.device); })) {
    auto aliases = s.aliases;
    std::erase_if(aliases, [&](const proto::DeviceAlias& a) { return is_gone(a.device); });
    out.push_back(proto::cmd::SetAliases{std::move(aliases)});
  }
  auto endpoints = s.endpoints;
  std::erase_if(endpoints, [&](const proto::AoipConfig& e) { return is_gone(e.device_name()); });
  if (endpoints != s.endpoints) out.push_back(proto::cmd::SetAoip{std::move(endpoints)});
  auto links = s.links;
  std::erase_if(links, [&](const proto::LinkConfig& l) { return is_gone(l.device_name()); });
  if (links != s.links) out.push_back(proto::cmd::SetLinks{std::move(links)});
  // `list` may refer to the signal's own value, so the remaining ids are worked out in a copy
  // before the signal is set.
  auto left = list;
  std::erase_if(left, is_gone);
  // The gone ids leave the signal before the commands go out. If a send changes the state and the
  // effect runs again, it no longer finds them and doesn't build the same commands twice.
  retired.set(std::move(left));
  for (auto& c : out) (void)engine.send_with(std::move(c), true);
}

// A former master that has become a follower leaves the followers; after 10 s nothing.
void finish_removal(const connection::Engine& engine, const proto::MixerState& s,
                    const rx::Signal<Removing>& removing,
                    const rx::Signal<std::vector<std::string>>& retired,
                    const std::pair<std::string, task::TimePoint>& pending) {
  const auto& id = pending.first;
  const auto& t = pending.second;
  // No timer stands behind this: the age is checked when the effect runs. If the first state that
  // lists the old master as a follower comes 12 s after the request, the request is dropped and
  // the device stays a follower. At exactly 10 s it still counts.
  if (task::loop().now() - t > std::chrono::seconds(10)) {
    removing.set(std::nullopt);
    return;
  }
  const auto is_id = [&](const proto::Secondary& f) { return f.device.id == id; };
  // The hand-over hasn't shown up in the state yet. The pending entry stays, so the next state is
  // checked again.
  if (std::none_of(s.secondaries.begin(), s.secondaries.end(), is_id)) return;
  removing.set(std::nullopt);
  auto followers = s.secondaries;
  std::erase_if(followers, is_id);
  std::optional<std::string> backup;
  const auto among = [&](const std::string& d) {
    return std::any_of(followers.begin(), followers.end(),
                       [&](const proto::Secondary& f) { return f.device.id == d; });
  };
  // A backup that is still among the remaining followers is kept. It may have just become the
  // master, or there may have been none; then the first follower that is neither a link nor
  // input-only is taken. Followers {link, input-only X, Y} give Y, and with no such follower
  // `backup` stays without a value.
  if (s.backup_clock && among(*s.backup_clock)) {
    backup = s.backup_clock;
  } else {
    for (const auto& f : followers)
      if (!f.device.id.starts_with(proto::LinkConfig::kPrefix) &&
          std::find(s.input_only.begin(), s.input_only.end(), f.device.id) == s.input_only.end()) {
        backup = f.device.id;
        break;
      }
  }
  // This and the old backup are taken before the first send, so the steps after it don't depend on
  // what the send does to the state behind `s`.
  const bool remember = network_device(id, s);
  const auto old_backup = s.backup_clock;
  // The followers go first. When this send fails, the device is still in use, so its group outputs
  // and its place outside the retired list must stay as they are.
  if (!engine.send_with(proto::cmd::SetSecondaries{std::move(followers)}, true)) return;
  retire(engine, retired, id, remember);
  // Sent when the choice really changed. An empty `backup` is sent too, and clears a backup that
  // is no longer among the followers.
  if (backup != old_backup) (void)engine.send_with(proto::cmd::SetBackupClock{backup}, true);
}

}  // namespace

// Called once the command that takes the device out has been sent. The callers here set `remember`
// for network devices, so clean_up later removes their patches and configuration; a local
// interface loses its group outputs but keeps its patches and aliases.
void retire(const connection::Engine& engine, const rx::Signal<std::vector<std::string>>& retired,
            const std::string& device, bool remember) {
  // The id is stored before the state is looked at, so it is remembered even when there is no
  // state to take groups from. A duplicate does no harm, as clean_up erases all copies of an id.
  if (remember) retired.update([&](std::vector<std::string>& l) { l.push_back(device); });
  const auto& s = engine.state.peek();
  if (!s) return;
  // SetGroups carries the whole list, so a copy is edited. An output's `first` is its device, so
  // all channels of that device go at once. A group left without outputs stays in the list.
  auto groups = s->groups;
  for (auto& g : groups) std::erase_if(g.outputs, [&](const auto& o) { return o.first == device; });
  (void)engine.send_with(proto::cmd::SetGroups{std::move(groups)}, true);
}

bool close_add_device(const AddDevice& add) {
  if (!add.open.peek()) return false;
  add.open.set(false);
  return true;
}

// Data runs from the engine's state through `slice` and `rows_memo` to the list and the pane. The
// meters, the retired ids and the pending removal are held here and handed to the pane, because a
// removal ends in later states, when the pane may already show another device.
VNode devices_page(const devices_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& open_inputs = use_context<inputs_popup::InputsOf>();
  auto slice = use_memo([engine]() -> std::optional<proto::MixerState> {
    // No strip is part of the slice.
    (void)engine.keyed->routes();
    (void)engine.keyed->device();
    // The results of the two calls above are dropped: they are made so that the memo also depends
    // on the routes and the device, not just on what rest() reads.
    const auto* s = engine.keyed->rest();
    if (!s) return std::nullopt;
    return device_slice(*s);
  });
  // No value means that there is no state yet, and an empty vector means a state without devices.
  // The page tells them apart: the first gives the placeholder, the second the "No devices yet"
  // text.
  auto rows_memo = use_memo([slice]() -> std::optional<std::vector<DeviceRow>> {
    const auto& s = slice.get();
    if (!s) return std::nullopt;
    return device_rows(*s);
  });
  auto meters = use_signal<Meters>({});
  use_task([engine, meters]() -> task::Task<void> {
    // The inner lambda captures nothing and takes the engine and the signal as parameters.
    // Parameters are copied into the coroutine's frame, while captures would live in the lambda
    // object, a temporary that is gone before the coroutine resumes from its first sleep.
    return [](connection::Engine from, rx::Signal<Meters> into) -> task::Task<void> {
      for (;;) {
        const auto& now = from.meters.peek().devices;
        // The signal is written when the readings differ, so idle meters cause no new render. With
        // the sleep of 250 ms the pane is updated at most about four times a second, however fast
        // the engine's meters change.
        if (now != into.peek()) into.set(now);
        co_await task::sleep(std::chrono::milliseconds(250));
      }
    }(engine, meters);
  });
  const auto& settings = use_context<settings::SettingsStore>();
  const auto adding = use_context<AddDevice>().open;
  auto retired = use_signal<std::vector<std::string>>({});
  // Neither panel outlives the page: each opening starts afresh.
  use_drop([open_inputs, adding] {
    (void)inputs_popup::close_inputs_popup(open_inputs);
    adding.set(false);
  });
  use_effect([engine, retired] {
    const auto* s = engine.keyed->rest();
    // The state and the list are both read before the early return, so the effect depends on both,
    // even when one of them is empty. The second effect reads its pending entry in the same way.
    const auto& list = retired.get();
    if (!s || list.empty()) return;
    clean_up(engine, *s, retired, list);
  });
  auto removing = use_signal<Removing>(std::nullopt);
  use_effect([engine, removing, retired] {
    const auto* s = engine.keyed->rest();
    const auto& pending = removing.get();
    if (!s || !pending) return;
    finish_removal(engine, *s, removing, retired, *pending);
  });

  const auto& rows_opt = rows_memo.get();
  // The hooks all stand above this return, so each render calls the same ones in the same order,
  // with or without a state. A new hook belongs above it too.
  if (!rows_opt) return placeholder();
  const auto& rows = *rows_opt;
  const auto& device_field = settings.field<&settings::Settings::settings_device>();
  const auto& chosen = device_field.get();
  // Starts at the first row, which stands when nothing was chosen or the chosen device has no row.
  // With rows {A, B, C}, a chosen B gives 1 and a chosen X gives 0. The setting isn't rewritten,
  // so X is selected again when its row returns.
  std::size_t selected = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (chosen && rows[i].device.id == *chosen) selected = i;

  auto scroll = el("div").cls("cv-device-scroll");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // A fault wins over an open device, so a device that is both shows the fault lamp.
    const char* lamp = r.fault ? "cv-lamp fault" : r.open ? "cv-lamp on" : "cv-lamp";
    scroll.child(
        el("div")
            .with_key(r.device.id)
            .attr("data-press", "true")
            .cls(i == selected ? "cv-device-box selected" : "cv-device-box")
            .on("click", [device_field, id = r.device.id](const Event&) { device_field.set(id); })
            .child(el("span").cls("cv-device-name").child(vdom::text(r.title)))
            .child(summary_pieces("cv-device-sub", role_of(r) + " \u00b7 " + r.kind))
            .child(el("div")
                       .cls("cv-device-status")
                       .child(el("span").cls(lamp))
                       .child(summary_pieces("cv-status-text", r.status))));
  }
  auto list =
      el("div")
          .cls("cv-device-list")
          .child(component(default_button, default_buttonProps{.text = "+ Add device",
                                                               .disabled = !p.connected,
                                                               .class_ = "cv-primary",
                                                               .onclick = [adding](const Event&) {
                                                                 adding.set(true);
                                                               }}));
  list.child(std::move(scroll));
  auto page = el("div").cls("cv-devices").child(std::move(list));
  // The pane reads rows[selected] and rows.front(), which need at least one row. The front row's
  // title serves as the master's label, so the master's row has to come first.
  if (rows.empty())
    page.child(
        el("span").cls("label cv-device-empty").child(vdom::text("No devices yet: + Add device")));
  else
    page.child(component(device_pane, device_paneProps{.row = rows[selected],
                                                       .master_label = rows.front().title,
                                                       .rows = rows,
                                                       .successor = successor_of(rows),
                                                       .net_rates = p.net_rates,
                                                       .meters = meters,
                                                       .retired = retired,
                                                       .removing = removing,
                                                       .followers = follower_count(rows),
                                                       .connected = p.connected}));
  const auto& inputs_of = open_inputs.device.get();
  return fragment(
      {std::move(page),
       when(adding.get(), [&] { return component(add_device, add_deviceProps{.adding = adding}); }),
       when(inputs_of.has_value(), [&] {
         return component(inputs_popup::inputs_popup, inputs_popup::inputs_popupProps{*inputs_of});
       })});
}

VNode clock_picks(const clock_picksProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto master =
      std::find_if(p.rows.begin(), p.rows.end(), [](const DeviceRow& r) { return r.first; });
  // Without a master row there is no clock to pick, and the code below dereferences `master`.
  if (master == p.rows.end()) return placeholder();
  app::texts::Choices masters, backups{{"", "None"}};
  std::string backup;
  for (const auto& r : p.rows) {
    // The present master is listed even when it isn't open, so the pick can show its own value.
    // With A the closed master, B open, C open but input-only and D closed, `masters` is {A, B}.
    if (r.first || (r.open && !r.input_only)) masters.emplace_back(r.device.id, r.title);
    // A backup needn't be open, since it is a choice for later. In the same example the backups
    // are None, B and D, provided that neither B nor D is an outsider.
    if (!r.first && !r.input_only && !r.outsider) backups.emplace_back(r.device.id, r.title);
    if (r.backup && backup.empty()) backup = r.device.id;
  }
  return fragment(
      {component(
           app::texts::device_pick,
           app::texts::device_pickProps{
               .caption = "Master",
               .hint =
                   "The audio devices this console uses. The master is the clock; every other "
                   "device follows it, resampled to it (drift-corrected). A device's inputs and "
                   "outputs arrive and leave later than the master's by the latency shown: "
                   "patching them pads the paths in their latency budget group (put their "
                   "outputs in a group of their own to keep the master's short). An unplugged "
                   "device goes silent alone. A master that stalls or fails is reopened first; "
                   "one that is unplugged hands the clock at once to an open follower (the "
                   "Backup first), and one gone for a few seconds, missing at start or failing "
                   "again and again hands it to the Backup if it's there, else to the first "
                   "device that can hold a clock, from outside the session as a last resort (one "
                   "dropout each time). The master then follows as it comes back, until you take "
                   "the clock back or make another device the master.",
               .value = master->device.id,
               .options = std::move(masters),
               .on_pick =
                   [engine](std::string id) {
                     (void)engine.send_with(proto::cmd::MakeMaster{std::move(id)}, true);
                   }}),
       component(app::texts::device_pick,
                 app::texts::device_pickProps{
                     .caption = "Backup",
                     .hint = "Takes the clock first when the master is unplugged, missing at "
                             "start or keeps failing; with None, the first device that can",
                     .value = backup,
                     .options = std::move(backups),
                     .on_pick = [engine](std::string id) {
                       std::optional<std::string> d;
                       // An empty id leaves `d` without a value, and sending that clears the
                       // backup.
                       if (!id.empty()) d = std::move(id);
                       (void)engine.send_with(proto::cmd::SetBackupClock{std::move(d)}, true);
                     }})});
}

VNode device_pane(const device_paneProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& r = p.row;
  const auto& meters = p.meters.get();
  const auto meter = std::find_if(meters.begin(), meters.end(),
                                  [&](const proto::DeviceMeter& m) { return m.id == r.device.id; });
  // Null when no reading has come for this device; pane_status and network_line are given the null
  // as it is. The pointer leads into the signal's value, so it serves this render alone and must
  // not be captured by a handler.
  const proto::DeviceMeter* m = meter == meters.end() ? nullptr : &*meter;

  // A master with followers can go when one of them can take the clock. Two followers and no
  // successor block the removal; with no followers it isn't blocked, so the last device can be
  // removed.
  const bool blocked = r.first && p.followers > 0 && !p.successor;
  std::string hint = "Stop using this device";
  if (r.acting)
    hint = "It holds the clock while " + p.master_label + " is away: make " + p.master_label +
           " the master again first";
  else if (blocked)
    hint = "No follower can take the clock: remove the other devices first";
  // Emptied for a follower and for a master without followers, so that in `remove` the presence of
  // a successor alone selects the hand-over.
  const std::optional<proto::DeviceInfo> successor =
      r.first && p.followers > 0 ? p.successor : std::nullopt;
  // The row and the successor are captured by value: the dialog is answered later, when the props
  // of this render may be gone.
  auto remove = [engine, alerts, row = r, successor, retired = p.retired, removing = p.removing] {
    alert::ask(alerts, "Remove " + row.title + "?", remove_text(row, successor), "Remove",
               [engine, row, successor, retired, removing] {
                 const bool network = row.endpoint || row.link;
                 // Removing a master with a successor takes two steps. MakeMaster hands over the
                 // clock here; when the old master turns up as a follower, finish_removal takes it
                 // out and retires it. Retiring it now would strip its group outputs while it is
                 // still in use.
                 if (successor) {
                   if (engine.send_with(proto::cmd::MakeMaster{successor->id}, true))
                     removing.set(std::pair{row.device.id, task::loop().now()});
                   return;
                 }
                 if (!row.first) {
                   // The followers are read when the dialog is confirmed, not when it opens. A
                   // list captured earlier would undo any change made to the followers in between.
                   const auto& s = engine.state.peek();
                   if (!s) return;
                   auto followers = s->secondaries;
                   std::erase_if(followers, [&](const proto::Secondary& f) {
                     return f.device.id == row.device.id;
                   });
                   if (engine.send_with(proto::cmd::SetSecondaries{std::move(followers)}, true))
                     retire(engine, retired, row.device.id, network);
                   return;
                 }
                 // Reached by a master without a successor. The button is disabled while such a
                 // master has followers, so this is the case of the sole device, and selecting no
                 // device leaves the console without a master.
                 if (engine.send_with(proto::cmd::SelectDevice{std::nullopt}, true))
                   retire(engine, retired, row.device.id, network);
               });
  };
  auto head =
      el("div")
          .cls("cv-device-grid cv-device-head")
          .child(el("div")
                     .cls("cv-device-title cv-span-2")
                     .child(el("span").cls("cv-device-name").child(vdom::text(r.title)))
                     .child(el("span")
                                .cls("cv-device-sub")
                                .child(vdom::text(role_of(r) + " \u00b7 " + r.kind))))
          .child(component(clock_picks, clock_picksProps{p.rows}))
          .child(component(default_button,
                           default_buttonProps{.text = "Remove",
                                               .hint = hint,
                                               .disabled = !p.connected || r.acting || blocked,
                                               .class_ = "cv-device-remove",
                                               .onclick = [remove](const Event&) { remove(); }}));

  // Built ahead of the branches because its place depends on the device: a network endpoint takes
  // it as a prop, a local interface shows it in the grid. A link's pane shows neither this pick
  // nor the status lines.
  auto buffer = component(app::texts::device_pick,
                          app::texts::device_pickProps{
                              .caption = "Buffer",
                              .value = r.block,
                              .options = r.blocks,
                              .on_pick = [engine, id = r.device.id](std::string v) {
                                // Stays without a value when the choice isn't a number, and is
                                // sent that way. "256" gives Frames{256}.
                                std::optional<proto::DeviceBlock> block;
                                if (auto n = text::parse_uint<std::uint32_t>(v))
                                  block = proto::device_block::Frames{*n};
                                (void)engine.send_with(proto::cmd::SetDeviceBlock{id, block}, true);
                              }});
  const auto [status, warn] = pane_status(r, m);
  std::vector<VNode> lines;
  lines.push_back(el("span").cls(warn ? "label warn" : "label").child(vdom::text(status)));
  const auto& rates = p.net_rates.get();
  const auto rate = rates.find(r.device.id);
  if (auto net = network_line(r, m, rate == rates.end() ? nullptr : &rate->second))
    lines.push_back(
        el("span").cls(net->second ? "label warn" : "label").child(vdom::text(net->first)));
  if (r.master_back)
    lines.push_back(component(
        default_button,
        default_buttonProps{.text = "Take the clock back",
                            .hint = "The master is back: it holds the clock again (one dropout)",
                            .disabled = !p.connected,
                            .onclick = [engine, d = r.device](const Event&) {
                              (void)engine.send_with(proto::cmd::SelectDevice{d}, true);
                            }}));

  auto body = el("div").cls("cv-pane-scroll");
  if (r.link) {
    body.child(component(tessarine, tessarineProps{*r.link}));
  } else if (r.endpoint) {
    std::vector<VNode> picks;
    picks.push_back(std::move(buffer));
    // Keyed by the endpoint: its memos and fields belong to one endpoint, not to the pane.
    body.child(component(network_endpoint,
                         network_endpointProps{.id = *r.endpoint,
                                               .connected = p.connected,
                                               .net_rates = p.net_rates,
                                               .buffer_pick = children_of(std::move(picks)),
                                               .status_line = children_of(std::move(lines))})
                   .with_key("ep" + std::to_string(*r.endpoint)));
    body.child(
        el("div").cls("cv-form grid-2-stretch center-2 settings-grid").child(component(rx_poll)));
  } else {
    body.child(el("div").cls("cv-device-grid").child(std::move(buffer)));
    body.child(el("div").cls("cv-device-lines").add_children(std::move(lines)));
  }
  // The key gives each device its own alias section, so what was typed for one device doesn't
  // carry over when another is selected.
  body.child(component(alias_section, alias_sectionProps{r.device.id}).with_key(r.device.id));
  return el("div").cls("cv-device-pane").child(std::move(head)).child(std::move(body));
}

VNode add_device(const add_deviceProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  auto choices = use_memo([engine]() -> std::optional<AddChoices> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    return add_device_choices(*s);
  });
  const auto backdrop = widgets::use_backdrop_close([adding = p.adding] { adding.set(false); });
  const auto& c = choices.get();
  if (!c) return placeholder();
  const auto adding = p.adding;
  // The click handlers keep this pointer instead of a copy, so the store from the context has to
  // outlive the popup.
  const settings::SettingsStore* store = &settings;
  // Returns the click handler for one kind of endpoint. The new endpoint is worked out from the
  // state at the time of the click, so it takes account of endpoints added since the popup was
  // drawn. When none can be made, nothing is sent.
  const auto attach_endpoint = [engine, store, adding](const std::string& kind) {
    return [engine, store, adding, kind] {
      const auto& s = engine.state.peek();
      if (!s) return;
      auto e = new_endpoint(*s, kind);
      if (!e) return;
      auto list = s->endpoints;
      list.push_back(*e);
      // The endpoint is sent before its device is attached, because the device exists through the
      // endpoint. attach_device closes the popup when it succeeds.
      if (engine.send_with(proto::cmd::SetAoip{std::move(list)}, true))
        (void)attach_device(engine, *store, adding, e->device());
    };
  };

  auto interfaces = el("div").cls("cv-strip-tiles");
  for (const auto& [id, name] : c->interfaces)
    interfaces.child(tile(name, std::nullopt, true, [engine, store, adding, id = id] {
                       // The device is looked up again on the click. If it has vanished since the
                       // tile was drawn, the loop finds no match and nothing is sent.
                       const auto& s = engine.state.peek();
                       if (!s) return;
                       for (const auto& d : s->devices)
                         if (d.id == id) {
                           (void)attach_device(engine, *store, adding, {d.id, d.name});
                           // Leaves the loop at the match; the send may change the state whose
                           // devices are being walked.
                           return;
                         }
                     }).with_key(id));
  if (c->interfaces.empty())
    interfaces.child(tile(c->slots_full ? "No more devices: the master and 8 others"
                                        : "Every connected interface is in use",
                          std::nullopt, false, {}));
  auto network = el("div").cls("cv-strip-tiles");
  // Native needs both flags, while AES67 below needs the network alone. With `network_ok` true and
  // `native_ok` false, Native is off and AES67 can still be pressed.
  network.child(tile("Native", native_subtitle(*c), c->network_ok && c->native_ok,
                     attach_endpoint("native")));
  network.child(tile("AES67", aes67_subtitle(*c), c->network_ok, attach_endpoint("send")));
  network.child(tile("AVB", "Not yet", false, {}));
  network.child(
      tile("Tessarine", c->link_offer.text, c->link_offer.accepted, [engine, store, adding] {
        const auto& s = engine.state.peek();
        if (!s) return;
        // The id starts with the link prefix, by which finish_removal later passes over links when
        // it picks a backup. With no id left, nothing is sent.
        const auto id = next_device_id(*s, proto::LinkConfig::kPrefix);
        if (!id) return;
        auto link = new_link(*s, *id);
        auto list = s->links;
        list.push_back(link);
        // The same order as for endpoints: first the link, then the device that stands for it.
        if (engine.send_with(proto::cmd::SetLinks{std::move(list)}, true))
          (void)attach_device(engine, *store, adding, link.device());
      }));

  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(backdrop.card(
          el("div")
              .cls("cv-strip-browser cv-strip-act")
              .child(el("div")
                         .cls("cv-strip-path")
                         .child(el("span").cls("cv-strip-title").child(vdom::text("Add device")))
                         .child(el("div").cls("fill"))
                         .child(component(
                             default_button,
                             default_buttonProps{
                                 .icon = shared_ui::icons::DELETE,
                                 .hint = "Close",
                                 .onclick = [adding](const Event&) { adding.set(false); }})))
              .child(el("span").cls("cv-tile-caption").child(vdom::text("Audio interfaces")))
              .child(std::move(interfaces))
              .child(el("span").cls("cv-tile-caption").child(vdom::text("Network")))
              .child(std::move(network))));
}

}  // namespace ui::settings_screen
