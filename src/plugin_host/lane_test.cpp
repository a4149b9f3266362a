// The lane in this process, pass by pass, against the engine's half of the exchange on a
// segment in ordinary memory: the numbers a chain produces, chain switches, members coming
// and going, and no allocation on the lane.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/testing/alloc_guard.hpp"
#include "src/plugin_host/lane.hpp"
#include "src/plugin_host/vst3/testing.hpp"
#include "src/shm/exchange.hpp"

namespace plugin_host {
namespace {

using vst3::testing::vst3_kind;
using vst3::testing::Vst3Home;

constexpr std::uint32_t kRate = 48000;

// One lane with members on segments in ordinary memory, fed block by block.
struct Rig {
  std::shared_ptr<shm::ProcWord> word = std::make_shared<shm::ProcWord>();
  std::shared_ptr<Lane> lane = std::make_shared<Lane>(word);
  LaneLoop loop{lane, LaneConfig{.block = 64, .gather = 1, .rate = kRate}};

  struct Fed {
    LaneMember* lm;
    std::shared_ptr<shm::Segment> seg;
    std::unique_ptr<shm::Feeder> feeder;
    std::uint32_t block;
  };

  Fed add(std::uint64_t id, std::uint32_t gather = 1, std::uint32_t block = 64,
          std::uint64_t start = 0, bool adopt = true) {
    auto seg = std::make_shared<shm::Segment>();
    auto* m = new LaneMember;
    m->segment = seg;
    m->burn = std::make_shared<Cell>(0);
    m->chains_in = std::make_shared<ChainsIn>();
    m->chains_out = std::make_shared<ChainsOut>();
    m->heard = std::make_shared<Cell>(0);
    m->chain = std::make_unique<Chain>();
    m->id = id;
    m->gather = gather;
    m->hold_chunks = hold_chunks(kRate, chunk_frames(block, gather));
    m->modulus = shm::seq_modulus(gather);
    Fed f{m, seg, std::make_unique<shm::Feeder>(*seg, gather, block, start), block};
    EXPECT_TRUE(lane->adds.push(m));
    if (adopt) loop.pass();
    return f;
  }

