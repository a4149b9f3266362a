// The JACK host against a real server (jackd's dummy backend under a private name): listing,
// streams on the server's cycle, a period change, an xrun, and the server going and coming back.
// And the ALSA host at a real pace, on ALSA's jack plugin over the same kind of server.

#include "platform/audio/jack_host.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/alsa_host.hpp"
#include "platform/audio/describe.hpp"
#include "platform/audio/jack_cycle_order.hpp"
#include "platform/audio/jack_testing.hpp"

namespace {

using namespace audio_io;
using namespace audio_io::test;

// A stand-in card's cycle in this process; like every process callback it holds the cycle
// order, so its write and the host's read of the same port buffer are ordered under
// ThreadSanitizer as JACK's graph orders them.
int card_writes_silence(jack_nframes_t n, void* port) {
  const JackCycleOrder order;
  std::memset(jack_port_get_buffer(static_cast<jack_port_t*>(port), n), 0, n * sizeof(float));
  return 0;
}

struct Errors {
  std::mutex mutex;
  std::vector<StreamError> got;
  std::atomic<int> count{0};
  ErrorCallback callback() {
    return [this](StreamError e) {
      {
        std::lock_guard lock(mutex);
        got.push_back(std::move(e));
      }
      count.fetch_add(1);
      count.notify_all();
    };
  }
  std::size_t of(ErrorKind k) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (auto& e : got) n += e.kind == k;
    return n;
  }
  std::optional<StreamError> first(ErrorKind k) {
    std::lock_guard lock(mutex);
    for (auto& e : got)
      if (e.kind == k) return e;
    return std::nullopt;
  }
};

// A duplex echo on the host: the input callback fills a ring the output callback plays from
// (one thread each on ALSA, the one process thread on JACK).
struct Echo {
  std::vector<float> ring = std::vector<float>(1 << 16);
  std::atomic<std::uint64_t> written{0};
  // Published by the output so that the input, on another thread, never overwrites what it
  // has not played yet (frames that would are dropped).
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint32_t> stall_once_us{0};
  std::atomic<std::uint32_t> last_in_frames{0}, last_out_frames{0};
  std::atomic<std::uint64_t> in_calls{0}, out_calls{0};
  std::atomic<bool> times_ok{true};
  std::uint16_t channels = 2;

  InputCallback input() {
    return [this](std::span<const std::byte> b, const InputInfo& info) {
      const auto* s = reinterpret_cast<const float*>(b.data());
      const std::uint64_t w = written.load(std::memory_order_relaxed);
      const std::uint64_t room = ring.size() / channels - (w - read.load(std::memory_order_acquire));
      const std::size_t frames = std::min<std::uint64_t>(info.frames, room);
      for (std::size_t f = 0; f < frames; ++f)
        for (std::uint16_t c = 0; c < channels; ++c)
          ring[((w + f) * channels + c) % ring.size()] = s[f * channels + c];
      written.store(w + frames, std::memory_order_release);
      if (info.capture_ns > info.callback_ns) times_ok.store(false);
      last_in_frames.store(info.frames);
      in_calls.fetch_add(1);
      in_calls.notify_all();
    };
  }
  OutputCallback output() {
    return [this](std::span<std::byte> b, const OutputInfo& info) {
      if (const auto us = stall_once_us.exchange(0))
        std::this_thread::sleep_for(std::chrono::microseconds(us));
      auto* s = reinterpret_cast<float*>(b.data());
      const std::uint64_t w = written.load(std::memory_order_acquire);
      std::uint64_t r = read.load(std::memory_order_relaxed);
      for (std::size_t f = 0; f < info.frames; ++f, r += r < w)
        for (std::uint16_t c = 0; c < channels; ++c)
          s[f * channels + c] = r < w ? ring[(r * channels + c) % ring.size()] : 0.0f;
      read.store(r, std::memory_order_release);
      if (info.playback_ns < info.callback_ns) times_ok.store(false);
      last_out_frames.store(info.frames);
      out_calls.fetch_add(1);
      out_calls.notify_all();
    };
  }
};

void wait_calls(const std::atomic<std::uint64_t>& calls, std::uint64_t n) {
  for (std::uint64_t c = calls.load(); c < n; c = calls.load()) calls.wait(c);
}

class Jack : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CV_RT", "off", 1);
    if (!private_shm()) GTEST_SKIP() << "needs a /dev/shm of its own (root)";
    ASSERT_TRUE(server.start()) << server.log();
  }
  std::shared_ptr<Device> device(JackHost& h) {
    auto list = h.devices();
    if (!list) return nullptr;
    for (auto& d : *list)
      if (d->uid() == server.name()) return d;
    return nullptr;
  }
  // An output stream of the echo, playing its first cycles; null when it did not start.
  static std::unique_ptr<Stream> playing(Device& d, Echo& echo, Errors& errors) {
    auto out = d.build_output({2, 48000, {}}, SampleFormat::F32, echo.output(), errors.callback());
    if (!out || !(*out)->play()) return nullptr;
    wait_calls(echo.out_calls, 4);
    return std::move(*out);
  }
  JackServer server;
  JackHost host{{.servers = {server.name()}, .find = false}};
};

