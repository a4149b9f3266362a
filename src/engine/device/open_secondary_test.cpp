// Opening followers: virtual devices on a manual clock, a scripted device for the paths a
// virtual one cannot take, and the network and link stand-ins scripted to fail each way.

#include "src/engine/device/open_secondary.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/asio/driver_lock.hpp"
#include "src/engine/secondary/link_open.hpp"
#include "platform/ns/ns_testing.hpp"

namespace engine::audio {
namespace {

using namespace audio_io;
constexpr std::uint64_t kMs = 1'000'000;

// A device whose input stream can be made to refuse to start and whose ranges are scripted.
class ScriptedStream final : public Stream {
 public:
  explicit ScriptedStream(std::optional<std::string> fail) : fail_(std::move(fail)) {}
  Result<void> play() override {
    if (fail_) return tl::unexpected(*fail_);
    return {};
  }
  std::optional<std::uint32_t> buffer_size() const override { return 512; }

 private:
  std::optional<std::string> fail_;
};

class ScriptedDevice final : public Device {
 public:
  std::string host = "scripted";
  bool saw_driver_lock = false;  // the driver lock was held while a stream was built
  std::vector<ConfigRange> ranges{{2, 44100, 48000, FrameRange{64, 1024}, SampleFormat::F32}};
  std::uint32_t rate = 44100;
  std::optional<std::string> input_start_error;
  std::string_view host_name() const override { return host; }
  std::string uid() const override { return "dev"; }
  std::string name() const override { return "Scripted"; }
  Result<std::vector<ConfigRange>> configs(Direction) override { return ranges; }
  Result<SupportedConfig> default_config(Direction) override {
    return SupportedConfig{2, rate, FrameRange{64, 1024}, SampleFormat::F32};
  }

 protected:
  Result<std::unique_ptr<Stream>> open_input(const StreamConfig&, SampleFormat, InputCallback,
                                             ErrorCallback) override {
    return std::make_unique<ScriptedStream>(input_start_error);
  }
  Result<std::unique_ptr<Stream>> open_output(const StreamConfig&, SampleFormat, OutputCallback,
                                              ErrorCallback) override {
    if (driver_lock::driver_mutex().try_lock()) {
      driver_lock::driver_mutex().unlock();
    } else {
      saw_driver_lock = true;
    }
    return std::make_unique<ScriptedStream>(std::nullopt);
  }
};

class ScriptedHost final : public Host {
 public:
  explicit ScriptedHost(std::string n = "scripted") : name_(std::move(n)) { dev->host = name_; }
  std::shared_ptr<ScriptedDevice> dev = std::make_shared<ScriptedDevice>();
  std::string name_;
  std::string_view name() const override { return name_; }
  Result<std::vector<std::shared_ptr<Device>>> devices() override {
    return std::vector<std::shared_ptr<Device>>{dev};
  }
  std::shared_ptr<Device> default_device(Direction) override { return dev; }
};

struct Rig {
  rt::ManualClock clock{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>("virtual", sched);
  std::shared_ptr<ScriptedHost> scripted = std::make_shared<ScriptedHost>();
  Time time{&clock, 0};

  Rig() {
    register_host(host);
    register_host(scripted);
  }
  ~Rig() {
    unregister_host("virtual");
    unregister_host("scripted");
  }
  std::shared_ptr<VirtualDevice> add(VirtualDeviceDesc d) {
    d.clock = ClockKind::Manual;
    return host->add(std::move(d)).value();
  }
  Result<SecStream> open(std::string id, std::optional<std::uint32_t> block = std::nullopt) {
    SecRequest q;
    q.device = std::move(id);
    q.clock_rate = 48000;
    q.requested_block = block;
    return open_secondary(q, time);
  }
};

TEST(OpenSecondaryTest, OpensADeviceAtItsDefaultRateWithBothDirections) {
  Rig rig;
  VirtualDeviceDesc d;
  d.uid = "box";
  d.inputs = 2;
  d.outputs = 4;
  d.rate = 44100;
  rig.add(d);
  auto s = rig.open("virtual:box");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rate, 44100U);
  EXPECT_EQ(s->clock_rate, 48000U);
  EXPECT_EQ(s->ins, 2);
  EXPECT_EQ(s->outs, 4);
  EXPECT_EQ(s->block, 256U);
  EXPECT_FALSE(s->note.has_value());
  ASSERT_TRUE(s->link->input && s->link->output);
  EXPECT_DOUBLE_EQ(s->link->ratio.load(), 48000.0 / 44100.0);
  // The streams play: a few cycles reach the follower's rings and heartbeats.
  rig.sched->run_until(rig.clock.now_ns() + 100 * kMs);
  EXPECT_GT(s->link->input->pushed.load(), 0U);
  EXPECT_GE(s->shared->input_heartbeat.load(), 1090U);
  EXPECT_GE(s->shared->output_heartbeat.load(), 1090U);
}

TEST(OpenSecondaryTest, BlockRequestsInsideAndOutsideTheRange) {
  Rig rig;
  VirtualDeviceDesc d;
  d.uid = "box";
  d.outputs = 2;
  rig.add(d);
  d.uid = "other";
  rig.add(d);
  auto inside = rig.open("virtual:box", 128);
  ASSERT_TRUE(inside.has_value()) << inside.error();
  EXPECT_EQ(inside->block, 128U);
  EXPECT_FALSE(inside->note.has_value());
  auto outside = rig.open("virtual:other", 8);
  ASSERT_TRUE(outside.has_value()) << outside.error();
  EXPECT_EQ(outside->block, 256U);
  EXPECT_EQ(outside->note, "asked for a block of 8 frames, it runs at 256");
}

TEST(OpenSecondaryTest, ANoDefaultDeviceOpensAt48000) {
  Rig rig;
  VirtualDeviceDesc d;
  d.uid = "box";
  d.rate = 44100;
  d.min_rate = 44100;
  d.max_rate = 96000;
  auto dev = rig.add(d);
  dev->fail_default_config("no default");
  auto s = rig.open("virtual:box");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->rate, 48000U);
}

TEST(OpenSecondaryTest, AnInputThatFailsToStartLeavesAnOutputOnlyFollower) {
  Rig rig;
  rig.scripted->dev->input_start_error = "the input refused";
  auto s = rig.open("scripted:dev");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->ins, 0);
  EXPECT_EQ(s->outs, 2);
  EXPECT_EQ(s->link->input, nullptr);
  EXPECT_NE(s->link->output, nullptr);
  EXPECT_EQ(s->input, nullptr);
  EXPECT_EQ(s->block, 512U);
}

