// Edges: one signal path for one block, from a node's tap or hardware-input rings into a
// node, the outputs or the recorder's taps.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "src/engine/plan/audio/process.hpp"

namespace engine::plan {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) noexcept {
  return a > kU32Max - b ? kU32Max : a + b;
}

// The `frames` samples ending `delay` frames before the ring's write position: in the ring
// itself when they lie in a row there, else copied into `out`.
const float* read_ring(const Ring& r, std::uint64_t frames, std::uint64_t delay,
                       float* out) noexcept {
  if (r.buf.empty()) {
    std::fill_n(out, frames, 0.0f);
    return out;
  }
  const std::uint64_t len = r.length();
  std::uint64_t at = (r.pos - frames - delay) & r.mask();
  if (frames <= len - at) return r.buf.data() + at;
  const std::uint64_t first = len - at;
  std::copy_n(r.buf.data() + at, first, out);
  std::uint64_t done = first;
  while (done < frames) {  // wraps (a ring shorter than a block wraps more than once)
    const std::uint64_t n = std::min(frames - done, len);
    std::copy_n(r.buf.data(), n, out + done);
    done += n;
  }
  return out;
}

// The largest magnitude of x[0, n) and 0, eight lanes at a time: what a running maximum
// gives, since a maximum's order does not change it (a non-number is passed over either way).
float peak_abs(const float* x, std::uint64_t n) noexcept {
  float lanes[8] = {};
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (std::uint64_t j = 0; j < 8; ++j) lanes[j] = std::max(lanes[j], std::fabs(x[i + j]));
  float p = 0.0f;
  for (; i < n; ++i) p = std::max(p, std::fabs(x[i]));
  for (const float l : lanes) p = std::max(p, l);
  return p;
}

float lerp(float s, float e, std::uint64_t i, float inv) noexcept {
  return s + static_cast<float>(i) * (e - s) * inv;
}

}  // namespace

std::pair<float, float> pan_gains(std::uint8_t law, float p) noexcept {
  p = std::clamp(p, -1.0f, 1.0f);
  if (!(p == p)) p = 0.0f;
  const float a = 1.0f - p;
  const float b = 1.0f + p;
  const float phi = b * 0.7853982f;
  switch (law) {
    case 0:
      return {std::min(a, 1.0f), std::min(b, 1.0f)};
    case 2:
      return {std::sqrt(std::max(0.5f * a * std::cos(phi), 0.0f)),
              std::sqrt(std::max(0.5f * b * std::sin(phi), 0.0f))};
    case 3:
      return {0.5f * a, 0.5f * b};
    default:
      return {std::cos(phi), std::sin(phi)};
  }
}

const std::vector<Ring>& tap_rings(const Node& n, std::uint8_t kind, std::uint8_t point) noexcept {
  switch (kind) {
    case 0:
      return n.carried->input_rings;
    case 1:
      return n.carried->prefader_rings;
    case 2:
      return n.carried->post_rings;
    case 3:
      for (const auto& t : n.after_taps)
        if (t.point == point) return t.rings;
      return n.carried->prefader_rings;
    case 4:
      for (const auto& [s, rings] : n.carried->stage_rings)
        if (static_cast<std::uint8_t>(s) == point) return rings;
      return n.carried->prefader_rings;
    case 5:
      return n.carried->automix_rings.empty() ? n.carried->prefader_rings
                                              : n.carried->automix_rings;
    default:
      for (const auto& [s, rings] : n.carried->listen_rings)
        if (static_cast<std::uint8_t>(s) == point) return rings;
      return n.carried->prefader_rings;
  }
}

