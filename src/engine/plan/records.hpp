#pragma once
// The shared runtime records: made and written by the owner, read (and metered into) by
// every plan that holds a reference. A parameter change written here reaches the running
// plan without a rebuild. Every cell that the owner and an audio thread both touch is an
// atomic (relaxed where no order is needed), the section block is sequence-locked.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/dsp/atomic.hpp"
#include "src/engine/dsp/ramp.hpp"
#include "src/engine/plan/placeholders.hpp"
#include "src/engine/record/slab.hpp"
#include "src/engine/section/shared.hpp"
#include "src/proto/records/ids.hpp"
#include "strip-dsp/src/params.hpp"

namespace engine::play {
class Player;
}

namespace engine::plan {

using dsp::AtomicF32;
using dsp::Peak;
using dsp::Ramp;

struct StripRt {
  Ramp polarity{1.0f};
  Ramp open{1.0f};
  Ramp fader{1.0f};
  Ramp width{1.0f};
  // The analyser's feeds, made by the owner when a stage of the strip is first watched and kept
  // from then on (256 KiB whose every page is touched: most strips are never watched). Written
  // before `analysed` (release), read only after it (acquire).
  record::SlabPair taps;
  std::atomic<std::uint32_t> delay{0};  // frames
  section::SectionShared shared;
  std::array<Peak, 2> out_peaks;
  std::atomic<std::uint8_t> match_stage{0};  // matched stage + 1, 0 none
  std::atomic<double> match_in{0.0};
  std::atomic<double> match_out{0.0};
  std::atomic<std::uint32_t> match_frames{0};
  Ramp automix_weight{1.0f};
  std::array<AtomicF32, 2> automix_levels;  // one slot per block parity
  AtomicF32 automix_db_was;
  AtomicF32 automix_db;
  AtomicF32 automix_env;
  Peak automix_reduction;
  std::atomic<bool> automix_live{false};
  std::atomic<std::uint8_t> analysed{0};  // watched stage + 1, 0 none
  // Section meters, raised by the node after each section runs and taken by the owner.
  Peak gate_key_peak;
  Peak gate_reduction;                                        // dB
  Peak comp_reduction;                                        // dB
  Peak comp_level;                                            // the detector's peak, linear
  Peak deess_reduction;                                       // dB
  std::array<Peak, strip_dsp::params::kBands> eq_band_gain;   // largest |dynamic change| dB
  std::array<Peak, strip_dsp::params::kBands> eq_band_level;  // detector envelope
};

struct EdgeRt {
  Ramp gain{1.0f};
  Ramp open{1.0f};
  Ramp pan{0.0f};
  Ramp width{1.0f};
  std::array<Peak, 2> peaks;  // one per source channel
};

struct LimiterRt {
  Ramp on{0.0f};
  Ramp ceiling{1.0f};
  Ramp pairs{0.0f};
  AtomicF32 release_coef{0.0f};
  Peak reduction;
};

struct OscRt {
  Ramp level{0.1f};
  AtomicF32 hz{1000.0f};
  AtomicF32 secs{4.0f};
  Peak meter;
  std::atomic<std::uint8_t> signal{1};
};

struct AutomixGroupRt {
  std::vector<std::shared_ptr<StripRt>> members;
  std::atomic<bool> on{true};
};

// Gain-reduction history of one strip stage.
struct ReductionRing {
  std::array<float, 900> values{};
  std::uint64_t written = 0;
};

// Hardware meter words shared with every plan. For inputs `window` packs the watched range
// (first × 2^32 + end, 0 = nothing watched); for outputs it is the on/off word.
struct InputMeters {
  std::shared_ptr<std::atomic<std::uint64_t>> window =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::array<Peak, 512>> peaks = std::make_shared<std::array<Peak, 512>>();
};

// What the recorder asks of the plan.
struct RecWant {
  std::vector<std::uint64_t> inputs;                             // hardware keys
  std::vector<std::uint64_t> outputs;                            // hardware keys
  std::vector<std::pair<proto::StripId, std::uint64_t>> strips;  // channel counts
  record::SlabPair slabs;
  std::uint32_t rate = 0;
};

// The plain record a strip's node version is numbered by: a change of any field gives the
// strip a fresh node.
struct VersionKey {
  std::uint64_t channels = 0;
  std::uint64_t handle = 0;  // the host handle's identity word
  std::uint32_t lane_a = 0;
  std::uint32_t latency = 0;
  std::uint32_t arrival = 0;
  std::uint32_t buses = 0;  // solo bus nodes: usable buses
  std::uint8_t fed_by_solo = 0;
  std::uint8_t stage_mask = 0;
  bool operator==(const VersionKey&) const = default;
};

// The records the runtime keeps across plans and that description and assembly read: one
// per strip, connection, solo send and solo bus, limiter, automix group and oscillator,
// with the meters and the shared words. The runtime holds exactly one.
struct Records {
  std::unordered_map<proto::StripId, std::shared_ptr<StripRt>> strips;
  std::unordered_map<proto::ConnId, std::shared_ptr<EdgeRt>> edges;
  std::map<std::pair<proto::StripId, std::uint8_t>, std::shared_ptr<EdgeRt>> solo_edges;
  std::map<std::uint8_t, std::shared_ptr<EdgeRt>> solo_bus_edges;
  std::shared_ptr<StripRt> solo_strip_rt;
  std::shared_ptr<EdgeRt> unity_edge_rt;
  std::vector<std::shared_ptr<LimiterRt>> limiters;
  std::vector<std::shared_ptr<AutomixGroupRt>> automix_groups;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<OscRt>>> oscs;
  std::unordered_map<proto::StripId, sandbox::Handle> handles;

  std::unordered_map<proto::StripId, std::pair<VersionKey, std::uint32_t>> versions;
  std::uint32_t version_counter = 0;
  bool over_budget = false;

  std::optional<RecWant> recorder;
  bool recorder_detached = false;
  // The take player and the hardware keys of the outputs it plays to.
  std::optional<std::pair<std::shared_ptr<play::Player>, std::vector<std::uint64_t>>> player;

  InputMeters input_meters;
  InputMeters output_meters;
  std::shared_ptr<std::atomic<std::uint32_t>> pan_law =
      std::make_shared<std::atomic<std::uint32_t>>(1);
  std::shared_ptr<std::atomic<std::uint32_t>> settled =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<std::uint32_t>> clips =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> noise;  // present while a benchmark asks
};

// The version of a strip's node for `key`: unchanged while the key is, else the next number
// of the runtime's counter (wrapping), so versions are unique across strips.
std::uint32_t version(Records& records, proto::StripId strip, const VersionKey& key);

// A strip runtime record with the neutral section published once, as a new strip starts.
std::shared_ptr<StripRt> new_strip_rt(std::uint32_t rate);

}  // namespace engine::plan