  // One block: output due (epoch, latency) into `out` (both channels), input from `in`.
  bool block(Fed& f, const std::vector<float>& l, const std::vector<float>& r,
             std::vector<float>* out_l = nullptr, std::vector<float>* out_r = nullptr,
             std::uint32_t epoch = 0, std::uint32_t latency = 0, bool serve = true) {
    std::vector<float> ol(f.block), orr(f.block);
    const bool got = f.feeder->read(epoch, latency, ol, orr);
    if (out_l) out_l->insert(out_l->end(), ol.begin(), ol.end());
    if (out_r) out_r->insert(out_r->end(), orr.begin(), orr.end());
    f.feeder->write(l, r);
    f.feeder->commit(shm::now_ns(), false);
    if (serve) loop.pass();
    return got;
  }
};

std::shared_ptr<vst3::Plugin> load(vst3::Host& host, const std::string& path,
                                   std::optional<std::string> name, std::uint8_t index,
                                   std::uint64_t channels, float gain_db = 0, float mix = 1,
                                   bool off = false) {
  auto kind = vst3_kind(path, std::move(name), gain_db);
  kind.vst3()->mix = mix;
  kind.vst3()->off = off;
  auto p = try_load(host, index, kind, channels, kRate, std::nullopt, nullptr);
  EXPECT_TRUE(p) << (p ? "" : p.error());
  return p ? *p : nullptr;
}

Chain* chain_of(std::vector<PluginPtr> plugins, std::uint32_t epoch, std::uint32_t latency = 0) {
  auto* c = new Chain;
  c->plugins = std::move(plugins);
  c->epoch = epoch;
  c->latency = latency;
  return c;
}

// Runs `n` samples of signal x through the member (64-frame blocks) and gives what the engine
// hears, already shifted back by the exchange's one-block delay.
std::vector<float> through(Rig& rig, Rig::Fed& f, const std::function<float(std::size_t)>& x,
                           std::size_t n, std::uint32_t epoch, std::uint32_t latency,
                           std::vector<float>* right = nullptr,
                           const std::function<float(std::size_t)>& xr = nullptr) {
  std::vector<float> out, out_r;
  for (std::size_t b = 0; b * 64 < n + 64; ++b) {
    std::vector<float> l(64), r(64);
    for (std::size_t i = 0; i < 64; ++i) {
      l[i] = x(b * 64 + i);
      r[i] = xr ? xr(b * 64 + i) : l[i];
    }
    rig.block(f, l, r, &out, &out_r, epoch, latency);
  }
  out.erase(out.begin(), out.begin() + 64);
  out.resize(n);
  if (right) {
    out_r.erase(out_r.begin(), out_r.begin() + 64);
    out_r.resize(n);
    *right = out_r;
  }
  return out;
}

float ramp(std::size_t i) {
  return 0.001f * static_cast<float>(i % 997) + 0.01f;
}

TEST(LaneChain, MixWeighsWetAgainstTheAlignedDryPath) {
  // CV Latency reports 480 frames but passes audio at once: wet is x[n], aligned dry x[n-480].
  Vst3Home home;
  const auto lat = home.install("cv_latency");
  vst3::Host host;
  struct Case {
    float mix;
    float wet, dry;
  } cases[] = {{0.0f, 0, 1}, {0.5f, 1, 1}, {1.0f, 1, 0}, {0.25f, 0.25f, 1}};
  for (const auto& c : cases) {
    Rig rig;
    auto f = rig.add(1);
    auto p = load(host, lat, "CV Latency", 0, 2, 0, c.mix);
    ASSERT_TRUE(p);
    f.lm->chains_in->push(chain_of({p}, 1, 480));
    const auto out = through(rig, f, ramp, 2048, 1, 480);
    for (std::size_t n = 1024; n < 2048; n += 37)
      EXPECT_NEAR(out[n], c.wet * ramp(n) + c.dry * ramp(n - 480), 1e-5) << c.mix << " at " << n;
  }
}

TEST(LaneChain, WidthsMeetPluginsOfTheOtherWidth) {
  Vst3Home home;
  const auto misfits = home.install("cv_misfits");
  vst3::Host host;
  {
    // A stereo member through a mono plug-in: (left + right) / 2 on both channels.
    Rig rig;
    auto f = rig.add(1);
    auto p = load(host, misfits, "Mono Only", 0, 2);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->input_channels, 1u);
    f.lm->chains_in->push(chain_of({p}, 1));
    std::vector<float> right;
    const auto left = through(
        rig, f, [](std::size_t) { return 1.0f; }, 256, 1, 0, &right,
        [](std::size_t) { return 3.0f; });
    EXPECT_FLOAT_EQ(left[200], 2.0f);
    EXPECT_FLOAT_EQ(right[200], 2.0f);
  }
  {
    // A mono member through a stereo plug-in: left on both inputs; the right channel the
    // engine leaves in the buffer is never heard.
    Rig rig;
    auto f = rig.add(1);
    auto p = load(host, misfits, "Stuck Stereo", 0, 1);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->input_channels, 2u);
    f.lm->chains_in->push(chain_of({p}, 1));
    const auto left = through(
        rig, f, [](std::size_t) { return 1.0f; }, 256, 1, 0, nullptr,
        [](std::size_t) { return 100.0f; });
    EXPECT_FLOAT_EQ(left[200], 1.0f);
  }
}

