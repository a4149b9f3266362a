#include <fmt/format.h>

#include <algorithm>

#include "shared-ui/src/utility/duration_format.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/proto/rules/record_tracks.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/texts.hpp"

namespace ui::recorder {

namespace {

bool run_close(const rx::Global<std::optional<std::function<void()>>>& slot) {
  const auto close = slot.peek();
  if (!close) return false;
  (*close)();
  return true;
}

std::size_t device_rank(const proto::MixerState& s, const std::string& device) {
  if (s.device && s.device->id == device) return 0;
  for (std::size_t i = 0; i < s.secondaries.size(); ++i)
    if (s.secondaries[i].device.id == device) return i + 1;
  return s.secondaries.size() + 1;
}

std::optional<std::uint8_t> color_of(const proto::MixerState& s, std::optional<proto::StripId> id) {
  if (!id) return std::nullopt;
  const auto* strip = proto::find_strip(s.strips, *id);
  return strip ? strip->color : std::nullopt;
}

PortRow track_row(const proto::TrackInfo& t) {
  return PortRow{.port = t.origin, .label = t.label, .strips = t.strips, .kind = row_kind::Port{},
                 .picked = true, .present = true};
}

void recording_rows(const proto::MixerState& s, const proto::recorder::Recording& rec,
                    std::vector<PortRow>& ins, std::vector<PortRow>& outs) {
  for (const auto& t : rec.tracks)
    if (std::holds_alternative<proto::track_kind::Input>(t.kind)) ins.push_back(track_row(t));
  for (const auto& t : rec.tracks)
    if (std::holds_alternative<proto::track_kind::Output>(t.kind)) outs.push_back(track_row(t));
  std::vector<proto::StripId> seen;
  for (const auto& t : rec.tracks) {
    const auto* k = std::get_if<proto::track_kind::Strip>(&t.kind);
    if (!k || std::find(seen.begin(), seen.end(), k->id) != seen.end()) continue;
    seen.push_back(k->id);
    const auto channels = std::count_if(rec.tracks.begin(), rec.tracks.end(), [&](const auto& o) {
      const auto* ok = std::get_if<proto::track_kind::Strip>(&o.kind);
      return ok && ok->id == k->id;
    });
    auto row = strip_row(s, k->id, channels == 2 ? proto::Width::Stereo : proto::Width::Mono, true,
                         {t.strips.empty() ? t.label : t.strips.front()});
    outs.push_back(std::move(row));
  }
}

}  // namespace

bool close_outs_picker() {
  if (!OUTS_PICKER.peek()) return false;
  OUTS_PICKER.set(false);
  return true;
}
bool close_remap_popup() { return run_close(OPEN_REMAP); }
bool close_tracks_popup() { return run_close(OPEN_TRACKS); }

std::pair<std::vector<PortRow>, std::vector<PortRow>> port_rows(const proto::MixerState& s) {
  std::vector<PortRow> ins, outs;
  if (const auto* rec = std::get_if<proto::recorder::Recording>(&s.recorder)) {
    recording_rows(s, *rec, ins, outs);
    return {std::move(ins), std::move(outs)};
  }
  const auto naming = proto::naming_of(s);
  const auto& settings = s.record;

  std::vector<proto::HwPort> out_ports;
  for (const auto& c : s.connections)
    if (const auto* hw = std::get_if<proto::dest::Hw>(&c.to);
        hw && std::find(out_ports.begin(), out_ports.end(), hw->port) == out_ports.end())
      out_ports.push_back(hw->port);
  std::stable_sort(out_ports.begin(), out_ports.end(), [&](const auto& a, const auto& b) {
    return std::pair(device_rank(s, a.device), a.channel) < std::pair(device_rank(s, b.device), b.channel);
  });
  const auto patched_mono = proto::mono_ports(out_ports);
  for (const auto& o : settings.outs)
    if (std::find(patched_mono.begin(), patched_mono.end(), o) == patched_mono.end())
      out_ports.push_back(o);
  for (const auto& port : out_ports) {
    const auto mono = proto::mono_ports(std::span(&port, 1));
    std::optional<proto::StripId> feed;
    for (const auto* c : proto::output_users(s.connections, port))
      if (const auto* from = std::get_if<proto::source::Strip>(&c->from)) {
        feed = from->id;
        break;
      }
    outs.push_back(PortRow{
        .port = port,
        .label = proto::port_label(naming, "Out", port),
        .strips = proto::strips_on_output(s, port),
        .kind = row_kind::Port{},
        .feed = feed,
        .color = color_of(s, feed),
        .picked = std::any_of(mono.begin(), mono.end(),
                              [&](const auto& m) {
                                return std::find(settings.outs.begin(), settings.outs.end(), m) !=
                                       settings.outs.end();
                              }),
        .present = proto::output_open(s, port)});
  }
  for (const auto& strip : s.strips) {
    if (strip.group || strip.send_of || strip.edits) continue;
    const bool to_hw = std::any_of(s.connections.begin(), s.connections.end(), [&](const auto& c) {
      const auto* from = std::get_if<proto::source::Strip>(&c.from);
      return from && from->id == strip.id && std::holds_alternative<proto::dest::Hw>(c.to);
    });
    if (to_hw) continue;
    const bool on = std::find(settings.strips.begin(), settings.strips.end(), strip.id) != settings.strips.end();
    outs.push_back(strip_row(s, strip.id, strip.width, on, {strip.name}));
  }

  auto in_ports = proto::patched_ports(s);
  const std::size_t patched = in_ports.size();
  if (settings.pick)
    for (const auto& p : *settings.pick)
      if (std::find(in_ports.begin(), in_ports.begin() + static_cast<std::ptrdiff_t>(patched), p) ==
          in_ports.begin() + static_cast<std::ptrdiff_t>(patched))
        in_ports.push_back(p);
  const auto set = proto::record_set(s);
  for (const auto& port : in_ports) {
    const bool in_set = std::find(set.begin(), set.end(), port) != set.end();
    const bool in_pick = settings.pick && std::find(settings.pick->begin(), settings.pick->end(), port) !=
                                              settings.pick->end();
    ins.push_back(PortRow{.port = port,
                          .label = proto::port_label(naming, "In", port),
                          .strips = proto::strips_fed_by(s, port),
                          .kind = row_kind::Port{},
                          .picked = in_set || in_pick,
                          .present = proto::input_open(s, port)});
  }
  return {std::move(ins), std::move(outs)};
}

Shown shown_of(const proto::MixerState* s) {
  if (!s) return {};
  Shown out;
  const auto* open = std::get_if<proto::device_state::Open>(&s->device_state);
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
  const auto state = vdom::use_context<connection::Engine>().state;
  return vdom::use_memo([state] {
    const auto& s = state.get();
    return shown_of(s ? &*s : nullptr);
  });
}

proto::RecordSettings record_toggled(const proto::RecordSettings& settings, const proto::HwPort& port,
                                     std::optional<proto::StripId> strip, bool on) {
  auto out = settings;
  if (strip) {
    std::erase(out.strips, *strip);
    if (!on) out.strips.push_back(*strip);
    return out;
  }
  const auto mono = proto::mono_ports(std::span(&port, 1));
  std::erase_if(out.outs, [&](const auto& o) { return std::find(mono.begin(), mono.end(), o) != mono.end(); });
  if (!on) out.outs.insert(out.outs.end(), mono.begin(), mono.end());
  return out;
}

proto::RecordSettings record_now(const connection::Engine& engine) {
  const auto& s = engine.state.peek();
  return s ? s->record : proto::RecordSettings{};
}

std::vector<proto::Marker> markers_now(const connection::Engine& engine, const std::string& take) {
  const auto& s = engine.state.peek();
  if (!s) return {};
  for (const auto& t : s->takes)
    if (t.name == take) return t.markers;
  return {};
}

std::string next_marker(const std::vector<proto::Marker>& markers) {
  for (std::size_t n = markers.size() + 1;; ++n) {
    auto name = fmt::format("Marker {}", n);
    if (std::none_of(markers.begin(), markers.end(), [&](const auto& m) { return m.second == name; }))
      return name;
  }
}

void rename_marker(const connection::Engine& engine, const std::string& take,
                   const std::string& old_name, const std::string& typed) {
  const auto name = marker_name(typed);
  if (name.empty()) return;
  auto markers = markers_now(engine, take);
  const auto it = std::find_if(markers.rbegin(), markers.rend(),
                               [&](const auto& m) { return m.second == old_name; });
  if (it == markers.rend()) {
    engine.notices.offer(1, old_name + " isn't there to rename");
    return;
  }
  it->second = name;
  engine.send_with(proto::cmd::SetMarkers{.take = take, .markers = std::move(markers)}, true);
}

void ask_stop(const connection::Engine& engine, std::uint64_t seconds) {
  alert::ask(engine.alerts, "Stop recording?",
             shared_ui::utility::duration_format::format_duration(seconds) + " recorded", "Stop",
             [engine] { engine.send_with(proto::cmd::StopRecording{}, true); });
}

void record_press(const connection::Engine& engine) {
  const auto& s = engine.state.peek();
  if (s && std::holds_alternative<proto::recorder::Recording>(s->recorder)) {
    const auto* open = std::get_if<proto::device_state::Open>(&s->device_state);
    const std::uint32_t rate = open ? rate_or_one(open->rate) : 48000;
    const auto& rec = engine.meters.peek().recorder;
    ask_stop(engine, rec ? rec->frames / rate : 0);
    return;
  }
  if (s && proto::record_tracks(*s).empty()) {
    engine.notices.offer(1, "Nothing is ticked to record");
    return;
  }
  engine.send_with(proto::cmd::StartRecording{.folder = TAKES_FOLDER.peek()}, true);
}

}  // namespace ui::recorder
