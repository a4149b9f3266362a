#include "src/ui/connection/keyed.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/proto/apply/apply.hpp"
#include "src/uikit/rx/core.hpp"

namespace ui::connection {

namespace {

template <class T, class... Ts>
constexpr bool one_of = (std::is_same_v<T, Ts> || ...);

// What a kind of delta writes besides a strip or a route. Any kind not listed here may write
// anything and wakes every reader, so a new kind is never missed.
enum class Reach { Nothing, Rest, Device, RoutesAndRest, All };

template <class D>
constexpr Reach reach_of() {
  using namespace proto::delta;
  if constexpr (one_of<D, Peaks, Notice, Offer, Stopping, SessionPeek, Matched, ReductionHistory,
                       Menu>)
    return Reach::Nothing;
  else if constexpr (one_of<D, DeviceState>)
    return Reach::Device;
  else if constexpr (one_of<D, OscRemoved, Aoip, AliasesMoved, Connected, Disconnected>)
    return Reach::RoutesAndRest;
  else if constexpr (one_of<D, InputSlot, Controls, Tempo, MuteAll, Slot, LayerAdded, LockedSlots,
                            LayerRenamed, LayerRemoved, TemplateMoved, ChannelOrder, LayerMoved,
                            Budget, Limiter, Groups, AirTemp, Humidity, PanLaw, Solos, SoloBuses,
                            SoloExclusive, AutomixGroups, Oscs, RecordSettings, Recorder, Takes,
                            Markers, DiskFree, Playback, Session, Sessions, StripFiles, RecallSafe,
                            SceneFade, PluginReload, RecallFade, Scene, DeviceSelected, Secondaries,
                            Links, LinkStatus, Aliases, PreampLinks, Preamps, PreampValues,
                            MasterSwapped, BlockSize, EngineThreads, PluginProcesses, IntelPlugins,
                            DeviceBlocks, SecondaryStates, ActingMaster, BackupClock, Devices,
                            InputOnly, Network, Health, Plugins, PluginList, Chains, Measured,
                            Thermal, Headroom, Benchmark, Consoles, Params, ParamValues>)
    return Reach::Rest;
  else
    return Reach::All;
}

Reach reach(const proto::Delta& d) {
  return std::visit([](const auto& x) { return reach_of<std::decay_t<decltype(x)>>(); },
                    static_cast<const proto::Delta::variant&>(d));
}

// Whether a strip write changed only what the strip shows of itself: its levels, its
// processing's settings, its input's trims and modes. Its name, colour, kind, template,
// memberships and side chains are what other strips' views and the lists of strips are made
// of, and its inserts, blocks, order, lateness, taps, delay and solo buses what every path's
// latency is planned from, so a change of any of them (or of a field added later) wakes
// every reader.
bool own_values_only(const proto::Strip& was, const proto::Strip& now) {
  proto::Strip kept = was;
  kept.trim_db = now.trim_db;
  kept.secondary_trim_db = now.secondary_trim_db;
  kept.slot_mode = now.slot_mode;
  kept.gain_mode = now.gain_mode;
  kept.mute = now.mute;
  kept.fader_db = now.fader_db;
  kept.invert = now.invert;
  kept.stereo_width = now.stereo_width;
  kept.pan = now.pan;
  kept.section = now.section;
  return kept == now;
}

// Whether a strip write moved its fader level or pan and nothing else.
bool level_or_pan_only(const proto::Strip& was, const proto::Strip& now) {
  proto::Strip kept = was;
  kept.fader_db = now.fader_db;
  kept.pan = now.pan;
  return kept == now;
}

// The rest of the state a strip write may move: the dirty mark, the next id, stale solos.
struct RestFacts {
  bool dirty = false;
  std::uint32_t next_id = 0;
  std::size_t solos = 0;
  bool operator==(const RestFacts&) const = default;
};
RestFacts rest_facts(const proto::MixerState& s) {
  return {s.session.dirty, s.next_id, s.solos.size()};
}

void tick(const rx::Signal<std::uint64_t>& s) {
  s.update([](std::uint64_t& n) { ++n; });
}

}  // namespace

Keyed::Keyed(rx::Signal<std::optional<proto::MixerState>> state) : state_(std::move(state)) {}

std::shared_ptr<Keyed> make_keyed(rx::Signal<std::optional<proto::MixerState>> state) {
  return std::make_shared<Keyed>(std::move(state));
}

void Keyed::watch() {
  if (watching_) return;
  watching_ = true;
  rx::Tracking t(this, nullptr);
  (void)state_.get();
}

void Keyed::on_notify() {
  // The link's own write told its readers itself; any other write of the state is unknown
  // here, so the index starts again and every reader hears of it.
  if (std::exchange(own_, false)) return;
  index_.forget();
  wake(Written{.all = true});
}

void Keyed::snapshot(proto::MixerState state) {
  watch();
  index_.forget();
  own_ = true;
  state_.set(std::move(state));
  wake(Written{.all = true});
}

Written Keyed::apply(const proto::Delta& delta) {
  watch();
  Written w;
  own_ = true;
  state_.update([&](std::optional<proto::MixerState>& s) {
    if (s) write(*s, delta, w);
  });
  std::sort(w.strips.begin(), w.strips.end());
  w.strips.erase(std::unique(w.strips.begin(), w.strips.end()), w.strips.end());
  if (w.all) w = Written{.all = true};
  wake(w);
  return w;
}

void Keyed::write(proto::MixerState& s, const proto::Delta& delta, Written& w) {
  if (const auto* b = std::get_if<proto::delta::Batch>(&delta)) {
    for (const auto& part : b->list) write(s, part, w);
    return;
  }
  if (const auto* d = std::get_if<proto::delta::Strip>(&delta)) {
    const auto at = index_.strip_at(s, d->strip.id);
    const RestFacts before = rest_facts(s);
    // A new strip changes the list; while any strip listens, the write may switch others off.
    const bool whole = !at || index_.anyone_listens(s) || !own_values_only(s.strips[*at], d->strip);
    w.shape = w.shape || whole || !level_or_pan_only(s.strips[*at], d->strip);
    index_.apply(s, delta);
    if (whole) w.all = true;
    w.strips.push_back(d->strip.id);
    w.rest = w.rest || rest_facts(s) != before;
    return;
  }
  switch (reach(delta)) {
    case Reach::Nothing:
      return;
    case Reach::Rest:
    case Reach::Device:
      // Neither writes a strip or a route: the index stays in step.
      proto::apply(s, delta);
      (reach(delta) == Reach::Device ? w.device : w.rest) = true;
      return;
    case Reach::RoutesAndRest: {
      // While any strip listens, a route's change may switch listening strips off.
      const bool listens = index_.anyone_listens(s);
      index_.apply(s, delta);
      w.routes = true;
      w.rest = true;
      w.all = w.all || listens;
      return;
    }
    case Reach::All:
      index_.apply(s, delta);
      w.all = true;
      return;
  }
}

void Keyed::wake(const Written& w) {
  rx::batch([&] {
    if (w.all) {
      for (const auto& [id, signal] : strips_) tick(signal);
    } else {
      for (const auto id : w.strips)
        if (const auto it = strips_.find(id.value); it != strips_.end()) tick(it->second);
    }
    if (w.all || w.routes) tick(routes_);
    if (w.all || w.device) tick(device_);
    if (w.all || w.rest) tick(rest_);
    if (w.all || w.routes || w.device || w.rest || w.shape) tick(shape_);
  });
}

const proto::Strip* Keyed::strip(proto::StripId id) {
  watch();
  auto it = strips_.find(id.value);
  if (it == strips_.end()) it = strips_.emplace(id.value, rx::Signal<std::uint64_t>{0u}).first;
  (void)it->second.get();
  return find(id);
}

const std::vector<proto::Connection>& Keyed::routes() {
  static const std::vector<proto::Connection> kNone;
  watch();
  (void)routes_.get();
  const auto& s = state_.peek();
  return s ? s->connections : kNone;
}

const proto::DeviceState* Keyed::device() {
  watch();
  (void)device_.get();
  const auto& s = state_.peek();
  return s ? &s->device_state : nullptr;
}

const proto::MixerState* Keyed::whole_after(rx::Signal<std::uint64_t>& key) {
  watch();
  (void)key.get();
  const auto& s = state_.peek();
  return s ? &*s : nullptr;
}

const proto::MixerState* Keyed::rest() {
  return whole_after(rest_);
}

const proto::MixerState* Keyed::with_strip(proto::StripId id) {
  if (const proto::Strip* s = strip(id))
    for (const auto g : s->groups) (void)strip(g);
  (void)routes();
  (void)device();
  return rest();
}

const proto::MixerState* Keyed::shape() {
  return whole_after(shape_);
}

const proto::Strip* Keyed::find(proto::StripId id) {
  watch();
  const auto& s = state_.peek();
  return s ? index_.strip(*s, id) : nullptr;
}

}  // namespace ui::connection
