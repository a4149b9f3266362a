// The ALSA host on the "null" PCM, the one every machine has: listing, opening in each format
// and running a bounded number of cycles. Timing needs a real card and is not tested here.

#include "platform/audio/alsa_host.hpp"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/audio/alsa_jack.hpp"

namespace {

using namespace audio_io;

// Null stands for a failed listing as well as for an absent PCM, so a test that expects null has
// to check the listing itself first.
std::shared_ptr<Device> null_device(AlsaHost& host) {
  auto list = host.devices();
  if (!list) return nullptr;
  for (auto& d : *list)
    if (d->uid() == "null") return d;
  return nullptr;
}

TEST(Alsa, NullIsListedOnlyWhenAskedFor) {
  AlsaHost plain;
  ASSERT_TRUE(plain.devices()) << plain.devices().error();
  EXPECT_EQ(null_device(plain), nullptr);
  // Naming the list keeps the devices alive for the whole loop, which a temporary result inside
  // the range expression might not.
  const auto listed = plain.devices().value();
  for (auto& d : listed)
    EXPECT_TRUE(d->uid() == "default" || d->uid().rfind("plughw:", 0) == 0) << d->uid();

  AlsaHost host({.include_null = true});
  auto null = null_device(host);
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->id(), "alsa:null");
  auto ranges = null->configs(Direction::Output);
  ASSERT_TRUE(ranges) << ranges.error();
  std::set<SampleFormat> formats;
  // Each range has to contain 48000 Hz, not just one of them, since the opening test below runs
  // every listed format at that rate.
  for (auto& r : *ranges) {
    formats.insert(r.format);
    EXPECT_LE(r.min_rate, 48000u);
    EXPECT_GE(r.max_rate, 48000u);
    EXPECT_TRUE(r.buffer);
  }
  for (SampleFormat f :
       {SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::F32})
    EXPECT_TRUE(formats.count(f)) << format_name(f);
  EXPECT_FALSE(formats.count(SampleFormat::I64)) << "ALSA has no 64-bit integer samples";
  auto def = null->default_config(Direction::Output);
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(def->format, SampleFormat::F32);
  EXPECT_EQ(def->rate, 48000u);
  EXPECT_EQ(def->channels, 2u);
  EXPECT_TRUE(null->configs(Direction::Input).value().size() > 0);
}

TEST(Alsa, NullOpensInEachFormatAndRunsBoundedCycles) {
  AlsaHost host({.include_null = true, .unpaced_cycles = 8});
  auto null = null_device(host);
  ASSERT_NE(null, nullptr);
  std::set<SampleFormat> formats;
  const auto ranges = null->configs(Direction::Output).value();
  for (auto& r : ranges) formats.insert(r.format);
  for (SampleFormat f : formats) {
    SCOPED_TRACE(format_name(f));
    for (Direction dir : {Direction::Output, Direction::Input}) {
      // The callbacks hold these counters by reference, so they are declared before the stream and
      // outlive it even when an assertion leaves the test early.
      std::atomic<std::uint32_t> calls{0};
      std::atomic<int> errors{0};
      const StreamConfig config{2, 48000, BufferSize::frames(256)};
      const auto counted = [&] {
        calls.fetch_add(1);
        calls.notify_all();
      };
      auto s =
          dir == Direction::Output
              ? null->build_output(
                    config, f, [&](auto, auto&) { counted(); }, [&](StreamError) { ++errors; })
              : null->build_input(
                    config, f, [&](auto, auto&) { counted(); }, [&](StreamError) { ++errors; });
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ((*s)->buffer_size(), 256u);
      ASSERT_TRUE((*s)->play());
      // The wait returns only when the count differs from the value just loaded, so a call that
      // lands between load and wait is not missed. A stream that stopped short of 8 would hang
      // here instead of failing.
      for (std::uint32_t c = calls.load(); c < 8; c = calls.load()) calls.wait(c);
      EXPECT_FALSE((*s)->realtime()) << "a PCM that does not pace never runs at real-time priority";
      // Dropping the stream waits out a running callback, so the counts read below are final and a
      // ninth call made by then would show.
      s->reset();
      EXPECT_EQ(calls.load(), 8u);
      EXPECT_EQ(errors.load(), 0);
    }
  }
  auto wide = null->build_output(
      {2, 48000, {}}, SampleFormat::I64, [](auto, auto&) {}, [](StreamError) {});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "sample format I64 is not supported");
  // Zero channels is refused by the layer's own configuration check, before the device is asked to
  // open anything.
  auto zero = null->build_output(
      {0, 48000, {}}, SampleFormat::F32, [](auto, auto&) {}, [](StreamError) {});
  EXPECT_EQ(zero.error(), "channel count must be at least 1");
}

