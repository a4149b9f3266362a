// A node for one block: its incoming edges, polarity, width and alignment delay, section
// adoption, side-chain keys, both halves of the stages around the inserts, and its taps.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "src/engine/plan/audio/automix.hpp"
#include "src/engine/plan/audio/exchange.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/audio/stages.hpp"
#include "src/engine/record/slab.hpp"

namespace engine::plan {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Adds without wrapping: the room left is compared first, so a = 4294967290 and b = 10 give the
// maximum, since 10 exceeds the 5 left. An age counter that has run for very long therefore stays
// at the top instead of looking young again.
std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) noexcept {
  return b > kU32Max - a ? kU32Max : static_cast<std::uint32_t>(a + b);
}

struct Span2 {
  float s = 1.0f;
  float e = 1.0f;
  // Value at frame i of a block, with inv = 1 / frames. From s = 0 to e = 1 over 4 frames it
  // yields 0, 0.25, 0.5 and 0.75, so the end value itself is not reached inside the block.
  float at(std::uint64_t i, float inv) const noexcept {
    return s + static_cast<float>(i) * (e - s) * inv;
  }
};

// A quiet node reads the strip's ramp without stepping it and gets a flat span, so running it
// leaves the shared ramp where it was.
Span2 advance(Ramp& r, bool quiet, float dt) noexcept {
  const float s = r.current.load();
  return {s, quiet ? s : r.advance(dt)};
}

// Sample i of a ring read d frames back, after this block's `frames` were appended.
float back(const Ring& r, std::uint64_t frames, std::uint64_t d, std::uint64_t i) noexcept {
  // After the append, pos - frames is the first sample of this block. With pos = 1000, 64 frames
  // and d = 10, sample 0 is read at 926. The block must be written to the ring before this is
  // called.
  return r.at(r.pos - frames - d + i);
}

