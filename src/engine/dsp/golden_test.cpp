// Golden output of the stock runtimes: a fixed set of strips (every EQ section kind, design
// cross-fades, dynamic bands, gate, expander, ducker, compressor with knee and link, de-esser,
// saturation) over seeded signals in blocks of uneven length, checked against files written
// from a trusted build. Any change of the runtimes' arithmetic shows here; a difference no
// larger than 1e-6 (-120 dBFS) is accepted, since a faster loop may round in another order.
//
// CV_GOLDEN_WRITE=1 rewrites the files instead of checking them.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/rt.hpp"
#include "src/engine/dsp/dynamics.hpp"
#include "src/engine/dsp/eq.hpp"
#include "src/engine/dsp/sat.hpp"
#include "src/engine/section/designed.hpp"
#include "strip-dsp/src/air.hpp"
#include "strip-dsp/src/lanes.hpp"
#include "platform/testing/source_dir.hpp"

namespace engine::dsp {
namespace {

namespace p = strip_dsp::params;
using engine::section::SectionCoefs;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 4096;
constexpr float kTolerance = 1e-6f;  // -120 dBFS
// Uneven block lengths, so that 32-frame chunks, single frames and fades that end inside a
// block are all reached.
constexpr std::array<std::size_t, 10> kBlocks{64, 100, 32, 1, 128, 37, 256, 64, 5, 200};

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

float uniform(std::uint64_t& s) {  // -1 ... 1, exactly representable steps
  return static_cast<float>(splitmix(s) >> 40) / 8388608.0f - 1.0f;
}

// Segments of 512 frames at levels from silence to hot (four quiet ones in a row, so gates
// close), each a low tone, a mid tone, a sibilant tone in some segments, and noise; the right
// channel is detuned and quieter.
std::vector<float> signal(std::uint64_t seed, int channel) {
  constexpr std::array<float, 8> kLevel{0.4f, 0.0005f, 0.0f, 0.0002f, 0.0001f, 0.9f, 1.6f, 0.03f};
  constexpr std::array<float, 8> kSibilant{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.6f, 0.3f, 0.9f};
  std::vector<float> x(kFrames);
  const double detune = 1.0 + 0.07 * channel;
  const float scale = channel ? 0.7f : 1.0f;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const std::size_t seg = (i / 512) % kLevel.size();
    const double t = static_cast<double>(i) / kRate;
    const double tone = 0.5 * std::sin(2 * M_PI * 110.0 * detune * t) +
                        0.3 * std::sin(2 * M_PI * 1700.0 * detune * t) +
                        kSibilant[seg] * std::sin(2 * M_PI * 7500.0 * t);
    x[i] = kLevel[seg] * scale * (static_cast<float>(tone) + 0.2f * uniform(seed));
  }
  return x;
}

// Bursts of noise every other 700 frames, for the ducker.
std::vector<float> key_signal(std::uint64_t seed) {
  std::vector<float> k(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) k[i] = (i / 700) % 2 ? 0.7f * uniform(seed) : 0.0f;
  return k;
}

// Every slot of the EQ: both cuts at 48 dB per octave, the shaping stages, the nine bands
// (shelves, bells, a notch) and, with the air band, the air slot.
p::Eq full_eq(double shift) {
  p::Eq eq;
  eq.on = true;
  eq.low_cut = {true, 40.0 + 10.0 * shift, p::CutKind::LinkwitzRiley, 48};
  eq.high_cut = {true, 16000.0 - 2000.0 * shift, p::CutKind::Butterworth, 48};
  eq.shaping = {true, {3.0, -2.0, 1.0, -1.0, 2.0}, {80.0, 400.0, 3000.0, 9000.0}, {24, 12, 24, 6}};
  const std::array<double, p::kBands> gains{3.0, -4.0, 5.0, -6.0, 2.0, -3.0, 4.0, -2.0, -2.0};
  for (std::size_t b = 0; b < p::kBands; ++b) {
    eq.bands[b].on = true;
    eq.bands[b].gain_db = gains[b] + 1.5 * shift;
    eq.bands[b].q = 1.0 + 0.25 * static_cast<double>(b);
  }
  eq.bands[5].kind = p::BandKind::Notch;
  eq.atmos.on = true;
  eq.gain_db = 2.0;
  return eq;
}

// Dynamic bands in all four directions.
void make_dynamic(p::Eq& eq) {
  const std::array<p::Direction, 4> dir{p::Direction::CutWhenLoud, p::Direction::BoostWhenQuiet,
                                        p::Direction::BoostWhenLoud, p::Direction::CutWhenQuiet};
  for (std::size_t b = 1; b <= 7; b += 2) {
    eq.bands[b].kind = p::BandKind::Bell;
    eq.bands[b].dynamic.on = true;
    eq.bands[b].dynamic.direction = dir[b / 2];
    eq.bands[b].dynamic.threshold_db = -30.0 + 4.0 * static_cast<double>(b);
    eq.bands[b].dynamic.attack_ms = 2.0;
    eq.bands[b].dynamic.release_ms = 40.0;
  }
}

struct Case {
  std::string name;
  bool stereo = true;
  p::Section a;                 // designed at the start
  std::optional<p::Section> b;  // adopted at block b_at, fading over 480 frames
  std::optional<p::Section> c;  // adopted at block c_at
  std::size_t b_at = 8;
  std::size_t c_at = 11;  // by default while the fade to b still runs
  bool air = false;
  bool key = false;     // an external key for gate and compressor
  bool listen = false;  // every stage also writes its listen signal
  bool poison = false;  // a NaN, an infinity and a huge sample in the input
};

std::vector<Case> cases() {
  std::vector<Case> out;
  {
    Case c{"eq_static_stereo"};
    c.a.eq = full_eq(0.0);
    c.air = true;
    out.push_back(c);
  }
  {
    Case c{"eq_static_mono_mix"};
    c.stereo = false;
    c.a.eq = full_eq(0.0);
    c.a.eq.mix = 0.7;
    out.push_back(c);
  }
  {
    // A → B (every section moves, a band turns off, cut slopes change) and, mid-fade, → C.
    Case c{"eq_fades"};
    c.a.eq = full_eq(0.0);
    p::Section b;
    b.eq = full_eq(1.0);
    b.eq.bands[4].on = false;
    b.eq.low_cut.slope = 12;
    b.eq.gain_db = -1.0;
    c.b = b;
    p::Section cc;
    cc.eq = full_eq(-0.5);
    cc.eq.high_cut.on = false;
    cc.eq.shaping.on = false;
    c.c = cc;
    c.air = true;
    out.push_back(c);
  }
  {
    Case c{"eq_dynamic_stereo"};
    c.a.eq = full_eq(0.0);
    make_dynamic(c.a.eq);
    p::Section b = c.a;
    b.eq.bands[3].dynamic.on = false;  // one band turns static during the run
    b.eq.bands[2].kind = p::BandKind::Bell;
    b.eq.bands[2].dynamic.on = true;  // and another dynamic
    c.b = b;
    out.push_back(c);
  }
  {
    Case c{"eq_dynamic_mono_listen"};
    c.stereo = false;
    c.a.eq = full_eq(0.0);
    make_dynamic(c.a.eq);
    c.a.eq.listen = 3;
    c.a.eq.mix = 0.6;
    c.listen = true;
    p::Section b = c.a;
    b.eq.listen = p::kListenLowCut;
    c.b = b;
    out.push_back(c);
  }
  {
    Case c{"gate_stereo"};
    c.a.gate.on = true;
    c.a.gate.threshold_db = -20.0;
    c.a.gate.hold_ms = 5.0;
    c.a.gate.release_ms = 20.0;
    c.a.gate.key_low_cut = 80.0;
    c.listen = true;
    p::Section b = c.a;
    b.gate.mix = 0.5;
    b.gate.range_db = -20.0;
    c.b = b;
    p::Section cc = b;
    cc.gate.on = false;
    c.c = cc;
    // Off while it holds the quiet segment closed, and off through the last quiet one, where
    // its meter reads no reduction.
    c.b_at = 20;
    c.c_at = 27;
    out.push_back(c);
  }
  {
    Case c{"expander_mono"};
    c.stereo = false;
    c.a.gate.on = true;
    c.a.gate.mode = p::GateMode::Expander;
    c.a.gate.ratio = 3.0;
    c.a.gate.threshold_db = -25.0;
    c.a.gate.key_high_cut.reset();
    c.a.gate.release_ms = 30.0;
    c.a.gate.hold_ms = 2.0;
    out.push_back(c);
  }
  {
    Case c{"ducker_key"};
    c.a.gate.on = true;
    c.a.gate.mode = p::GateMode::Ducker;
    c.a.gate.threshold_db = -20.0;
    c.a.gate.range_db = -15.0;
    c.key = true;
    c.listen = true;
    out.push_back(c);
  }
  {
    Case c{"comp_knee_link"};
    c.a.comp.on = true;
    c.a.comp.threshold_db = -24.0;
    c.a.comp.ratio = 4.0;
    c.a.comp.knee_db = 12.0;
    c.a.comp.link = 0.5;
    c.a.comp.attack_ms = 1.0;
    c.a.comp.release_ms = 60.0;
    c.listen = true;
    p::Section b = c.a;
    b.comp.detector = p::Detector::Rms;
    b.comp.auto_release = true;
    b.comp.link = 1.0;
    b.comp.mix = 0.7;
    c.b = b;
    out.push_back(c);
  }
  {
    Case c{"comp_rms_mono_key"};
    c.stereo = false;
    c.a.comp.on = true;
    c.a.comp.detector = p::Detector::Rms;
    c.a.comp.ratio = 200.0;
    c.a.comp.knee_db = 0.0;
    c.a.comp.key_low_cut = 150.0;
    c.a.comp.key_high_cut = 5000.0;
    c.key = true;
    out.push_back(c);
  }
  {
    Case c{"deess_stereo"};
    c.a.deess.on = true;
    c.a.deess.amount_pct = 80.0;
    c.a.deess.frequency_hz = 5000.0;
    c.listen = true;
    p::Section b = c.a;
    b.deess.mix = 0.6;
    c.b = b;
    out.push_back(c);
  }
  {
    Case c{"deess_mono"};
    c.stereo = false;
    c.a.deess.on = true;
    c.a.deess.amount_pct = 100.0;
    out.push_back(c);
  }
  {
    Case c{"sat_warm_cuts"};
    c.a.sat.on = true;
    c.a.sat.amount_pct = 70.0;
    c.a.sat.low_cut = 60.0;
    c.a.sat.high_cut = 12000.0;
    c.listen = true;
    p::Section b = c.a;
    b.sat.character = p::Character::Bright;
    b.sat.amount_pct = 20.0;
    b.sat.low_cut.reset();
    b.sat.mix = 0.5;
    c.b = b;
    out.push_back(c);
  }
  {
    Case c{"sat_bright_mono"};
    c.stereo = false;
    c.a.sat.on = true;
    c.a.sat.character = p::Character::Bright;
    c.a.sat.amount_pct = 100.0;
    p::Section b = c.a;
    b.sat.on = false;
    c.b = b;
    c.b_at = 40;
    out.push_back(c);
  }
  {
    // Non-finite and overflowing input inside a fade and with moving dynamic bands, in one
    // channel at a time: the parts they reach are silenced and reset, the rest runs on.
    Case c{"eq_poison_fades"};
    c.a.eq = full_eq(0.0);
    make_dynamic(c.a.eq);
    p::Section b;
    b.eq = full_eq(1.0);
    b.eq.bands[4].on = false;
    c.b = b;
    c.poison = true;
    out.push_back(c);
  }
  {
    Case c{"strip_poison"};
    c.stereo = false;
    c.a.gate.on = true;
    c.a.eq = full_eq(0.0);
    c.a.comp.on = true;
    c.a.deess.on = true;
    c.a.sat.on = true;
    c.poison = true;
    out.push_back(c);
  }
  {
    Case c{"strip_full"};
    c.a.gate.on = true;
    c.a.gate.threshold_db = -40.0;
    c.a.eq = full_eq(0.0);
    make_dynamic(c.a.eq);
    c.a.comp.on = true;
    c.a.comp.link = 0.3;
    c.a.deess.on = true;
    c.a.sat.on = true;
    c.air = true;
    p::Section b = c.a;
    b.eq = full_eq(0.5);
    b.comp.knee_db = 0.0;
    c.b = b;
    out.push_back(c);
  }
  return out;
}

struct Strip {
  strip_dsp::run::EqRun eq;
  strip_dsp::gate::GateRun gate;
  strip_dsp::comp::CompRun comp;
  strip_dsp::deess::DeessRun deess;
  SatState sat;
  std::optional<ListenFilter> listen_filter;
  std::array<float, 2 * kListenFilterSections> listen_state{};
};

// A design adopted as the plan adopts a published section block.
void adopt(Strip& s, const SectionCoefs& d, std::uint32_t fade, bool first) {
  strip_dsp::design::EqCoefs eq;
  eq.svf = d.eq_sections;
  eq.active = d.eq_active;
  eq.dynamic = d.dynamics;
  eq.gain = d.eq_out[0];
  eq.mix = d.eq_out[1];
  if (fade == 0) {
    s.eq.mix_now = eq.mix;
    s.eq.new_ = s.eq.old = eq;
    s.eq.fade_pos = s.eq.fade_len = 0;
  } else {
    s.eq.adopt(eq, fade);
  }
  if (d.listen_on != 0) {
    if (!s.listen_filter) s.listen_state = {};
    s.listen_filter = d.listen;
  } else {
    s.listen_filter.reset();
    s.listen_state = {};
  }
  DeessDesign de;
  de.filter = d.deess_filter;
  de.threshold_db = d.deess_threshold_db;
  de.range_db = d.deess_depth_db;
  de.power_coef = d.deess_k5;
  de.attack = d.deess_k1;
  de.release = d.deess_k40;
  de.mix = d.deess_mix;
  de.on = d.deess_on != 0;
  adopt_gate(s.gate, d.gate, false, first);
  adopt_comp(s.comp, d.comp, false, first);
  adopt_deess(s.deess, de, false, first);
  adopt_sat(s.sat, d.sat, first);
}

// Runs a case and returns everything it produced: per block the listen signals asked for,
// the strip's output and the meters. Stages that are off pass the signal unchanged, so the
// output shows each stage a case turns on.
std::vector<float> run_case(const Case& c) {
  const std::optional<p::Band> air =
      c.air ? strip_dsp::air::fit_band(20.0, 50.0, 30.0, 100.0, kRate) : std::nullopt;
  const auto design = [&](const p::Section& s) {
    p::Section clean = s;
    clean.sanitize();
    return engine::section::designed(clean, kRate, air, 0);
  };
  Strip strip;
  adopt(strip, design(c.a), 0, true);

  std::vector<float> in_l = signal(0x1234 + c.name.size(), 0);
  std::vector<float> in_r = signal(0x9876 + c.name.size(), 1);
  if (c.poison) {
    in_l[700] = std::nanf("");
    in_r[1500] = INFINITY;
    in_l[2600] = 3e38f;
    in_r[3300] = -INFINITY;
  }
  const std::vector<float> key = key_signal(0x5555);
  std::vector<float> l(kFrames), r(kFrames), s0(kFrames), s1(kFrames), lis(kFrames);
  std::vector<float> out;
  out.reserve(8 * kFrames);

  std::size_t blocks = 0;
  for (std::size_t at = 0; at < kFrames; ++blocks) at += kBlocks[blocks % kBlocks.size()];
  // A change at a block past the last would never run.
  if (c.b) {
    EXPECT_LT(c.b_at, blocks) << "b_at past the last of " << blocks << " blocks";
  }
  if (c.c) {
    EXPECT_LT(c.c_at, blocks) << "c_at past the last of " << blocks << " blocks";
  }

  std::size_t pos = 0;
  for (std::size_t block = 0; pos < kFrames; ++block) {
    const std::size_t n = std::min(kBlocks[block % kBlocks.size()], kFrames - pos);
    if (block == c.b_at && c.b) adopt(strip, design(*c.b), 480, false);
    if (block == c.c_at && c.c) adopt(strip, design(*c.c), 300, false);
    const float k = transition_k(static_cast<std::uint32_t>(n), 480);
    std::copy_n(in_l.begin() + static_cast<long>(pos), n, l.begin());
    std::copy_n(in_r.begin() + static_cast<long>(pos), n, r.begin());
    const Channels io{{l.data(), n}, c.stereo ? std::span<float>(r.data(), n) : std::span<float>{}};
    const std::span<const float> k_in =
        c.key ? std::span<const float>(key.data() + pos, n) : std::span<const float>{};
    const std::span<float> listen = c.listen ? std::span<float>(lis.data(), n) : std::span<float>{};
    const auto keep = [&](std::span<const float> x) { out.insert(out.end(), x.begin(), x.end()); };
    const auto keep_io = [&] {
      keep(io.left);
      if (c.stereo) keep(io.right);
    };

    const GateMeters g = run_gate(strip.gate, io, k, k_in, listen);
    keep(listen);
    const EqMeters e =
        run_eq(strip.eq, io, k, {s0.data(), n}, {s1.data(), n}, c.listen,
               strip.listen_filter ? &*strip.listen_filter : nullptr, strip.listen_state);
    if (c.listen) keep({s0.data(), n});
    const CompMeters m = run_comp(strip.comp, io, k, k_in, listen);
    keep(listen);
    const float d = run_deess(strip.deess, io, k, listen);
    keep(listen);
    run_sat(strip.sat, io, k, listen);
    keep_io();
    keep(listen);
    out.insert(out.end(), {g.key_peak, g.reduction_db, m.level, m.reduction_db, d});
    keep(e.band_gain);
    keep(e.band_level);
    pos += n;
  }
  return out;
}

std::string path_of(const std::string& name) {
  return std::string(::platform::testing::source_dir()) + "/testdata/strip-dsp/" + name + ".f32";
}

std::optional<std::vector<float>> read_golden(const std::string& name) {
  std::ifstream f(path_of(name), std::ios::binary);
  if (!f) return std::nullopt;
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

TEST(Golden, StockRuntimesMatchTheirRecordedOutput) {
  const rt::FpMode fp = rt::set_flush_to_zero();  // as on every audio thread
  const bool write = std::getenv("CV_GOLDEN_WRITE") != nullptr;
  // The four-lane form, and the eight-lane one where the processor has it.
  for (const bool wide : {false, true})
    for (const Case& c : cases()) {
      if (write && wide) break;
      const bool was = strip_dsp::lanes::set_wide(wide);
      SCOPED_TRACE(c.name + (wide ? " (wide)" : ""));
      const std::vector<float> got = run_case(c);
      strip_dsp::lanes::set_wide(was);
      if (write) {
        std::ofstream f(path_of(c.name), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(got.data()),
                static_cast<std::streamsize>(got.size() * sizeof(float)));
        ASSERT_TRUE(f.good());
        continue;
      }
      const auto want = read_golden(c.name);
      ASSERT_TRUE(want) << "missing " << path_of(c.name);
      ASSERT_EQ(got.size(), want->size());
      std::size_t differ = 0;
      float worst = 0.0f;
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::memcmp(&got[i], &(*want)[i], sizeof(float)) == 0) continue;
        ++differ;
        // Meters in dB count against their own size, samples against full scale.
        const float scale = std::max(1.0f, std::fabs((*want)[i]));
        const float diff = std::fabs(got[i] - (*want)[i]) / scale;
        worst = std::max(worst, std::isnan(diff) ? INFINITY : diff);
      }
      EXPECT_LE(worst, kTolerance) << differ << " of " << got.size() << " values differ";
      if (write) continue;
      if (differ != 0)
        std::printf("%s: %zu of %zu values differ, largest %.1f dBFS\n", c.name.c_str(), differ,
                    got.size(), 20.0 * std::log10(worst));
    }
  rt::restore_fp_mode(fp);
}

}  // namespace
}  // namespace engine::dsp