TEST_F(Jack, AServerIsADeviceOfItsPhysicalPortsAtItsRateAndPeriod) {
  auto d = device(host);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id(), "jack:" + server.name());
  EXPECT_EQ(d->name(), "JACK " + server.name());
  for (Direction dir : {Direction::Input, Direction::Output}) {
    auto ranges = d->configs(dir);
    ASSERT_TRUE(ranges) << ranges.error();
    EXPECT_EQ(*ranges, (std::vector<ConfigRange>{
                           {2, 48000, 48000, FrameRange{64, 64}, SampleFormat::F32}}));
    auto def = d->default_config(dir);
    ASSERT_TRUE(def) << def.error();
    EXPECT_EQ(*def, (SupportedConfig{2, 48000, FrameRange{64, 64}, SampleFormat::F32}));
  }

  // What `cv-audio list` prints of it.
  const std::string text = describe(host);
  EXPECT_NE(text.find("jack:" + server.name()), std::string::npos) << text;
  EXPECT_NE(text.find("2 ch, 48000 Hz, buffer 64..64: F32"), std::string::npos) << text;

  // The default server when the environment names it; and found through the registry.
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  JackHost finder;
  EXPECT_NE(device(finder), nullptr);
  EXPECT_NE(finder.default_device(Direction::Output), nullptr);
  ::unsetenv("JACK_DEFAULT_SERVER");
  register_host(std::make_shared<JackHost>(JackHostOptions{.servers = {server.name()}, .find = false}));
  auto found = find_device("JACK:" + server.name());
  unregister_host("jack");
  ASSERT_TRUE(found) << found.error();

  // A server that is not running is not listed, and asking never starts one.
  const std::string absent = server.name() + "-absent";
  JackHost none({.servers = {absent}, .find = false});
  EXPECT_TRUE(none.devices().value().empty());
  EXPECT_EQ(none.device(absent), nullptr);
  EXPECT_EQ(open_test_client("cv-test-probe", absent), nullptr);
}

TEST_F(Jack, OpensOnlyWhatTheServerRuns) {
  auto d = device(host);
  ASSERT_NE(d, nullptr);
  struct Case {
    StreamConfig config;
    SampleFormat format;
    std::string error;
  } cases[] = {
      {{2, 48000, {}}, SampleFormat::I16, "sample format I16 is not supported"},
      {{2, 44100, {}}, SampleFormat::F32, "sample rate 44100 Hz is not supported"},
      {{3, 48000, {}}, SampleFormat::F32, "3 channels are not supported"},
      {{2, 48000, BufferSize::frames(128)}, SampleFormat::F32, "buffer size 128 is not supported"},
  };
  for (const auto& c : cases) {
    auto s = d->build_output(c.config, c.format, [](auto, auto&) {}, [](StreamError) {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
  }
  auto one = d->build_input({2, 48000, BufferSize::frames(64)}, SampleFormat::F32,
                            [](auto, auto&) {}, [](StreamError) {});
  ASSERT_TRUE(one) << one.error();
  auto two = d->build_input({1, 48000, {}}, SampleFormat::F32, [](auto, auto&) {},
                            [](StreamError) {});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), server.name() + ": the device's inputs are in use");
}