TEST(LaneChain, TapsHoldTheAudioLeavingEachSlot) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  vst3::Host host;
  Rig rig;
  auto f = rig.add(1);
  // +6.0206 dB doubles, +9.5424 dB triples.
  auto a = load(host, gain, std::nullopt, 0, 2, 20 * std::log10(2.0f));
  auto b = load(host, gain, std::nullopt, 3, 2, 20 * std::log10(3.0f));
  f.lm->chains_in->push(chain_of({a, b}, 1));
  std::vector<float> in(64, 0.5f);
  for (int i = 0; i < 4; ++i) rig.block(f, in, in);
  // The last completed chunk's taps, read as the engine reads them.
  const auto& seg = *f.seg;
  const std::uint32_t p = (f.feeder->position() - 1) % 2;
  const float want[5] = {1.0f, 1.0f, 1.0f, 3.0f, 3.0f};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(seg.taps[p][0][k].ch[0][10], want[k], 1e-5) << "tap " << k;
    EXPECT_NEAR(seg.taps[p][0][k].ch[1][10], want[k], 1e-5) << "tap " << k;
  }
  EXPECT_NEAR(seg.output[p][0].ch[0][10], 3.0f, 1e-5);
  // Energies of the aligned input and the mix of each plug-in, both channels.
  ASSERT_GT(seg.measured_frames[0], 0u);
  EXPECT_NEAR(seg.dry_energy[0], 2 * 0.25 * seg.measured_frames[0], 1e-3);
  EXPECT_NEAR(seg.dry_energy[3], 2 * 1.0 * seg.measured_frames[3], 1e-3);
  EXPECT_NEAR(seg.wet_energy[3], seg.dry_energy[3], 1e-3);

  // A chain whose first plug-in sits in slot 2: taps 0 and 1 hold the chain's input.
  auto c = load(host, gain, std::nullopt, 2, 2, 20 * std::log10(2.0f));
  f.lm->chains_in->push(chain_of({c}, 2));
  for (int i = 0; i < 2; ++i) rig.block(f, in, in);
  const std::uint32_t q = (f.feeder->position() - 1) % 2;
  EXPECT_NEAR(seg.taps[q][0][0].ch[0][5], 0.5f, 1e-6);
  EXPECT_NEAR(seg.taps[q][0][1].ch[0][5], 0.5f, 1e-6);
  EXPECT_NEAR(seg.taps[q][0][2].ch[0][5], 1.0f, 1e-6);
}

TEST(LaneChain, TestDelayReturnsTheSignalLateAndInverted) {
  Rig rig;
  auto f = rig.add(1);
  auto* c = chain_of({}, 1, 100);
  c->test_delay = 100;
  c->has_test_delay = true;
  f.lm->chains_in->push(c);
  const auto out = through(rig, f, ramp, 1024, 1, 100);
  for (std::size_t n = 0; n < 100; ++n) ASSERT_EQ(out[n], 0.0f) << n;
  for (std::size_t n = 100; n < 1024; n += 13) EXPECT_FLOAT_EQ(out[n], -ramp(n - 100)) << n;
}

TEST(LaneChain, GainRampsOneFifteenthPerChunkAndSnaps) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  vst3::Host host;
  Rig rig;
  auto f = rig.add(1);
  auto p = load(host, gain, std::nullopt, 0, 2);
  f.lm->chains_in->push(chain_of({p}, 1));
  std::vector<float> in(64, 1.0f);
  rig.block(f, in, in);  // adopts the chain
  p->gain.target.store(0.0f);
  float expect = 1.0f;
  std::vector<float> out;
  for (int k = 0; k < 400; ++k) {
    rig.block(f, in, in, &out, nullptr, 1, 0);
    expect = std::fabs(expect) < 0.00001f ? 0.0f : expect - expect / 15.0f;
    ASSERT_NEAR(p->gain.position, expect, 1e-6) << "chunk " << k;
  }
  EXPECT_EQ(p->gain.position, 0.0f);
  // Within a chunk the gain moves linearly from the old to the new position.
  EXPECT_NEAR(out[64 + 0], 1.0f, 1e-6);
  EXPECT_NEAR(out[64 + 32], 1.0f - 0.5f / 15.0f, 1e-5);
}

