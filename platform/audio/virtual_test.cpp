// The virtual host: manual and thread clocks, sources and sinks, and the hooks that make its
// devices fail the ways hardware does.

#include "platform/audio/virtual_host.hpp"

#include <sndfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "platform/audio/format.hpp"

namespace {

using namespace audio_io;

// Scheduler times and stream timestamps here are in nanoseconds, so a count of milliseconds is
// written as a multiple of this.
constexpr std::uint64_t kMs = 1'000'000;

// The rate is left at the description's default, which is 48 kHz, so the default 480 frames make a
// cycle of exactly 10 ms. Many expected times below rest on that.
VirtualDeviceDesc manual(std::string uid, std::uint16_t inputs, std::uint16_t outputs,
                         std::uint32_t frames = 480) {
  VirtualDeviceDesc s;
  s.uid = std::move(uid);
  s.clock = ClockKind::Manual;
  s.inputs = inputs;
  s.outputs = outputs;
  s.frames = frames;
  return s;
}

StreamConfig config(std::uint16_t channels, std::uint32_t rate = 48000) {
  return {channels, rate, BufferSize::platform_default()};
}

// For tests that expect no stream errors to matter. It is const and shared, so the by-value
// ErrorCallback parameters copy it.
const ErrorCallback kIgnore = [](StreamError) {};

// Builds an output stream at the device's own rate and starts it. A failure is recorded as a test
// failure without ending the test, and the result is then null. The caller owns the stream, and
// dropping it is what ends the callbacks, so it must be kept in a variable for as long as cycles
// are wanted.
std::unique_ptr<Stream> output(VirtualDevice& d, std::uint16_t ch, OutputCallback cb,
                               ErrorCallback err = kIgnore, SampleFormat f = SampleFormat::F32) {
  auto s = d.build_output(config(ch, d.desc().rate), f, std::move(cb), std::move(err));
  // The streamed operand is evaluated when the check has failed, so error() is not called on a
  // result that holds a stream.
  EXPECT_TRUE(s) << s.error();
  EXPECT_TRUE(s && (*s)->play());
  return s ? std::move(*s) : nullptr;
}

// The capture counterpart of output(), with the same rule for the rate and the same null result on
// failure.
std::unique_ptr<Stream> input(VirtualDevice& d, std::uint16_t ch, InputCallback cb,
                              ErrorCallback err = kIgnore, SampleFormat f = SampleFormat::F32) {
  auto s = d.build_input(config(ch, d.desc().rate), f, std::move(cb), std::move(err));
  EXPECT_TRUE(s) << s.error();
  EXPECT_TRUE(s && (*s)->play());
  return s ? std::move(*s) : nullptr;
}

// Two devices with nearly equal periods share one scheduler, and the log of their callbacks is
// compared with a merge worked out by hand. Any drift, rounding that builds up, or change in how
// ties are ordered shows as a different sequence.
TEST(ManualClock, CyclesOfTwoDevicesRunInTimestampOrderWithExactFrames) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto a_desc = manual("a", 0, 2, 480);
  auto b_desc = manual("b", 0, 2, 441);
  // The rate range is pinned along with the rate, so 44100 Hz is the one rate this device offers.
  b_desc.min_rate = b_desc.max_rate = b_desc.rate = 44100;
  b_desc.ppm = 2000;  // runs at 44188.2 Hz
  // Devices of two hosts on one timeline.
  auto other = std::make_shared<VirtualHost>("vt2", host->scheduler_ptr());
  // Device a is added, and below also started, before b. The order at equal timestamps depends on
  // this, so swapping the two would change the expected log.
  auto a = host->add(a_desc).value();
  auto b = other->add(b_desc).value();
  struct Ev {
    char dev;
    std::uint64_t t;
    std::uint32_t frames;
    bool operator==(const Ev&) const = default;
  };
  std::vector<Ev> log;
  // Room for all 2004 events, so the callbacks do not reallocate the log.
  log.reserve(4096);
  auto sa = output(*a, 2, [&](auto, const OutputInfo& i) {
    log.push_back({'a', i.callback_ns, i.frames});
  });
  auto sb = output(*b, 2, [&](auto, const OutputInfo& i) {
    log.push_back({'b', i.callback_ns, i.frames});
  });
  host->scheduler().run_until(10'000'000'000);
  EXPECT_EQ(host->scheduler().now_ns(), 10'000'000'000u);

  std::vector<Ev> want;
  // Merges both grids by time. A tie goes to a because of the <= below, and once a has passed 10 s
  // the else branch goes on with b alone until it has passed too.
  for (std::uint64_t ka = 0, kb = 0;;) {
    const std::uint64_t ta = ka * 10 * kMs;
    // The product is formed from the cycle index before dividing, so the truncation is below 1 ns
    // and does not add up. Cycle 1 falls at 9,980,039 ns. Since 441882 is 441 * 1002, cycle 1002
    // falls on exactly 10 s.
    const std::uint64_t tb = kb * 441 * 10'000'000'000ull / 441882;  // 441 frames at 44188.2 Hz
    if (ta > 10'000'000'000 && tb > 10'000'000'000) break;
    if (ta <= tb && ta <= 10'000'000'000) {
      want.push_back({'a', ta, 480});
      ++ka;
    } else {
      want.push_back({'b', tb, 441});
      ++kb;
    }
  }
  ASSERT_EQ(log.size(), want.size());
  EXPECT_EQ(log, want);
  // Both ends of the run count: a runs cycles 0 to 1000 at 10 ms, b runs cycles 0 to 1002.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Ev& e) { return e.dev == 'a'; }), 1001);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Ev& e) { return e.dev == 'b'; }), 1003);
  // The same instant on both (10 s): the device attached first runs first.
  EXPECT_EQ(log[log.size() - 2], (Ev{'a', 10'000'000'000, 480}));
  EXPECT_EQ(log.back(), (Ev{'b', 10'000'000'000, 441}));
}

// The scheduler can drive a clock that belongs to someone else. It takes up that clock's current
// time, 5 ms, as its start, so the first cycle falls there and not at zero.
TEST(ManualClock, DrivesTheOwnersClockAndNeverMovesItBack) {
  rt::ManualClock owner(5 * kMs);
  auto sched = std::make_shared<ManualScheduler>(owner);
  auto host = std::make_shared<VirtualHost>("vt", sched);
  auto dev = host->add(manual("d", 0, 1)).value();
  std::vector<std::uint64_t> seen;
  auto out = output(*dev, 1, [&](auto, auto&) { seen.push_back(owner.now_ns()); });
  // The end time is inclusive, hence a third cycle at exactly 25 ms.
  sched->run_until(25 * kMs);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{5 * kMs, 15 * kMs, 25 * kMs}));
  EXPECT_EQ(owner.now_ns(), 25 * kMs);
  // A target in the past leaves the clock where it is. The advance after it is relative, so it
  // ends at 25 ms plus 1 ns.
  sched->run_until(20 * kMs);
  EXPECT_EQ(owner.now_ns(), 25 * kMs);
  sched->advance(1);
  EXPECT_EQ(sched->clock().now_ns(), 25 * kMs + 1);
}

// The ramp goes from the source through the input callback, a queue and the output callback into
// the capturing sink, and must come out bit for bit, for each format the loop does not skip.
TEST(ManualClock, DuplexRampArrivesIntactInEveryFormat) {
  for (SampleFormat f : kAllFormats) {
    if (is_dsd(f) || f == SampleFormat::I8 || f == SampleFormat::U8) continue;
    SCOPED_TRACE(format_name(f));
    auto host = std::make_shared<VirtualHost>("vt");
    auto desc = manual("duplex", 2, 2, 256);
    // With a single format listed, the stream cannot be built in any other, so the conversion
    // under test is the one named in the trace.
    desc.formats = {f};
    desc.source = source::Ramp{};
    desc.sink = sink::Capture{8192};
    auto dev = host->add(desc).value();
    std::vector<double> fifo;
    // The run queues 2 * 256 * 20 = 10240 samples, half of this reserve, so the resize in the
    // input callback does not move the data.
    fifo.reserve(2 * 256 * 40);
    std::size_t head = 0;
    auto in = input(
        *dev, 2,
        [&](std::span<const std::byte> b, const InputInfo& i) {
          const std::size_t at = fifo.size();
          fifo.resize(at + 2 * std::size_t{i.frames});
          read_samples(f, b, std::span<double>(fifo.data() + at, 2 * std::size_t{i.frames}));
        },
        kIgnore, f);
    auto out = output(
        *dev, 2,
        [&](std::span<std::byte> b, const OutputInfo& i) {
          const std::size_t n = 2 * std::size_t{i.frames};
          // The check on the ramp starts at frame 0, so this must not happen even in the first
          // cycle: the device has to call the input before the output within a cycle. The other
          // order would put 256 silent frames in front and shift everything after them.
          if (head + n > fifo.size()) return;  // nothing captured yet: silence
          write_samples(f, std::span<const double>(fifo.data() + head, n), b);
          head += n;
        },
        kIgnore, f);
    // The instant of cycle 19. Counting cycle 0, that makes 20 cycles or 5120 frames, which fits
    // in the sink's 8192.
    host->scheduler().run_until(frames_to_ns(19 * 256, 48000, 0));
    const auto got = dev->captured();
    ASSERT_EQ(got.size(), 2u * 20 * 256);
    for (std::size_t n = 0; n < 20 * 256; ++n)
      for (std::uint16_t c = 0; c < 2; ++c)
        ASSERT_EQ(got[n * 2 + c], ramp_value(n, c)) << "frame " << n << " channel " << c;
  }
}

// The listener must hear sample 0 in its very first cycle, at the same instant the player writes
// it. That works because the player is added and started first and so runs first at equal
// timestamps.
TEST(ManualClock, LoopbackCarriesWhatAnotherDevicePlayed) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto player = host->add(manual("player", 0, 1, 128)).value();
  auto desc = manual("listener", 1, 0, 128);
  desc.source = source::Loopback{"player"};
  auto listener = host->add(desc).value();
  std::uint64_t written = 0;
  std::vector<double> heard;
  auto out = output(*player, 1, [&](std::span<std::byte> b, const OutputInfo& i) {
    for (std::uint32_t k = 0; k < i.frames; ++k)
      write_sample(SampleFormat::F32, ramp_value(written++, 0), b.data() + 4 * k);
  });
  auto in = input(*listener, 1, [&](std::span<const std::byte> b, const InputInfo& i) {
    for (std::uint32_t k = 0; k < i.frames; ++k)
      heard.push_back(read_sample(SampleFormat::F32, b.data() + 4 * k));
  });
  host->scheduler().run_until(frames_to_ns(9 * 128, 48000, 0));
  ASSERT_EQ(heard.size(), 10u * 128);
  for (std::size_t n = 0; n < heard.size(); ++n) ASSERT_EQ(heard[n], ramp_value(n, 0)) << n;
}

// Returns the first cycle of a source as interleaved stereo doubles, so frame n of channel c is at
// 2 * n + c. F64 is used so that the values reach the test without being rounded to a narrower
// format.
std::vector<double> first_input(Source src, std::size_t frames, std::uint32_t rate = 48000) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto desc = manual("src", 2, 0, static_cast<std::uint32_t>(frames));
  // Drops the device's buffer size range. The default of 16 to 4096 frames does not cover the
  // cycles of 3, 4 and 7 frames asked for below.
  desc.buffer = std::nullopt;
  desc.min_rate = desc.max_rate = desc.rate = rate;
  desc.source = std::move(src);
  desc.formats = {SampleFormat::F64};
  auto dev = host->add(desc).value();
  std::vector<double> got(2 * frames);
  auto in = input(
      *dev, 2,
      [&](std::span<const std::byte> b, const InputInfo&) {
        read_samples(SampleFormat::F64, b, got);
      },
      kIgnore, SampleFormat::F64);
  // The cycle at time 0 is included, so this runs exactly one, which fills the result once.
  host->scheduler().run_until(0);
  return got;
}

TEST(Sources, EachGivesItsSignal) {
  using V = std::vector<double>;
  EXPECT_EQ(first_input(source::Silence{}, 4), V(8, 0.0));

  // 48 frames at 48 kHz are one full period of 1000 Hz, and both channels carry the same signal.
  auto sine = first_input(source::Sine{1000, 0.25}, 48);
  for (std::size_t n = 0; n < 48; ++n) {
    const double want = 0.25 * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0);
    EXPECT_DOUBLE_EQ(sine[2 * n], want);
    EXPECT_DOUBLE_EQ(sine[2 * n + 1], want);
  }

  // An impulse falls on every hundredth frame starting with frame 0, here frames 0, 100 and 200.
  // Channel 0 alone is checked.
  auto impulse = first_input(source::Impulse{100, 0.75}, 250);
  for (std::size_t n = 0; n < 250; ++n) EXPECT_EQ(impulse[2 * n], n % 100 == 0 ? 0.75 : 0.0) << n;

  auto ramp = first_input(source::Ramp{}, 3);
  EXPECT_EQ(ramp, (V{ramp_value(0, 0), ramp_value(0, 1), ramp_value(1, 0), ramp_value(1, 1),
                     ramp_value(2, 0), ramp_value(2, 1)}));

  auto noise = first_input(source::Noise{7, 0.5}, 512);
  EXPECT_EQ(noise, first_input(source::Noise{7, 0.5}, 512)) << "a seed gives the same noise";
  EXPECT_NE(noise, first_input(source::Noise{8, 0.5}, 512));
  double peak = 0;
  // Over 1024 samples the peak must stay within the amplitude of 0.5 yet come above 0.4, which
  // catches noise that is scaled too low as well as too high.
  for (double v : noise) peak = std::max(peak, std::abs(v));
  EXPECT_LE(peak, 0.5);
  EXPECT_GT(peak, 0.4);

  // A mono file of 5 frames repeats across both channels, then ends (no loop) or starts over.
  const std::string path =
      testing::TempDir() + "cv-audio-source-" + std::to_string(getpid()) + ".wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  const double five[] = {0.5, -0.5, 0.25, -0.25, 0.125};
  sf_writef_double(f, five, 5);
  sf_close(f);
  // Seven frames are read from a file of five, so the last two, the final four values, must be
  // silence.
  auto once = first_input(source::Wav{path, false}, 7);
  EXPECT_EQ(once, (V{0.5, 0.5, -0.5, -0.5, 0.25, 0.25, -0.25, -0.25, 0.125, 0.125, 0, 0, 0, 0}));
  auto looped = first_input(source::Wav{path, true}, 7);
  // Index 10 is frame 5 of the first channel, where the file starts over with its first sample.
  // Index 12 is frame 6, its second sample.
  EXPECT_EQ(looped[10], 0.5);
  EXPECT_EQ(looped[12], -0.5);
  std::remove(path.c_str());

  auto host = std::make_shared<VirtualHost>("vt");
  auto desc = manual("missing", 1, 0);
  desc.source = source::Wav{"/nonexistent/cv-audio.wav", true};
  // Adding the device succeeds although the file is missing. The source is opened when a stream is
  // built, and the error appears there.
  auto dev = host->add(desc).value();
  auto s = dev->build_input(
      config(1), SampleFormat::F32, [](auto, auto&) {}, kIgnore);
  ASSERT_FALSE(s);
  // rfind with position 0 matches at the start of the text alone, so this is a prefix check. The
  // reason after the colon is left open.
  EXPECT_EQ(s.error().rfind("cannot open /nonexistent/cv-audio.wav: ", 0), 0u) << s.error();
}

TEST(Sinks, MeterKeepsPeakAndRmsPerChannel) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto desc = manual("m", 0, 2, 100);
  desc.sink = sink::Meter{};
  auto dev = host->add(desc).value();
  auto out = output(*dev, 2, [](std::span<std::byte> b, const OutputInfo& i) {
    for (std::uint32_t k = 0; k < i.frames; ++k) {
      // A stereo F32 frame takes 8 bytes, with the second channel 4 bytes in. Channel 0 alternates
      // between -0.5 and 0.5, and channel 1 is -1.0 in the first frame and zero in the other 99.
      write_sample(SampleFormat::F32, k % 2 ? 0.5 : -0.5, b.data() + 8 * k);
      write_sample(SampleFormat::F32, k == 0 ? -1.0 : 0.0, b.data() + 8 * k + 4);
    }
  });
  host->scheduler().run_until(0);
  const auto m = dev->meter();
  EXPECT_EQ(m.frames, 100u);
  // Peaks are absolute values, so the single -1.0 reads as 1.0. Its RMS is sqrt(1 / 100) = 0.1,
  // while a square wave of 0.5 has an RMS of 0.5.
  EXPECT_EQ(m.peak, (std::vector<double>{0.5, 1.0}));
  EXPECT_DOUBLE_EQ(m.rms[0], 0.5);
  EXPECT_DOUBLE_EQ(m.rms[1], 0.1);
}

// A WAV sink survives its device's reopen: the second stream's frames follow the first's in
// the same file.
TEST(Sinks, WavGoesOnAfterAReopen) {
  // The process id keeps test processes that run at the same time from writing to one file.
  const std::string path =
      testing::TempDir() + "cv-audio-reopen-" + std::to_string(getpid()) + ".wav";
  auto host = std::make_shared<VirtualHost>("vt");
  auto desc = manual("w", 0, 1, 100);
  desc.sink = sink::Wav{path};
  auto dev = host->add(desc).value();
  // One stream for one cycle of 100 frames, then dropped.
  const auto play = [&](double level) {
    std::uint64_t played = 0;
    auto out = output(*dev, 1, [level, &played](std::span<std::byte> b, const OutputInfo& i) {
      for (std::uint32_t k = 0; k < i.frames; ++k)
        write_sample(SampleFormat::F32, level, b.data() + 4 * k);
      played += i.frames;
    });
    // Time moves in steps of 0.25 ms while a cycle of 100 frames lasts about 2.08 ms, so a step
    // cannot hold two cycles and the loop ends after exactly one. The limit of 100 steps, 25 ms,
    // ends the loop if the device does not call back.
    for (int i = 0; i < 100 && played == 0; ++i)
      host->scheduler().run_until(host->scheduler().now_ns() + kMs / 4);
  };
  const auto read = [&] {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // A file that does not open gives an empty vector, which the size check after the call
    // reports.
    std::vector<double> got(f ? static_cast<std::size_t>(info.frames) : 0);
    if (f) {
      sf_readf_double(f, got.data(), info.frames);
      sf_close(f);
    }
    return std::pair{info.samplerate, got};
  };
  play(0.25);
  play(-0.5);
  // The device still exists at this point, so the file must be readable once its streams are gone,
  // without the device being destroyed first.
  const auto [rate, got] = read();
  EXPECT_EQ(rate, 48000);
  ASSERT_EQ(got.size(), 200u);
  // Frame 99 is the last of the first stream and frame 100 the first of the second, so a gap, an
  // overlap or a truncated file would show here.
  EXPECT_EQ(got[99], 0.25);
  EXPECT_EQ(got[100], -0.5);
  std::remove(path.c_str());
}

TEST(Hooks, FailOpenAndListing) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto desc = manual("d", 2, 2);
  desc.formats = {SampleFormat::I24, SampleFormat::F32};
  auto dev = host->add(desc).value();

  // The hook stays in force until it is given nullopt, and its text is passed on unchanged as the
  // build error.
  dev->fail_open("the driver said no");
  auto s = dev->build_output(
      config(2), SampleFormat::F32, [](auto, auto&) {}, kIgnore);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the driver said no");
  dev->fail_open(std::nullopt);
  EXPECT_TRUE(dev->build_output(
      config(2), SampleFormat::F32, [](auto, auto&) {}, kIgnore));

  // The listing has one range per format, in the order of the description. The default config
  // below takes the first of them, I24.
  const std::vector<ConfigRange> ranges{{2, 44100, 48000, FrameRange{16, 4096}, SampleFormat::I24},
                                        {2, 44100, 48000, FrameRange{16, 4096}, SampleFormat::F32}};
  EXPECT_EQ(dev->configs(Direction::Output).value(), ranges);
  EXPECT_EQ(dev->default_config(Direction::Input).value(),
            (SupportedConfig{2, 48000, FrameRange{16, 4096}, SampleFormat::I24}));
  // This hook fails both the listing and the default config, whereas fail_default_config below
  // leaves the listing working.
  dev->fail_config_listing("cannot list");
  EXPECT_EQ(dev->configs(Direction::Output).error(), "cannot list");
  EXPECT_EQ(dev->default_config(Direction::Output).error(), "cannot list");
  dev->fail_config_listing(std::nullopt);
  dev->fail_default_config("no default");
  EXPECT_TRUE(dev->configs(Direction::Input));
  EXPECT_EQ(dev->default_config(Direction::Output).error(), "no default");

  // What the device cannot run is refused with its reason.
  struct Case {
    StreamConfig config;
    SampleFormat format;
    const char* text;
  } cases[] = {
      {{1, 48000, {}}, SampleFormat::F32, "the device has 2 output channels"},
      {{2, 96000, {}}, SampleFormat::F32, "sample rate 96000 Hz is not supported"},
      {{2, 48000, {}}, SampleFormat::I16, "sample format I16 is not supported"},
      {{2, 48000, BufferSize::frames(8)},
       SampleFormat::F32,
       "buffer size 8 is outside the device's range 16..4096"},
  };
  // Each case departs from the device's abilities in one respect, so the expected text does not
  // depend on the order in which the device checks them.
  for (const auto& c : cases) {
    auto r = dev->build_output(
        c.config, c.format, [](auto, auto&) {}, kIgnore);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(Hooks, HangOpenBlocksOpenersUntilReleased) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto dev = host->add(manual("d", 0, 2)).value();
  dev->hang_open(true);
  std::atomic<int> done{0};
  std::vector<std::thread> openers;
  std::vector<Result<std::unique_ptr<Stream>>> results;
  // The slots exist before the threads start, so each opener assigns its own element and the
  // vector does not grow under them.
  for (int i = 0; i < 3; ++i) results.emplace_back(tl::unexpected(std::string("not yet")));
  for (int i = 0; i < 3; ++i)
    openers.emplace_back([&, i] {
      results[i] = dev->build_output(
          config(2), SampleFormat::F32, [](auto, auto&) {}, kIgnore);
      done.fetch_add(1);
    });
  // Returns once all three openers are held inside build_output. Without it the check that none is
  // done could pass simply because the threads had not started yet.
  dev->wait_for_hung_opens(3);
  EXPECT_EQ(done.load(), 0);
  EXPECT_EQ(dev->hung_opens(), 3u);
  dev->hang_open(false);
  // The joins come before the results are read, because the threads write them without a lock.
  for (auto& t : openers) t.join();
  EXPECT_EQ(dev->hung_opens(), 0u);
  for (auto& r : results) EXPECT_TRUE(r) << r.error();
}

TEST(Hooks, StopCallbacksRaiseAndUnplug) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto dev = host->add(manual("d", 0, 2)).value();
  ManualScheduler& sched = host->scheduler();
  int calls = 0;
  std::vector<StreamError> errors;
  auto out = output(
      *dev, 2, [&](auto, auto&) { ++calls; },
      [&](StreamError e) { errors.push_back(std::move(e)); });
  // Cycles at 0, 10, ... 90 ms make 10 calls.
  sched.run_until(90 * kMs);
  EXPECT_EQ(calls, 10);

  // The device goes on counting cycles while its callbacks are held back. The 10 missed calls are
  // not made up later, so the cycle at 200 ms brings the count from 10 to 11.
  dev->stop_callbacks(true);
  sched.run_until(190 * kMs);
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(dev->cycles(), 20u) << "the device keeps its clock while it does not call back";
  dev->stop_callbacks(false);
  sched.run_until(200 * kMs);
  EXPECT_EQ(calls, 11);

  // The error callback runs on this thread before raise returns, so the list can be checked
  // straight away. Without a message of its own, an error's text falls back to the one for its
  // kind.
  dev->raise(ErrorKind::Overload);
  dev->raise(ErrorKind::RouteChanged, "moved to the headphones");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].kind, ErrorKind::Overload);
  EXPECT_EQ(errors[0].text(), "buffer underrun or overrun");
  EXPECT_EQ(errors[1].kind, ErrorKind::RouteChanged);
  EXPECT_EQ(errors[1].text(), "moved to the headphones");

  // Removal reports DeviceGone to the open stream before it returns. The shared pointer held here
  // keeps the device object alive, but new streams on it are refused and a second removal by the
  // same uid fails.
  ASSERT_TRUE(host->remove("d"));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].kind, ErrorKind::DeviceGone);
  sched.run_until(500 * kMs);
  EXPECT_EQ(calls, 11) << "an unplugged device calls back no more";
  EXPECT_TRUE(host->devices().value().empty());
  EXPECT_EQ(host->device("d"), nullptr);
  auto again = dev->build_output(
      config(2), SampleFormat::F32, [](auto, auto&) {}, kIgnore);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the device is no longer available");
  EXPECT_FALSE(host->remove("d"));

  // Plugged in again: a new device under the same id, and a default that names it.
  EXPECT_EQ(host->default_device(Direction::Output), nullptr);
  auto back = host->add(manual("d", 0, 2)).value();
  host->set_default(Direction::Output, "d");
  EXPECT_EQ(host->default_device(Direction::Output), back);
  EXPECT_EQ(host->devices().value().size(), 1u);
  // A uid is taken while its device is present, and free again after removal, as the add above
  // shows.
  EXPECT_EQ(host->add(manual("d", 0, 2)).error(), "a device with this uid is present");
  host->fail_listing("the host is gone");
  EXPECT_EQ(host->devices().error(), "the host is gone");
}