void raise_peak(Peak& p, const float* x, std::uint64_t n) noexcept {
  float peak = 0.0f;
  // The running peak is the first argument of std::max, so a NaN sample compares false and is
  // passed over. The shared peak is raised once per block rather than per sample.
  for (std::uint64_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  p.raise(peak);
}

// Sum of squares of the first `channels` output buffers, in double precision.
double energy(const Node& node, const SideIo& io) noexcept {
  double e = 0.0;
  for (std::uint64_t c = 0; c < std::min<std::uint64_t>(io.channels, 2); ++c)
    for (std::uint64_t i = 0; i < io.frames; ++i) {
      const double v = node.output[c][i];
      e += v * v;
    }
  return e;
}

// The load and the store are two separate operations, so the sum stays right only while a single
// thread adds to it.
void add_double(std::atomic<double>& a, double v) noexcept {
  a.store(a.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}

// The split form of the strip gain (automix folded into the fader ramp) by the share.
void apply_split(Node& node, std::uint64_t channels, std::uint64_t frames, const SideRamps& r,
                 bool after) noexcept {
  // Automix joins the fader ends because split_gain takes just two ramps. Raising the product to a
  // share s before the inserts and 1 - s after them gives the whole gain in total: a gain of 0.25
  // at share 0.5 is applied as 0.5 on each side.
  const SideRamps folded{r[0] * node.automix_gain[0], r[1] * node.automix_gain[1], r[2], r[3]};
  const Split& sp = *node.split;
  for (std::uint64_t c = 0; c < std::min<std::uint64_t>(channels, 2); ++c)
    split_gain(std::span<float>(node.output[c].data(), frames), frames, folded,
               after ? std::span<const float>(sp.ramp_late) : std::span<const float>(sp.ramp),
               after);
}

bool split_now(const Node& node) noexcept {
  return node.split && node.split->active_now;
}

void side_share(Node& node, std::uint64_t from, std::uint64_t to, const SideIo& io,
                const SideRamps& ramps, bool after) noexcept {
  // The side that holds the fader gets its share from fader_point. Applying it here too would
  // count that side's part twice, so this handles just the other side.
  if (node.fader_at >= from && node.fader_at < to) return;
  if (!split_now(node) || io.channels == 0) return;
  apply_split(node, io.channels, io.frames, ramps, after);
}

void fader_point(Node& node, const SideIo& io, const SideRamps& r) noexcept {
  const std::uint64_t n = io.frames;
  const float inv = 1.0f / static_cast<float>(std::max<std::uint64_t>(n, 1));
  const std::uint64_t chans =
      std::min<std::uint64_t>({io.channels, node.carried->prefader_rings.size(), 2});
  for (std::uint64_t c = 0; c < chans; ++c) {
    float* x = node.output[c].data();
    // The pre-fader tap is taken before any gain touches the samples. A replay of the old order
    // sets no_rings, because a second write for the same block would move the ring position twice.
    if (!node.no_rings) node.carried->prefader_rings[c].write({x, n});
    if (split_now(node)) continue;
    const Span2 F{r[0], r[1]}, O{r[2], r[3]}, M{node.automix_gain[0], node.automix_gain[1]};
    // When none of the three ramps moves, one factor serves the whole block, and a factor of
    // exactly 1 leaves the samples untouched. Otherwise the three ramps are evaluated and
    // multiplied at each frame.
    if (F.s == F.e && O.s == O.e && M.s == M.e) {
      const float k = F.s * O.s * M.s;
      if (k != 1.0f)
        for (std::uint64_t i = 0; i < n; ++i) x[i] *= k;
    } else {
      for (std::uint64_t i = 0; i < n; ++i) x[i] *= F.at(i, inv) * O.at(i, inv) * M.at(i, inv);
    }
  }
  if (split_now(node) && chans > 0) {
    // The fader's position relative to the inserts picks which share applies: the direct one
    // before them, or the inverted, delayed one after them.
    const bool after = node.fader_at > node.inserts_at;
    apply_split(node, chans, n, r, after);
  }
}

void append_entry(std::vector<std::pair<Stage, std::vector<Ring>>>& list, Stage s, const Node& node,
                  std::uint64_t channels, std::uint64_t frames) noexcept {
  // The first entry for the stage takes the block and ends the search; a stage without an entry
  // has no tap and nothing is written. advance_entry must keep the same channel limits, as it
  // stands in for this at rest.
  for (auto& [stage, rings] : list) {
    if (stage != s) continue;
    for (std::size_t c = 0; c < std::min<std::size_t>({rings.size(), 2, channels}); ++c)
      rings[c].write({node.output[c].data(), frames});
    return;
  }
}

// Appends one block to an analyser feed, channel c from `source(c)`; a full feed drops it.
template <class Source>
void feed(record::Slab& slab, std::uint64_t frames, Source source) noexcept {
  const std::uint64_t w = slab.written.load(std::memory_order_relaxed);
  const std::uint64_t r = slab.read.load(std::memory_order_acquire);
  // Both counters keep growing, so their difference is the unread amount. With capacity 1024,
  // written 1000, read 100 and 128 new frames, 1028 does not fit and the whole block is counted as
  // dropped, which leaves unread data intact.
  if (w + frames - r > slab.capacity()) {
    slab.dropped.fetch_add(frames, std::memory_order_relaxed);
    return;
  }
  for (std::size_t c = 0; c < slab.channels(); ++c)
    slab.write(w % slab.capacity(), frames, c, source(c));
  // The release store comes after the samples, so a reader that loads this counter with acquire
  // sees complete frames.
  slab.written.store(w + frames, std::memory_order_release);
}

void stock_section(Node& node, Stage s, const SideIo& io, std::uint32_t keys,
                   Scratch& scratch) noexcept {
  const std::uint32_t F =
      node.carried->fade_override != 0 ? node.carried->fade_override : io.fade_frames;
  // The part of the remaining way a gliding value covers in this block: 64 frames against a fade
  // of 256 give 0.25. A fade of 0 is treated as 1 frame, and the cap at 1 stops a block longer
  // than the fade from overshooting.
  const float k =
      std::min(static_cast<float>(io.frames) / static_cast<float>(std::max(F, 1u)), 1.0f);
  const auto si = static_cast<std::size_t>(s);
  StripRt* rt = node.strip.get();
  // The stage number is stored plus one, so 0 selects no stage. The input energy must be taken
  // now, because run_section works on the node's output in place.
  const bool match = !node.quiet && rt && rt->match_stage.load(std::memory_order_relaxed) == si + 1;
  const double e_in = match ? energy(node, io) : 0.0;

  // The watched stage's input goes to the analyser's pre feed, its result to the post feed.
  const bool watch = !node.no_rings && rt &&
                     rt->analysed.load(std::memory_order_acquire) == si + 1 && rt->taps.a &&
                     rt->taps.b && io.channels > 0;
  std::vector<Ring>* listen = nullptr;
  if (!node.no_rings)
    for (auto& [stage, rings] : node.carried->listen_rings)
      if (stage == s && !rings.empty()) listen = &rings;
  const auto node_channel = [&](std::size_t c) {
    // A channel beyond the node's last repeats the last one, so a mono node fills a two-channel
    // feed. This needs at least one channel, which the watch condition ensures.
    return std::span<const float>(node.output[std::min<std::size_t>(c, io.channels - 1)].data(),
                                  io.frames);
  };
  if (watch) {
    // Bits 0 and 8 are the ones process_node sets once the gate's and the compressor's key buffers
    // are filled. A keyed stage shows its key in the pre feed, the same signal in each feed
    // channel, in place of the node's audio.
    const bool keyed = (s == Stage::Gate && (keys & 1u)) || (s == Stage::Comp && (keys & 256u));
    const Buf& key = node.key_bufs[s == Stage::Gate ? 0 : 1];
    if (keyed && key.size() >= io.frames)
      feed(*rt->taps.a, io.frames,
           [&](std::size_t) { return std::span<const float>(key.data(), io.frames); });
    else
      feed(*rt->taps.a, io.frames, node_channel);
  }

  run_section(node, s, io, keys, scratch, k, watch || listen);

  // Blocks with a mean square at or below 0.000001, about -60 dB, are left out of both sums and
  // the frame count, so near silence does not sway the match. The output energy is read before the
  // section gain below is applied.
  if (match && e_in > 0.000001 * static_cast<double>(io.frames * io.channels)) {
    add_double(rt->match_in, e_in);
    add_double(rt->match_out, energy(node, io));
    rt->match_frames.fetch_add(static_cast<std::uint32_t>(io.frames), std::memory_order_relaxed);
  }

  // The section's output gain, gliding toward the published one.
  float& g = node.carried->section_gains[si];
  const float T = node.carried->section_gains_to[si];
  if (!(g == 1.0f && T == 1.0f)) {
    // Each block covers the fraction k of what is left: from 1 toward 0.5 with k = 0.25 the gain
    // goes to 0.875, then 0.78125. That alone would creep up on the target, so a gap under 0.00001
    // snaps to it. The exact tests against 1 and the comparison of scalars in settle depend on
    // that snap.
    float g2 = g + (T - g) * k;
    if (std::fabs(g2 - T) < 0.00001f) g2 = T;
    const float inv = 1.0f / static_cast<float>(std::max<std::uint64_t>(io.frames, 1));
    // Using i + 1 brings the last sample to g2, where the next block's glide starts, so block
    // edges show no step.
    for (std::uint64_t c = 0; c < io.channels; ++c)
      for (std::uint64_t i = 0; i < io.frames; ++i)
        node.output[c][i] *= g + (g2 - g) * static_cast<float>(i + 1) * inv;
    g = g2;
  }
  if (watch) {
    if (s == Stage::Gate || s == Stage::Comp || s == Stage::Sat)
      feed(*rt->taps.b, io.frames,
           [&](std::size_t) { return std::span<const float>(scratch.work[0].data(), io.frames); });
    else
      feed(*rt->taps.b, io.frames, node_channel);
  }
  if (!node.no_rings) append_entry(node.carried->stage_rings, s, node, io.channels, io.frames);
  if (listen) listen->front().write({scratch.work[0].data(), io.frames});
}

// The alignment delay the node takes when it may change: the strip's, within its line's room.
std::uint32_t delay_target(const Node& node) noexcept {
  const NodeRun& r = *node.carried;
  // A block of up to kBlock frames is written before the delayed one is read, so the line must
  // hold both. A ring of kBlock + 1000 frames allows a delay of 1000; a shorter ring than kBlock
  // gives 0 instead of an unsigned underflow.
  const std::uint64_t avail = r.delay_rings.empty() || r.delay_rings[0].length() < kBlock
                                  ? 0
                                  : r.delay_rings[0].length() - kBlock;
  const std::uint32_t want = node.strip ? node.strip->delay.load(std::memory_order_relaxed) : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(want, avail));
}

// Comparing bit patterns tells -0.0 from +0.0 and lets an unchanged NaN equal itself, which float
// comparison would not do.
std::uint32_t bits(float v) noexcept {
  return std::bit_cast<std::uint32_t>(v);
}

// What a block may change of a node besides its rings, counters and sections' run states.
struct Scalars {
  std::array<std::uint32_t, 8> counts{};
  std::array<std::uint32_t, 16> values{};
  bool has_replaced = false;
  bool split_now = false;
  bool operator==(const Scalars&) const = default;
};

Scalars scalars_of(const Node& node) noexcept {
  const NodeRun& r = *node.carried;
  Scalars s;
  s.counts = {r.delay_was,   r.delay,  r.since_delay_change, r.fade_override, r.fade_override_left,
              r.section_seq, r.waited, r.return_wait};
  s.values = {bits(r.wet),
              bits(r.dry_gain),
              bits(node.open_gain[0]),
              bits(node.open_gain[1]),
              bits(node.automix_gain[0]),
              bits(node.automix_gain[1])};
  // The first six slots are taken above, so the five current gains fill 6 to 10 and their targets
  // 11 to 15. State added to a node that a block can change belongs in this snapshot, or settle
  // would miss the change.
  for (std::size_t i = 0; i < 5; ++i) {
    s.values[6 + i] = bits(r.section_gains[i]);
    s.values[11 + i] = bits(r.section_gains_to[i]);
  }
  s.has_replaced = r.has_replaced;
  s.split_now = node.split && node.split->active_now;
  return s;
}

// Visits the rings that settle measures and checks for silence. A ring added to a node must be
// listed here, or the node could be put to rest while that ring still holds sound.
template <class F>
void each_ring(Node& node, F f) noexcept {
  NodeRun& r = *node.carried;
  for (auto* list : {&r.delay_rings, &r.input_rings, &r.latency_rings, &r.prefader_rings,
                     &r.post_rings, &r.automix_rings})
    for (Ring& x : *list) f(x);
  for (auto* list : {&r.stage_rings, &r.listen_rings})
    for (auto& [stage, rings] : *list)
      for (Ring& x : rings) f(x);
  for (AfterTap& t : node.after_taps)
    for (Ring& x : t.rings) f(x);
  if (node.split) f(node.split->ring);
}

// Whether the node's block may be one at rest: nothing in it that moves or listens, its in
// edges at rest. What the block then does decides (`settle`).
bool may_rest(const Node& node, std::span<const Node> done, std::span<const HwIn> hw_ins,
              const BlockInfo& b, std::uint32_t ff) noexcept {
  const NodeRun& r = *node.carried;
  // A key kind of 255 means no key. A since_delay_change below the fade length means two delays
  // are still being blended, so the block is not a repeat of the last.
  if (node.quiet || node.sandbox || node.automix || node.live_twin || node.key1_kind != 255 ||
      node.key2_kind != 255 || (node.old_order && node.old_order->count != 0) ||
      (node.split && node.split->active) || r.fade_override_left != 0 || r.since_delay_change < ff)
    return false;
  for (const auto& [stage, rings] : r.listen_rings)
    if (!rings.empty()) return false;
  if (node.strip) {
    const StripRt& rt = *node.strip;
    if (!steady(rt.polarity) || !steady(rt.open) || !steady(rt.fader) || !steady(rt.width) ||
        rt.analysed.load(std::memory_order_relaxed) != 0 || rt.automix_db.load() != 0.0f ||
        delay_target(node) != r.delay)
      return false;
    // A published section set that the node has not adopted yet has to go through a full block, as
    // the rest path does not call adopt_sections.
    if (b.sections_new) {
      const std::uint32_t seq = rt.shared.sequence();
      if (seq != 0 && seq != r.section_seq) return false;
    }
  }
  for (const PEdge& e : node.in_edges)
    if (!edge_rests(e, hw_ins, done, ff)) return false;
  return true;
}

// After a block that may have been at rest: it was when no section ran, nothing of the node
// changed and its output is +0.0. Such blocks for as many frames as the longest ring have
// written every ring over: then every ring is looked at once, and when each holds only +0.0 the
// next such block is the one at rest (it read only +0.0 and wrote only +0.0, as every later
// one will).
void settle(Node& node, const Scalars& before, std::uint64_t n, std::uint64_t chans,
            std::uint32_t ff) noexcept {
  NodeRest& r = node.rest;
  bool clean = !r.ran && scalars_of(node) == before;
  for (std::uint64_t c = 0; c < chans && clean; ++c) clean = plus_zeros(node.output[c].data(), n);
  if (!clean) {
    r.quiet = 0;
    r.zero = false;
    return;
  }
  r.frames = static_cast<std::uint32_t>(n);
  r.fade = ff;
  r.quiet += n;
  // Zero marks the longest length as not yet measured. The search starts at 1, so even a node
  // without rings stores a non-zero result and is not searched again.
  if (r.longest == 0) {
    std::uint64_t longest = 1;
    each_ring(node, [&](Ring& x) { longest = std::max(longest, x.length()); });
    r.longest = longest;
  }
  // With a longest ring of 1024 and 256-frame blocks, the fourth still block is the first to look
  // at the rings and sets zero. The fifth confirms it and sets at_rest, and the sixth is skipped
  // by process_node. If a check finds something else, the count starts over and a full pass is
  // needed again.
  if (!r.zero && r.quiet < r.longest) return;
  bool zero = true;
  each_ring(node, [&](Ring& x) { zero = zero && plus_zeros(x.buf.data(), x.length()); });
  r.at_rest = zero && r.zero;
  r.zero = zero;
  if (!zero) r.quiet = 0;
}

void advance_entry(std::vector<std::pair<Stage, std::vector<Ring>>>& list, Stage s,
                   std::uint64_t channels, std::uint64_t frames) noexcept {
  for (auto& [stage, rings] : list) {
    if (stage != s) continue;
    for (std::size_t c = 0; c < std::min<std::size_t>({rings.size(), 2, channels}); ++c)
      rings[c].pos += frames;
    return;
  }
}

// `side` of a block at rest: the rings it writes advance, the sections raise their held meters.
void rest_side(Node& node, bool after, std::uint64_t chans, std::uint64_t n) noexcept {
  // The same bounds and slot tests as side, so the two must change together. The order has seven
  // slots, and the inserts' own slot belongs to neither half.
  const std::uint64_t from = after ? node.inserts_at + 1 : 0;
  const std::uint64_t to = after ? 7 : std::min<std::uint64_t>(node.inserts_at, 7);
  for (std::uint64_t p = from; p < to; ++p) {
    const Stage s = node.order[p];
    if (p == node.fader_at) {
      auto& pre = node.carried->prefader_rings;
      for (std::uint64_t c = 0; c < std::min<std::uint64_t>({chans, pre.size(), 2}); ++c)
        pre[c].pos += n;
    } else if (s != Stage::Inserts && s != Stage::Fader) {
      if (chans > 0 && n > 0) raise_resting_meters(node, s);
      advance_entry(node.carried->stage_rings, s, chans, n);
    }
  }
}

// A block of a node at rest: what `process_node` would do, given that every ring holds +0.0,
// the sections rest and nothing moves. Its output keeps the +0.0 of the block before.
void rest_block(Node& node, std::uint64_t n, std::uint64_t chans, std::uint32_t ff) noexcept {
  // Moving a ring's position equals writing +0.0 into it when it holds nothing else, so the
  // samples are left alone and readers of the taps still find the block at the right place. Each
  // ring write and counter in process_node needs its counterpart here, with the same channel
  // limits, or the node would come out of rest with its rings out of step.
  NodeRun& r = *node.carried;
  r.age = sat_add(r.age, n);
  for (std::uint64_t c = 0; c < chans; ++c) {
    if (c < r.delay_rings.size()) r.delay_rings[c].pos += n;
    if (c < r.input_rings.size()) r.input_rings[c].pos += n;
  }
  r.since_delay_change = std::min(sat_add(r.since_delay_change, n), ff);
  r.delay_age = sat_add(r.delay_age, n);
  r.fade_override = r.fade_override_left;
  rest_side(node, false, chans, n);
  if (!r.latency_rings.empty()) {
    r.latency_rings[0].pos += n;
    if (r.latency_rings.size() > 1 && chans > 1) r.latency_rings[1].pos += n;
  }
  const std::vector<Ring>& dry = r.latency_rings.empty() ? r.input_rings : r.latency_rings;
  for (AfterTap& t : node.after_taps)
    for (std::size_t c = 0; c < std::min<std::size_t>({t.rings.size(), dry.size(), 2}); ++c)
      t.rings[c].pos += n;
  advance_entry(r.stage_rings, Stage::Inserts, chans, n);
  rest_side(node, true, chans, n);
  for (std::uint64_t c = 0; c < std::min(r.automix_rings.size(), r.prefader_rings.size()); ++c)
    r.automix_rings[c].pos += n;
  for (std::uint64_t c = 0; c < std::min<std::uint64_t>(chans, r.post_rings.size()); ++c)
    r.post_rings[c].pos += n;
}

}  // namespace