// The ramp a test client plays into the console's first input comes back from its first output
// unbroken; the ports are connected to the physical ones by default, and a user's own
// connections outlive a reopen.
TEST_F(Jack, StreamsRunOnTheServersCycleAndKeepAUsersConnections) {
  auto d = device(host);
  ASSERT_NE(d, nullptr);
  const std::size_t frames = 48000;
  // Two clients, so that the graph is a chain: source, console, sink.
  RampClient source(server.name(), "source", 0), sink(server.name(), "sink", frames);
  ASSERT_TRUE(source.ok() && sink.ok());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Echo echo;
    Errors errors;
    auto in = d->build_input({2, 48000, {}}, SampleFormat::F32, echo.input(), errors.callback());
    ASSERT_TRUE(in) << in.error();
    auto out =
        d->build_output({2, 48000, {}}, SampleFormat::F32, echo.output(), errors.callback());
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE((*in)->play());
    ASSERT_TRUE((*out)->play());
    EXPECT_EQ((*out)->buffer_size(), 64u);
    jack_client_t* c = open_test_client("cv-test-look", server.name());
    ASSERT_NE(c, nullptr);
    const auto connections = [&](const char* port) {
      std::set<std::string> got;
      const char** names = jack_port_get_all_connections(c, jack_port_by_name(c, port));
      for (const char** n = names; n && *n; ++n) got.insert(*n);
      jack_free(names);
      return got;
    };
    if (round == 0) {
      EXPECT_EQ(connections("corvalune:in_2"), std::set<std::string>{"system:capture_2"});
      EXPECT_EQ(connections("corvalune:out_1"), std::set<std::string>{"system:playback_1"});
      // The user's own routing: the test's clients in place of the first physical ports.
      jack_disconnect(c, "system:capture_1", "corvalune:in_1");
      jack_disconnect(c, "corvalune:out_1", "system:playback_1");
      ASSERT_TRUE(source.connect(source.port("out"), "corvalune:in_1"));
      ASSERT_TRUE(sink.connect("corvalune:out_1", sink.port("in")));
    } else {
      EXPECT_EQ(connections("corvalune:in_1"), std::set<std::string>{source.port("out")});
      EXPECT_EQ(connections("corvalune:out_1"), std::set<std::string>{sink.port("in")});
      EXPECT_EQ(connections("corvalune:out_2"), std::set<std::string>{"system:playback_2"});
    }
    jack_client_close(c);
    if (round == 1) {
      sink.record_afresh();
      sink.wait_cycles(sink.cycles() + frames / 64 + 8);
      EXPECT_GT(ramp_run(sink.recorded(), sink.frames()), 40000) << "the ramp came back broken";
    }
    wait_calls(echo.out_calls, 16);
    EXPECT_EQ(echo.last_in_frames.load(), 64u);
    EXPECT_EQ(echo.last_out_frames.load(), 64u);
    EXPECT_TRUE(echo.times_ok.load()) << "capture after the callback or playback before it";
    in->reset();
    out->reset();
    EXPECT_EQ(errors.of(ErrorKind::DeviceGone), 0u);
  }
}