// Playback time is the callback time plus the latency of 1 ms plus the jumps so far. The cycle at
// 30 ms therefore plays at 30 + 1 + 5 = 36 ms and 1 ns, and the offset stays in all later cycles.
TEST(Hooks, JumpPlaybackAndCycleFrames) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto desc = manual("d", 0, 1, 480);
  desc.output_latency_ns = 1 * kMs;
  auto dev = host->add(desc).value();
  struct Ev {
    std::uint64_t t, playback;
    std::uint32_t frames;
    bool operator==(const Ev&) const = default;
  };
  std::vector<Ev> log;
  auto out = output(*dev, 1, [&](auto, const OutputInfo& i) {
    log.push_back({i.callback_ns, i.playback_ns, i.frames});
  });
  EXPECT_EQ(out->buffer_size(), 480u);
  host->scheduler().run_until(20 * kMs);
  dev->jump_playback(5 * kMs + 1);  // half a period and a nanosecond
  host->scheduler().run_until(30 * kMs);
  // The new size is reported at once, but the cycle under way keeps its length: the next one still
  // comes 10 ms later, at 40 ms. From there on cycles of 240 frames are 5 ms apart.
  dev->set_cycle_frames(240);
  EXPECT_EQ(out->buffer_size(), 240u);
  host->scheduler().run_until(50 * kMs);
  const std::vector<Ev> want{
      {0, 1 * kMs, 480},
      {10 * kMs, 11 * kMs, 480},
      {20 * kMs, 21 * kMs, 480},
      {30 * kMs, 36 * kMs + 1, 480},
      {40 * kMs, 46 * kMs + 1, 240},
      {45 * kMs, 51 * kMs + 1, 240},
      {50 * kMs, 56 * kMs + 1, 240},
  };
  EXPECT_EQ(log, want);
}