void split_gain(std::span<float> buffer, std::uint64_t frames, const SideRamps& r,
                std::span<const float> shares, bool invert) noexcept {
  const float inv = 1.0f / static_cast<float>(std::max<std::uint64_t>(frames, 1));
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) * inv;
    const float a = r[0] + (r[1] - r[0]) * t;
    const float b = r[2] + (r[3] - r[2]) * t;
    // The share is an exponent, so 0 gives a factor of 1 even for a gain of zero, as pow(0, 0) is
    // 1, and 1 gives the full gain. The inverted form supplies the complement for the side after
    // the inserts.
    const float s = std::clamp(invert ? 1.0f - shares[i] : shares[i], 0.0f, 1.0f);
    buffer[i] *= std::pow(a * b, s);
  }
}

void side(Node& node, bool after, const SideIo& io, std::uint32_t keys, Scratch& scratch,
          const SideRamps& ramps) noexcept {
  const std::uint64_t from = after ? node.inserts_at + 1 : 0;
  const std::uint64_t to = after ? 7 : std::min<std::uint64_t>(node.inserts_at, 7);
  // The split share sits next to the inserts on both sides: first thing after them, and last thing
  // before them at the end of this function.
  if (after) side_share(node, from, to, io, ramps, true);
  for (std::uint64_t p = from; p < to; ++p) {
    const Stage s = node.order[p];
    if (p == node.fader_at)
      fader_point(node, io, ramps);
    else if (s != Stage::Inserts && s != Stage::Fader)
      stock_section(node, s, io, keys, scratch);
  }
  if (!after) side_share(node, from, to, io, ramps, false);
}

