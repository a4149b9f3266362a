// The stock sections as the node sees them: adopting a published section block, and running
// one section over the node's output. Every call into a section's own runtime is here.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "src/engine/plan/audio/stages.hpp"

#include "src/engine/dsp/dynamics.hpp"
#include "src/engine/dsp/eq.hpp"
#include "src/engine/dsp/sat.hpp"

namespace engine::plan {

namespace {

namespace w = section::words;

float f32(const section::SectionWords& b, std::size_t i) noexcept {
  return std::bit_cast<float>(b[i]);
}

// Reads the block word by word in the order the owner wrote it.
struct Reader {
  const section::SectionWords& b;
  std::size_t at = 0;
  std::uint32_t u32() noexcept { return b[at++]; }
  float f() noexcept { return std::bit_cast<float>(u32()); }
  bool flag() noexcept { return f() != 0.0f; }
  strip_dsp::svf::SvfCoefs svf() noexcept {
    strip_dsp::svf::SvfCoefs c;
    c.a1 = f(), c.a2 = f(), c.a3 = f(), c.g = f(), c.k = f(), c.hp = f(), c.bp = f(), c.lp = f();
    return c;
  }
  std::optional<strip_dsp::svf::SvfCoefs> optional_svf() noexcept {
    const bool has = flag();
    const auto c = svf();
    return has ? std::optional(c) : std::nullopt;
  }
};

struct Dynamics {
  strip_dsp::sat::SatCoefs sat;
  strip_dsp::comp::CompCoefs comp;
  strip_dsp::gate::GateCoefs gate;
  dsp::DeessDesign deess;
  std::uint32_t watched = 0;
};

Dynamics dynamics_from(const section::SectionWords& b) noexcept {
  Dynamics d;
  Reader r{b, w::kComp};
  auto& c = d.comp;
  c.on = r.flag();
  c.threshold_db = r.f(), c.slope = r.f(), c.knee_db = r.f(), c.attack = r.f(), c.release = r.f();
  c.auto_release = r.flag();
  c.auto_rise = r.f(), c.auto_fall = r.f();
  c.detector = r.flag() ? strip_dsp::params::Detector::Rms : strip_dsp::params::Detector::Peak;
  c.rms = r.f(), c.link = r.f(), c.mix = r.f();
  c.key_hp = r.optional_svf();
  c.key_lp = r.optional_svf();
  auto& g = d.gate;
  g.on = r.flag();
  g.mode = static_cast<strip_dsp::params::GateMode>(static_cast<int>(r.f()));
  g.open = r.f(), g.close = r.f(), g.threshold_db = r.f(), g.range_db = r.f(), g.slope = r.f();
  g.attack = r.f(), g.release = r.f(), g.hold = r.f(), g.peak_decay = r.f();
  g.key_hp = r.optional_svf();
  g.key_lp = r.optional_svf();
  g.mix = r.f();
  r.at = w::kDeess;
  auto& e = d.deess;
  e.on = r.flag();
  e.filter.a1 = r.f(), e.filter.a2 = r.f(), e.filter.a3 = r.f(), e.filter.g = r.f(),
  e.filter.k = r.f();
  e.filter.hp = 1.0f, e.filter.bp = 0.0f, e.filter.lp = 0.0f;
  e.threshold_db = r.f(), e.range_db = r.f(), e.power_coef = r.f(), e.attack = r.f(),
  e.release = r.f(), e.mix = r.f();
  r.at = w::kSat;
  auto& s = d.sat;
  s.active = r.flag();
  s.drive = r.f(), s.makeup = r.f(), s.bias = r.f(), s.mix = r.f(), s.dc_coef = r.f(),
  s.blend = r.f();
  s.cut_hp = r.optional_svf();
  s.cut_lp = r.optional_svf();
  d.watched = b[w::kWatched];
  return d;
}

strip_dsp::design::EqCoefs eq_from(const section::SectionWords& b) noexcept {
  strip_dsp::design::EqCoefs c;
  for (std::size_t s = 0; s < strip_dsp::run::kSlots; ++s) {
    const std::size_t at = w::kEqSections + s * 8;
    c.svf[s] = {f32(b, at),     f32(b, at + 1), f32(b, at + 2), f32(b, at + 3),
                f32(b, at + 4), f32(b, at + 5), f32(b, at + 6), f32(b, at + 7)};
    c.active[s] = (b[w::kEqActive] >> s & 1u) != 0;
  }
  for (std::size_t k = 0; k < strip_dsp::params::kBands; ++k) {
    const std::size_t at = w::kBands + k * w::kBandWords;
    if (f32(b, at + w::kBandWords - 1) == 0.0f) continue;  // no dynamic band here
    strip_dsp::design::DynBand d;
    d.g = f32(b, at);
    d.q = f32(b, at + 1);
    d.gain_db = f32(b, at + 2);
    d.detector = {f32(b, at + 3), f32(b, at + 4), f32(b, at + 5), f32(b, at + 6),
                  f32(b, at + 7), f32(b, at + 8), f32(b, at + 9), f32(b, at + 10)};
    d.threshold_db = f32(b, at + 11);
    d.slope = f32(b, at + 12);
    d.range_db = f32(b, at + 13);
    d.attack = f32(b, at + 14);
    d.release = f32(b, at + 15);
    d.boost = f32(b, at + 16) != 0.0f;
    d.below = f32(b, at + 17) != 0.0f;
    c.dynamic[k] = d;
  }
  c.gain = f32(b, w::kEqOut0);
  c.mix = f32(b, w::kEqOut1);
  return c;
}

// The EQ's new design: L = 0 jumps; the same filter replaces the target without touching a
// running fade; anything else fades from the coefficients in force now.
void adopt_eq(strip_dsp::run::EqRun& eq, const strip_dsp::design::EqCoefs& c,
              std::uint32_t len) noexcept {
  if (len == 0) {
    eq.mix_now = c.mix;
    eq.new_ = c;
    eq.old = c;
    eq.fade_pos = 0;
    eq.fade_len = 0;
    return;
  }
  eq.adopt(c, len);
}

}  // namespace

void adopt_sections(Node& node, std::uint32_t fade_frames) noexcept {
  section::SectionWords block;
  // Odd, unchanged or torn: nothing this block. Sequence 0 is a block never published.
  if (node.strip && node.strip->shared.sequence() != 0) {
    if (const auto s = node.strip->shared.read(block, node.carried->section_seq)) {
      const std::uint32_t was = node.carried->section_seq;
      node.carried->section_seq = *s;
      const std::uint32_t F = block[w::kCrossfade];
      const bool first = was == ~std::uint32_t{0};
      std::uint32_t L = 0;
      if (first) {
        node.carried->fade_override = node.carried->fade_override_left = 0;
      } else if (F == 0) {
        node.carried->fade_override = node.carried->fade_override_left = 0;
        L = 0xFFFFFFFFu;  // the block's fade length, filled in below
      } else if (F == ~std::uint32_t{0}) {
        node.carried->fade_override = node.carried->fade_override_left;
        L = node.carried->fade_override != 0 ? node.carried->fade_override : 0xFFFFFFFFu;
      } else {
        node.carried->fade_override = node.carried->fade_override_left = F;
        L = F;
      }
      if (L == 0xFFFFFFFFu) L = fade_frames;
      const auto eq = eq_from(block);
      adopt_eq(node.run->eq, eq, L);
      std::array<float, 5> gains;
      for (std::size_t i = 0; i < 5; ++i) gains[i] = f32(block, w::kGains + i);
      node.carried->section_gains_to = gains;
      if (first) node.carried->section_gains = gains;
      // A block without a listen filter clears the node's: a filter kept from an earlier
      // listen would colour a later unfiltered listen signal.
      if (block[w::kListenOn] != 0) {
        dsp::ListenFilter lf;
        Reader r{block, w::kListen};
        for (auto& section : lf) section = r.svf();
        if (!node.carried->listen_filter) node.carried->listen_state = {};
        node.carried->listen_filter = lf;
      } else {
        node.carried->listen_filter.reset();
        node.carried->listen_state = {};
      }
      if (node.old_order) adopt_eq(node.old_order->run->eq, eq, L == 0 ? fade_frames : L);
      // The gate, compressor, de-esser and saturation take their targets in their runtimes.
      set_dynamics(node, block, first);
    }
  }
}

void set_dynamics(Node& node, const section::SectionWords& block, bool first) noexcept {
  const Dynamics d = dynamics_from(block);
  const auto watched = [&](Stage s) { return (d.watched & section::stage_bit(s)) != 0; };
  dsp::adopt_gate(node.run->gate, d.gate, watched(Stage::Gate), first);
  dsp::adopt_comp(node.run->comp, d.comp, watched(Stage::Comp), first);
  dsp::adopt_deess(node.run->deess, d.deess, watched(Stage::DeEsser), first);
  dsp::adopt_sat(node.run->sat, d.sat, first);
  if (node.old_order) {
    dsp::adopt_gate(node.old_order->run->gate, d.gate, watched(Stage::Gate), false);
    dsp::adopt_comp(node.old_order->run->comp, d.comp, watched(Stage::Comp), false);
    dsp::adopt_deess(node.old_order->run->deess, d.deess, watched(Stage::DeEsser), false);
    dsp::adopt_sat(node.old_order->run->sat, d.sat, false);
  }
}

namespace {

// Every sample +0.0 (the bits, so that a -0.0 or a non-number is never taken for silence).
bool zeros(const dsp::Channels& ch, const SideIo& io) noexcept {
  // Whole lines OR-ed together: a block is short, and the scan then runs in vector registers.
  for (std::uint64_t c = 0; c < io.channels; ++c) {
    const float* x = c == 0 ? ch.left.data() : ch.right.data();
    std::uint64_t i = 0;
    for (; i + 16 <= io.frames; i += 16) {
      std::uint32_t any = 0;
      for (std::uint64_t j = 0; j < 16; ++j) any |= std::bit_cast<std::uint32_t>(x[i + j]);
      if (any != 0) return false;
    }
    for (; i < io.frames; ++i)
      if (std::bit_cast<std::uint32_t>(x[i]) != 0) return false;
  }
  return true;
}

// Runs a dynamics section unless it is at rest: a block is a function of the run state's bytes,
// the input, k and the block's shape alone, so zeros into the state a block of zeros left as it
// found it give that block again (zeros out in place, the state and meters unchanged). Blocks of
// zeros keep a copy of the state to tell; others cost nothing more.
template <class Run, class Meters, class F>
Meters unless_resting(SectionRest<Run, Meters>& r, Run& run, const dsp::Channels& ch,
                      const SideIo& io, float k, F&& process) noexcept {
  static_assert(std::is_trivially_copyable_v<Run>);
  const bool zero_in = zeros(ch, io);
  const std::uint32_t kb = std::bit_cast<std::uint32_t>(k);
  if (zero_in && r.held && r.k_bits == kb && r.frames == io.frames && r.channels == io.channels &&
      std::memcmp(&r.run, &run, sizeof(Run)) == 0)
    return r.meters;
  r.held = false;
  if (!zero_in) return process();
  std::memcpy(&r.run, &run, sizeof(Run));
  const Meters m = process();
  if (zeros(ch, io) && std::memcmp(&r.run, &run, sizeof(Run)) == 0) {
    r.held = true;
    r.meters = m;
    r.k_bits = kb;
    r.frames = io.frames;
    r.channels = io.channels;
  }
  return m;
}

}  // namespace

namespace {

void raise_eq(StripRt& m, const dsp::EqMeters& eq) noexcept {
  for (std::size_t j = 0; j < eq.band_gain.size(); ++j) {
    m.eq_band_gain[j].raise(eq.band_gain[j]);
    m.eq_band_level[j].raise(eq.band_level[j]);
  }
}

void raise_gate(StripRt& m, const std::array<float, 2>& g) noexcept {
  m.gate_key_peak.raise(g[0]);
  m.gate_reduction.raise(g[1]);
}

void raise_comp(StripRt& m, const std::array<float, 2>& c) noexcept {
  m.comp_level.raise(c[0]);
  m.comp_reduction.raise(c[1]);
}

}  // namespace

void raise_resting_meters(const Node& node, Stage s) noexcept {
  if (node.quiet || !node.strip) return;
  StripRt& m = *node.strip;
  const StripRun& r = *node.run;
  switch (s) {
    case Stage::Eq:
      raise_eq(m, r.eq_rest.meters);
      break;
    case Stage::Gate:
      raise_gate(m, r.gate_rest.meters);
      break;
    case Stage::Comp:
      raise_comp(m, r.comp_rest.meters);
      break;
    case Stage::DeEsser:
      m.deess_reduction.raise(r.deess_rest.meters[0]);
      break;
    default:
      break;
  }
}

void run_section(Node& node, Stage s, const SideIo& io, std::uint32_t keys, Scratch& scratch,
                 float k, bool signal) noexcept {
  if (io.channels == 0 || io.frames == 0) return;
  const dsp::Channels ch{
      std::span<float>(node.output[0].data(), io.frames),
      io.channels == 2 ? std::span<float>(node.output[1].data(), io.frames) : std::span<float>{}};
  const std::span<float> out =
      signal ? std::span<float>(scratch.work[0].data(), io.frames) : std::span<float>{};
  const auto key = [&](int which) {
    const bool present = (keys >> (which * 8) & 1u) != 0;
    return present ? std::span<const float>(node.key_bufs[which].data(), io.frames)
                   : std::span<const float>{};
  };
  // Meters are the live node's: a ghost or a replayed previous order raises none.
  StripRt* meters = node.quiet ? nullptr : node.strip.get();
  switch (s) {
    case Stage::Eq: {
      // Without a listen the scratch and the listen filter are neither read after the block nor
      // read by it before they are written, so the block is the run state's and the input's.
      const auto run = [&] {
        node.rest.ran = true;
        return dsp::run_eq(node.run->eq, ch, k, std::span<float>(scratch.work[0].data(), io.frames),
                           std::span<float>(scratch.work[1].data(), io.frames), signal,
                           node.carried->listen_filter ? &*node.carried->listen_filter : nullptr,
                           node.carried->listen_state);
      };
      const dsp::EqMeters m =
          signal ? run() : unless_resting(node.run->eq_rest, node.run->eq, ch, io, k, run);
      if (meters) raise_eq(*meters, m);
      break;
    }
    case Stage::Gate: {
      const auto run = [&] {
        node.rest.ran = true;
        const auto m = dsp::run_gate(node.run->gate, ch, k, key(0), out);
        return std::array<float, 2>{m.key_peak, m.reduction_db};
      };
      const auto m = signal || !key(0).empty()
                         ? run()
                         : unless_resting(node.run->gate_rest, node.run->gate, ch, io, k, run);
      if (meters) raise_gate(*meters, m);
      break;
    }
    case Stage::Comp: {
      const auto run = [&] {
        node.rest.ran = true;
        const auto m = dsp::run_comp(node.run->comp, ch, k, key(1), out);
        return std::array<float, 2>{m.level, m.reduction_db};
      };
      const auto m = signal || !key(1).empty()
                         ? run()
                         : unless_resting(node.run->comp_rest, node.run->comp, ch, io, k, run);
      if (meters) raise_comp(*meters, m);
      break;
    }
    case Stage::DeEsser: {
      const auto run = [&] {
        node.rest.ran = true;
        return std::array<float, 2>{dsp::run_deess(node.run->deess, ch, k, out), 0.0f};
      };
      const auto m =
          signal ? run() : unless_resting(node.run->deess_rest, node.run->deess, ch, io, k, run);
      if (meters) meters->deess_reduction.raise(m[0]);
      break;
    }
    case Stage::Sat: {
      const auto run = [&] {
        node.rest.ran = true;
        dsp::run_sat(node.run->sat, ch, k, out);
        return std::array<float, 2>{};
      };
      if (signal)
        run();
      else
        (void)unless_resting(node.run->sat_rest, node.run->sat, ch, io, k, run);
      break;
    }
    default:
      break;
  }
}

}  // namespace engine::plan
