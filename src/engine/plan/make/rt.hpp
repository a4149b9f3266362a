#pragma once
// The owner-side plan runtime: the one place that turns the console state into plans. On every
// change it writes parameters into the shared runtime records (no plan), and when the shape of
// the graph changed it describes, lays out and assembles a new plan for the audio side. It also
// keeps what the UI watches and measures. Owner task only; it takes no lock and the audio side
// never sees it, only the plans it hands over and the records inside them.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/plan/make/assemble.hpp"
#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/records.hpp"
#include "src/engine/section/designed.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "strip-dsp/src/params.hpp"

namespace engine::plan {

// The state reduced to what the shape of the graph depends on: every other field holds a
// fixed value, so two equal summaries mean the same graph.
proto::MixerState topology(const proto::MixerState& state);

// When a strip's section was last designed, and for what.
struct SectionDesignKey {
  strip_dsp::params::Section section;
  std::uint32_t rate = 0;
  std::optional<strip_dsp::params::Band> air;
  std::uint32_t watched = 0;
};

// A running match-gain measurement: the strip's match counters when it began, and as last read.
struct MatchSnapshot {
  double in = 0.0;
  double out = 0.0;
  std::uint32_t frames = 0;
};
struct MatchRun {
  std::uint32_t strip = 0;
  std::uint8_t stage = 0;
  std::uint64_t started = 0;  // ns on the runtime's clock
  MatchSnapshot start;
  MatchSnapshot last;
  std::uint32_t rate = 0;
};

// A stage match that ended: the gain in dB that makes the stage's output as loud as its
// input, or why there is none.
struct MatchDone {
  proto::StripId strip;
  std::uint8_t stage = 0;
  std::optional<float> gain_db;
  std::string error;  // when there is no gain
};
inline constexpr std::uint64_t kMatchGiveUpNs = 10'000'000'000;  // no result after 10 s

// One gain-reduction value of the owner's meter tick.
struct Reduction {
  proto::StripId strip;
  Stage stage = Stage::Comp;
  float db = 0.0f;
};

inline constexpr std::uint64_t kWatchLapseNs = 3'000'000'000;  // watches lapse after 3 s
inline constexpr std::uint64_t kRebuildReportNs = 20'000'000;  // slower rebuilds are logged
inline constexpr std::size_t kHistory = 900;

class Rt {
 public:
  // Empty: the first sync rebuilds. The clock times rebuilds and stamps measurements; tests
  // hand in a ManualClock.
  explicit Rt(const rt::Clock& clock = rt::MonotonicClock::instance());
  Rt(const Rt&) = delete;
  Rt& operator=(const Rt&) = delete;

  // ----- the rebuild cycle -----

  // Parameter sync, then, when the graph changed (or a rebuild was asked for), a new plan.
  std::unique_ptr<Plan> sync(const proto::MixerState& state);
  // Carries every parameter that needs no new plan into the shared records.
  void sync_params(const proto::MixerState& state);
  // The clock device reported that it is open: rebuild without comparing and without ghosts.
  std::unique_ptr<Plan> forced_rebuild(const proto::MixerState& state);
  // Owner tick: once the audio side has played a block of the current plan with no fade
  // running, the ghosts go and a plan without them is assembled.
  std::unique_ptr<Plan> expire_ghosts();

  // One-shot glide for the next parameter sync (a recall that fades): changed gains glide over
  // `ms` and sections cross-fade over the same length.
  void request_glide(float ms);
  // A change that needs a rebuild without showing in the state.
  void ask_rebuild() { ++rebuilds_asked_; }
  // Another session replaced the console as a whole: every strip's runtime record, section
  // design, gain-reduction history and node version, the connections' records, the
  // descriptions and the topology seen go, so the next sync builds a plan from fresh records
  // that carries nothing over. A plan still playing keeps the records it holds until it is
  // retired and freed on this side; their match and analyser marks are cleared first, so the
  // audio side stops measuring into them.
  void reset_session();
  // The next sync has work that no change of the state shows: none yet, a rebuild asked for,
  // or a glide. Without it, a state changed only where the plan never reads syncs nothing.
  bool owes_sync() const {
    return !topology_ || rebuilds_done_ != rebuilds_asked_ || glide_on_;
  }
  // Plug-in host lane handles after a reconciliation; a rebuild follows.
  void set_handles(std::unordered_map<proto::StripId, sandbox::Handle> handles);
  void set_player(
      std::optional<std::pair<std::shared_ptr<play::Player>, std::vector<proto::HwPort>>> player);
  struct RecorderWish {
    std::vector<proto::HwPort> inputs;
    std::vector<proto::HwPort> outputs;
    std::vector<std::pair<proto::StripId, std::uint64_t>> strips;
    record::SlabPair slabs;
    std::uint32_t rate = 0;
  };
  void set_recorder(std::optional<RecorderWish> wish);
  // A seamless session switch while a recording with strips runs: no recorder edges until
  // the recorder is hooked up again.
  void detach_recorder();
  // The links to the follower device streams, by device name; the next lay-out uses them.
  void set_secondary_links(SecondaryLinks links) { secondary_links_ = std::move(links); }

