#include "strip-dsp/src/run.hpp"

#include <algorithm>
#include <cmath>

#include "strip-dsp/src/lanes.hpp"

namespace strip_dsp::run {

namespace {

constexpr float kStateFloor = 1e-30f;

// A section with its output gains folded: y = hp x + m1 band + m2 low.
struct Fused {
  float a1, a2, a3, hp, m1, m2;
};

Fused fused(const SvfCoefs& c) {
  return {c.a1, c.a2, c.a3, c.hp, c.bp - c.hp * c.k, c.lp - c.hp};
}

bool finite(float a, float b) {
  return std::isfinite(a) && std::isfinite(b);
}

void silence(std::span<float> part) {
  std::fill(part.begin(), part.end(), 0.0f);
}

// N sections fused: every sample passes through all of them before the next is read, so
// their states stay in registers.
template <std::size_t N>
void run_group(const std::array<SvfCoefs, kSlots>& svf, SlotStates& states,
               const std::uint8_t* slots, std::span<float> part) {
  Fused c[N];
  float s1[N];
  float s2[N];
  for (std::size_t i = 0; i < N; ++i) {
    c[i] = fused(svf[slots[i]]);
    s1[i] = states[slots[i]][0];
    s2[i] = states[slots[i]][1];
  }
  for (float& x : part) {
    float v = x;
    for (std::size_t i = 0; i < N; ++i) {
      const float v3 = v - s2[i];
      const float band = c[i].a1 * s1[i] + c[i].a2 * v3;
      const float low = s2[i] + c[i].a2 * s1[i] + c[i].a3 * v3;
      s1[i] = 2.0f * band - s1[i];
      s2[i] = 2.0f * low - s2[i];
      v = c[i].hp * v + c[i].m1 * band + c[i].m2 * low;
    }
    x = v;
  }
  bool ok = true;
  for (std::size_t i = 0; i < N; ++i) ok = ok && finite(s1[i], s2[i]);
  if (!ok) silence(part);
  for (std::size_t i = 0; i < N; ++i) {
    states[slots[i]][0] = ok ? s1[i] : 0.0f;
    states[slots[i]][1] = ok ? s2[i] : 0.0f;
  }
}

// One slot moving linearly from section a to section b over the part, its a1, a2, a3
// recomputed at every sample.
void run_moving(const SvfCoefs& a, const SvfCoefs& b, std::array<float, 2>& st,
                std::span<float> part) {
  const float n = static_cast<float>(std::max<std::size_t>(part.size(), 1));
  float ic1 = st[0];
  float ic2 = st[1];
  for (std::size_t j = 0; j < part.size(); ++j) {
    const float f = static_cast<float>(j + 1) / n;
    SvfCoefs c;
    c.g = a.g + (b.g - a.g) * f;
    c.k = a.k + (b.k - a.k) * f;
    c.hp = a.hp + (b.hp - a.hp) * f;
    c.bp = a.bp + (b.bp - a.bp) * f;
    c.lp = a.lp + (b.lp - a.lp) * f;
    c.a1 = 1.0f / (1.0f + c.g * (c.g + c.k));
    c.a2 = c.a1 * c.g;
    c.a3 = c.a1 * (c.g * c.g);
    part[j] = svf::step(c, part[j], ic1, ic2);
  }
  if (finite(ic1, ic2)) {
    st = {ic1, ic2};
  } else {
    st = {0.0f, 0.0f};
    silence(part);
  }
}

struct SlotList {
  std::array<std::uint8_t, kSlots> slots{};
  std::size_t count = 0;
  std::span<const std::uint8_t> view() const { return {slots.data(), count}; }
};

// Zeroes the states of listed slots that did not run in the previous part.
void claim(EqRun& r, const SlotList& list) {
  std::array<bool, kSlots> listed{};
  for (std::size_t i = 0; i < list.count; ++i) listed[list.slots[i]] = true;
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (listed[s] && !r.state_valid[s])
      for (auto& ch : r.state) ch[s] = {0.0f, 0.0f};
    r.state_valid[s] = listed[s];
  }
}

static_assert(lanes::kMaxSections == kSlots);

lanes::Io lanes_io(EqRun& r, std::array<std::span<float>, kChannels>& bufs, std::size_t channels,
                   std::size_t len) {
  lanes::Io io;
  io.channels = channels;
  io.len = len;
  for (std::size_t ch = 0; ch < channels; ++ch) {
    io.x[ch] = bufs[ch].data();
    io.state[ch] = &r.state[ch];
  }
  return io;
}

// Runs of moving and of fixed sections in list order, each over the whole part in lanes:
// slot s moves from a to b where `moving` says so and stays at b otherwise. A channel whose
// states turned non-finite in a run runs that run's plain loop instead, which resets and
// silences: moving slots one at a time, fixed ones in fused groups of four.
void lanes_run(EqRun& r, const std::array<SvfCoefs, kSlots>& a,
               const std::array<SvfCoefs, kSlots>& b, const SlotList& list,
               const std::array<bool, kSlots>& moving,
               std::array<std::span<float>, kChannels>& bufs, std::size_t channels,
               std::size_t len) {
  const lanes::Io io = lanes_io(r, bufs, channels, len);
  std::size_t i = 0;
  while (i < list.count) {
    const bool moves = moving[list.slots[i]];
    std::size_t end = i;
    while (end < list.count && moving[list.slots[end]] == moves) ++end;
    const std::span<const std::uint8_t> run{list.slots.data() + i, end - i};
    std::array<bool, 2> bad{};
    if (!lanes::run(a, b, run, moves, io, bad))
      for (std::size_t ch = 0; ch < channels; ++ch) {
        if (!bad[ch]) continue;
        if (moves)
          for (const std::uint8_t s : run) run_moving(a[s], b[s], r.state[ch][s], bufs[ch]);
        else
          cascade_run(b, r.state[ch], run, bufs[ch]);
      }
    i = end;
  }
}

}  // namespace