void walk(Node& node, bool after, const SideIo& io, std::uint32_t keys, Scratch& scratch,
          const SideRamps& ramps) noexcept {
  bool replayed = false;
  std::uint32_t done = 0;
  // While the order cross-fade counts down, both orders process the same input: the old one on a
  // copy with its own run state, positions and gains swapped into the node, the new one on the
  // node's buffers. The two results are blended at the end of each side.
  if (node.old_order && node.old_order->count != 0) {
    OldOrder& o = *node.old_order;
    for (std::uint64_t c = 0; c < std::min<std::uint64_t>(io.channels, 2); ++c)
      std::copy_n(node.output[c].data(), io.frames, o.bufs[c].data());
    const auto swap_all = [&] {
      std::swap(node.output, o.bufs);
      std::swap(node.run, o.run);
      std::swap(node.inserts_at, o.inserts_at);
      std::swap(node.fader_at, o.fader_at);
      std::swap(node.carried->section_gains, o.section_gains);
      std::swap(node.order, o.order);
    };
    auto keep = std::move(node.old_order);
    swap_all();
    const bool quiet = node.quiet;
    // Quiet and no_rings keep the replay from stepping match sums, analyser feeds and taps that
    // the real pass below will write. The second swap must come before that pass, so that it runs
    // on the new order's state.
    node.quiet = true;
    node.no_rings = true;
    side(node, after, io, keys, scratch, ramps);
    node.quiet = quiet;
    node.no_rings = false;
    swap_all();
    node.old_order = std::move(keep);
    done = io.fade_frames > o.count ? io.fade_frames - o.count : 0;
    replayed = true;
  }
  side(node, after, io, keys, scratch, ramps);
  if (replayed && io.channels > 0 && io.frames > 0) {
    const float T = static_cast<float>(std::max<std::uint32_t>(io.fade_frames, 1));
    const auto& old = node.old_order->bufs;
    for (std::uint64_t c = 0; c < std::min<std::uint64_t>(io.channels, 2); ++c)
      for (std::uint64_t i = 0; i < io.frames; ++i) {
        // With a fade of 256 and a count of 192, done is 64 and the first new-order weight is
        // 65/256. The count drops only after both sides have run, so both use the same weights.
        const float w = std::min(static_cast<float>(done + i + 1) / T, 1.0f);
        node.output[c][i] = w * node.output[c][i] + (1.0f - w) * old[c][i];
      }
  }
}