// A late wake on the manual clock: the owed cycles keep their grid instants (the playback
// times) and run from the late instant on, `spacing` apart, until the grid is due again.
TEST(Hooks, ALateWakeCatchesUpOnItsGrid) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto desc = manual("d", 0, 1, 480);
  desc.output_latency_ns = 1 * kMs;
  auto dev = host->add(desc).value();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> log;  // callback, playback
  auto out = output(*dev, 1, [&](auto, const OutputInfo& i) {
    log.emplace_back(i.callback_ns, i.playback_ns);
  });
  host->scheduler().run_until(20 * kMs);
  // The next cycle is due at 30 ms, so the wake comes at 55 ms. The owed cycles of 30, 40 and 50
  // ms run at 55, 57 and 59 ms. By 61 ms the one of 60 ms is due as well, and the one of 70 ms is
  // on time again.
  dev->wake_late(25 * kMs, 2 * kMs);
  host->scheduler().run_until(70 * kMs);
  // Without a spacing, the cycles of 80, 90 and 100 ms all run at 105 ms, which is the wake due at
  // 80 ms plus 25 ms.
  dev->wake_late(25 * kMs);  // back to back
  host->scheduler().run_until(110 * kMs);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> want{
      {0, 1 * kMs},        {10 * kMs, 11 * kMs}, {20 * kMs, 21 * kMs}, {55 * kMs, 31 * kMs},
      {57 * kMs, 41 * kMs}, {59 * kMs, 51 * kMs}, {61 * kMs, 61 * kMs}, {70 * kMs, 71 * kMs},
      {105 * kMs, 81 * kMs}, {105 * kMs, 91 * kMs}, {105 * kMs, 101 * kMs}, {110 * kMs, 111 * kMs},
  };
  EXPECT_EQ(log, want);
}