void cascade_run(const std::array<SvfCoefs, kSlots>& svf, SlotStates& states,
                 std::span<const std::uint8_t> slots, std::span<float> part) {
  std::size_t i = 0;
  for (; i + 4 <= slots.size(); i += 4) run_group<4>(svf, states, slots.data() + i, part);
  switch (slots.size() - i) {
    case 3:
      run_group<3>(svf, states, slots.data() + i, part);
      break;
    case 2:
      run_group<2>(svf, states, slots.data() + i, part);
      break;
    case 1:
      run_group<1>(svf, states, slots.data() + i, part);
      break;
    default:
      break;
  }
}

EqCoefs EqRun::at(const Moving& m, float t) const {
  if (t <= 0.0f) return old;
  EqCoefs l = new_;
  for (std::size_t b = 0; b < params::kBands; ++b)
    if (new_.dynamic[b] && live[b]) l.svf[design::kBandSlot + b] = m[b];
  if (t >= 1.0f) return l;
  EqCoefs out;
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (!old.active[s] && !l.active[s]) continue;
    // A slot on one side only fades from or to a pass-through tuned like the other side.
    const SvfCoefs from = old.active[s] ? old.svf[s] : SvfCoefs::identity(l.svf[s].g, l.svf[s].k);
    const SvfCoefs to = l.active[s] ? l.svf[s] : SvfCoefs::identity(old.svf[s].g, old.svf[s].k);
    SvfCoefs& c = out.svf[s];
    c.g = from.g + (to.g - from.g) * t;
    c.k = from.k + (to.k - from.k) * t;
    c.hp = from.hp + (to.hp - from.hp) * t;
    c.bp = from.bp + (to.bp - from.bp) * t;
    c.lp = from.lp + (to.lp - from.lp) * t;
    c.a1 = 1.0f / (1.0f + c.g * (c.g + c.k));
    c.a2 = c.g * c.a1;
    c.a3 = (c.g * c.g) * c.a1;
    out.active[s] = true;
  }
  out.gain = old.gain + (l.gain - old.gain) * t;
  return out;
}