TEST(LaneChain, SwitchedOffInsertFadesToItsAlignedInputIn20ms) {
  Vst3Home home;
  const auto lat = home.install("cv_latency");
  vst3::Host host;
  Rig rig;
  auto f = rig.add(1);
  auto p = load(host, lat, "CV Latency", 0, 2);
  p->gain.target.store(2.0f);  // tells the plug-in's path from the dry one
  p->gain.position = 2.0f;
  f.lm->chains_in->push(chain_of({p}, 1, 480));
  std::vector<float> in(64, 0.0f);
  rig.block(f, in, in);
  p->active.store(false);
  const auto out = through(rig, f, ramp, 4096, 1, 480);
  // 960 samples of fade at 48 kHz, then only the input delayed by the plug-in's latency.
  EXPECT_GT(std::fabs(out[400] - ramp(400 - 480 + 4096)), 0.0f);
  for (std::size_t n = 1000; n < 4096; n += 17) EXPECT_FLOAT_EQ(out[n], ramp(n - 480)) << n;
  EXPECT_NEAR(p->rt.output_level, 0.0f, 0.0f);
  p->active.store(true);
  const auto back = through(rig, f, ramp, 2048, 1, 480);
  for (std::size_t n = 1000; n < 2048; n += 17) EXPECT_NEAR(back[n], 2.0f * ramp(n), 1e-5) << n;
}

TEST(LaneChain, NotANumberBecomesZero) {
  Vst3Home home;
  const auto nan = home.install("cv_nan");
  vst3::Host host;
  Rig rig;
  auto f = rig.add(1);
  auto p = load(host, nan, std::nullopt, 0, 2);
  f.lm->chains_in->push(chain_of({p}, 1));
  const auto out = through(
      rig, f, [](std::size_t) { return 0.5f; }, 512, 1, 0);
  for (std::size_t n = 256; n < 512; ++n) {
    ASSERT_TRUE(std::isfinite(out[n])) << n;
    EXPECT_EQ(out[n], n % 2 == 0 ? 0.0f : 0.5f) << n;
  }
}

// DPF's Meters writes its output levels to the output changes of every call: they reach the
// controller (where the parameter watches read them) once the main thread passes them on, and
// the plug-in finds every list it expects (it prints nothing).
TEST(LaneChain, OutputParameterChangesReachTheController) {
  Vst3Home home;
  const auto meters = home.install("d_meters");
  vst3::Host host;
  Rig rig;
  auto f = rig.add(1);
  auto p = load(host, meters, std::nullopt, 0, 2);
  ASSERT_TRUE(p);
  const auto before = vst3::scan(p->instance);
  ::testing::internal::CaptureStderr();
  f.lm->chains_in->push(chain_of({p}, 1));
  through(
      rig, f, [](std::size_t i) { return i % 2 == 0 ? 0.5f : -0.5f; }, 4096, 1, 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  EXPECT_GT(vst3::outputs_to_controller(*p), 0u);
  const auto after = vst3::scan(p->instance);
  ASSERT_EQ(after.size(), before.size());
  std::size_t moved = 0;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i].value != before[i].value) {
      ++moved;
      EXPECT_GT(after[i].value, 0.0) << after[i].id;
    }
  EXPECT_GE(moved, 1u);
  // Nothing more was written since: nothing more to pass on.
  EXPECT_EQ(vst3::outputs_to_controller(*p), 0u);
}

