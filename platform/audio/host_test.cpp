// The layer's common frame: configuration checks, error texts and finding devices by id.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/audio/audio_io.hpp"
#include "platform/audio/describe.hpp"
#include "platform/audio/promote.hpp"
#include "platform/audio/virtual_host.hpp"

namespace {

using namespace audio_io;

TEST(Host, ConfigurationChecksBeforeTheDeviceIsTouched) {
  auto host = std::make_shared<VirtualHost>("checks");
  auto dev = host->add({.uid = "d", .clock = ClockKind::Manual}).value();
  // From here an open that reaches the device fails with this text, so the error shows which stage
  // answered. The first three cases must be refused earlier; the last is valid and proves that the
  // device would have been reached.
  dev->fail_open("the device was touched");
  struct Case {
    StreamConfig config;
    const char* text;
  } cases[] = {
      {{0, 48000, BufferSize::platform_default()}, "channel count must be at least 1"},
      {{2, 0, BufferSize::platform_default()}, "sample rate must be at least 1 Hz"},
      {{2, 48000, BufferSize::frames(0)}, "buffer size must be greater than 0"},
      {{2, 48000, BufferSize::platform_default()}, "the device was touched"},
  };
  for (const auto& c : cases) {
    auto s = dev->build_output(
        c.config, SampleFormat::F32, [](auto, auto&) {}, [](StreamError) {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.text);
  }
}

TEST(Host, ErrorTextIsTheMessageElseTheKind) {
  // The kind has a text of its own here, yet the message must win.
  EXPECT_EQ((StreamError{ErrorKind::DeviceGone, "unplugged"}.text()), "unplugged");
  EXPECT_EQ((StreamError{ErrorKind::Overload, std::nullopt}.text()), "buffer underrun or overrun");
}

TEST(Host, FindDeviceByHostInAnyCaseAndUidExactly) {
  auto host = std::make_shared<VirtualHost>("vfind");
  // The capitals and the colon in the uid are deliberate: they show that case counts in this part
  // and that the id is split at its first colon.
  host->add({.uid = "Desk:A", .clock = ClockKind::Manual}).value();
  register_host(host);
  struct Case {
    const char* id;
    const char* error;  // null: found
  } cases[] = {
      {"vfind:Desk:A", nullptr},
      {"VFind:Desk:A", nullptr},
      {"vfind:desk:a", "device not found"},
      {"vfind:Desk", "device not found"},
      {"vfind:", "device not found"},
      {"vfindDesk", "bad device id vfindDesk"},
      {"other:Desk:A", "bad device id other:Desk:A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto d = find_device(c.id);
    if (c.error) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), c.error);
    } else {
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ((*d)->id(), "vfind:Desk:A");
    }
  }
  // Removal ignores case as well. With the host gone the same id no longer names a known host, so
  // the error is "bad device id" and not "device not found".
  unregister_host("VFIND");
  EXPECT_EQ(find_device("vfind:Desk:A").error(), "bad device id vfind:Desk:A");
}

TEST(Host, DescribeListsRangesAndDefaultsForPeople) {
  VirtualHost host("people");
  VirtualDeviceDesc desk;
  desk.uid = "desk";
  desk.name = "Desk";
  desk.inputs = 2;
  desk.formats = {SampleFormat::I24, SampleFormat::F32};
  host.add(desk).value();
  VirtualDeviceDesc mic;
  mic.uid = "mic";
  mic.inputs = 1;
  mic.outputs = 0;
  // Equal lowest and highest rates must print as the single number 44100 Hz, and the missing
  // buffer range below as "none". The first device covers the other form of both.
  mic.min_rate = mic.max_rate = mic.rate = 44100;
  mic.buffer = std::nullopt;
  // A default that cannot be read must cost just its own line: the ranges of the microphone are
  // still expected in full.
  host.add(mic).value()->fail_default_config("the driver has no default");
  // No input default is set, and the expected text has no such mark. The expected lines also
  // follow the order in which the two devices were added.
  host.set_default(Direction::Output, "desk");
  EXPECT_EQ(describe(host),
            "host people\n"
            "  people:desk  \"Desk\"  (default output)\n"
            "    input:\n"
            "      2 ch, 44100..48000 Hz, buffer 16..4096: I24 F32\n"
            "      default: 2 ch, 48000 Hz, buffer 16..4096, I24\n"
            "    output:\n"
            "      2 ch, 44100..48000 Hz, buffer 16..4096: I24 F32\n"
            "      default: 2 ch, 48000 Hz, buffer 16..4096, I24\n"
            "  people:mic  \"mic\"\n"
            "    input:\n"
            "      1 ch, 44100 Hz, buffer none: F32\n"
            "      default: cannot read: the driver has no default\n");
  // The failure must replace the whole device list, leaving the host line and the error. The empty
  // host below has to read differently from a failed one.
  host.fail_listing("no host");
  EXPECT_EQ(describe(host), "host people\n  cannot list devices: no host\n");
  EXPECT_EQ(describe(*std::make_shared<VirtualHost>("empty")), "host empty\n  no devices\n");
}

TEST(Host, RealTimeOffInTheEnvironmentRefusesPromotion) {
  // Each spelling must both change the answer of realtime_allowed() and make promote_thread()
  // refuse. The environment belongs to the whole process, so the variable is unset again at the
  // end, or later tests would inherit it.
  for (const char* off : {"off", "0", "false", "no"}) {
    ::setenv("CV_RT", off, 1);
    EXPECT_FALSE(realtime_allowed()) << off;
    EXPECT_FALSE(promote_thread(256, 48000)) << off;
  }
  ::setenv("CV_RT", "on", 1);
  EXPECT_TRUE(realtime_allowed());
  ::unsetenv("CV_RT");
  // An unset variable counts as permission, the same as "on".
  EXPECT_TRUE(realtime_allowed());

  // A device asking for priority with CV_RT=off runs without it, and says so.
  ::setenv("CV_RT", "off", 1);
  VirtualHost host("rt");
  VirtualDeviceDesc desc;
  desc.uid = "t";
  desc.frames = 64;
  desc.realtime = true;
  auto dev = host.add(desc).value();
  // The callback runs on another thread and holds this by reference. It is declared before the
  // stream, so on an early return from the test the stream is destroyed first.
  std::atomic<std::uint32_t> calls{0};
  auto s = dev->build_output(
      {2, 48000, {}}, SampleFormat::F32,
      [&](auto, auto&) {
        calls.fetch_add(1);
        calls.notify_all();
      },
      [](StreamError) {});
  ASSERT_TRUE(s && (*s)->play());
  // Blocks without polling until two callbacks have run. The wait returns at once if the count has
  // moved on from c since it was loaded, so a call that lands between the load and the wait is not
  // missed. By then the thread is running, and its answer about priority can be read.
  for (std::uint32_t c = calls.load(); c < 2; c = calls.load()) calls.wait(c);
  EXPECT_FALSE((*s)->realtime());
  // Resets the stream pointer inside the result, which destroys the stream while the counter, the
  // device and the host still exist.
  s->reset();
  ::unsetenv("CV_RT");
}

}  // namespace