TEST(OpenSecondaryTest, AnAsioDeviceOpensUnderTheDriverLock) {
  Rig rig;
  auto asio = std::make_shared<ScriptedHost>("asio");
  register_host(asio);
  ASSERT_TRUE(rig.open("asio:dev").has_value());
  EXPECT_TRUE(asio->dev->saw_driver_lock);
  ASSERT_TRUE(rig.open("scripted:dev").has_value());
  EXPECT_FALSE(rig.scripted->dev->saw_driver_lock);
  unregister_host("asio");
}

TEST(OpenSecondaryTest, RefusalTexts) {
  Rig rig;
  rig.scripted->dev->rate = 96000;  // the default lies outside every range
  struct Case {
    const char* id;
    const char* text;
  };
  for (const Case& c : {Case{"scripted:dev", "no channels at its rate (96000 Hz)"},
                        Case{"virtual:none", "device not found"},
                        Case{"LINK:1", "bad device id LINK:1"},  // the prefix is case-sensitive
                        Case{"aoip:", "no network audio endpoint set"},
                        Case{"link:7", "no such Tessarine"}}) {
    SCOPED_TRACE(c.id);
    auto s = rig.open(c.id);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.text);
  }
}

// ----- links -----

SecRequest link_request(bool auto_, std::uint32_t leeway) {
  proto::LinkConfig c;
  c.id = 5;
  c.ins = 2;
  c.outs = 2;
  c.auto_ = auto_;
  c.leeway = leeway;
  SecRequest q;
  q.device = "link:5";
  q.link_config = c;
  return q;
}