TEST_F(Jack, APeriodChangeAndAnXrunReachTheStreams) {
  auto d = device(host);
  ASSERT_NE(d, nullptr);
  Echo echo;
  Errors errors;
  auto out = playing(*d, echo, errors);
  ASSERT_NE(out, nullptr);

  ASSERT_EQ(server.tool({"/usr/bin/jack_bufsize", "128"}), 0) << server.log();
  ASSERT_TRUE(eventually([&] { return echo.last_out_frames.load() == 128; }));
  EXPECT_EQ(out->buffer_size(), 128u);
  EXPECT_EQ(d->configs(Direction::Output).value().front().buffer, (FrameRange{128, 128}));

  // A client that overruns its cycle makes the server report an xrun to every client.
  RampClient staller(server.name(), "staller", 0);
  ASSERT_TRUE(staller.ok());
  const auto before = errors.of(ErrorKind::Overload);
  staller.stall(4, 20'000);
  ASSERT_TRUE(eventually([&] { return errors.of(ErrorKind::Overload) > before; }));
  out.reset();
  EXPECT_EQ(errors.of(ErrorKind::DeviceGone), 0u);
}

TEST_F(Jack, AServerThatStopsLosesTheDeviceAndOneThatReturnsPlaysAgain) {
  auto d = device(host);
  ASSERT_NE(d, nullptr);
  Echo echo;
  Errors errors;
  auto out = playing(*d, echo, errors);
  ASSERT_NE(out, nullptr);

  server.stop();
  for (int c = errors.count.load(); errors.of(ErrorKind::DeviceGone) == 0; c = errors.count.load())
    errors.count.wait(c);
  EXPECT_EQ(errors.first(ErrorKind::DeviceGone)->text(),
            "JACK server " + server.name() + " stopped");
  out.reset();
  EXPECT_EQ(device(host), nullptr);
  auto refused = d->build_output({2, 48000, {}}, SampleFormat::F32, echo.output(), [](auto) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "JACK server " + server.name() + " is not running");

  ASSERT_TRUE(server.start()) << server.log();
  auto back = device(host);
  ASSERT_NE(back, nullptr);
  Echo again;
  auto out2 = back->build_output({2, 48000, {}}, SampleFormat::F32, again.output(), [](auto) {});
  ASSERT_TRUE(out2) << out2.error();
  ASSERT_TRUE((*out2)->play());
  wait_calls(again.out_calls, 4);
}

// A physical port that goes away under a running stream (a card that a bridge client registers
// as physical, unplugged): the stream on it is told its device is gone, naming the port; the
// stream of the other direction plays on.
TEST_F(Jack, APhysicalPortThatGoesAwayLosesTheStreamOnIt) {
  // The port unregistered by its client, or gone with the client that closes.
  for (const bool close_client : {true, false}) {
    SCOPED_TRACE(close_client ? "client closed" : "port unregistered");
    jack_client_t* card = open_test_client("cv-test-card", server.name());
    ASSERT_NE(card, nullptr);
    jack_port_t* capture =
        jack_port_register(card, "capture_1", JACK_DEFAULT_AUDIO_TYPE,
                           JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
    ASSERT_NE(capture, nullptr);
    // A client in the graph runs each cycle, as a bridge does: silence on its port.
    jack_set_process_callback(card, jack_callback<&card_writes_silence>, capture);
    ASSERT_EQ(jack_activate(card), 0);
    auto d = device(host);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->configs(Direction::Input).value().front().channels, 3u)
        << "the card's port listed";

    std::atomic<std::uint64_t> in_calls{0};
    Errors in_errors, out_errors;
    auto in = d->build_input(
        {3, 48000, {}}, SampleFormat::F32,
        [&](std::span<const std::byte>, const InputInfo&) {
          in_calls.fetch_add(1);
          in_calls.notify_all();
        },
        in_errors.callback());
    ASSERT_TRUE(in) << in.error();
    ASSERT_TRUE((*in)->play());
    wait_calls(in_calls, 4);
    Echo echo;
    auto out = playing(*d, echo, out_errors);
    ASSERT_NE(out, nullptr);

    if (close_client)
      jack_client_close(card);
    else
      ASSERT_EQ(jack_port_unregister(card, capture), 0);
    for (int c = in_errors.count.load(); in_errors.of(ErrorKind::DeviceGone) == 0;
         c = in_errors.count.load())
      in_errors.count.wait(c);
    EXPECT_EQ(in_errors.first(ErrorKind::DeviceGone)->text(),
              "JACK port cv-test-card:capture_1 went away");
    const std::uint64_t played = echo.out_calls.load();
    wait_calls(echo.out_calls, played + 8);
    EXPECT_EQ(out_errors.of(ErrorKind::DeviceGone), 0u) << "its ports are all there";
    in->reset();
    out.reset();
    if (!close_client) jack_client_close(card);
  }
}

// A stream that closes while the client plays on leaves its ports registered, disconnected and
// silent, for the next stream of its direction (libjack cannot drop a port of an open client
// safely); a stream of fewer channels leaves the rest silent too.
TEST_F(Jack, AClosedStreamsPortsStaySilentWhileTheClientPlaysOn) {
  auto d = device(host);
  ASSERT_NE(d, nullptr);
  RampClient sink(server.name(), "sink", 1024);
  ASSERT_TRUE(sink.ok());
  jack_client_t* look = open_test_client("cv-test-look", server.name());
  ASSERT_NE(look, nullptr);
  // The loudest sample of the next 1024 frames on the sink's two inputs.
  const auto heard = [&] {
    sink.record_afresh();
    sink.wait_cycles(sink.cycles() + 2);
    while (sink.frames() < sink.recorded().size()) sink.wait_cycles(sink.cycles() + 1);
    const auto loudest = [](const std::vector<float>& v) {
      float m = 0;
      for (float x : v) m = std::max(m, std::abs(x));
      return m;
    };
    return std::pair{loudest(sink.recorded()), loudest(sink.recorded2())};
  };
  const auto patch = [&] {
    EXPECT_TRUE(sink.connect("corvalune:out_1", sink.port("in")));
    EXPECT_TRUE(sink.connect("corvalune:out_2", sink.port("in2")));
  };
  const auto playing_at = [&](std::uint16_t channels) -> std::unique_ptr<Stream> {
    auto out = d->build_output(
        {channels, 48000, {}}, SampleFormat::F32,
        [](std::span<std::byte> b, const OutputInfo&) {
          auto* s = reinterpret_cast<float*>(b.data());
          std::fill(s, s + b.size() / sizeof(float), 0.25f);
        },
        [](StreamError) {});
    if (!out || !(*out)->play()) return nullptr;
    return std::move(*out);
  };
  auto in = d->build_input({2, 48000, {}}, SampleFormat::F32, [](auto, auto&) {},
                           [](StreamError) {});
  ASSERT_TRUE(in) << in.error();
  ASSERT_TRUE((*in)->play());

  auto out = playing_at(2);
  ASSERT_NE(out, nullptr);
  patch();
  EXPECT_EQ(heard(), std::pair(0.25f, 0.25f));
  out.reset();
  sink.wait_cycles(sink.cycles() + 2);  // the server shows a graph change from its next cycle
  for (const char* name : {"corvalune:out_1", "corvalune:out_2"}) {
    jack_port_t* port = jack_port_by_name(look, name);
    ASSERT_NE(port, nullptr) << name;
    EXPECT_EQ(jack_port_connected(port), 0) << name;
  }
  patch();
  EXPECT_EQ(heard(), std::pair(0.0f, 0.0f));

  out = playing_at(1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(heard(), std::pair(0.25f, 0.0f));
  out.reset();
  in->reset();
  jack_client_close(look);
}

// An output callback that drops its own stream (dropped) and returns once told (go_on); it
// holds `token` for as long as the stream keeps it.
struct SelfDrop {
  std::unique_ptr<Stream> stream;
  std::atomic<bool> armed{false}, dropped{false}, go_on{false};
  std::shared_ptr<int> token = std::make_shared<int>(0);
  OutputCallback callback() {
    return [this, t = token](std::span<std::byte> b, const OutputInfo&) {
      std::fill(b.begin(), b.end(), std::byte{0});
      if (!armed.exchange(false)) return;
      stream.reset();
      dropped.store(true);
      dropped.notify_all();
      go_on.wait(false);
    };
  }
  // Plays `made`, has its callback drop it, and lets the callback return.
  void drop_from_its_callback(Result<std::unique_ptr<Stream>> made) {
    ASSERT_TRUE(made) << made.error();
    stream = std::move(*made);
    ASSERT_TRUE(stream->play());
    armed.store(true);
    dropped.wait(false);
    go_on.store(true);
    go_on.notify_all();
  }
};

// Has an output of `d` drop itself from its callback, then lets `d` and its host go: the close
// is over by then, the callback released.
void expect_closed_when_host_goes(std::unique_ptr<Host> host, std::shared_ptr<Device> d) {
  ASSERT_NE(d, nullptr);
  SelfDrop self;
  self.drop_from_its_callback(
      d->build_output({2, 48000, {}}, SampleFormat::F32, self.callback(), [](StreamError) {}));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  d.reset();
  host.reset();
  EXPECT_EQ(self.token.use_count(), 1) << "its close still runs";
}

// A stream dropped from its own callback closes on a thread the host keeps, which it ends when
// it goes: the close is over, the callback released.
TEST_F(Jack, AStreamDroppedFromItsOwnCallbackHasClosedWhenTheHostGoes) {
  auto jack =
      std::make_unique<JackHost>(JackHostOptions{.servers = {server.name()}, .find = false});
  auto d = device(*jack);
  expect_closed_when_host_goes(std::move(jack), std::move(d));
}

// libjack stuck in its metadata database. Without a client of ours a listing opens the
// database and gives up after the host's limit; with one playing, the stream's drop unregisters
// ports, which waits on the database through the server, and gives up likewise. Either way the
// host says so once, and from then on what would wait for libjack answers at once: no device,
// an open refused with a clear text. When the lock goes, the stuck call comes back, what was
// queued behind it runs (the dropped stream's ports go), and the server plays again.
TEST_F(Jack, ALibjackThatDoesNotAnswerHoldsUpNothing) {
  std::vector<std::string> told;
  const JackHostOptions options{.servers = {server.name()},
                                .find = false,
                                .answer_limit = std::chrono::milliseconds(300),
                                .warn = [&](const std::string& text) { told.push_back(text); }};
  const std::string no_answer =
      "libjack did not answer within 300 ms (a JACK process that ended inside it may hold its "
      "database in /dev/shm): no JACK device is listed or opened until it answers";
  JackHost jack(options), asking(options);
  auto d = device(jack);
  ASSERT_NE(d, nullptr);
  Echo echo;
  Errors errors;
  // What is answered at once while libjack is stuck.
  const auto answered_at_once = [&] {
    EXPECT_TRUE(asking.devices().value().empty());
    EXPECT_EQ(asking.device(server.name()), nullptr);
    EXPECT_EQ(asking.default_device(Direction::Output), nullptr);
    EXPECT_EQ(describe(asking), "host jack\n  no devices\n");
    auto refused =
        d->build_input({2, 48000, {}}, SampleFormat::F32, echo.input(), errors.callback());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "JACK server " + server.name() + " does not answer");
  };

  {
    SCOPED_TRACE("a listing");
    LockedJackDatabase locked;
    ASSERT_TRUE(locked.held());
    EXPECT_TRUE(asking.devices().value().empty());
    ASSERT_EQ(told, std::vector<std::string>{no_answer});
    answered_at_once();
    EXPECT_EQ(told.size(), 1u) << "told once while it does not answer";
  }
  ASSERT_TRUE(eventually([&] { return device(asking) != nullptr; }));

  {
    SCOPED_TRACE("a stream's drop");
    auto out = playing(*d, echo, errors);
    ASSERT_NE(out, nullptr);
    jack_client_t* look = open_test_client("cv-test-look", server.name());
    ASSERT_NE(look, nullptr);
    LockedJackDatabase locked;
    ASSERT_TRUE(locked.held());
    out.reset();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], no_answer);
    answered_at_once();
    EXPECT_EQ(told.size(), 2u);
    locked.release();
    EXPECT_TRUE(eventually([&] { return !jack_port_by_name(look, "corvalune:out_1"); }));
    jack_client_close(look);
  }
  // Each listing has the same limit, and a loaded machine can take it up: the device that
  // answered is the one played on.
  std::shared_ptr<Device> back;
  ASSERT_TRUE(eventually([&] { return (back = device(asking)) != nullptr; }));
  Echo again;
  EXPECT_NE(playing(*back, again, errors), nullptr);
  EXPECT_EQ(errors.of(ErrorKind::DeviceGone), 0u);
}

}  // namespace

