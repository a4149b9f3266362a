// What the UI watches and measures through the runtime: the metered inputs and outputs, the
// watched stage of a strip, match-gain measurements and the gain-reduction history. The audio
// side sees only the words and bytes set here.

#include <algorithm>
#include <cmath>

#include "src/engine/plan/make/rt.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace engine::plan {

namespace {

using proto::MixerState;

// Whether the device is open: the clock device while the device state is open, a follower
// while its own state is.
bool device_open(const MixerState& state, const std::string& device) {
  // An acting master takes precedence over the configured device; with neither, no device counts
  // as the clock.
  const std::string* clock = state.acting_master        ? &*state.acting_master
                             : state.device.has_value() ? &state.device->id
                                                        : nullptr;
  // The clock device is judged by the main device state alone, even if a follower has the same id.
  if (clock && *clock == device) return proto::open_of(state.device_state) != nullptr;
  for (const auto& f : state.secondary_states)
    if (f.id == device) return proto::open_of(f.state) != nullptr;
  return false;
}

void clear_window(InputMeters& m) {
  m.window->exchange(0, std::memory_order_relaxed);
}

}  // namespace

// Calling this again for the same device renews the watch's time. A device that is closed or
// unknown ends any watch already running, for whichever device it was.
void Rt::watch_inputs(const MixerState& state, const std::string& device, std::uint64_t now) {
  std::optional<std::uint64_t> window;
  if (device_open(state, device)) window = input_window(hw_layout(state), state, device);
  if (!window) {
    input_watch_.reset();
    clear_window(records_.input_meters);
    return;
  }
  input_watch_.emplace(device, now);
  // The exchange hands back the previous window, so peaks are drained only when the window
  // changes: 512 to 512 keeps them, 0 to 512 empties them.
  if (records_.input_meters.window->exchange(*window, std::memory_order_relaxed) != *window)
    for (auto& p : *records_.input_meters.peaks) p.take();
}

void Rt::watch_outputs(std::uint64_t now) {
  // A new watch starts from silence: peaks left from an earlier one are not its first frame.
  if (!output_watch_ && records_.output_meters.peaks)
    for (auto& p : *records_.output_meters.peaks) (void)p.take();
  output_watch_ = now;
  records_.output_meters.window->store(1, std::memory_order_relaxed);
}

void Rt::watch_stage(const MixerState& state, proto::StripId strip, Stage stage,
                     std::uint64_t now) {
  // Relies on the order of the Stage values: those past Sat, such as Fader, cannot be watched.
  if (static_cast<unsigned>(stage) > static_cast<unsigned>(Stage::Sat)) return;
  if (!proto::find_strip(state.strips, strip)) return;
  const bool had = std::any_of(watched_stages_.begin(), watched_stages_.end(),
                               [&](const auto& e) { return e.first.first == strip; });
  // A renewal overwrites the entry with a new time and a higher sequence number, so two requests
  // made at the same time still have an order.
  watched_stages_[{strip, stage}] = {now, ++watch_seq_};
  const auto rt = records_.strips.find(strip);
  const std::uint8_t shown =
      rt == records_.strips.end() ? 0 : rt->second->analysed.load(std::memory_order_relaxed);
  // Renewing the stage already shown changes nothing the audio side reads, so the sync is skipped.
  // The shown byte is the stage plus one, with 0 for none.
  if (!had || shown != static_cast<unsigned>(stage) + 1) sync_params(state);
}

bool Rt::match_stage(proto::StripId strip, std::uint8_t stage, std::uint32_t rate) {
  const auto it = records_.strips.find(strip);
  if (it == records_.strips.end() || stage > 4) return false;
  StripRt& r = *it->second;
  // Stored plus one, because 0 means that no stage is being measured: stage 1 is stored as 2.
  r.match_stage.store(static_cast<std::uint8_t>(stage + 1), std::memory_order_relaxed);
  const MatchSnapshot now{r.match_in.load(std::memory_order_relaxed),
                          r.match_out.load(std::memory_order_relaxed),
                          r.match_frames.load(std::memory_order_relaxed)};
  // The running totals are not reset; the run keeps their values at its start instead. A second
  // request for the strip replaces the first run.
  matches_[strip] = MatchRun{strip.value, stage, clock_.now_ns(), now, now, rate};
  return true;
}