// Tells whether a thread of this process is in interruptible sleep, from its stat line in procfs.
// A thread that has already ended gives an empty line and false.
bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The state letter follows the command name, as in "12 (name) S 1". The name may itself contain
  // parentheses, so the last closing one is the one that counts.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Holds a callback at a gate while another thread drops its stream. The drop must block until the
// callback has returned, and the callback object must then be destroyed on the dropping thread.
TEST(Streams, DroppingWaitsOutACallbackInFlight) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto dev = host->add(manual("d", 0, 2)).value();
  std::atomic<std::uint32_t> entered{0}, gate{0};
  std::atomic<bool> finished{false}, dropped{false};
  std::atomic<pid_t> dropper_tid{0}, freed_on{0};
  struct Probe {
    std::atomic<pid_t>* freed_on;
    ~Probe() { freed_on->store(static_cast<pid_t>(syscall(SYS_gettid))); }
  };
  // The temporary Probe already stores this thread's id when it is destroyed. The shared one
  // overwrites it later, so the final value names the thread that released the callback.
  auto probe = std::make_shared<Probe>(Probe{&freed_on});
  auto stream = output(*dev, 2, [&, probe](auto, auto&) {
    entered.store(1);
    entered.notify_all();
    gate.wait(0);
    finished.store(true);
  });
  // Leaves the copy held by the callback as the last owner, so the probe goes exactly when the
  // callback does.
  probe.reset();
  std::thread runner([&] { host->scheduler().run_until(0); });
  // Waits until the callback is running, so the drop that follows is certain to meet it in flight.
  entered.wait(0);
  std::thread dropper([&] {
    dropper_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    stream.reset();
    dropped.store(true);
  });
  while (dropper_tid.load() == 0) std::this_thread::yield();
  while (!dropped.load() && !sleeping(dropper_tid.load())) std::this_thread::yield();
  // The loop above ends when the drop has returned or its thread is asleep, so this tells a
  // blocked drop from a finished one without a fixed delay.
  EXPECT_FALSE(dropped.load()) << "the drop returned while its callback ran";
  gate.store(1);
  gate.notify_all();
  dropper.join();
  runner.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(freed_on.load(), dropper_tid.load()) << "the callback is released by the dropper";
  host->scheduler().run_until(100 * kMs);
  EXPECT_EQ(dev->cycles(), 1u) << "a device without streams stops its cycles";
}