namespace {

// libjack stops a closing client's process thread with an asynchronous cancel; a server that
// does not wait for its clients asks it at once, mid-cycle. A callback libjack is given through
// `jack_callback` ends its cycle whole (here one of C++ cleanups, which a cancel landing inside
// ends the process on) and the close returns once it has.
namespace late_cycle {
// What one run's cycles tell it: fresh for each run (and each repeat of the test).
struct Cycles {
  std::atomic<bool> closing{false}, in_cycle{false};
  std::atomic<int> ended{0}, returned{0};
};
std::atomic<std::uint64_t> sink{0};
void step(std::uint64_t i) { sink.store(i, std::memory_order_relaxed); }
void (*volatile stepper)(std::uint64_t) = step;  // a call the compiler cannot see through
struct Mark {
  Cycles& run;
  ~Mark() { run.ended.fetch_add(1); }
};
int cycle(jack_nframes_t, void* arg) {
  Cycles& run = *static_cast<Cycles*>(arg);
  const Mark mark{run};
  run.in_cycle.store(true);
  run.in_cycle.notify_all();
  // Late: on until well after the close began, its cancel asked meanwhile.
  while (!run.closing.load()) stepper(0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (std::uint64_t i = 0; std::chrono::steady_clock::now() < until; ++i) stepper(i);
  run.returned.fetch_add(1);
  return 0;
}
}  // namespace late_cycle

TEST(JackAsync, AClientClosedMidCycleEndsItsCycleWhole) {
  ::setenv("CV_RT", "off", 1);
  if (!private_shm()) GTEST_SKIP() << "needs a /dev/shm of its own (root)";
  JackServer server(64, 2, 2, /*sync=*/false);
  ASSERT_TRUE(server.start()) << server.log();
  jack_client_t* c = open_test_client("cv-test-late", server.name());
  ASSERT_NE(c, nullptr);
  using namespace late_cycle;
  Cycles run;
  jack_set_process_callback(c, jack_callback<&cycle>, &run);
  ASSERT_EQ(jack_activate(c), 0);
  run.in_cycle.wait(false);
  EXPECT_EQ(run.returned.load(), 0) << "the close comes mid-cycle";
  run.closing.store(true);
  EXPECT_EQ(jack_client_close(c), 0);
  EXPECT_EQ(run.returned.load(), 1);
  EXPECT_EQ(run.ended.load(), 1);
}

// No server socket, no question: with the database held and no server of the name, listing and
// looking up answer at once and nothing is told, as libjack is never entered.
TEST(JackNoServer, WithoutItsSocketLibjackIsNotAsked) {
  if (!private_shm()) GTEST_SKIP() << "needs a /dev/shm of its own (root)";
  LockedJackDatabase locked;
  ASSERT_TRUE(locked.held());
  std::vector<std::string> told;
  JackHost jack({.servers = {"cvnone"},
                 .find = true,
                 .answer_limit = std::chrono::milliseconds(300),
                 .warn = [&](const std::string& text) { told.push_back(text); }});
  EXPECT_TRUE(jack.devices().value().empty());
  EXPECT_EQ(jack.device("cvnone"), nullptr);
  EXPECT_EQ(jack.default_device(Direction::Output), nullptr);
  EXPECT_TRUE(told.empty()) << told.front();
}

// The ALSA host at a real pace: its default PCM is ALSA's jack plugin over the server, read from
// an asoundrc in a HOME of the test's own.
class AlsaOnJack : public Jack {
 protected:
  void SetUp() override {
    Jack::SetUp();
#if defined(__SANITIZE_THREAD__)
    pin_jack_plugin();
#endif
    std::ofstream(server.dir() / ".asoundrc") << kAsoundrc;
    const char* home = std::getenv("HOME");
    home_ = home ? home : "";
    ::setenv("HOME", server.dir().c_str(), 1);
    ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    snd_config_update_free_global();
  }
  void TearDown() override {
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("JACK_DEFAULT_SERVER");
    snd_config_update_free_global();
  }
  std::string home_;

#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer leaves calls from ALSA's jack plug-in unchecked (scripts/tsan.supp) and ends
  // the process when such a library is unloaded, as snd_config_update_free_global does here.
  // The plug-in sits in alsa-lib/ beside libasound; held open, it is never unloaded.
  static void pin_jack_plugin() {
    static const std::string error = [] {
      Dl_info info{};
      if (::dladdr(reinterpret_cast<void*>(&snd_pcm_open), &info) == 0 || !info.dli_fname)
        return std::string("libasound not found");
      const auto plugin = std::filesystem::path(info.dli_fname).parent_path() / "alsa-lib" /
                          "libasound_module_pcm_jack.so";
      if (::dlopen(plugin.c_str(), RTLD_NOW | RTLD_NODELETE)) return std::string();
      const char* why = ::dlerror();
      return std::string(why ? why : plugin.c_str());
    }();
    ASSERT_TRUE(error.empty()) << error;
  }
#endif
};

TEST_F(AlsaOnJack, TheAlsaHostRunsARealPacedPcmAndRecoversFromAnXrun) {
  RampClient source(server.name(), "source", 0), sink(server.name(), "sink", 5 * 48000);
  ASSERT_TRUE(source.ok() && sink.ok());
  AlsaHost alsa;
  auto d = alsa.device("default");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name(), "JACK through ALSA");
  Echo echo;
  Errors in_errors, out_errors;
  auto in = d->build_input({2, 48000, {}}, SampleFormat::F32, echo.input(), in_errors.callback());
  ASSERT_TRUE(in) << in.error();
  auto out =
      d->build_output({2, 48000, {}}, SampleFormat::F32, echo.output(), out_errors.callback());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)->buffer_size(), 512u);
  ASSERT_TRUE((*in)->play());
  ASSERT_TRUE((*out)->play());
  wait_calls(echo.out_calls, 20);

  // Listing the device while it plays, as the device watcher does, leaves the stream alone.
  // Without real-time priority a loaded machine can hold the server's thread off past its
  // period: a window in which the server reported an xrun is measured again, up to three
  // times. A listing that disturbed the stream would do so in every window.
  const auto ranges = d->configs(Direction::Output);
  const auto overloads = [&] {
    return in_errors.of(ErrorKind::Overload) + out_errors.of(ErrorKind::Overload);
  };
  std::size_t xrun_windows = 0;
  for (int window = 0; window < 3; ++window) {
    const std::size_t before = overloads();
    sink.record_afresh();
    for (std::uint64_t target = sink.cycles() + 5 * 48000 / 64 + 16; sink.cycles() < target;) {
      EXPECT_EQ(d->configs(Direction::Output), ranges);
      EXPECT_TRUE(d->configs(Direction::Input));
      EXPECT_TRUE(alsa.devices());
      sink.wait_cycles(sink.cycles() + 48000 / 64 / 5);
    }
    if (overloads() == before) break;
    ++xrun_windows;
  }
  ASSERT_LT(xrun_windows, 3u) << "an xrun in every window";
  // The plugin may delay the playback by silent cycles; no frame is lost or repeated.
  EXPECT_GT(ramp_run_gapped(sink.recorded(), sink.frames()).frames, 4 * 48000)
      << "the ramp came back broken";
  EXPECT_NEAR(sine_level_db(sink.recorded2(), 4800, sink.frames()), 0.0, 0.1);

  // An output callback that holds the thread longer than the buffer: the PCM underruns, the
  // stream reports it, recovers and plays on.
  echo.stall_once_us.store(200'000);
  ASSERT_TRUE(eventually([&] { return out_errors.of(ErrorKind::Overload) > 0; }));
  const std::uint64_t calls = echo.out_calls.load();
  wait_calls(echo.out_calls, calls + 20);
  in->reset();
  out->reset();
  EXPECT_EQ(in_errors.of(ErrorKind::DeviceGone) + out_errors.of(ErrorKind::DeviceGone), 0u);
}

