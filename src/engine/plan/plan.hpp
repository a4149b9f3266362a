#pragma once
// The processing plan: everything a block can need, allocated at assembly on the owner side,
// so that the audio thread never allocates. Parameters that change without a rebuild reach
// it through the shared runtime records it references.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/engine/dsp/eq.hpp"
#include "src/engine/dsp/limiter.hpp"
#include "src/engine/dsp/sat.hpp"
#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/records.hpp"
#include "src/engine/plan/ring.hpp"
#include "strip-dsp/src/comp.hpp"
#include "strip-dsp/src/gate.hpp"
#include "strip-dsp/src/run.hpp"

namespace engine::plan {

inline constexpr std::size_t kBlock = 1024;  // the largest block a plan processes
// A level (or the output stage) that costs at most this many channels and edges runs on the
// calling thread: waking a worker would cost more than the work (an idle console's two strips).
inline constexpr std::uint64_t kInlineCost = 8;
// A block whose whole cost (`Plan::block_cost`) times its frames is at most this runs on the
// calling thread alone: the pool's wake and join cost more than they save (the empty console,
// about 15k at 32 frames, is 60 µs of work; waking sleeping workers on a virtual machine costs
// 100 µs or more of the period at p99).
inline constexpr std::uint64_t kAloneCostFrames = 32'768;
using Buf = std::vector<float>;
// A 1024-frame buffer of zeros.
Buf buffer();

struct AfterTap {
  std::vector<Ring> rings;  // one per channel
  Buf buf_a = buffer();
  Buf buf_b = buffer();
  std::uint32_t latency = 0;
  std::uint8_t point = 0;
  std::array<float, 2> ratio{}, stand_ratio{}, stand_offset{};  // per channel, as in `NodeRun`
};

struct PEdge {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> old_at;  // node MAX: an out edge
  // The fade, beside the hint: adoption reads one cache line of an edge.
  std::uint32_t progress = 0;
  std::uint32_t fade_at = 0;
  std::uint8_t fade = 0;  // 0 none, 1 in, 2 out
  EdgeKey key;
  bool from_node = false;
  std::uint8_t tap_kind = 0;
  std::uint8_t tap_point = 0;
  std::uint64_t src = 0;      // node index, or the hw_ins index of the first channel
  std::uint64_t src_end = 0;  // channel source: the hw_ins index of the last channel
  std::shared_ptr<EdgeRt> rt;
  std::uint64_t dest = kNone;
  bool ghost = false;
};

struct HwIn {
  std::optional<std::uint64_t> osc;  // the oscillator tap, for an oscillator channel
  Ring ring;
  std::uint64_t key = 0;
  std::uint64_t flat = kNone;
  std::uint64_t zero_frames = 0;  // frames of +0.0 written in a row (counted from this plan)
  // Every sample of the ring is +0.0: an edge from it reads silence at any delay.
  bool silent() const noexcept { return ring.buf.empty() || zero_frames >= ring.length(); }
};

struct OscPending {
  float hz = 0.0f;
  float secs = 0.0f;
  float level_db = 0.0f;
  std::uint8_t kind = 255;  // 255: nothing pending
};

struct OscTap {
  Buf buf = buffer();
  OscPending pending;
  std::uint64_t sweep_count = 0;
  float rate_f = 0.0f;
  float level = 0.1f;
  float angle = 0.0f;
  std::uint32_t noise = 2654435769u;
  std::array<float, 3> pink{};
  float hz = 1000.0f;
  float secs = 4.0f;
  float level_db = -20.0f;
  std::uint8_t kind = 1;
  float switch_gain = 1.0f;
  std::uint8_t kind_seen = 1;
  std::shared_ptr<OscRt> rt;
  std::uint32_t number = 0;
  std::uint32_t rate = 0;
  float switch_step = 0.0f;
};

// An output's limiter state is held out of line, so that adoption moves it by a pointer swap
// and reads one cache line of each side, the record (never the limiter).
struct alignas(64) OutLimit {
  std::optional<std::uint64_t> old_index;
  std::unique_ptr<dsp::Limiter> limiter = std::make_unique<dsp::Limiter>();  // never null
  std::uint64_t key = 0;
  std::uint64_t limiter_index = 0;
  std::uint64_t partner = kNone;
  std::uint32_t look = 0;
  bool running = false;
  bool engaged = false;
};

struct Split {
  Ring ring;
  Buf ramp;
  Buf ramp_late;
  float share = 0.0f;
  float share_to = 0.0f;
  std::uint32_t settle = 0;
  bool active = true;
  bool active_now = false;
};

// A stock section's last block when it took zeros and left its run state as it found it: that
// state, the block's shape and its meters. Zeros into the same state repeat the same block, so
// the next such block is not run (`run_section`).
template <class Run, class Meters = std::array<float, 2>>
struct SectionRest {
  Run run{};
  Meters meters{};
  std::uint32_t k_bits = 0;
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  bool held = false;
};

// A strip's stock run states (about 5 KiB, twice that with the resting copies), held out of
// line so that adoption and the order cross-fade move them by pointer.
struct StripRun {
  strip_dsp::run::EqRun eq;
  strip_dsp::comp::CompRun comp;
  strip_dsp::gate::GateRun gate;
  strip_dsp::deess::DeessRun deess;
  dsp::SatState sat;
  SectionRest<strip_dsp::run::EqRun, dsp::EqMeters> eq_rest;
  SectionRest<strip_dsp::comp::CompRun> comp_rest;
  SectionRest<strip_dsp::gate::GateRun> gate_rest;
  SectionRest<strip_dsp::deess::DeessRun> deess_rest;
  SectionRest<dsp::SatState> sat_rest;
};

struct OldOrder {
  std::array<Buf, 2> bufs{buffer(), buffer()};
  std::unique_ptr<StripRun> run = std::make_unique<StripRun>();
  std::uint64_t inserts_at = 0;
  std::uint64_t fader_at = 0;
  std::array<float, 5> section_gains{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::uint32_t count = 0;
  Order order{};
};

// What adoption carries from a node of the running plan to the node of the same key in the
// next, beside the stock run states: the rings and the running counters. Held out of line
// (`Node::carried`), so that a successor whose rings have the same lengths takes it by a
// pointer swap, never touching it.
struct NodeRun {
  std::vector<Ring> delay_rings;
  std::vector<Ring> input_rings;
  std::vector<Ring> latency_rings;
  std::vector<Ring> prefader_rings;
  std::vector<Ring> post_rings;
  std::vector<Ring> automix_rings;
  std::vector<std::pair<Stage, std::vector<Ring>>> stage_rings;
  std::vector<std::pair<Stage, std::vector<Ring>>> listen_rings;
  std::uint32_t delay_was = 0;
  std::uint32_t delay = 0;
  std::uint32_t since_delay_change = ~std::uint32_t{0};
  std::uint32_t delay_age = 0;
  std::uint32_t fade_override = 0;
  std::uint32_t fade_override_left = 0;
  std::uint32_t section_seq = ~std::uint32_t{0};
  std::uint32_t age = 0;
  std::uint32_t waited = 0;
  std::uint32_t return_wait = 0;
  float wet = 1.0f;
  float dry_gain = 1.0f;
  // A block without a valid return cuts from the returned signal to the dry path. The cut
  // fades instead: from a stand-in for the missing return, the dry path times the ratio the
  // last block's output bore to it plus the offset that continues its last sample. Per channel:
  std::array<float, 2> ratio{};        // the last block's output against its dry path
  std::array<float, 2> stand_ratio{};  // the running fade's stand-in: ratio and offset
  std::array<float, 2> stand_offset{};
  std::array<float, 2> mixed_last{};  // the return mix's last sample
  std::uint32_t cut_left = 0;         // frames of the cut's fade still to run
  bool has_mixed = false;             // the return mix has run (`mixed_last` holds a sample)
  bool has_replaced = false;
  std::array<float, 5> section_gains{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::array<float, 5> section_gains_to{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::array<float, 2 * dsp::kListenFilterSections> listen_state{};  // a state pair per section
  std::optional<dsp::ListenFilter> listen_filter;
};

// A node's rest: a block whose in edges stand still over silent sources, whose sections all
// rest, that leaves its state as it found it and its output +0.0, with every ring it holds +0.0
// before and after, is the next such block again. Once one has run (`at_rest`), the next are
// skipped whole: their rings advance without being written, their sections' held meters are
// raised. Plan-local: a new plan's nodes come to rest again.
struct NodeRest {
  std::uint64_t quiet = 0;    // frames of such blocks in a row
  std::uint64_t longest = 0;  // the node's longest ring (0: not measured yet)
  std::uint32_t frames = 0;   // the last such block's frames and fade
  std::uint32_t fade = 0;
  bool zero = false;     // every ring held +0.0 after the last such block
  bool at_rest = false;  // every ring holds +0.0 and the node's blocks repeat: it is skipped
  bool ran = false;      // some section ran this block (it did not rest)
};

// The first cache line holds all that adoption reads and writes of a node it carries whole:
// the two boxes it swaps, the hint, and what says whether anything else moves.
struct alignas(64) Node {
  std::unique_ptr<NodeRun> carried = std::make_unique<NodeRun>();  // never null
  std::unique_ptr<StripRun> run = std::make_unique<StripRun>();    // never null
  std::optional<std::uint64_t> old_index;
  std::unique_ptr<OldOrder> old_order;
  std::unique_ptr<Split> split;
  std::vector<AfterTap> after_taps;  // its first two words end the line
  std::optional<std::uint64_t> live_twin;
  std::optional<std::uint64_t> twin_a;
  std::optional<std::uint64_t> twin_b;
  std::array<Buf, 2> returned{buffer(), buffer()};
  std::vector<PEdge> in_edges;
  // A node with many in edges (a bus) has each edge's share staged here by the pool before its
  // level, then summed in edge order into its output by frames (`SumUnit`): the same sums as
  // running the edges in place.
  std::vector<std::array<Buf, 2>> staged;
  std::array<Buf, 2> key_bufs;
  std::array<Buf, 2> output{buffer(), buffer()};
  std::uint32_t sandbox_mode = 0;
  std::uint32_t sandbox_hold = 0;
  std::uint64_t key1_node = 0;
  std::uint8_t key1_kind = 255;
  std::uint32_t key1_value = 0;
  std::uint64_t key2_node = 0;
  std::uint8_t key2_kind = 255;
  std::uint32_t key2_value = 0;
  std::shared_ptr<StripRt> strip;
  NodeKey key;
  std::uint64_t channels = 1;
  std::shared_ptr<sandbox::SandboxRt> sandbox;
  std::uint64_t inserts_at = 0;
  std::uint64_t fader_at = 0;
  std::shared_ptr<AutomixGroupRt> automix;
  std::array<float, 2> automix_gain{1.0f, 1.0f};
  std::array<float, 2> open_gain{1.0f, 1.0f};
  std::uint32_t latency = 0;
  std::array<std::uint32_t, 2> chain_id{};
  std::uint32_t pre_latency = 0;
  bool sandbox_alone = true;
  bool sandbox_last = false;
  bool starts_silent = false;
  bool returned_ok = false;
  bool quiet = false;
  bool no_rings = false;
  Order order{};
  std::uint8_t lane = 0;
  NodeRest rest;
};

struct RecTap {
  std::uint64_t state = 0;  // 0 idle, 1 input tracks of this block written
  std::uint64_t slab_at = 0;
  std::uint64_t frames = 0;
  std::vector<std::uint64_t> inputs;
  std::vector<std::uint64_t> outputs;
  std::vector<Buf> taps;
  record::SlabPair slabs;
};

struct PlayerTap {
  std::vector<std::uint64_t> inputs;
  std::shared_ptr<play::Player> player;
};

// Work buffers of the thread that runs without a pool, and of the out edges and limiters.
struct Scratch {
  std::array<Buf, 2> work{buffer(), buffer()};
  Buf spare = buffer();
};

// One unit of the output stage: outputs and recorder taps that out edges or limiter pairs join,
// with those edges; ranges of `Plan::out_group_items`.
struct OutGroup {
  std::uint32_t edges = 0, edges_end = 0;  // out edge indexes, in plan order
  std::uint32_t outs = 0, outs_end = 0;    // outputs, ascending
  std::uint32_t taps = 0, taps_end = 0;    // recorder taps, ascending
};

// The values of one block; the block cycle fills them. At assembly only `pan_law_was` is set.
struct BlockInfo {
  std::uint32_t frames = 0;
  float dt = 0.0f;
  std::uint32_t fade_frames = 0;
  std::uint32_t ramp_frames = 0;
  std::uint32_t blocks = 0;
  float pole_150ms = 0.0f;
  float pole_5ms = 0.0f;
  float pole_50ms = 0.0f;
  std::uint8_t pan_law = 0;
  std::uint8_t pan_law_was = 255;
  bool edges_staged = false;  // this level staged the in edges of its nodes that have `staged`
  // Some section block may have been published since every node last looked: nodes read
  // their strips' blocks (`adopt_sections`) only then.
  bool sections_new = true;
  bool rest_nodes = true;  // `Plan::rest_nodes`
};

// In edges [first, end) of node `node`, staged by one pool unit.
struct EdgeUnit {
  std::uint64_t node = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// Frames of one channel of a staged node, summed from its shares by one pool unit: part
// `part` of `kSumParts`, cut at multiples of 16 frames (a cache line), so that the shares'
// lines are read by one participant each.
struct SumUnit {
  std::uint64_t node = 0;
  std::uint32_t channel = 0;
  std::uint32_t part = 0;
};
inline constexpr std::uint32_t kSumParts = 4;

// A node with at least this many in edges stages them, this many to a unit.
// A unit's cost for the pool's slices, against an in edge's channel as one: a node's channel
// through its sections and rings, an output's limiter and protection.
inline constexpr std::uint64_t kNodeCost = 8;
inline constexpr std::uint64_t kLimiterCost = 5;
inline constexpr std::size_t kStagedEdges = 16;
inline constexpr std::uint32_t kEdgesPerUnit = 8;

// The unit context the block cycle writes for each level.
struct UnitCtx {
  BlockInfo info;
};

// Adoption as the owner prepared it at assembly, against the plan it handed over before this
// one (`base`, that plan's `id`): which record of that plan each record of this one takes its
// state from. The audio thread applies it only to the plan it was made against, and only where
// a record's own hint still names the same record; anything else is matched by key.
struct Pairing {
  struct NodePair {
    std::uint32_t to = 0;
    std::uint32_t from = 0;
    bool whole = false;  // the same rings at the same lengths: the carried state swaps whole
  };
  std::uint64_t base = 0;  // 0: prepared against nothing
  std::vector<std::pair<std::uint32_t, std::uint32_t>> limits;
  std::vector<NodePair> nodes;
  std::vector<std::uint32_t> twins;  // nodes with a twin to take state from
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hw_ins;
  // By the ordinal of an edge of `base`: the ordinal of its edge here (all bits set: none).
  std::vector<std::uint32_t> edge_to;
};

struct Plan {
  std::optional<RecTap> rec;
  std::pair<std::vector<Buf>, std::vector<Buf>> hw_bufs;  // ins, outs
  std::vector<PlanLink> links;
  std::vector<Node> nodes;
  std::vector<std::shared_ptr<sandbox::SandboxRt>> sandboxes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> units;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> levels;
  std::vector<std::uint64_t> level_ns;
  std::vector<std::uint64_t> level_cost;  // per level: channels and in edges of its nodes
  std::vector<EdgeUnit> edge_units;
  // Per level, the edge units staged before it (a range of `edge_units`; empty for most).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edge_levels;
  // Per level, the units that sum its staged nodes' shares by frames after the staging, before
  // the level (a range of `sum_units`), and the summed cost before each sum unit and after the
  // last (a node's staged edges, per unit; cumulative across levels).
  std::vector<SumUnit> sum_units;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sum_levels;
  std::vector<std::uint64_t> sum_cost;
  std::uint64_t out_cost = 0;  // the output stage's out edges and outputs
  std::vector<HwIn> hw_ins;
  std::vector<OscTap> osc_taps;
  std::vector<PEdge> out_edges;
  std::vector<OutLimit> out_limits;
  std::vector<std::shared_ptr<LimiterRt>> limiters;
  std::vector<std::array<float, 7>> limiter_state;
  // The output stage by groups, made for `out_group_outs` outputs and `out_group_taps` taps;
  // `out_loose` are out edges with no valid destination (their fades still advance).
  std::vector<OutGroup> out_groups;
  std::vector<std::uint32_t> out_group_items;
  std::vector<std::uint8_t> out_group_clipped;  // per group, this block
  // Per output, this block's peak and limiter reduction as its group found them: published to
  // the shared meters only once the block has completed (a block that missed its deadline
  // shows nothing), each group writing only its own outputs' entries.
  std::vector<float> out_block_peak;
  std::vector<float> out_block_reduction;
  std::vector<std::uint32_t> out_loose;
  // The groups by the level whose pool run they join: the first level at which every node
  // their edges read has finished (index `levels.size()`: after the last level). Per level
  // and that one more, a range of `out_group_order` and the groups' out edges and outputs.
  std::vector<std::uint32_t> out_group_order;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> level_groups;
  std::vector<std::uint64_t> level_group_cost;
  // Per level and the one after the last: from `stage_cost_at[L]`, the summed cost before
  // each unit of its pool run (node units, then its groups) and after the last, for the pool
  // to cut one slice of equal cost per participant.
  std::vector<std::uint64_t> stage_cost;
  std::vector<std::uint64_t> stage_cost_at;
  // The same for a level whose staged nodes take their sums from the sum units (each node then
  // costs only its channels), and per level the largest in-place cost of one staged node (0:
  // none). A level stages when that node would hold up its pool run: when it costs more than
  // `stage_above` participants' even shares of the run (`stages_edges`). Staging costs two pool
  // runs and the shares' traffic between cores, so a level of many buses sums in place.
  std::vector<std::uint64_t> stage_cost_staged;
  std::vector<std::uint64_t> level_heaviest;
  std::uint64_t stage_above = 2;
  // Every stage's units, summed as for the slices: the block's work in place. A block whose
  // cost times its frames is at most `alone_below` runs on the calling thread alone (tests of
  // the pool's path set it to 0).
  std::uint64_t block_cost = 0;
  std::uint64_t alone_below = kAloneCostFrames;
  // Nodes at rest are skipped whole (`NodeRest`); tests hold such a plan to one that runs
  // every node.
  bool rest_nodes = true;
  // `section::published()` when every node last read its strip's block (all bits: never).
  std::uint64_t sections_seen = ~std::uint64_t{0};
  std::uint64_t out_group_outs = 0;
  std::uint64_t out_group_taps = 0;
  Scratch scratch;
  std::optional<PlayerTap> player;
  UnitCtx ctx;
  std::shared_ptr<std::atomic<std::uint32_t>> settled;
  std::shared_ptr<std::atomic<std::uint32_t>> clips;
  InputMeters in_meters;
  InputMeters out_meters;
  std::shared_ptr<std::atomic<std::uint32_t>> pan_law;
  std::uint64_t prep_ns = 0;
  std::uint64_t late_level = 0;
  std::uint64_t node_ring_len = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> noise;
  std::uint32_t fade_frames = 1;
  std::uint32_t ramp_frames = 1;
  std::uint32_t blocks = 0;
  float pole_150ms = 0.0f;
  float pole_5ms = 0.0f;
  float pole_50ms = 0.0f;
  std::uint32_t generation = 0;
  bool has_ghosts = false;
  std::uint8_t pan_law_seen = 0;
  // The largest tap ring length a ring of this plan may need: the smallest power of two above
  // the largest latency, budget or delay plus a block. Each ring is sized for its own readers.
  std::uint64_t ring_len = 0;
  std::uint64_t id = 0;  // unique in the process: what a pairing names
  Pairing pairing;
  // Every edge by ordinal: the nodes' in edges in node order, then the out edges.
  std::vector<PEdge*> edge_list;
  // Ordinals of the edges that may be fading: those assembled with a fade and those that took
  // one over at adoption. Room for every edge is reserved, so adoption never allocates.
  std::vector<std::uint32_t> may_fade;
};

}  // namespace engine::plan