TEST(ManualClock, SleepersWakeAtTheirDeadlineAfterTheCyclesOfThatInstant) {
  auto host = std::make_shared<VirtualHost>("vt");
  auto dev = host->add(manual("d", 0, 1, 480)).value();
  ManualScheduler& sched = host->scheduler();
  std::vector<std::pair<std::uint64_t, std::size_t>> seen;
  seen.reserve(400);
  auto out = output(*dev, 1, [&](auto, const OutputInfo& i) {
    // Records how many threads are still asleep as each cycle runs, which shows afterwards whether
    // cycles or sleepers came first at a shared instant.
    seen.emplace_back(i.callback_ns, sched.sleepers());
  });
  std::uint64_t woke = 0;
  std::thread first([&] {
    sched.clock().sleep_until(1500 * kMs);
    woke = sched.now_ns();
  });
  std::thread second([&] { sched.clock().sleep_until(2000 * kMs); });
  // Both threads must be asleep before time moves, or their deadlines could pass first and the
  // counts below would be wrong.
  sched.wait_for_sleepers(2);
  sched.run_until(1499 * kMs);
  EXPECT_EQ(sched.sleepers(), 2u);
  sched.run_until(1500 * kMs);
  first.join();
  // The run stopped at 1500 ms and the thread is joined before time moves again, so it must read
  // exactly its own deadline.
  EXPECT_EQ(woke, 1500 * kMs);
  EXPECT_EQ(sched.sleepers(), 1u);
  sched.run_until(3000 * kMs);
  second.join();
  const auto at = [&](std::uint64_t t) {
    for (auto& [when, n] : seen)
      if (when == t) return n;
    // Stands for an instant without a cycle. There are at most two sleepers, so it cannot match an
    // expected count.
    return std::size_t{99};
  };
  // The cycle at 1500 ms still sees the sleeper that is due then, and the one at 1510 ms does not.
  // The same holds at 2000 and 2010 ms, this time within a single run.
  EXPECT_EQ(at(1500 * kMs), 2u);
  EXPECT_EQ(at(1510 * kMs), 1u);
  EXPECT_EQ(at(2000 * kMs), 1u);
  EXPECT_EQ(at(2010 * kMs), 0u);
  sched.clock().sleep_until(10);  // already passed: returns at once
}