void Rt::cancel_match(proto::StripId strip) {
  // Without a run the strip's byte is left alone; with one, the run goes even if the strip's
  // record no longer exists.
  if (matches_.erase(strip) == 0) return;
  if (const auto it = records_.strips.find(strip); it != records_.strips.end())
    it->second->match_stage.store(0, std::memory_order_relaxed);
}

std::array<float, kHistory> Rt::reduction_history(proto::StripId strip, Stage stage) const {
  std::array<float, kHistory> out{};
  const auto it = reductions_.find({strip, stage});
  if (it == reductions_.end()) return out;
  const ReductionRing& ring = it->second;
  const std::int64_t newest = history_tick_ == 0 ? 0 : std::int64_t(history_tick_ - 1);
  const auto w = static_cast<std::int64_t>(ring.written);
  for (std::size_t i = 0; i < kHistory; ++i) {
    // Signed, since early on the window reaches back before tick 0. With 900 slots and newest tick
    // 11, slot 899 is tick 11 and slot 0 is tick -888, which stays 0.
    const std::int64_t p = newest - std::int64_t(kHistory - 1) + std::int64_t(i);
    if (p < 0 || p >= w || p + std::int64_t(kHistory) < w) continue;
    const float v = ring.values[static_cast<std::size_t>(p) % kHistory];
    out[i] = static_cast<float>(std::round(double(v) * 10.0) / 10.0);
  }
  return out;
}

bool Rt::lapse_watches(const MixerState& state, std::uint64_t now) {
  const auto lapsed = [&](std::uint64_t asked) {
    // The first test keeps the unsigned subtraction from wrapping when the request is later than
    // `now`. The limit is inclusive: asked at 10 s, a watch lapses at exactly 13 s.
    return now >= asked && now - asked >= kWatchLapseNs;
  };
  bool any = false;
  if (input_watch_ && lapsed(input_watch_->second)) {
    input_watch_.reset();
    clear_window(records_.input_meters);
    any = true;
  }
  if (output_watch_ && lapsed(*output_watch_)) {
    output_watch_.reset();
    clear_window(records_.output_meters);
    any = true;
  }
  const auto before = watched_stages_.size();
  std::erase_if(watched_stages_, [&](const auto& e) { return lapsed(e.second.first); });
  if (watched_stages_.size() != before) {
    // Must follow the erase, so that the parameters are rebuilt from the stages still watched.
    sync_params(state);
    any = true;
  }
  return any;
}

void Rt::write_history(const std::vector<Reduction>& values) {
  const std::uint64_t t = history_tick_;
  for (const auto& v : values) {
    const bool reducing = v.db > 0.0f;
    auto it = reductions_.find({v.strip, v.stage});
    if (it == reductions_.end()) {
      // A ring is made only at the first real reduction; once it exists, zeros are written to it
      // too.
      if (!reducing) continue;
      it = reductions_.emplace(std::pair{v.strip, v.stage}, ReductionRing{}).first;
    }
    ReductionRing& ring = it->second;
    // Ticks the ring missed read 0, not what a slot held a turn earlier.
    const std::uint64_t from = std::max(ring.written, t >= kHistory - 1 ? t - (kHistory - 1) : 0);
    // With `written` 5 and t 9, ticks 5 to 8 are zeroed before 9 is written. After a gap longer
    // than a turn, only the last kHistory - 1 ticks are zeroed, which with t covers every slot
    // once.
    for (std::uint64_t p = from; p < t; ++p) ring.values[p % kHistory] = 0.0f;
    ring.values[t % kHistory] = reducing ? v.db : 0.0f;
    ring.written = t + 1;
  }
  // Advances once per call, even for an empty list, so all rings share one time axis.
  history_tick_ = t + 1;
}

}  // namespace engine::plan