TEST(LaneExchange, GatherOneTwoThreeAndAnOverrun) {
  for (std::uint32_t g : {1u, 2u, 3u}) {
    Rig rig;
    auto f = rig.add(1, g, 32);
    std::vector<float> heard;
    for (std::uint32_t b = 0; b < 12; ++b) {
      std::vector<float> in(32, static_cast<float>(b + 1));
      std::vector<float> out;
      rig.block(f, in, in, &out);
      heard.push_back(out[0]);
    }
    for (std::uint32_t b = 2 * g - 1; b < 12; ++b)
      EXPECT_EQ(heard[b], static_cast<float>(b - (2 * g - 1) + 1)) << g << " " << b;
    EXPECT_EQ(f.feeder->late(), 0u);
  }
  // A lane that misses a chunk leaves its done word unwritten; the engine counts it late
  // and hears nothing for its blocks.
  Rig rig;
  auto f = rig.add(1, 1, 32);
  std::vector<float> in(32, 1.0f);
  for (int b = 0; b < 4; ++b) rig.block(f, in, in, nullptr, nullptr);
  rig.block(f, in, in, nullptr, nullptr, 0, 0, false);  // chunk 4: the lane does not come
  std::vector<float> out;
  EXPECT_FALSE(rig.block(f, in, in, &out));  // its output is due now; the lane moves on to 5
  EXPECT_NE(f.seg->done[0], f.feeder->done_of(4));
  for (int b = 0; b < 4; ++b) rig.block(f, in, in);
  EXPECT_EQ(f.feeder->late(), 1u);
}

TEST(LaneExchange, SequenceCrossesItsWrap) {
  for (std::uint32_t g : {1u, 3u}) {
    Rig rig;
    const std::uint64_t start = shm::seq_modulus(g) - 4 * g;
    auto f = rig.add(1, g, 32, start);
    std::vector<float> heard;
    for (std::uint32_t b = 0; b < 12 * g; ++b) {
      std::vector<float> in(32, static_cast<float>(b + 1));
      std::vector<float> out;
      rig.block(f, in, in, &out);
      heard.push_back(out[0]);
    }
    for (std::uint32_t b = 2 * g - 1; b < 12 * g; ++b)
      EXPECT_EQ(heard[b], static_cast<float>(b - (2 * g - 1) + 1)) << g << " " << b;
    EXPECT_LT(f.feeder->seq(), 12 * g);
  }
}

TEST(LaneMembers, SixtyFifthWaitsAndEarlyRemovalIsRetried) {
  Rig rig;
  std::vector<Rig::Fed> fed;
  for (std::uint64_t id = 1; id <= 64; ++id) fed.push_back(rig.add(id, 1, 64, 0, false));
  rig.loop.pass();
  EXPECT_EQ(rig.loop.members(), 64u);
  auto extra = rig.add(65);
  EXPECT_EQ(rig.loop.members(), 64u);
  EXPECT_EQ(extra.seg->ready, 0u);
  ASSERT_TRUE(rig.lane->removals.push(3));
  rig.loop.pass();
  rig.loop.pass();
  EXPECT_EQ(extra.seg->ready, 1u);
  LaneMember* back = nullptr;
  ASSERT_TRUE(rig.lane->retired.pop(back));
  EXPECT_EQ(back->id, 3u);
  delete back;

  // A removal that overtakes its member waits for it, pass after pass.
  ASSERT_TRUE(rig.lane->removals.push(99));
  rig.loop.pass();
  rig.loop.pass();
  EXPECT_FALSE(rig.lane->retired.pop(back));
  ASSERT_TRUE(rig.lane->removals.push(4));
  rig.loop.pass();
  auto late = rig.add(99, 1, 64, 0, true);
  std::vector<std::uint64_t> ids;
  rig.lane->retired.consume_all([&](LaneMember* m) {
    ids.push_back(m->id);
    delete m;
  });
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 99}));
  EXPECT_EQ(late.seg->ready, 1u);
}