  // ----- watches, measurements and history -----

  void watch_inputs(const proto::MixerState& state, const std::string& device, std::uint64_t now);
  void watch_outputs(std::uint64_t now);
  void watch_stage(const proto::MixerState& state, proto::StripId strip, Stage stage,
                   std::uint64_t now);
  bool match_stage(proto::StripId strip, std::uint8_t stage, std::uint32_t rate);
  void cancel_match(proto::StripId strip);
  std::array<float, kHistory> reduction_history(proto::StripId strip, Stage stage) const;
  // Owner tick: reads every running stage match and ends those with three seconds of
  // measured frames, or none after ten; the ended ones leave the table, by strip id.
  std::vector<MatchDone> finish_matches();

  // Owner tick: drops watches asked `kWatchLapseNs` ago or earlier; runs a parameter sync when
  // a stage watch went. True when anything lapsed.
  bool lapse_watches(const proto::MixerState& state, std::uint64_t now);
  // Owner meter tick: writes this tick's gain reductions (a ring is made for a reduction
  // above 0; an existing ring gets 0 for one that is not), then moves the history on.
  void write_history(const std::vector<Reduction>& values);

  // ----- what the owner, tests and benchmarks read -----

  const Records& records() const { return records_; }
  Records& records() { return records_; }
  const Desc& desc() const { return desc_; }
  const Desc& ghosts() const { return ghosts_; }
  const Layout& layout() const { return layout_; }
  const std::optional<proto::MixerState>& topology_seen() const { return topology_; }
  std::uint32_t rate() const { return rate_; }
  std::uint32_t budget_max() const { return budget_max_; }
  std::uint32_t generation() const { return assembly_.generation; }
  const std::optional<std::pair<std::string, std::uint64_t>>& input_watch() const {
    return input_watch_;
  }
  const std::optional<std::uint64_t>& output_watch() const { return output_watch_; }
  const std::map<std::pair<proto::StripId, Stage>, std::pair<std::uint64_t, std::uint64_t>>&
  watched_stages() const {
    return watched_stages_;
  }
  const std::unordered_map<proto::StripId, MatchRun>& matches() const { return matches_; }
  std::uint64_t history_tick() const { return history_tick_; }
  const std::vector<std::string>& limiter_names() const { return limiter_names_; }

  // Durations of the last rebuild's steps in ns: describe, ghosts, lay-out, assemble.
  const std::array<std::uint64_t, 4>& last_phases() const { return phases_; }

 private:
  std::unique_ptr<Plan> rebuild(const proto::MixerState& state, bool forced);
  // Each strip's delay lines are sized for its delay: a delay past their room, or one that
  // fits a shorter line, asks for a new plan.
  void note_delay_rooms(const Plan& plan);
  bool delay_rooms_moved() const;
  void sync_limiters(const proto::MixerState& state, std::uint32_t rate);
  void sync_oscs(const proto::MixerState& state);
  void sync_strips(const proto::MixerState& state, std::uint32_t rate, bool gliding,
                   float glide_ticks, std::uint32_t crossfade);
  void sync_edges(const proto::MixerState& state, bool gliding, float glide_ticks);
  void sync_solo(const proto::MixerState& state);
  std::optional<strip_dsp::params::Band> air_band(const proto::MixerState& state,
                                                  const strip_dsp::params::Eq& eq,
                                                  std::uint32_t rate);

  const rt::Clock& clock_;
  Records records_;
  Assembly assembly_;
  std::optional<proto::MixerState> topology_;
  Desc desc_;
  Desc ghosts_;
  Layout layout_;
  SecondaryLinks secondary_links_;
  std::uint32_t rate_ = 0;
  std::uint32_t budget_max_ = 0;
  std::uint32_t rebuilds_asked_ = 0;
  std::uint32_t rebuilds_done_ = 0;
  std::array<std::uint64_t, 4> phases_{};
  std::unordered_map<std::uint32_t, std::uint64_t> delay_rooms_;  // strip → delay line length
  std::uint64_t node_ring_len_ = 0;

  // Parameter sync.
  std::vector<std::string> limiter_names_;
  bool glide_on_ = false;
  float glide_length_ = 0.0f;  // 5-ms ticks
  std::unordered_map<proto::StripId, SectionDesignKey> designs_;
  std::map<std::array<std::uint64_t, 5>, std::optional<strip_dsp::params::Band>> air_fits_;

  // Watches and measurements.
  std::optional<std::pair<std::string, std::uint64_t>> input_watch_;
  std::optional<std::uint64_t> output_watch_;
  // (strip, stage) → (time asked, sequence): the newest pair names the analysed stage.
  std::map<std::pair<proto::StripId, Stage>, std::pair<std::uint64_t, std::uint64_t>>
      watched_stages_;
  std::uint64_t watch_seq_ = 0;
  std::unordered_map<proto::StripId, MatchRun> matches_;
  std::map<std::pair<proto::StripId, Stage>, ReductionRing> reductions_;
  std::uint64_t history_tick_ = 0;
};

}  // namespace engine::plan