namespace {

// Step 7 of `run_edge`: the gained source into `dest`, added, or (`Zeros`: dest is taken as
// zeros, unread) written as added to zeros.
template <bool Zeros>
void put(float& d, float v) noexcept {
  if constexpr (Zeros)
    d = 0.0f + v;
  else
    d += v;
}

template <bool Zeros>
void into_dest(const PEdge& e, const float* s0, const float* s1, const float* g,
               std::span<float* const> dest,
               std::uint64_t n, std::uint64_t sc, std::pair<float, float> pan,
               std::pair<float, float> width, std::uint8_t law_was, std::uint8_t law) noexcept {
  const float inv = 1.0f / static_cast<float>(std::max<std::uint64_t>(n, 1));
  float* d0 = dest[0];
  if (dest.size() == 1) {
    if (sc == 1)
      for (std::uint64_t i = 0; i < n; ++i) put<Zeros>(d0[i], s0[i] * g[i]);
    else
      for (std::uint64_t i = 0; i < n; ++i) put<Zeros>(d0[i], 0.5f * (s0[i] + s1[i]) * g[i]);
    return;
  }
  float* d1 = dest[1];
  if (sc == 1) {
    if (!e.from_node) {
      for (std::uint64_t i = 0; i < n; ++i) {
        const float v = s0[i] * g[i];
        put<Zeros>(d0[i], v);
        put<Zeros>(d1[i], v);
      }
      return;
    }
    const auto [ls, rs0] = pan_gains(law_was, pan.first);
    const auto [le, re0] = pan_gains(law, pan.second);
    for (std::uint64_t i = 0; i < n; ++i) {
      const float v = s0[i] * g[i];
      put<Zeros>(d0[i], v * lerp(ls, le, i, inv));
      put<Zeros>(d1[i], v * lerp(rs0, re0, i, inv));
    }
    return;
  }
  if (!e.from_node ||
      (pan.first == 0.0f && pan.second == 0.0f && width.first == 1.0f && width.second == 1.0f)) {
    for (std::uint64_t i = 0; i < n; ++i) {
      put<Zeros>(d0[i], s0[i] * g[i]);
      put<Zeros>(d1[i], s1[i] * g[i]);
    }
    return;
  }
  // Each source channel at its own position, the width limited by the room the pan leaves.
  const auto place = [](float p, float w, std::uint8_t lw) {
    p = std::clamp(p, -1.0f, 1.0f);
    const float room = std::max(1.0f - std::fabs(p), 0.0f);
    const float wl = std::min(std::max(w, -room), room);
    const auto l = pan_gains(lw, std::clamp(p - wl, -1.0f, 1.0f));
    const auto r = pan_gains(lw, std::clamp(p + wl, -1.0f, 1.0f));
    return std::array<float, 4>{l.first, l.second, r.first, r.second};
  };
  const auto a = place(pan.first, width.first, law_was);
  const auto b = place(pan.second, width.second, law);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float ll = lerp(a[0], b[0], i, inv), lr = lerp(a[1], b[1], i, inv);
    const float rl = lerp(a[2], b[2], i, inv), rr = lerp(a[3], b[3], i, inv);
    put<Zeros>(d0[i], g[i] * (s0[i] * ll + s1[i] * rl));
    put<Zeros>(d1[i], g[i] * (s0[i] * lr + s1[i] * rr));
  }
}


}  // namespace

bool steady(const Ramp& r) noexcept {
  const float c = r.current.load();
  return std::bit_cast<std::uint32_t>(r.target.load()) == std::bit_cast<std::uint32_t>(c) &&
         std::isfinite(c);
}

bool plus_zeros(const float* x, std::uint64_t n) noexcept {
  std::uint32_t any = 0;
  for (std::uint64_t i = 0; i < n; ++i) any |= std::bit_cast<std::uint32_t>(x[i]);
  return any == 0;
}

bool edge_rests(const PEdge& e, std::span<const HwIn> hw_ins, std::span<const Node> nodes,
                std::uint32_t fade_frames) noexcept {
  const std::uint32_t ff = std::max<std::uint32_t>(fade_frames, 1);
  if (e.fade != 0 && e.progress < sat_add(e.fade_at, ff)) return false;
  const EdgeRt& rt = *e.rt;
  if (!steady(rt.gain) || !steady(rt.open)) return false;
  if (!e.from_node) {
    for (std::uint64_t c = 0; c < std::min<std::uint64_t>(e.key.channels, 2); ++c) {
      const std::uint64_t h = c == 0 ? e.src : e.src_end;
      if (h < hw_ins.size() && !hw_ins[h].silent()) return false;
    }
    return true;
  }
  if (!steady(rt.pan) || !steady(rt.width)) return false;
  if (e.src >= nodes.size()) return true;  // read as silence
  const Node& src = nodes[e.src];
  // The source's mute scales the silence: a number keeps it +0.0 or -0.0.
  if (e.key.follows_mute && !(std::isfinite(src.open_gain[0]) && std::isfinite(src.open_gain[1])))
    return false;
  return src.rest.at_rest;
}