TEST(OpenSecondaryTest, LinkPeriodsAndHandleSizes) {
  proto::LinkConfig c;
  struct Period {
    bool auto_;
    std::uint32_t leeway, period;
  };
  for (const Period& p : {Period{false, 300, 32}, Period{false, 1200, 256}, Period{false, 12, 8},
                          Period{false, 959, 32}, Period{false, 960, 256}, Period{true, 1, 256}}) {
    c.auto_ = p.auto_;
    c.leeway = p.leeway;
    EXPECT_EQ(secondary::link_period(c, 48000), p.period) << p.leeway;
  }
  const auto hs = secondary::handle_size(*link_request(true, 48).link_config, 48000);
  EXPECT_EQ(hs.in_frames, 7200U + 24000U + 1024U) << "150 ms + 500 ms + 1024 frames";
  EXPECT_EQ(hs.out_frames, 7200U + 1024U);
  EXPECT_EQ(hs.in_channels, 2U);
  EXPECT_EQ(hs.out_channels, 2U);
}

// The link's real end, in a network namespace of the test program's own: its sockets bind
// 0.0.0.0 and it beacons.
TEST(OpenSecondaryLinkTest, AnAutoLinkResumesItsKeptLeewayAndClosesWithItsStream) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "no private network namespace";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cv-link-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  std::ostringstream log;
  auto old = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  const proto::LinkConfig cfg = *link_request(true, 48).link_config;
  // A crashed run kept 33600 frames for this very link: more than 500 ms, so 24000 resumes.
  {
    tess::Kept before(dir);
    before.open_auto(cfg, 48000, "link:5", [](std::uint32_t) {}, [] { return 33600U; });
  }
  set_link_leeway_file(dir / "link-leeway.txt");
  link_kept().start(true);

  auto r = open_secondary(link_request(true, 48));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->block, 256U);
  ASSERT_NE(r->link->handle, nullptr);
  EXPECT_EQ(r->link->handle->rx().capacity(), 32768U);
  ASSERT_NE(r->link->handle->tx(), nullptr);
  EXPECT_EQ(r->link->handle->tx()->capacity(), 16384U);
  EXPECT_EQ(r->link->input, nullptr);
  ASSERT_NE(r->live, nullptr);
  ASSERT_NE(r->live->status(), nullptr);
  EXPECT_EQ(r->live->status()->leeway.load(), 24000U);
  EXPECT_EQ(r->link->handle->leeway.load(), 24000U) << "the clock side reads the same depth";
  EXPECT_NE(log.str().find("Tessarine Auto leeway resumed after a crash"), std::string::npos)
      << log.str();
  ASSERT_EQ(link_kept().kept().size(), 1U);
  EXPECT_EQ(std::get<2>(link_kept().kept()[0]), 24000U);
  ASSERT_TRUE(r->net.has_value());
  EXPECT_EQ(r->net->threads.size(), 4U) << "rx, tick, chores and control";
  // The end runs: its tick thread beats the stream's heartbeat.
  const std::uint64_t beat = r->shared->input_heartbeat.load();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (r->shared->input_heartbeat.load() == beat && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_NE(r->shared->input_heartbeat.load(), beat) << "the link end stopped at once";

  // Closing the stream stops every thread of the end.
  auto closer = std::async(std::launch::async, [f = std::move(*r)]() mutable {
    drop_secondary_off_thread(std::move(f), false).join();
  });
  ASSERT_EQ(closer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // An open result nobody takes is dropped whole, without the closing flag: its end stops all
  // the same, or the thread list's join would wait for ever.
  auto opened = open_secondary(link_request(false, 4800));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto dropped = std::async(std::launch::async, [f = std::move(*opened)]() mutable {
    std::optional<SecStream> whole(std::move(f));
    whole.reset();
  });
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  spdlog::set_default_logger(old);
  set_link_leeway_file({});
  std::filesystem::remove_all(dir);
}

TEST(OpenSecondaryTest, PaceTakeQuantiles) {
  std::array<std::atomic<std::uint32_t>, 32> h{};
  EXPECT_EQ(pace_take(h), (std::array<std::uint32_t, 3>{0, 0, 0}));
  h[0] = 1;
  EXPECT_EQ(pace_take(h), (std::array<std::uint32_t, 3>{25, 25, 25}));
  EXPECT_EQ(h[0].load(), 0U);
  h[1] = 98;
  h[10] = 1;
  h[31] = 1;
  EXPECT_EQ(pace_take(h), (std::array<std::uint32_t, 3>{50, 275, 800}));
}

}  // namespace
}  // namespace engine::audio