void EqRun::adopt(const EqCoefs& design, std::uint32_t fade_samples) {
  if (EqCoefs::same_filter(design, new_)) {
    new_ = design;
    return;
  }
  const float t = fading() ? static_cast<float>(fade_pos) / static_cast<float>(fade_len) : 1.0f;
  old = at(live_start, t);
  new_ = design;
  fade_pos = 0;
  fade_len = EqCoefs::same_filter(old, new_) ? 0 : fade_samples;
}

void EqRun::run_part(std::span<float> first, std::span<float> second, std::size_t start,
                     std::size_t len) {
  // Flushing to zero leaves a decaying section's states stuck a little above the smallest
  // normal number for good, so silence in would never give +0.0 out again. States some 600 dB
  // down are zero after every part.
  struct Floor {
    EqRun& r;
    ~Floor() {
      for (SlotStates& ch : r.state)
        for (auto& slot : ch)
          for (float& v : slot)
            if (std::fabs(v) < kStateFloor) v = 0.0f;
    }
  } floor{*this};
  std::array<std::span<float>, kChannels> bufs{first.subspan(start, len), std::span<float>{}};
  std::size_t channels = 1;
  if (!second.empty()) {
    bufs[1] = second.subspan(start, len);
    channels = 2;
  }
  const bool fade = fading();

  if (!fade) {
    const bool any = std::find(new_.active.begin(), new_.active.end(), true) != new_.active.end();
    if (new_.gain == 1.0f && !any) {
      state_valid.fill(false);
      return;
    }
    bool dynamic = false;
    for (std::size_t b = 0; b < params::kBands; ++b)
      dynamic = dynamic || (new_.active[design::kBandSlot + b] && new_.dynamic[b]);
    if (!dynamic) {
      if (new_.gain != 1.0f)
        for (std::size_t ch = 0; ch < channels; ++ch)
          for (float& x : bufs[ch]) x *= new_.gain;
      SlotList list;
      for (std::size_t s = 0; s < kSlots; ++s)
        if (new_.active[s]) list.slots[list.count++] = static_cast<std::uint8_t>(s);
      claim(*this, list);
      lanes_run(*this, new_.svf, new_.svf, list, {}, bufs, channels, len);
      return;
    }
  }

  float t0 = 1.0f;
  float t1 = 1.0f;
  if (fade) {
    const auto len_f = static_cast<float>(fade_len);
    t0 = static_cast<float>(fade_pos) / len_f;
    t1 = std::min(static_cast<float>(static_cast<std::uint64_t>(fade_pos) + len) / len_f, 1.0f);
  }
  EqCoefs a = at(live_start, t0);
  EqCoefs b = at(live_end, t1);
  // At the ends of a fade a slot that is off on one side meets the pass-through tuned like
  // the other side, as inside the fade, never the untuned values an inactive slot keeps.
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (a.active[s] && !b.active[s]) b.svf[s] = SvfCoefs::identity(a.svf[s].g, a.svf[s].k);
    if (b.active[s] && !a.active[s]) a.svf[s] = SvfCoefs::identity(b.svf[s].g, b.svf[s].k);
  }

  if (!(a.gain == 1.0f && b.gain == 1.0f)) {
    const float n = static_cast<float>(std::max<std::size_t>(len, 1));
    for (std::size_t ch = 0; ch < channels; ++ch)
      for (std::size_t j = 0; j < len; ++j)
        bufs[ch][j] *= a.gain + (b.gain - a.gain) * (static_cast<float>(j + 1) / n);
  }

  SlotList list;
  std::array<bool, kSlots> changing{};
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (!a.active[s] && !b.active[s]) continue;
    list.slots[list.count++] = static_cast<std::uint8_t>(s);
    changing[s] = !(a.svf[s] == b.svf[s]);
  }
  claim(*this, list);

  std::array<bool, kSlots> moving{};
  for (std::size_t i = 0; i < list.count; ++i)
    moving[list.slots[i]] = fade || changing[list.slots[i]];
  lanes_run(*this, a.svf, b.svf, list, moving, bufs, channels, len);

  if (fade) {
    fade_pos = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(fade_pos) + len, fade_len));
    if (fade_pos == fade_len) old = new_;
  }
}

}  // namespace strip_dsp::run
