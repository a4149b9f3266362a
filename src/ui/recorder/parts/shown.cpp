/*
 * Turns the mixer state into what the recorder screen draws, and turns presses on that screen into
 * edited record settings or engine commands. shown_of gathers one Shown from a state, with
 * port_rows supplying the input and output rows: from the tracks while a recording runs, otherwise
 * from the routes and the ticks in the record settings. use_shown keeps that result in a memo. The
 * press handlers work on the engine's current state through peek, send their commands with
 * send_with, and explain a refusal with a notice.
 */
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "shared-ui/src/utility/duration_format.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/proto/rules/record_tracks.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/texts.hpp"

namespace ui::recorder {

namespace {

// Holds its own copy of the slot's callback, so the call stays valid even if it empties the slot.
// The result tells the caller whether there was anything to close.
bool run_close(const CloseSlot& slot) {
  const auto close = slot.peek();
  if (!close) return false;
  (*close)();
  return true;
}

// Sort rank of a device: the main one first, then the secondaries in list order, then unknown
// devices. With two secondaries the ranks are 0, 1 and 2, and a device in neither place gets 3.
std::size_t device_rank(const proto::MixerState& s, const std::string& device) {
  if (s.device && s.device->id == device) return 0;
  for (std::size_t i = 0; i < s.secondaries.size(); ++i)
    if (s.secondaries[i].device.id == device) return i + 1;
  return s.secondaries.size() + 1;
}

// A single channel of a device, or a port, as a key into the state's own strings.
struct Channel {
  // Borrowed text: a key is good only while the string it was made from lives and stays in place.
  std::string_view device;
  // Wider than PortKey's 16 bits, so adding an offset to a port's channel can't wrap: 65535 + 1 is
  // 65536 here, not 0.
  std::uint32_t channel = 0;
  bool operator==(const Channel&) const = default;
};
struct ChannelHash {
  std::size_t operator()(const Channel& c) const noexcept {
    return std::hash<std::string_view>{}(c.device) * 31 + c.channel;
  }
};
using ChannelSet = std::unordered_set<Channel, ChannelHash>;

// A whole port with its width, so a mono and a stereo port starting on the same channel are
// different keys. Channel above has no width and suits questions about overlap.
struct PortKey {
  std::string_view device;
  std::uint16_t channel = 0;
  proto::Width width = proto::Width::Mono;
  bool operator==(const PortKey&) const = default;
};
struct PortKeyHash {
  std::size_t operator()(const PortKey& p) const noexcept {
    // Doubling frees the lowest bit for the width, so the mono and the stereo port of one channel
    // never hash alike.
    return (std::hash<std::string_view>{}(p.device) * 31 + p.channel) * 2 +
           (p.width == proto::Width::Stereo ? 1 : 0);
  }
};
using PortSet = std::unordered_set<PortKey, PortKeyHash>;

PortSet port_set(std::span<const proto::HwPort> ports) {
  PortSet out;
  for (const auto& p : ports) out.insert(PortKey{p.device, p.channel, p.width});
  return out;
}
// The mono ports of a list: what a mono port equals among them.
ChannelSet mono_set(std::span<const proto::HwPort> ports) {
  ChannelSet out;
  for (const auto& p : ports)
    if (p.width == proto::Width::Mono) out.insert(Channel{p.device, p.channel});
  return out;
}
// A stereo port is never in, even when both of its channels are. Callers that want its halves
// compared split it with proto::mono_ports first.
bool is_in(const ChannelSet& mono, const proto::HwPort& p) {
  return p.width == proto::Width::Mono && mono.contains(Channel{p.device, p.channel});
}

// Keeps the order of first appearance. Names are compared, not ids, so two strips that share a
// name are listed once.
void add_name(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The routes of a state by the channels they play to and take from, and its strips by id.
struct Routes {
  // Held by reference: by_id points at its strips and the channel keys view its device names, so
  // the state must outlive this index and stay unchanged.
  const proto::MixerState& s;
  std::unordered_map<proto::StripId, const proto::Strip*> by_id;
  // Routes to hardware by each output channel they cover; routes from hardware into a strip
  // by each input channel they cover; both in list order.
  std::unordered_map<Channel, std::vector<std::uint32_t>, ChannelHash> to_out, from_in;
  std::unordered_set<proto::StripId> to_hw;  // strips with a route to hardware

  explicit Routes(const proto::MixerState& state) : s(state) {
    by_id.reserve(s.strips.size());
    // try_emplace keeps the first strip if an id comes twice.
    for (const auto& strip : s.strips) by_id.try_emplace(strip.id, &strip);
    // Routes are filed by index, so comparing two numbers compares their places in the list;
    // output_users relies on this when it sorts.
    for (std::uint32_t i = 0; i < s.connections.size(); ++i) {
      const auto& c = s.connections[i];
      if (const auto* hw = std::get_if<proto::dest::Hw>(&c.to)) {
        // A route is filed under every channel it covers: one spanning two channels from channel 2
        // goes under 2 and 3, so a mono port on 3 finds it too.
        for (std::uint32_t k = 0; k < hw->port.span(); ++k)
          to_out[Channel{hw->port.device, hw->port.channel + k}].push_back(i);
        if (const auto* from = std::get_if<proto::source::Strip>(&c.from)) to_hw.insert(from->id);
      }
      const auto* from = std::get_if<proto::source::Hw>(&c.from);
      // The check on the destination is what lets strips_fed_by use std::get on these routes
      // without testing again.
      if (from && std::holds_alternative<proto::dest::Strip>(c.to))
        for (std::uint32_t k = 0; k < from->port.span(); ++k)
          from_in[Channel{from->port.device, from->port.channel + k}].push_back(i);
    }
  }
  // Null when no strip has the id, so a route naming a missing strip is skipped by the callers and
  // not followed.
  const proto::Strip* strip(proto::StripId id) const {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  }
  // The routes whose output overlaps the port's channels, in list order.
  std::vector<std::uint32_t> output_users(const proto::HwPort& port) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = 0; k < port.span(); ++k)
      if (const auto it = to_out.find(Channel{port.device, port.channel + k}); it != to_out.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    // A route covering both channels is found once for each, and the joined lists are no longer in
    // order: {0, 2} and {0, 1} join to {0, 2, 0, 1} and come out as {0, 1, 2}. A single channel's
    // list is already ordered and free of repeats.
    if (port.span() > 1) {
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
  }
  // The names of the strips the port's first channel feeds, each once, in route order.
  std::vector<std::string> strips_fed_by(const proto::HwPort& port) const {
    std::vector<std::string> names;
    const auto it = from_in.find(Channel{port.device, port.channel});
    if (it == from_in.end()) return names;
    for (const std::uint32_t i : it->second)
      if (const auto* st = strip(std::get<proto::dest::Strip>(s.connections[i].to).id))
        add_name(names, st->name);
    return names;
  }
};

PortRow track_row(const proto::TrackInfo& t) {
  return PortRow{.port = t.origin,
                 .label = t.label,
                 .strips = t.strips,
                 .kind = row_kind::Port{},
                 .picked = true,
                 .present = true};
}

// Rows for a running recording: input tracks go to ins, output tracks to outs, and after them one
// row for each recorded strip, however many tracks it has.
void recording_rows(const proto::MixerState& s, const proto::recorder::Recording& rec,
                    std::vector<PortRow>& ins, std::vector<PortRow>& outs) {
  for (const auto& t : rec.tracks)
    if (std::holds_alternative<proto::track_kind::Input>(t.kind)) ins.push_back(track_row(t));
  for (const auto& t : rec.tracks)
    if (std::holds_alternative<proto::track_kind::Output>(t.kind)) outs.push_back(track_row(t));
  std::vector<proto::StripId> seen;
  for (const auto& t : rec.tracks) {
    const auto* k = std::get_if<proto::track_kind::Strip>(&t.kind);
    // The first track of a strip makes its row; its later tracks are skipped here.
    if (!k || std::find(seen.begin(), seen.end(), k->id) != seen.end()) continue;
    seen.push_back(k->id);
    // A strip's width is read from its number of tracks: two make it stereo, any other count mono.
    const auto channels = std::count_if(rec.tracks.begin(), rec.tracks.end(), [&](const auto& o) {
      const auto* ok = std::get_if<proto::track_kind::Strip>(&o.kind);
      return ok && ok->id == k->id;
    });
    // The row is named after the track's first strip name, or the track's own label when it lists
    // none.
    auto row = strip_row(s, k->id, channels == 2 ? proto::Width::Stereo : proto::Width::Mono, true,
                         {t.strips.empty() ? t.label : t.strips.front()});
    outs.push_back(std::move(row));
  }
}

}  // namespace

// Returns true only if the picker was up, and writes the flag only then.
bool close_outs_picker(const ScreenState& screen) {
  if (!screen.outs_picker.peek()) return false;
  screen.outs_picker.set(false);
  return true;
}
bool close_remap_popup(const ScreenState& screen) {
  return run_close(screen.open_remap);
}
bool close_tracks_popup(const ScreenState& screen) {
  return run_close(screen.open_tracks);
}

// The first list is the inputs, the second the outputs. While a recording runs, its tracks alone
// decide which rows exist; the ticks are not read.
std::pair<std::vector<PortRow>, std::vector<PortRow>> port_rows(const proto::MixerState& s) {
  std::vector<PortRow> ins, outs;
  if (const auto* rec = std::get_if<proto::recorder::Recording>(&s.recorder)) {
    recording_rows(s, *rec, ins, outs);
    return {std::move(ins), std::move(outs)};
  }
  const auto naming = proto::naming_of(s);
  const auto& settings = s.record;
  // Every question below is asked of these indexes, built in one pass over the routes, so the
  // rows cost the console's size and not its square.
  const Routes routes(s);

  std::vector<proto::HwPort> out_ports;
  {
    // Several routes to one port give one row. The keys view the names in s.connections, not the
    // copies in out_ports, so they hold while out_ports grows.
    std::unordered_set<PortKey, PortKeyHash> seen;
    for (const auto& c : s.connections)
      if (const auto* hw = std::get_if<proto::dest::Hw>(&c.to);
          hw && seen.insert(PortKey{hw->port.device, hw->port.channel, hw->port.width}).second)
        out_ports.push_back(hw->port);
  }
  // Ordered by device rank, then by first channel. The sort is stable, so a mono and a stereo port
  // on the same channel keep their route order.
  std::stable_sort(out_ports.begin(), out_ports.end(), [&](const auto& a, const auto& b) {
    return std::pair(device_rank(s, a.device), a.channel) <
           std::pair(device_rank(s, b.device), b.channel);
  });
  {
    // Ticked outputs that no route plays to are added after the sorted ones; without a row they
    // couldn't be unticked. The patched ports are split into mono first, because a ticked half of
    // a patched stereo port already has its row.
    const auto mono = proto::mono_ports(out_ports);
    const auto patched_mono = mono_set(mono);
    for (const auto& o : settings.outs)
      if (!is_in(patched_mono, o)) out_ports.push_back(o);
  }
  const auto ticked_outs = mono_set(settings.outs);
  for (const auto& port : out_ports) {
    const auto mono = proto::mono_ports(std::span(&port, 1));
    const auto users = routes.output_users(port);
    // The earliest route that comes from a strip decides feed, and through it the row's colour,
    // while names collects every strip found among the users.
    std::optional<proto::StripId> feed;
    std::vector<std::string> names;
    for (const std::uint32_t i : users)
      if (const auto* from = std::get_if<proto::source::Strip>(&s.connections[i].from)) {
        if (!feed) feed = from->id;
        if (const auto* strip = routes.strip(from->id)) add_name(names, strip->name);
      }
    // feed can name an id that no strip has; the row then keeps the id but gets no colour.
    const auto* fed = feed ? routes.strip(*feed) : nullptr;
    // One ticked half is enough for a stereo port to show as picked. A record_toggled with on set
    // then clears both halves.
    outs.push_back(
        PortRow{.port = port,
                .label = proto::port_label(naming, "Out", port),
                .strips = std::move(names),
                .kind = row_kind::Port{},
                .feed = feed,
                .color = fed ? fed->color : std::nullopt,
                .picked = std::any_of(mono.begin(), mono.end(),
                                      [&](const auto& m) { return is_in(ticked_outs, m); }),
                .present = proto::output_open(s, port)});
  }
  {
    // Strips that reach no hardware output have no port to stand for them, so they get rows of
    // their own below the ports.
    const std::unordered_set<proto::StripId> ticked(settings.strips.begin(), settings.strips.end());
    for (const auto& strip : s.strips) {
      if (strip.group || strip.send_of || strip.edits) continue;
      // A strip with a route to hardware is already shown through that output's row.
      if (routes.to_hw.contains(strip.id)) continue;
      outs.push_back(strip_row(s, strip.id, strip.width, ticked.contains(strip.id), {strip.name}));
    }
  }

  auto in_ports = proto::patched_ports(s);
  if (settings.pick) {
    const auto patched = mono_set(in_ports);
    for (const auto& p : *settings.pick)
      if (!is_in(patched, p)) in_ports.push_back(p);
  }
  // Kept in a local because the keys in set view its device names until the last row is built.
  const auto record_set = proto::record_set(s);
  const auto set = port_set(record_set);
  // Joined with record_set below: a port chosen in the settings shows as picked even if record_set
  // leaves it out.
  const auto picks = settings.pick ? port_set(*settings.pick) : PortSet{};
  for (const auto& port : in_ports) {
    const PortKey key{port.device, port.channel, port.width};
    ins.push_back(PortRow{.port = port,
                          .label = proto::port_label(naming, "In", port),
                          .strips = routes.strips_fed_by(port),
                          .kind = row_kind::Port{},
                          .picked = set.contains(key) || picks.contains(key),
                          .present = proto::input_open(s, port)});
  }
  return {std::move(ins), std::move(outs)};
}

// A null state gives a default Shown, so callers need no check of their own.
Shown shown_of(const proto::MixerState* s) {
  if (!s) return {};
  Shown out;
  const auto* open = std::get_if<proto::device_state::Open>(&s->device_state);
  // 48000 stands in while no device is open. An open device's rate is passed on as it is, 0
  // included, so whoever divides by it needs rate_or_one.
  out.rate = open ? open->rate : 48000;
  out.recorder = s->recorder;
  out.record = s->record;
  std::tie(out.ins, out.outs) = port_rows(*s);
  out.takes = s->takes;
  out.playback = s->playback;
  out.disk_free = s->disk_free;
  return out;
}

rx::Memo<Shown> use_shown() {
  const auto& engine = vdom::use_context<connection::Engine>();
  // The screen shows the strips' names, colours and kinds, the routes, the device and the
  // recorder, none of a strip's own values: a fader move leaves it asleep.
  return vdom::use_memo([keyed = engine.keyed] {
    (void)keyed->routes();
    (void)keyed->device();
    // The two calls above drop their results: reading them inside the memo is what ties it to the
    // routes and the device. shown_of then takes the state through rest().
    return shown_of(keyed->rest());
  });
}

// on is the tick before the press: true takes the item off, false puts it on. When a strip is
// given the port is ignored. The settings passed in are left untouched and the edited copy is
// returned.
proto::RecordSettings record_toggled(const proto::RecordSettings& settings,
                                     const proto::HwPort& port, std::optional<proto::StripId> strip,
                                     bool on) {
  auto out = settings;
  if (strip) {
    // Erasing before adding means a strip is never listed twice, whatever the list held.
    std::erase(out.strips, *strip);
    if (!on) out.strips.push_back(*strip);
    return out;
  }
  // Outputs are stored as mono ports. Ticking a stereo port on channels 2 and 3 while 3 is already
  // ticked first erases 3, then adds both, so no half is doubled.
  const auto mono = proto::mono_ports(std::span(&port, 1));
  std::erase_if(out.outs, [&](const auto& o) {
    return std::find(mono.begin(), mono.end(), o) != mono.end();
  });
  if (!on) out.outs.insert(out.outs.end(), mono.begin(), mono.end());
  return out;
}

// Returns a copy for the caller to edit, or default settings while there is no state.
proto::RecordSettings record_now(const connection::Engine& engine) {
  const auto& s = engine.state.peek();
  return s ? s->record : proto::RecordSettings{};
}

// An empty list can mean no state, no take of that name, or a take without markers; callers can't
// tell these apart.
std::vector<proto::Marker> markers_now(const connection::Engine& engine, const std::string& take) {
  const auto& s = engine.state.peek();
  if (!s) return {};
  for (const auto& t : s->takes)
    if (t.name == take) return t.markers;
  return {};
}

// Counting starts one past the number of markers and goes up until a name is free. With "Intro"
// and "Marker 3" it tries "Marker 3", finds it taken and returns "Marker 4". The list is finite,
// so the loop ends.
std::string next_marker(const std::vector<proto::Marker>& markers) {
  for (std::size_t n = markers.size() + 1;; ++n) {
    auto name = fmt::format("Marker {}", n);
    if (std::none_of(markers.begin(), markers.end(),
                     [&](const auto& m) { return m.second == name; }))
      return name;
  }
}

void rename_marker(const connection::Engine& engine, const std::string& take,
                   const std::string& old_name, const std::string& typed) {
  // The typed text is cleaned first, so blanks alone count as empty and leave the marker as it
  // was.
  const auto name = marker_name(typed);
  if (name.empty()) return;
  // SetMarkers carries the take's full list, so the change is made in a fresh copy of all its
  // markers and not sent as a single name.
  auto markers = markers_now(engine, take);
  // Searched from the back: if several markers share the name, the last one is renamed.
  const auto it = std::find_if(markers.rbegin(), markers.rend(),
                               [&](const auto& m) { return m.second == old_name; });
  // Also reached when the state or the take is gone, as markers_now is empty then.
  if (it == markers.rend()) {
    engine.notices.offer(1, old_name + " isn't there to rename");
    return;
  }
  it->second = name;
  engine.send_with(proto::cmd::SetMarkers{.take = take, .markers = std::move(markers)}, true);
}

void ask_stop(const connection::Engine& engine, std::uint32_t rate) {
  // The time recorded goes on while the question is up: it reads the recorder's meter as the
  // deck's clock does. A frame without the recorder's part keeps the time shown.
  const auto meters = engine.meters;
  // Read once, when the question opens. If the meter had a recorder part then, a later frame
  // without it returns nothing and the old text stays; if it had none, the text starts from 0
  // seconds.
  const bool metered = engine.meters.peek().recorder.has_value();
  // The callbacks run after this function has returned, so they capture copies and no references.
  alert::ask_following(
      engine.alerts, "Stop recording?",
      [meters, rate, metered]() -> std::optional<std::string> {
        const auto& rec = meters.get().recorder;
        if (!rec && metered) return std::nullopt;
        // Whole seconds, rounded down: 95999 frames at 48000 Hz read as 1 second.
        const std::uint64_t seconds = rec ? rec->frames / rate_or_one(rate) : 0;
        return shared_ui::utility::duration_format::format_duration(seconds) + " recorded";
      },
      "Stop", [engine] { engine.send_with(proto::cmd::StopRecording{}, true); });
}

// One button for both directions: while recording it asks before stopping, otherwise it starts a
// take, unless the state shows that no track would be recorded.
void record_press(const connection::Engine& engine, const ScreenState& screen) {
  const auto& s = engine.state.peek();
  if (s && std::holds_alternative<proto::recorder::Recording>(s->recorder)) {
    const auto* open = std::get_if<proto::device_state::Open>(&s->device_state);
    ask_stop(engine, open ? rate_or_one(open->rate) : 48000);
    return;
  }
  // Without a state there is nothing to check the ticks against, so the start command is sent
  // without this test.
  if (s && proto::record_tracks(*s).empty()) {
    engine.notices.offer(1, "Nothing is ticked to record");
    return;
  }
  engine.send_with(proto::cmd::StartRecording{.folder = screen.takes_folder.peek()}, true);
}

}  // namespace ui::recorder