TEST(Alsa, APcmThatOnlyClaimsToPaceIsBoundedToo) {
  ::setenv("CV_RT", "off", 1);  // no test runs at real-time priority
  // With assume_paced the limit of 8 does not apply from the first cycle. It starts only after the
  // guard has caught the PCM, so a count that stopped at 8 would mean the option had no effect.
  AlsaHost host({.include_null = true, .unpaced_cycles = 8, .assume_paced = true});
  auto null = null_device(host);
  ASSERT_NE(null, nullptr);
  std::atomic<std::uint32_t> calls{0};
  // 4800 frames at 48000 Hz make a 100 ms period, so 72 honestly paced cycles would take about 7.2
  // s.
  auto s = null->build_output(
      {2, 48000, BufferSize::frames(4800)}, SampleFormat::F32,
      [&](auto, auto&) {
        calls.fetch_add(1);
        calls.notify_all();
      },
      [](StreamError) {});
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE((*s)->play());
  // 64 answers far faster than a 100 ms period find it out; 8 more and it idles.
  for (std::uint32_t c = calls.load(); c < 72; c = calls.load()) calls.wait(c);
  s->reset();
  ::unsetenv("CV_RT");
  EXPECT_EQ(calls.load(), 72u);
}

// Errors go in as the negative codes ALSA calls return. An underrun is reported and survived, a
// suspend or an interrupted call is survived silently, and a lost device or a plain I/O error is
// reported and ends the stream.
TEST(Alsa, IoErrorsBecomeStreamErrors) {
  struct Case {
    int err;
    AlsaFault fault;
  } cases[] = {
      {-EPIPE, {ErrorKind::Overload, true}},
      {-ESTRPIPE, {std::nullopt, true}},
      {-EINTR, {std::nullopt, true}},
      {-EAGAIN, {std::nullopt, true}},
      {-ENODEV, {ErrorKind::DeviceGone, false}},
      {-EIO, {ErrorKind::BackendError, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(alsa_fault(c.err), c.fault) << c.err;
}

// Whether a PCM opens a JACK client is read from its definition before it is opened (such an
// open runs within libjack's limit): ALSA's jack plugin, or a PCM whose slave is one however deep,
// named directly or through a pcm_slave; nothing else, and a definition that names itself ends.
TEST(Alsa, APcmThatOpensAJackClientIsKnownByItsDefinitionAndItsSlaves) {
  // mkdtemp overwrites the X's in place, so the string holds the real directory name afterwards
  // and must be writable.
  std::string dir = (std::filesystem::temp_directory_path() / "cv-alsa-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ALSA reads it.
  std::ofstream(std::filesystem::path(dir) / ".asoundrc") << R"(
pcm.!default { type plug slave.pcm "named" }
pcm.named { type plug slave "toward" }
pcm_slave.toward { pcm "cvjack" }
pcm.cvjack { type jack playback_ports { 0 "a:in" } capture_ports { 0 "a:out" } }
pcm.split { type asym playback.pcm "null" capture.pcm "cvjack" }
pcm.card { type plug slave.pcm "null" }
pcm.loop { type plug slave.pcm "loop2" }
pcm.loop2 { type plug slave.pcm "loop" }
)";
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  const char* home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  ::setenv("HOME", dir.c_str(), 1);
  // ALSA caches its global configuration. Freeing it makes the next lookup load it again, now with
  // the .asoundrc under the new HOME.
  snd_config_update_free_global();
  // "default" takes the longest way: slave.pcm to named, slave to the pcm_slave toward, its pcm to
  // cvjack, whose type is jack. "split" counts although only its capture side gets there, and
  // "loop" comes back false through the depth limit.
  const std::pair<const char*, bool> cases[] = {
      {"default", true}, {"named", true}, {"cvjack", true},    {"split", true},
      {"card", false},   {"null", false}, {"plughw:0", false}, {"loop", false},
      {"absent", false},
  };
  for (const auto& [pcm, jack] : cases) EXPECT_EQ(detail::opens_jack_client(pcm), jack) << pcm;
  ::setenv("HOME", old_home.c_str(), 1);
  // Drops the configuration read from the temporary directory, so that later tests in this process
  // do not see its PCMs.
  snd_config_update_free_global();
  std::filesystem::remove_all(dir);
}

TEST(Alsa, FoundThroughTheRegistry) {
  register_host(std::make_shared<AlsaHost>(AlsaOptions{.include_null = true}));
  auto d = find_device("ALSA:null");
  // Unregistered before the assertion, because a failing ASSERT returns at once and would leave
  // the host registered for other tests.
  unregister_host("alsa");
  ASSERT_TRUE(d) << d.error();
  // The id carries the host's own lower-case name, not the capitals used in the lookup.
  EXPECT_EQ((*d)->id(), "alsa:null");
}

}  // namespace