void process_node(Node& node, std::span<const Node> done, const Node* twin,
                  std::span<const HwIn> hw_ins, Scratch& scratch, const BlockInfo& b) noexcept {
  const std::uint64_t n = std::min<std::uint64_t>(b.frames, kBlock);
  const std::uint64_t chans = std::min<std::uint64_t>(node.channels, 2);
  const float inv = 1.0f / static_cast<float>(std::max<std::uint64_t>(n, 1));
  const std::uint32_t ff = std::max<std::uint32_t>(b.fade_frames, 1);

  // 0. A node at rest repeats its block: it is skipped whole.
  const bool may = b.rest_nodes && may_rest(node, done, hw_ins, b, ff);
  if (may && node.rest.at_rest && node.rest.frames == n && node.rest.fade == ff) {
    rest_block(node, n, chans, ff);
    return;
  }
  // Cleared ahead of a full block because settle can return early; the node counts as at rest
  // again only if settle says so. The snapshot below has to be taken before the first gain is
  // written.
  node.rest.at_rest = false;
  node.rest.ran = false;
  const Scalars before = may ? scalars_of(node) : Scalars{};

  // 1-2. Age and the strip's ramps.
  node.carried->age = sat_add(node.carried->age, n);
  Span2 pol, open, fader, width;
  if (node.strip) {
    StripRt& rt = *node.strip;
    pol = advance(rt.polarity, node.quiet, b.dt);
    open = advance(rt.open, node.quiet, b.dt);
    fader = advance(rt.fader, node.quiet, b.dt);
    width = advance(rt.width, node.quiet, b.dt);
  }
  node.open_gain = {open.s, open.e};

  // 3. Incoming edges. A staged node's output already holds its shares' sums: each share was
  // added to zeros and the sums taken in edge order (`SumUnit`), the sums in place. A node that
  // may rest has every in edge at rest, each of which would leave the zeros as they are.
  if (!(b.edges_staged && !node.staged.empty())) {
    for (std::uint64_t c = 0; c < chans; ++c) std::fill_n(node.output[c].data(), n, 0.0f);
    float* dest[2] = {node.output[0].data(), node.output[1].data()};
    for (PEdge& e : may ? std::span<PEdge>{} : std::span<PEdge>(node.in_edges))
      run_edge(e, hw_ins, done, scratch, scratch.spare, b.dt, std::span<float* const>(dest, chans),
               static_cast<std::uint32_t>(n), ff, b.pan_law_was, b.pan_law, false, b.rest_nodes);
  }

  // 4. A new alignment delay is taken only when the last change has faded.
  {
    const std::uint32_t target = delay_target(node);
    // since_delay_change is capped at the fade length, so reaching it means the last fade is over.
    // A target that changes during a fade is picked up later, because it is worked out anew for
    // each block. A quiet node keeps its delay.
    if (!node.quiet && node.carried->since_delay_change >= ff && target != node.carried->delay) {
      node.carried->delay_was = node.carried->delay;
      node.carried->delay = target;
      node.carried->since_delay_change = 0;
    }
  }

  // 5. Polarity, width, delay, start fade-in, input tap.
  if (chans > 0) {
    // A polarity at rest is the same factor at every frame (its ramp's step is +0).
    const bool pol_steady = pol.s == pol.e && std::isfinite(pol.s);
    const float pol0 = pol.at(0, inv);
    for (std::uint64_t c = 0; c < chans; ++c) {
      float* x = node.output[c].data();
      if (pol_steady) {
        for (std::uint64_t i = 0; i < n; ++i) {
          const float v = x[i] * pol0;
          // An exponent with all bits set is infinity or NaN in IEEE single precision. Such
          // samples become 0 here, before the delay line and the sections could store them and
          // carry them into later blocks.
          x[i] = (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) == 0x7F800000u ? 0.0f : v;
        }
        continue;
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        const float v = x[i] * pol.at(i, inv);
        x[i] = std::isfinite(v) ? v : 0.0f;
      }
    }
    if (chans == 2 && !(width.s == 1.0f && width.e == 1.0f)) {
      float* l = node.output[0].data();
      float* r = node.output[1].data();
      for (std::uint64_t i = 0; i < n; ++i) {
        // Width scales only the difference between the channels: 1 changes nothing and 0 gives
        // mono. With l = 1, r = 0 and width 0.5, mid is 0.5 and the side 0.25, so the result is
        // 0.75 and 0.25.
        const float mid = (l[i] + r[i]) * 0.5f;
        const float sd = (l[i] - r[i]) * 0.5f * width.at(i, inv);
        l[i] = mid + sd;
        r[i] = mid - sd;
      }
    }
    const float inv_ff = 1.0f / static_cast<float>(ff);
    for (std::uint64_t c = 0; c < chans; ++c) {
      float* x = node.output[c].data();
      if (c < node.carried->delay_rings.size()) {
        Ring& ring = node.carried->delay_rings[c];
        // The block goes into the line first, so a delay shorter than a block can read samples of
        // this same block, and x can be overwritten from the ring.
        ring.write({x, n});
        if (node.carried->since_delay_change < ff) {
          for (std::uint64_t i = 0; i < n; ++i) {
            // With a fade of 256 and 64 frames already past, the first sample takes a quarter of
            // the new delay and the rest of the old. The cap covers a block that runs past the end
            // of the fade.
            const float u = std::min(
                static_cast<float>(std::uint64_t{node.carried->since_delay_change} + i) * inv_ff,
                1.0f);
            x[i] = (1.0f - u) * back(ring, n, node.carried->delay_was, i) +
                   u * back(ring, n, node.carried->delay, i);
          }
        } else if (node.carried->delay != 0) {
          for (std::uint64_t i = 0; i < n; ++i) x[i] = back(ring, n, node.carried->delay, i);
        }
      }
      if (node.carried->has_replaced && node.carried->delay != 0 &&
          node.carried->delay_age < sat_add(node.carried->delay, ff)) {
        for (std::uint64_t i = 0; i < n; ++i) {
          // Holds the node silent until its delay has passed, then fades in over ff frames. With
          // delay 100, ff 50 and age 0, frame 99 gets 0, frame 100 gets 1/50 and frame 149 reaches
          // 1.
          const double k = std::max<double>(static_cast<double>(node.carried->delay_age) +
                                                static_cast<double>(i) + 1.0 - node.carried->delay,
                                            0.0);
          x[i] *= static_cast<float>(std::min(k / ff, 1.0));
        }
      }
      if (c < node.carried->input_rings.size()) node.carried->input_rings[c].write({x, n});
    }
  }

  // 6. Counters.
  node.carried->since_delay_change = std::min(sat_add(node.carried->since_delay_change, n), ff);
  node.carried->delay_age = sat_add(node.carried->delay_age, n);

  // 7. Section parameters, and this block's fade override.
  if (b.sections_new) adopt_sections(node, ff);
  // The block uses what was left at its start. With 100 left and 64-frame blocks the overrides are
  // 100, then 36, then 0, at which point stock_section goes back to the regular fade length.
  node.carried->fade_override = node.carried->fade_override_left;
  node.carried->fade_override_left =
      node.carried->fade_override_left > n
          ? node.carried->fade_override_left - static_cast<std::uint32_t>(n)
          : 0;

  // 8. Side-chain keys from nodes that finished this block.
  std::uint32_t keys = 0;
  const auto key = [&](std::uint64_t src, std::uint8_t kind, std::uint32_t value, Buf& out) {
    // Sources are looked up among the nodes already processed in this block, so their rings hold
    // it. An index beyond them leaves the key unset and its bit clear. The source's channels are
    // averaged to one, read `value` frames back.
    if (kind == 255 || src >= done.size()) return false;
    const auto& rings = tap_rings(done[src], kind, 0);
    const float scale = 1.0f / static_cast<float>(std::max<std::size_t>(rings.size(), 1));
    const std::uint32_t d = value;
    for (std::uint64_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (const Ring& r : rings) sum += back(r, n, d, i);
      out[i] = sum * scale;
    }
    return true;
  };
  if (node.key_bufs[0].size() >= n &&
      key(node.key1_node, node.key1_kind, node.key1_value, node.key_bufs[0]))
    keys |= 1u;
  if (node.key_bufs[1].size() >= n &&
      key(node.key2_node, node.key2_kind, node.key2_value, node.key_bufs[1]))
    keys |= 1u << 8;

  // 9. The share of the strip gain moving across the inserts.
  if (node.split) {
    Split& sp = *node.split;
    // Latched before `active` may be cleared below, so the last block of a move still applies the
    // split on both sides rather than switching form halfway through.
    sp.active_now = sp.active;
    if (sp.active) {
      const float st = 1.0f / static_cast<float>(ff);
      for (std::uint64_t i = 0; i < n; ++i) {
        if (sp.share < sp.share_to)
          sp.share = std::min(sp.share + st, sp.share_to);
        else if (sp.share > sp.share_to)
          sp.share = std::max(sp.share - st, sp.share_to);
        sp.ramp[i] = sp.share;
      }
      sp.ring.write({sp.ramp.data(), n});
      // The share for the after side is read back by the node's latency, so audio leaving the
      // inserts meets the complement of the share it was given on the way in.
      for (std::uint64_t i = 0; i < n; ++i) sp.ramp_late[i] = back(sp.ring, n, node.latency, i);
      if (sp.share == sp.share_to)
        sp.settle = sp.settle > n ? sp.settle - static_cast<std::uint32_t>(n) : 0;
      else
        sp.settle = sat_add(static_cast<std::uint32_t>(n), node.latency);
      sp.active = !(sp.settle == 0 && sp.share == sp.share_to);
    }
  }

  // 10. Automix gain for this block.
  automix_gain(node, b);

  // 11-15. Before side, the inserts (the host exchange and its return mix), after side.
  const SideIo io{chans, n, ff};
  const SideRamps ramps{fader.s, fader.e, open.s, open.e};
  walk(node, false, io, keys, scratch, ramps);
  if (!node.carried->latency_rings.empty()) {
    // Stores the signal going into the inserts, so it has to happen before run_inserts works on
    // the output.
    node.carried->latency_rings[0].write({node.output[0].data(), n});
    if (node.carried->latency_rings.size() > 1 && chans > 1)
      node.carried->latency_rings[1].write({node.output[1].data(), n});
  }
  run_inserts(node, twin, b, n, scratch);
  if (!node.no_rings) append_entry(node.carried->stage_rings, Stage::Inserts, node, chans, n);
  walk(node, true, io, keys, scratch, ramps);

  // 16. The order cross-fade counts down.
  if (node.old_order)
    node.old_order->count =
        node.old_order->count > n ? node.old_order->count - static_cast<std::uint32_t>(n) : 0;

  // 17. Automix detector.
  if (node.automix && !node.quiet) automix_level(node, b, fader.e, open.e);

  // 18. After-automix tap: mute and automix, not the fader.
  const Span2 am{node.automix_gain[0], node.automix_gain[1]};
  for (std::uint64_t c = 0;
       c < std::min(node.carried->automix_rings.size(), node.carried->prefader_rings.size()); ++c) {
    const Ring& pre = node.carried->prefader_rings[c];
    float* tmp = scratch.spare.data();
    // Reads the part of the pre-fader ring that the fader point wrote in this block, so this tap
    // has to come after both walks.
    for (std::uint64_t i = 0; i < n; ++i)
      tmp[i] = back(pre, n, 0, i) * open.at(i, inv) * am.at(i, inv);
    node.carried->automix_rings[c].write({tmp, n});
  }

  // 19. Output tap and meters.
  for (std::uint64_t c = 0; c < chans; ++c) {
    if (c < node.carried->post_rings.size())
      node.carried->post_rings[c].write({node.output[c].data(), n});
    if (!node.quiet && node.strip) raise_peak(node.strip->out_peaks[c], node.output[c].data(), n);
  }

  // 20. Whether this block was one at rest.
  if (may) {
    settle(node, before, n, chans, ff);
  } else {
    // A block that could not be at rest breaks the run of still blocks, so the count toward the
    // longest ring starts again from nothing.
    node.rest.quiet = 0;
    node.rest.zero = false;
  }
}

}  // namespace engine::plan