TEST(LaneMembers, OldChainRunsUntilHeardThenHoldChunks) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  vst3::Host host;
  Rig rig;
  auto f = rig.add(1);
  EXPECT_EQ(f.lm->hold_chunks, 55200u / 64 + 1);
  f.lm->hold_chunks = 5;
  auto shared = load(host, gain, std::nullopt, 0, 2);
  auto only_old = load(host, gain, std::nullopt, 1, 2, 20 * std::log10(2.0f));
  auto only_new = load(host, gain, std::nullopt, 1, 2, 20 * std::log10(4.0f));
  auto* a = chain_of({shared, only_old}, 1);
  auto* b = chain_of({shared, only_new}, 2);
  f.lm->chains_in->push(a);
  std::vector<float> in(64, 1.0f);
  rig.block(f, in, in);
  Chain* first = nullptr;
  ASSERT_TRUE(f.lm->chains_out->pop(first));  // the empty chain of the attach, never heard
  EXPECT_EQ(first->epoch, 0u);
  delete first;
  f.lm->heard->store(1);
  f.lm->chains_in->push(b);
  // Not heard yet: both chains run, each in its own output slot, the shared plug-in once.
  for (int i = 0; i < 10; ++i) rig.block(f, in, in);
  const auto& s = *f.seg;
  const std::uint32_t p = (f.feeder->position() - 1) % 2;
  EXPECT_EQ(s.out_epoch[p][0], 2u);
  EXPECT_EQ(s.out_epoch[p][1], 1u);
  EXPECT_NEAR(s.output[p][0].ch[0][3], 4.0f, 1e-5);
  EXPECT_NEAR(s.output[p][1].ch[0][3], 2.0f, 1e-5);
  EXPECT_EQ(s.overlaps, 10u);
  std::vector<float> o;
  EXPECT_TRUE(f.feeder->read(1, 0, o = std::vector<float>(64), o));  // the old chain is readable
  Chain* back = nullptr;
  EXPECT_FALSE(f.lm->chains_out->pop(back));
  f.lm->heard->store(2);
  for (int i = 0; i < 4; ++i) rig.block(f, in, in);
  EXPECT_FALSE(f.lm->chains_out->pop(back));
  rig.block(f, in, in);
  ASSERT_TRUE(f.lm->chains_out->pop(back));
  EXPECT_EQ(back->epoch, 1u);
  delete back;
  EXPECT_EQ(s.overlaps, 15u);
  // Published while the engine does not hear the current chain: replaced at once.
  f.lm->chains_in->push(chain_of({shared}, 3));
  rig.block(f, in, in);
  EXPECT_FALSE(f.lm->chains_out->pop(back));  // 2 was heard: it runs on as the old chain
  f.lm->chains_in->push(chain_of({shared}, 4));
  rig.block(f, in, in);
  ASSERT_TRUE(f.lm->chains_out->pop(back));
  EXPECT_EQ(back->epoch, 3u);
  delete back;
  EXPECT_EQ(s.out_epoch[(f.feeder->position() - 1) % 2][1], 2u);
}

TEST(LaneMembers, NoAllocationOverTenThousandChunks) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  const auto lat = home.install("cv_latency");
  vst3::Host host;
  Rig rig;
  auto f = rig.add(1, 2, 64);
  auto a = load(host, gain, std::nullopt, 0, 2);
  auto b = load(host, lat, "CV Latency", 1, 2, -3, 0.5f);
  auto c = load(host, gain, std::nullopt, 3, 2);
  auto* chain = chain_of({a, b, c}, 1, 480);
  chain->test_delay = 7;
  f.lm->chains_in->push(chain);
  f.lm->heard->store(1);
  f.lm->hold_chunks = 100000;
  std::vector<float> in(64, 0.25f);
  rig.block(f, in, in);
  rig.block(f, in, in);
  f.lm->chains_in->push(chain_of({a, c}, 2));  // an old chain keeps running the whole time
  long allocations = 0;
  for (int k = 0; k < 20000; ++k) {
    std::vector<float> out(64);
    (void)f.feeder->read(2, 0, out, out);
    f.feeder->write(in, in);
    f.feeder->commit(shm::now_ns(), false);
    {
      const rt::testing::AllocGuard guard;
      rig.loop.pass();
      allocations += guard.allocations();
    }
    if (k % 2000 == 999) b->gain.target.store(k % 4000 == 999 ? 0.1f : 1.0f);
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(f.seg->chunks, 10000u);
}

}  // namespace
}  // namespace plugin_host