TEST(ManualClock, ASleeperThatSleepsAgainAtOnceIsReleasedEachTime) {
  ManualScheduler sched;
  std::vector<std::uint64_t> woke;
  std::thread sleeper([&] {
    // Each sleep's record sits at the same stack address as the one before it.
    for (std::uint64_t i = 1; i <= 50; ++i) {
      sched.clock().sleep_until(i * kMs);
      woke.push_back(sched.now_ns());
    }
  });
  for (std::uint64_t i = 1; i <= 50; ++i) {
    // Time moves on when the thread has gone to sleep again. A released record that still counted
    // as a sleeper would let this return too early.
    sched.wait_for_sleepers(1);
    sched.run_until(i * kMs);
  }
  sleeper.join();
  ASSERT_EQ(woke.size(), 50u);
  EXPECT_EQ(woke.back(), 50 * kMs);
}

TEST(ThreadClock, DuplexSineToWav) {
  const std::string path =
      testing::TempDir() + "cv-audio-sine-" + std::to_string(getpid()) + ".wav";
  auto host = std::make_shared<VirtualHost>("vt");
  // With no clock named, a device runs on the thread clock, so the callbacks come from another
  // thread in real time.
  VirtualDeviceDesc desc;
  desc.uid = "t";
  desc.inputs = 1;
  desc.outputs = 1;
  desc.frames = 64;
  desc.ppm = 50;
  desc.jitter_ns = 200'000;
  desc.source = source::Sine{1000, 0.5};
  desc.sink = sink::Wav{path};
  auto dev = host->add(desc).value();
  std::vector<float> fifo(48000 * 4);
  // Both positions are plain integers shared by the two callbacks, so the device must not run its
  // input and output callbacks at the same time. The queue holds 4 s of mono audio.
  std::size_t wrote = 0, read = 0;
  std::atomic<std::uint64_t> played{0};
  auto in = input(*dev, 1, [&](std::span<const std::byte> b, const InputInfo& i) {
    for (std::uint32_t k = 0; k < i.frames && wrote < fifo.size(); ++k)
      fifo[wrote++] = static_cast<float>(read_sample(SampleFormat::F32, b.data() + 4 * k));
  });
  auto out = output(*dev, 1, [&](std::span<std::byte> b, const OutputInfo& i) {
    for (std::uint32_t k = 0; k < i.frames; ++k)
      write_sample(SampleFormat::F32, read < wrote ? fifo[read++] : 0.0f, b.data() + 4 * k);
    played.fetch_add(i.frames);
    played.notify_all();
  });
  // wait returns when the value differs from p, and the loop then checks the total again. 4800
  // frames are 75 cycles, about 100 ms.
  for (std::uint64_t p = played.load(); p < 4800; p = played.load()) played.wait(p);
  // The output goes first. If the input stopped while the output played on, the queue would run
  // dry and the file would end in zeros that fail the comparison with the sine. Both streams are
  // gone before the file is read.
  out.reset();
  in.reset();

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  ASSERT_GE(info.frames, 4800);
  std::vector<double> got(static_cast<std::size_t>(info.frames));
  ASSERT_EQ(sf_readf_double(f, got.data(), info.frames), info.frames);
  sf_close(f);
  std::remove(path.c_str());
  // The samples passed through 32-bit floats, hence the tolerance. The ppm and the jitter move the
  // cycles in time and leave the signal itself unchanged.
  for (std::size_t n = 0; n < got.size(); ++n)
    ASSERT_NEAR(got[n], 0.5 * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0), 1e-6) << n;
}