// ALSA's jack plugin on the server's own ports, with no client of the test's in the process: a
// server loss then frees no client the test still holds.
constexpr const char* kSystemAsoundrc = R"(
pcm.!default {
  type plug
  slave.pcm "cvjack"
}
pcm.cvjack {
  type jack
  playback_ports { 0 "system:playback_1" 1 "system:playback_2" }
  capture_ports { 0 "system:capture_1" 1 "system:capture_2" }
}
)";

class AlsaOnJackAlone : public AlsaOnJack {
 protected:
  void SetUp() override {
    AlsaOnJack::SetUp();
    std::ofstream(server.dir() / ".asoundrc") << kSystemAsoundrc;
    snd_config_update_free_global();
  }
  // A duplex pair on "default", each direction called back `cycles` times.
  void play(Device& d, Echo& echo, Errors& in_errors, Errors& out_errors, std::uint64_t cycles) {
    auto in = d.build_input({2, 48000, {}}, SampleFormat::F32, echo.input(), in_errors.callback());
    ASSERT_TRUE(in) << in.error();
    auto out =
        d.build_output({2, 48000, {}}, SampleFormat::F32, echo.output(), out_errors.callback());
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE((*in)->play());
    ASSERT_TRUE((*out)->play());
    wait_calls(echo.in_calls, cycles);
    wait_calls(echo.out_calls, cycles);
    in_ = std::move(*in);
    out_ = std::move(*out);
  }
  std::unique_ptr<Stream> in_, out_;
};