void run_edge(PEdge& e, std::span<const HwIn> hw_ins, std::span<const Node> nodes, Scratch& scratch,
              std::span<float> spare, float dt, std::span<float* const> dest, std::uint32_t frames,
              std::uint32_t fade_frames, std::uint8_t law_was, std::uint8_t law, bool dest_zeros,
              bool rests) noexcept {
  const std::uint64_t n = std::min<std::uint64_t>(frames, kBlock);
  const float inv = 1.0f / static_cast<float>(std::max<std::uint64_t>(n, 1));
  const std::uint32_t ff = std::max<std::uint32_t>(fade_frames, 1);
  EdgeRt& rt = *e.rt;

  // 0. An edge at rest would add +0.0 or -0.0 to a sum that started at +0.0 (which no sum of
  // numbers turns into -0.0): it leaves the sum as it was, and a share its zeros.
  if (rests && edge_rests(e, hw_ins, nodes, ff)) {
    if (dest_zeros)
      for (float* d : dest) std::fill_n(d, n, 0.0f);
    return;
  }

  // 1. Ramps; a ghost shares its record with a live edge and never moves it.
  const auto step = [&](Ramp& r, bool moves) -> std::pair<float, float> {
    const float s = r.current.load();
    return {s, moves ? r.advance(dt) : s};
  };
  const bool moves = !e.ghost;
  const auto [gs, ge] = step(rt.gain, moves);
  std::pair<float, float> pan{0.0f, 0.0f}, width{1.0f, 1.0f};
  if (e.from_node) {
    pan = step(rt.pan, moves);
    width = step(rt.width, moves);
  }
  const auto [os, oe] = step(rt.open, moves);

  // 3. (The fade counter, which also runs for a skipped edge.)
  const std::uint32_t end = sat_add(e.fade_at, ff);
  const bool fading = e.fade != 0 && e.progress < end;
  const auto advance_fade = [&] {
    if (fading) e.progress = std::min(sat_add(e.progress, static_cast<std::uint32_t>(n)), end);
  };

  // 2. Idle solo routing costs nothing.
  const std::size_t kind = e.key.kind.index();
  if ((kind == 1 || kind == 2) && gs == 0.0f && ge == 0.0f) {
    advance_fade();
    if (dest_zeros)
      for (float* d : dest) std::fill_n(d, n, 0.0f);
    return;
  }

  float* g = spare.data();
  if (e.fade == 0) {
    std::fill_n(g, n, 1.0f);
  } else if (fading) {
    const float inv_ff = 1.0f / static_cast<float>(ff);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint32_t at = sat_add(e.progress, static_cast<std::uint32_t>(i));
      const std::uint32_t d = at > e.fade_at ? at - e.fade_at : 0;
      const float f = std::min(static_cast<float>(d) * inv_ff, 1.0f);
      g[i] = e.fade == 1 ? f : 1.0f - f;
    }
  } else {
    std::fill_n(g, n, e.fade == 1 ? 1.0f : 0.0f);
  }
  advance_fade();

  // 4. The source through the edge's delay, read where it lies.
  const std::uint64_t sc = std::min<std::uint64_t>(e.key.channels, 2);
  const float* src[2] = {scratch.work[0].data(), scratch.work[1].data()};
  const Node* src_node = nullptr;
  if (e.from_node) {
    if (e.src < nodes.size()) src_node = &nodes[e.src];
    const std::vector<Ring>* rings =
        src_node ? &tap_rings(*src_node, e.tap_kind, e.tap_point) : nullptr;
    for (std::uint64_t c = 0; c < sc; ++c) {
      if (rings && c < rings->size()) {
        src[c] = read_ring((*rings)[c], n, e.key.delay, scratch.work[c].data());
      } else {
        std::fill_n(scratch.work[c].data(), n, 0.0f);
        src[c] = scratch.work[c].data();
      }
    }
  } else {
    for (std::uint64_t c = 0; c < sc; ++c) {
      const std::uint64_t h = c == 0 ? e.src : e.src_end;
      if (h < hw_ins.size()) {
        src[c] = read_ring(hw_ins[h].ring, n, e.key.delay, scratch.work[c].data());
      } else {
        std::fill_n(scratch.work[c].data(), n, 0.0f);
        src[c] = scratch.work[c].data();
      }
    }
  }

  // 5. Meters.
  if (!e.ghost)
    for (std::uint64_t c = 0; c < sc; ++c) {
      rt.peaks[c].raise(peak_abs(src[c], n));
    }

  // 6. Level, on/off and the source's mute.
  float rs = 1.0f, re = 1.0f;
  if (e.key.follows_mute && src_node) {
    rs = src_node->open_gain[0];
    re = src_node->open_gain[1];
  }
  if (gs == ge && os == oe && rs == re) {
    const float k = gs * os * rs;
    if (k != 1.0f)
      for (std::uint64_t i = 0; i < n; ++i) g[i] *= k;
  } else {
    for (std::uint64_t i = 0; i < n; ++i)
      g[i] *= lerp(gs, ge, i, inv) * lerp(os, oe, i, inv) * lerp(rs, re, i, inv);
  }

  // 7. Into the destination.
  if (dest.empty() || n == 0) return;
  if (dest_zeros)
    into_dest<true>(e, src[0], src[1], g, dest, n, sc, pan, width, law_was, law);
  else
    into_dest<false>(e, src[0], src[1], g, dest, n, sc, pan, width, law_was, law);
}

}  // namespace engine::plan