namespace engine::audio {
namespace {

// Thread clocks: a clock device exchanging with an input-only, an output-only and a duplex
// follower while the follower list is swapped, then every follower closed off-thread. Short
// and loose on purpose: it is the thread-sanitizer's run, the timing assertions live in the
// manual-clock tests.
TEST(FollowerThreadRunTest, ClockAndThreeFollowersWithSwapsAndCloses) {
  auto host = std::make_shared<VirtualHost>("threads");
  register_host(host);
  VirtualDeviceDesc clock;
  clock.uid = "clock";
  clock.outputs = 6;
  clock.frames = 128;
  auto clock_dev = host->add(clock).value();
  struct F {
    const char* uid;
    std::uint16_t ins, outs;
    double ppm;
  };
  for (const F& f : {F{"in", 2, 0, 60}, F{"out", 0, 2, -60}, F{"duplex", 2, 2, 20}}) {
    VirtualDeviceDesc d;
    d.uid = f.uid;
    d.inputs = f.ins;
    d.outputs = f.outs;
    d.rate = 44100;
    d.ppm = f.ppm;
    d.jitter_ns = 300'000;
    d.source = source::Sine{};
    host->add(d).value();
  }
  std::vector<SecStream> followers;
  for (const char* id : {"threads:in", "threads:out", "threads:duplex"}) {
    SecRequest q;
    q.device = id;
    q.clock_rate = 48000;
    auto s = open_secondary(q);
    ASSERT_TRUE(s.has_value()) << s.error();
    followers.push_back(std::move(*s));
  }
  using Entries = std::vector<secondary::LinkEntry>;
  std::atomic<Entries*> offered{nullptr}, retired{nullptr};
  std::atomic<std::uint64_t> cycles{0};
  struct Side {
    Entries* current = nullptr;
    std::vector<std::vector<float>> bufs = std::vector<std::vector<float>>(6, std::vector<float>(1024));
  };
  auto side = std::make_shared<Side>();
  auto stream = clock_dev->build_output(
      {6, 48000, BufferSize::platform_default()}, SampleFormat::F32,
      [&, side](std::span<std::byte> b, const OutputInfo&) {
        std::fill(b.begin(), b.end(), std::byte{0});
        if (Entries* n = offered.exchange(nullptr)) {
          if (side->current) retired.store(side->current);
          side->current = n;
        }
        if (!side->current) return;
        const std::size_t frames = b.size() / sizeof(float) / 6;
        const std::uint64_t now = Time::process().ns();
        secondary::cycle_start(*side->current, frames, now);
        secondary::pop_links<std::vector<float>>(*side->current, side->bufs, frames);
        secondary::block_output<std::vector<float>>(*side->current, side->bufs, frames, now, 960.0F,
                                                    1.0F, 960.0F);
        cycles.fetch_add(1);
      },
      [](StreamError) {});
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  for (int swap = 0; swap < 20; ++swap) {
    auto* e = new Entries;
    for (std::size_t i = 0; i < followers.size(); ++i)
      e->push_back({followers[i].link, 2 * i, 2 * i, false});
    delete retired.exchange(nullptr);
    delete offered.exchange(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::thread> drops;
  for (auto& f : followers) drops.push_back(drop_secondary_off_thread(std::move(f), false));
  for (auto& t : drops) t.join();
  stream->reset();
  delete retired.exchange(nullptr);
  delete offered.exchange(nullptr);
  delete side->current;
  unregister_host("threads");
  EXPECT_GT(cycles.load(), 10U);
}

}  // namespace
}  // namespace engine::audio

namespace engine::audio {
namespace {

// End to end on manual clocks: a 48 kHz clock device whose output callback exchanges with a
// 44.1 kHz duplex follower running 100 ppm fast, through the follower's own streams.
TEST(FollowerManualRunTest, ADuplexFollowerLocksThroughItsStreams) {
  Rig rig;
  VirtualDeviceDesc clock;
  clock.uid = "clock";
  clock.outputs = 2;
  clock.frames = 256;
  auto clock_dev = rig.add(clock);
  VirtualDeviceDesc f;
  f.uid = "f";
  f.inputs = 2;
  f.outputs = 2;
  f.rate = 44100;
  f.ppm = 100;
  f.formats = {SampleFormat::I24};
  f.source = source::Sine{};
  rig.add(f);
  auto s = rig.open("virtual:f");
  ASSERT_TRUE(s.has_value()) << s.error();
  std::vector<secondary::LinkEntry> entries{{s->link, 0, 0, false}};
  std::vector<std::vector<float>> bufs(2, std::vector<float>(1024));
  auto stream = clock_dev->build_output(
      {2, 48000, BufferSize::platform_default()}, SampleFormat::F32,
      [&](std::span<std::byte> b, const OutputInfo&) {
        const std::size_t frames = b.size() / sizeof(float) / 2;
        const std::uint64_t now = rig.time.ns();
        secondary::cycle_start(entries, frames, now);
        secondary::pop_links<std::vector<float>>(entries, bufs, frames);
        secondary::block_output<std::vector<float>>(entries, bufs, frames, now, 960.0F, 1.0F, 960.0F);
      },
      [](StreamError) {});
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->play().has_value());
  rig.sched->run_until(rig.clock.now_ns() + 61'000 * kMs);
  EXPECT_EQ(s->link->lock_state(), secondary::Lock::Locked);
  EXPECT_NEAR(s->link->ppm.load(), 100.0F, 2.0F);
  EXPECT_EQ(s->link->input->recentres.load(), 1U);
  EXPECT_EQ(s->link->output->recentres.load(), 1U);
  stream->reset();
}


// One follower start on manual clocks, as a device thread runs it: the input stream plays, the
// output stream `output_after` follower cycles later (its build comes after the input's start),
// and the clock side takes the link `taken_after` later still, with the owner's accept and its
// next plan. Then 5 s run: time for the estimator's first decisions (1 s) and a slip's 2 s.
struct Start {
  std::uint32_t clock_frames, frames, rate;
  double ppm;
  std::uint64_t phase_ns;  // the follower's grid against the clock device's
  int output_after;
  std::uint64_t taken_after_ns;
};

struct Rings {
  std::uint32_t in_centred, out_centred, slips, underruns;
};

// A 48 kHz clock device whose output cycle pops a duplex follower's link, and the follower: a
// sine on 2 inputs, both on one manual scheduler. The link joins the clock's cycle at `take_at`
// (or when the test adds it to `entries`).
struct FollowerRig {
  rt::ManualClock clock{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched = std::make_shared<ManualScheduler>(clock);
  VirtualHost host{"virtual", sched};
  const Time time{&clock, 0};
  std::shared_ptr<VirtualDevice> clock_dev, dev;
  decltype(secondary::Link::make(48000, 48000, 2, 2)) link;
  std::vector<secondary::LinkEntry> entries;
  std::optional<std::uint64_t> take_at;
  std::vector<std::vector<float>> bufs =
      std::vector<std::vector<float>>(2, std::vector<float>(1024));
  Result<std::unique_ptr<Stream>> stream;

  FollowerRig(std::uint32_t clock_frames, std::uint32_t rate, std::uint32_t frames, double ppm) {
    VirtualDeviceDesc c;
    c.uid = "clock";
    c.clock = ClockKind::Manual;
    c.frames = clock_frames;
    clock_dev = host.add(c).value();
    VirtualDeviceDesc f;
    f.uid = "f";
    f.clock = ClockKind::Manual;
    f.inputs = 2;
    f.rate = rate;
    f.frames = frames;
    f.ppm = ppm;
    f.source = source::Sine{};
    dev = host.add(f).value();
    link = secondary::Link::make(48000, rate, 2, 2);
    stream = clock_dev->build_output(
        {2, 48000, BufferSize::platform_default()}, SampleFormat::F32,
        [this](std::span<std::byte> b, const OutputInfo&) {
          const std::size_t n = b.size() / sizeof(float) / 2;
          const std::uint64_t now = time.ns();
          if (entries.empty() && take_at && now >= *take_at) entries.push_back({link, 0, 0, false});
          secondary::cycle_start(entries, n, now);
          secondary::pop_links<std::vector<float>>(entries, bufs, n);
          secondary::block_output<std::vector<float>>(entries, bufs, n, now, 960.0F, 1.0F, 960.0F);
        },
        [](StreamError) {});
    EXPECT_TRUE(stream && (*stream)->play());
  }
};

Rings run_start(const Start& st) {
  FollowerRig rig(st.clock_frames, st.rate, st.frames, st.ppm);
  auto& [clock, sched, host, time, clock_dev, dev, link, entries, take_at, bufs, stream] = rig;
  sched->run_until(clock.now_ns() + 1'000 * kMs + st.phase_ns);

  const SupportedConfig config{2, st.rate, FrameRange{16, 4096}, SampleFormat::F32};
  auto shared = new_shared(1, time);
  auto in = build_sec_input(*dev, config, BufferSize::platform_default(), link, shared, 48000, false);
  EXPECT_TRUE(in && (*in)->play());
  for (int i = 0; i < st.output_after; ++i) sched->run_until(*dev->next_due());
  auto out = build_sec_output(*dev, config, BufferSize::platform_default(), link, shared, 48000,
                              false, false);
  EXPECT_TRUE(out && (*out)->play());
  take_at = time.ns() + st.taken_after_ns;
  sched->run_until(clock.now_ns() + st.taken_after_ns + 5'000 * kMs);

  const auto slips = [](const secondary::Ring& r) {
    const std::uint32_t n = r.recentres.load();
    return n > 0 ? n - 1 : 0;
  };
  Rings got{link->input->recentres.load(), link->output->recentres.load(),
            slips(*link->input) + slips(*link->output),
            link->input->ran_out.load() + link->output->ran_out.load()};
  out->reset();
  in->reset();
  stream->reset();
  return got;
}

// A hundred starts of a drift-corrected duplex follower: small and large blocks on either side,
// 48 and 44.1 kHz, either drift, at five phases of the two grids, the output stream late by 0 to
// 2 cycles, and the clock side taking the link at once, after 30, 200 or 450 ms, or after 750 ms
// (an owner busy past the 682 ms the input ring holds before its consumer starts). Each ring
// centres once, its initial fill: no slip, no underrun.
TEST(FollowerManualRunTest, AHundredStartsEachCentreOnceWithoutASlip) {
  struct Shape {
    std::uint32_t clock_frames, frames, rate;
    double ppm;
  };
  const Shape shapes[] = {{32, 64, 48000, 60}, {32, 1024, 44100, -60}, {256, 256, 44100, 60},
                          {256, 1024, 48000, -60}};
  const std::uint64_t phases_us[] = {0, 130, 290, 410, 660};
  const std::uint64_t taken_ms[] = {0, 30, 200, 450, 750};
  int runs = 0;
  for (const Shape& sh : shapes)
    for (std::size_t p = 0; p < std::size(phases_us); ++p)
      for (const std::uint64_t taken : taken_ms) {
        const Start st{sh.clock_frames, sh.frames, sh.rate, sh.ppm, phases_us[p] * 1000,
                       static_cast<int>(p % 3), taken * kMs};
        SCOPED_TRACE(::testing::Message()
                     << "clock " << sh.clock_frames << ", follower " << sh.frames << " at "
                     << sh.rate << " Hz, " << sh.ppm << " ppm, phase " << phases_us[p]
                     << " us, output after " << st.output_after << ", taken after " << taken
                     << " ms");
        const Rings r = run_start(st);
        EXPECT_EQ(r.in_centred, 1u);
        EXPECT_EQ(r.out_centred, 1u);
        EXPECT_EQ(r.slips, 0u);
        EXPECT_EQ(r.underruns, 0u);
        ++runs;
      }
  EXPECT_EQ(runs, 100);
}

}  // namespace
}  // namespace engine::audio

namespace engine::audio {
namespace {

// A late wake on manual clocks, as a loaded machine gives one: the device (or both) wakes
// `late` after its due time and the cycles it owes follow `spacing` apart, its callbacks
// taking that long each, as the thread clock catches up. A drift-corrected duplex follower
// at 44.1 kHz, 256 frames, 40 ppm fast, beside a 48 kHz clock device of 256 frames; the
// clock side takes the link at once and the late wake comes 300 ms later, in the follower's
// first second.
struct Late {
  const char* what;
  bool clock, follower;  // which devices wake late (both: the machine)
  std::uint64_t late_ns, clock_spacing_ns, follower_spacing_ns;
};

struct AfterLate {
  std::uint32_t in_recentres, out_recentres, underruns;
  std::uint64_t most_in, most_out;  // the most frames each ring held from 300 ms after the wake
  std::uint32_t later_recentres;    // re-centres from 1 s after the wake on (slips)
};

AfterLate run_late(const Late& c) {
  FollowerRig rig(256, 44100, 256, 40);
  auto& [clock, sched, host, time, clock_dev, dev, link, entries, take_at, bufs, stream] = rig;
  sched->run_until(clock.now_ns() + 500 * kMs);
  const SupportedConfig config{2, 44100, FrameRange{16, 4096}, SampleFormat::F32};
  auto shared = new_shared(1, time);
  auto in =
      build_sec_input(*dev, config, BufferSize::platform_default(), link, shared, 48000, false);
  EXPECT_TRUE(in && (*in)->play());
  auto out = build_sec_output(*dev, config, BufferSize::platform_default(), link, shared, 48000,
                              false, false);
  EXPECT_TRUE(out && (*out)->play());
  sched->run_until(*clock_dev->next_due());
  entries.push_back({link, 0, 0, false});
  sched->run_until(clock.now_ns() + 300 * kMs);

  if (c.clock) clock_dev->wake_late(c.late_ns, c.clock_spacing_ns);
  if (c.follower) dev->wake_late(c.late_ns, c.follower_spacing_ns);
  const std::uint64_t woke = clock.now_ns() + c.late_ns;
  AfterLate got{};
  std::uint32_t rc_at_1s = 0;
  while (clock.now_ns() < woke + 5'000 * kMs) {
    sched->run_until(clock.now_ns() + kMs);
    const std::uint64_t t = clock.now_ns();
    if (t >= woke + 300 * kMs) {
      got.most_in = std::max(got.most_in, link->input->avail_frames());
      got.most_out = std::max(got.most_out, link->output->avail_frames());
    }
    if (rc_at_1s == 0 && t >= woke + 1'000 * kMs)
      rc_at_1s = link->input->recentres.load() + link->output->recentres.load();
  }
  got.in_recentres = link->input->recentres.load();
  got.out_recentres = link->output->recentres.load();
  got.underruns = link->input->ran_out.load() + link->output->ran_out.load();
  got.later_recentres = got.in_recentres + got.out_recentres - rc_at_1s;
  out->reset();
  in->reset();
  stream->reset();
  return got;
}

// Whoever wakes late, and however its owed cycles interleave with the other side's, each ring
// ends its centring on a producer keeping time: its fill is back near its target (559 frames:
// the two blocks and half a millisecond) once the catch-up is over, and nothing slips after
// it. A ring that centred on a catch-up half delivered, or on frames credited to an overdue
// producer, held 2 000 to 4 000 frames, more than the loop's 0.2 % takes out before its slip
// watch re-centres the rings (or, for the output ring of a duplex follower, for good).
constexpr std::uint64_t kTarget = 279 + 256 + 24;

TEST(FollowerManualRunTest, ALateWakeInTheFirstSecondLeavesTheRingsAtTheirTargets) {
  const Late cases[] = {
      {"the follower 80 ms late, 1 ms a callback", false, true, 80 * kMs, 0, kMs},
      {"the follower 45 ms late, 2 ms a callback", false, true, 45 * kMs, 0, 2 * kMs},
      {"the clock device 90 ms late, 300 us a callback", true, false, 90 * kMs, 300'000, 0},
      {"the clock device 40 ms late, back to back", true, false, 40 * kMs, 0, 0},
      {"the machine 60 ms late, back to back", true, true, 60 * kMs, 0, 0},
      {"the machine 67 ms late, the clock 300 us a cycle, the follower 1 ms", true, true,
       67 * kMs, 300'000, kMs},
      {"the machine 67 ms late, the clock 1 ms a cycle, the follower 300 us", true, true,
       67 * kMs, kMs, 300'000},
  };
  for (const Late& c : cases) {
    SCOPED_TRACE(c.what);
    const AfterLate r = run_late(c);
    EXPECT_LE(r.most_in, 2 * kTarget) << "the input ring's fill ran on";
    EXPECT_LE(r.most_out, 2 * kTarget) << "the output ring's fill ran on";
    EXPECT_EQ(r.later_recentres, 0u) << "a slip after the catch-up";
    EXPECT_LE(r.underruns, 2u);
  }
}

}  // namespace
}  // namespace engine::audio