// The same on ALSA: the stream's I/O thread, left to end once the callback has returned, is
// kept and joined by the host as it goes.
TEST_F(AlsaOnJackAlone, AStreamDroppedFromItsOwnCallbackHasClosedWhenTheHostGoes) {
  auto alsa = std::make_unique<AlsaHost>();
  auto d = alsa->device("default");
  expect_closed_when_host_goes(std::move(alsa), std::move(d));
}

// The plugin tells nothing when its server goes: its PCM just stops moving, and the streams
// waited for good. Each stream is told its device is gone; after a JACK client open (libjack
// then frees every client of the process, the plugin's among them) their close leaves the freed
// clients alone (a close that called them crashed in libjack); the server that returns plays
// again.
TEST_F(AlsaOnJackAlone, AServerThatGoesAwayLosesTheStreamsAndTheirCloseLeavesLibjackAlone) {
  AlsaHost alsa;
  auto d = alsa.device("default");
  ASSERT_NE(d, nullptr);
  Echo echo;
  Errors in_errors, out_errors;
  play(*d, echo, in_errors, out_errors, 8);
  ASSERT_FALSE(HasFatalFailure());

  server.stop();
  for (Errors* e : {&in_errors, &out_errors}) {
    for (int c = e->count.load(); e->of(ErrorKind::DeviceGone) == 0; c = e->count.load())
      e->count.wait(c);
    EXPECT_EQ(e->first(ErrorKind::DeviceGone)->text(), "JACK server " + server.name() + " stopped");
  }
  EXPECT_EQ(open_test_client("cv-test-after", server.name()), nullptr);
  in_.reset();
  out_.reset();

  ASSERT_TRUE(server.start()) << server.log();
  Echo again;
  Errors later_in, later_out;
  play(*d, again, later_in, later_out, 8);
  ASSERT_FALSE(HasFatalFailure());
  in_.reset();
  out_.reset();
  EXPECT_EQ(later_in.of(ErrorKind::DeviceGone) + later_out.of(ErrorKind::DeviceGone), 0u);
}