// A callback held up far past its cycle: the device calls on at once, without a burst, and the
// ramp runs on where it stopped.
TEST(ThreadClock, AFarLateCycleStartsTheGridAfreshAndTheSourceRunsOn) {
  auto host = std::make_shared<VirtualHost>("vt");
  VirtualDeviceDesc desc;
  desc.uid = "t";
  desc.inputs = 1;
  desc.outputs = 0;
  desc.frames = 64;
  desc.source = source::Ramp{};
  auto dev = host->add(desc).value();
  struct Cycle {
    std::uint64_t capture_ns;
    double first;
  };
  std::vector<Cycle> cycles;
  cycles.reserve(64);
  std::atomic<int> count{0};
  auto in = input(*dev, 1, [&](std::span<const std::byte> b, const InputInfo& i) {
    // Stops the log at 40 entries, so the count cannot pass 40 and the vector stays within its
    // reserve until the stream is dropped.
    if (cycles.size() == 40) return;
    cycles.push_back({i.capture_ns, read_sample(SampleFormat::F32, b.data())});
    // Holds up the tenth cycle for about 112 periods of 1.33 ms.
    if (cycles.size() == 10) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    count.fetch_add(1);
    count.notify_all();
  });
  for (int c = count.load(); c < 40; c = count.load()) count.wait(c);
  in.reset();
  ASSERT_EQ(cycles.size(), 40u);
  // The source counts delivered frames and not elapsed time, so cycle k starts at frame 64 * k
  // even after the stall.
  for (std::size_t k = 0; k < cycles.size(); ++k)
    EXPECT_EQ(cycles[k].first, ramp_value(64 * k, 0)) << "cycle " << k;
  const std::uint64_t period = frames_to_ns(64, 48000, 0);
  // Index 9 is the cycle that was held up, so the gap comes right after it. The bound leaves room
  // below the 150 ms of sleep.
  EXPECT_GT(cycles[10].capture_ns - cycles[9].capture_ns, 100 * kMs);
  // Afresh from the late wake: the cycles after it keep their period.
  for (std::size_t k = 11; k < cycles.size(); ++k)
    EXPECT_NEAR(static_cast<double>(cycles[k].capture_ns - cycles[k - 1].capture_ns),
                static_cast<double>(period), 1000.0)
        << "cycle " << k;
}

// One ramp input of 64-frame cycles stepped through the socket at `path`.
VirtualDeviceDesc stepped_desc(const std::string& path) {
  VirtualDeviceDesc desc;
  desc.uid = "t";
  desc.inputs = 1;
  desc.outputs = 0;
  desc.frames = 64;
  desc.source = source::Ramp{};
  desc.steps = path;
  return desc;
}