// libjack stuck in its metadata database, with no client of the process open: the plugin's
// client open inside snd_pcm_open would wait there for good. A listing gives up after the
// host's limit and says so once, and from then on a listing and an open answer at once; once
// libjack answers, the PCM plays.
TEST_F(AlsaOnJackAlone, ALibjackThatDoesNotAnswerHoldsUpNoListingOrOpenOfThePlugin) {
  std::vector<std::string> told;
  AlsaHost alsa({.jack_limit = std::chrono::milliseconds(300),
                 .warn = [&](const std::string& text) { told.push_back(text); }});
  auto d = alsa.device("default");
  ASSERT_NE(d, nullptr);
  Echo echo;
  {
    LockedJackDatabase locked;
    ASSERT_TRUE(locked.held());
    for (int ask = 0; ask < 2; ++ask) {
      const auto ranges = d->configs(Direction::Output);
      ASSERT_FALSE(ranges);
      EXPECT_EQ(ranges.error(), "default: libjack does not answer");
    }
    auto refused = d->build_output({2, 48000, {}}, SampleFormat::F32, echo.output(), [](auto) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "default: libjack does not answer");
    EXPECT_EQ(told, std::vector<std::string>{
                        "libjack did not answer within 300 ms (a JACK process that ended inside "
                        "it may hold its database in /dev/shm): no JACK device is listed or "
                        "opened until it answers"});
  }
  // Each listing has the same limit, and a loaded machine can take it up.
  ASSERT_TRUE(eventually([&] { return bool(d->configs(Direction::Output)); }));
  Errors in_errors, out_errors;
  play(*d, echo, in_errors, out_errors, 8);
  ASSERT_FALSE(HasFatalFailure());
  in_.reset();
  out_.reset();
  EXPECT_EQ(in_errors.of(ErrorKind::DeviceGone) + out_errors.of(ErrorKind::DeviceGone), 0u);
}

}  // namespace

namespace {

// Once a client of the process has lost its server, libjack's next client open anywhere in the
// process frees every client the process has. ALSA's jack plugin opens one for a listing after
// the server stopped, as the device watcher asks: the host's lost client is gone from under it,
// and dropping its stream must not call it again (it crashed in jack_deactivate). The server
// that returns plays again.
TEST_F(AlsaOnJack, APluginsOpenAfterTheServerStoppedFreesTheLostClientAndTheHostLetsItGo) {
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  AlsaHost alsa;
  auto pcm = alsa.device("default");
  ASSERT_NE(pcm, nullptr);
  auto d = device(host);
  ASSERT_NE(d, nullptr);
  Echo echo;
  Errors errors;
  auto out = playing(*d, echo, errors);
  ASSERT_NE(out, nullptr);

  server.stop();
  for (int c = errors.count.load(); errors.of(ErrorKind::DeviceGone) == 0; c = errors.count.load())
    errors.count.wait(c);
  EXPECT_FALSE(pcm->configs(Direction::Output));  // no server behind the plugin
  out.reset();
  ::unsetenv("JACK_NO_START_SERVER");

  ASSERT_TRUE(server.start()) << server.log();
  auto back = device(host);
  ASSERT_NE(back, nullptr);
  Echo again;
  Errors later;
  EXPECT_NE(playing(*back, again, later), nullptr);
  EXPECT_EQ(later.of(ErrorKind::DeviceGone), 0u);
}

}  // namespace