// A stepper's connection to the device's socket at `path`; -1 when refused.
int connect_stepper(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Cuts a path that is too long for the address field and keeps it terminated.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// A stepper in place of the thread clock: connected, each byte releases one cycle, answered
// with its frames once the callbacks returned, and nothing runs between steps; a step written while no stream
// plays releases the next stream's first cycle; disconnected, the thread clock runs again. The
// ramp runs on across all of it.
TEST(ThreadClock, AStepperReleasesEachCycleWhileConnected) {
  const std::string path = testing::TempDir() + "cv-steps-" + std::to_string(getpid());
  auto host = std::make_shared<VirtualHost>("vt");
  auto dev = host->add(stepped_desc(path)).value();
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> broken{0};
  // Not atomic: the callback owns it while a stream runs, and the test writes it when the stream
  // has been dropped.
  std::uint64_t next = 0;  // the ramp frame the next cycle must start with
  const auto cb = [&](std::span<const std::byte> b, const InputInfo& i) {
    // Mismatches are counted here and checked at the end, on the test's own thread.
    if (read_sample(SampleFormat::F32, b.data()) != ramp_value(next, 0)) broken.fetch_add(1);
    next += i.frames;
    count.fetch_add(1);
    count.notify_all();
  };
  const auto await = [&](std::uint64_t n) {
    for (std::uint64_t c = count.load(); c < n; c = count.load()) count.wait(c);
  };
  auto in = input(*dev, 1, cb);
  await(3);  // the thread clock, no stepper yet

  const int fd = connect_stepper(path);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Each step answered with its cycle's frames.
  const auto answers = [&](int n) {
    // An answer is 4 bytes, least significant first, holding the frame count. A stream socket may
    // deliver them in pieces, so the loop reads until all have come. A read of 0 means the device
    // closed the connection.
    std::vector<unsigned char> a(4 * static_cast<std::size_t>(n));
    for (std::size_t got = 0; got < a.size();) {
      const ssize_t r = ::read(fd, a.data() + got, a.size() - got);
      ASSERT_GT(r, 0);
      got += static_cast<std::size_t>(r);
    }
    for (int k = 0; k < n; ++k)
      EXPECT_EQ(a[4 * k] | a[4 * k + 1] << 8 | a[4 * k + 2] << 16 | a[4 * k + 3] << 24, 64);
  };
  const auto step = [&](int n) {
    const std::string bytes(static_cast<std::size_t>(n), 's');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), n);
    answers(n);
  };
  step(1);  // answered: the device now waits for steps
  // The answer is sent after the callbacks have returned and no cycle runs without a step, so the
  // count is settled when it is read.
  const std::uint64_t c0 = count.load();
  // 50 ms would be 37 cycles of the thread clock: none runs unstepped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count.load(), c0);
  for (int k = 0; k < 100; ++k) step(1);
  EXPECT_EQ(count.load(), c0 + 100);
  step(10);  // ten at once, ten answers
  EXPECT_EQ(count.load(), c0 + 110);

  // No stream: the step waits for the next one, whose first cycle it releases.
  in.reset();
  ASSERT_EQ(::write(fd, "s", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count.load(), c0 + 110);
  next = 0;  // a new stream's ramp starts afresh
  in = input(*dev, 1, cb);
  answers(1);
  EXPECT_EQ(count.load(), c0 + 111);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One pending step releases one cycle. The new stream does not fall back to the thread clock, as
  // the stepper is still connected.
  EXPECT_EQ(count.load(), c0 + 111);

  ::close(fd);
  await(c0 + 114);  // the thread clock again
  in.reset();
  EXPECT_EQ(broken.load(), 0u);
  // The host shares ownership of the device, so both references must go before the device is
  // destroyed and its socket file removed.
  dev.reset();
  host.reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket outlived its device";
}

// A device whose every cycle runs late (its callbacks outlast the period, as an overloaded
// engine's do) still takes a stepper and answers its first step.
TEST(ThreadClock, ADeviceRunningLateStillTakesAStepper) {
  const std::string path = testing::TempDir() + "cv-steps-late-" + std::to_string(getpid());
  auto host = std::make_shared<VirtualHost>("vt");
  auto dev = host->add(stepped_desc(path)).value();  // 64 frames: 1.33 ms at 48 kHz
  std::atomic<std::uint64_t> count{0};
  auto in = input(*dev, 1, [&](std::span<const std::byte>, const InputInfo&) {
    // More than twice the period of 1.33 ms, so the device has no idle time between cycles in
    // which to look for a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    count.fetch_add(1);
    count.notify_all();
  });
  for (std::uint64_t c = count.load(); c < 3; c = count.load()) count.wait(c);

  const int fd = connect_stepper(path);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "s", 1), 1);
  // The answer comes within a cycle or two; the bound only turns a device that never takes the
  // connection into a failure instead of a hang.
  std::uint8_t a[4];
  std::size_t got = 0;
  while (got < sizeof a) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 10 s for data on each pass. A timeout returns 0 and fails the test.
    ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "no answer to a step";
    const ssize_t r = ::read(fd, a + got, sizeof a - got);
    ASSERT_GT(r, 0);
    got += static_cast<std::size_t>(r);
  }
  EXPECT_EQ(a[0] | a[1] << 8 | a[2] << 16 | a[3] << 24, 64);
  ::close(fd);
  in.reset();
  dev.reset();
  host.reset();
}

// The two mistakes come out at different points: a manual clock with steps is refused when the
// device is added, while a bad socket path is reported when a stream is built.
TEST(ThreadClock, StepsNeedTheThreadClockAndASocketPath) {
  auto host = std::make_shared<VirtualHost>("vt");
  VirtualDeviceDesc m = manual("m", 1, 0);
  m.steps = testing::TempDir() + "cv-steps-manual";
  EXPECT_EQ(host->add(m).error(), "steps need the thread clock");
  VirtualDeviceDesc t;
  t.uid = "t";
  t.steps = "/nonexistent-folder/steps";
  auto dev = host->add(t).value();
  auto s = dev->build_output(
      config(2), SampleFormat::F32, [](std::span<std::byte>, const OutputInfo&) {}, kIgnore);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(),
            "cannot listen for steps at /nonexistent-folder/steps: No such file or directory");
}

}  // namespace
