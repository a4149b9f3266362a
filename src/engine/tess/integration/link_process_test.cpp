// The real engine with a link follower in one network namespace and tess-peer in another,
// joined by a veth pair: the peer finds the link by its Beacon, claims it and sends counter
// audio, which comes back through two strips of the console: gapless and bit-exact at the
// path's constant latency. Then the far end's own changes, a cue pressed by a client, and
// peers that die. The echo runs step the engine's desk from the peer (tess-peer --step): the
// engine reads each block only once the audio for it is in the link's ring, so the echo is
// bit-exact whatever the machine's load, at 100 ms and at 20 ms alike.

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "platform/rt/testing/slowdown.hpp"
#include "src/engine/tess/testing/link.hpp"

namespace {

using namespace engine::tess::test;

// What tess-peer printed for `command` (run in the peer's namespace), with the peer as the
// clock of `engine`'s desk.
std::string echo_of(TwoNets& nets, const engine::test::EngineProcess& engine,
                    const std::string& command) {
  const std::string out =
      output_of(nets.in_b(command + " --step " + desk_steps(engine.home()).string()));
  std::printf("%s", out.c_str());
  return out;
}

// The clock stream's fade-in after it opens: 20 ms at 48 kHz.
constexpr long long kFadeInFrames = 960;

// The wrong frames of the peer's last session that the engine's resyncs do not account for.
// A block that missed its deadline ("engine workers stalled") silences the stream, which the
// engine then reopens: the echo carries silence, then the new stream's fade-in, then the same
// counter at the same offset. Each such run needs a resync the engine logged; anything else
// (a shifted or repeated stretch, silence after the fade began, a run that never realigned)
// is wrong audio, and all of the session's wrong frames count. `tell` prints an accepted one.
long long unexplained_wrong(const std::string& out, const std::string& log, bool tell = false) {
  const long long wrong = last_value(out, "echo exact", "wrong");
  if (wrong <= 0) return wrong;
  long long resyncs = 0;
  for (auto at = log.find("reason=engine workers stalled"); at != std::string::npos;
       at = log.find("reason=engine workers stalled", at + 1))
    ++resyncs;
  const auto granted = out.rfind("\ngranted ");
  std::istringstream in(out.substr(granted == std::string::npos ? 0 : granted));
  long long runs = 0, covered = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("wrong run ", 0) != 0) continue;
    const auto v = [&](std::string_view key) { return last_value(line, "wrong run", key); };
    const bool resync_shape = v("open") == 0 && v("silent_after") == 0 && v("silent") > 0 &&
                              v("other") <= kFadeInFrames;
    if (!resync_shape) return wrong;
    ++runs;
    covered += v("frames");
  }
  if (runs == 0 || runs > resyncs || covered != wrong) return wrong;
  if (tell)
    std::printf("echo realigned after %lld resync(s) of the engine (%lld frames)\n", runs, wrong);
  return 0;
}

// What a tess-peer run with --mixer printed shows a gapless, bit-exact echo of `channels`
// channels: a constant path latency found, 48000 frames and more exact, none wrong, every
// datagram well formed to the peer's own reader, the round trip measured, and the peer the
// desk's clock throughout.
void expect_gapless_echo(const std::string& out, int channels, const std::string& log) {
  EXPECT_EQ(out.find("steps ended"), std::string::npos) << out << log;
  EXPECT_GT(last_value(out, "stepped", "cycles"), 0) << out;
  EXPECT_NE(out.find("granted rate=48000 ins=" + std::to_string(channels) +
                     " outs=" + std::to_string(channels) + " "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("mixer offset="), std::string::npos) << out << log;
  EXPECT_GE(last_value(out, "echo exact", "exact"), 48000) << out << log;
  EXPECT_EQ(unexplained_wrong(out, log, true), 0) << out << log;
  EXPECT_EQ(last_value(out, "echo exact", "malformed"), 0) << out;
  EXPECT_GT(last_value(out, "echo exact", "round_trip_frames"), 0) << out;
}

// Only the shape a reopened stream leaves, once per resync the engine logged, passes as a
// resync; concealment, shifted audio and unlogged silence stay wrong.
TEST(LinkThroughTheMixer, OnlyALoggedResyncExplainsWrongFrames) {
  const std::string stalled = "audio device lost device=bench:desk reason=engine workers stalled\n";
  const auto run = [](long long frames, long long silent, long long other, long long after,
                      int open) {
    return "wrong run at=100 frames=" + std::to_string(frames) + " silent=" +
           std::to_string(silent) + " other=" + std::to_string(other) +
           " silent_after=" + std::to_string(after) + " open=" + std::to_string(open) + "\n";
  };
  const auto echo = [](long long wrong) {
    return "echo exact=48000 wrong=" + std::to_string(wrong) + " ticks=9\n";
  };
  const std::string old_session = "granted rate=48000\n" + run(5, 5, 0, 0, 1) + "granted rate=48000\n";
  struct Case {
    const char* what;
    std::string out, log;
    long long unexplained;
  };
  const Case cases[] = {
      {"clean", old_session + echo(0), "", 0},
      {"one resync", old_session + run(10592, 9633, 959, 0, 0) + echo(10592), stalled, 0},
      {"two resyncs", run(10592, 9633, 959, 0, 0) + run(10592, 9633, 959, 0, 0) + echo(21184),
       stalled + stalled, 0},
      {"no resync logged", run(10592, 9633, 959, 0, 0) + echo(10592), "", 10592},
      {"more runs than resyncs", run(10592, 9633, 959, 0, 0) + run(32, 32, 0, 0, 0) + echo(10624),
       stalled, 10624},
      {"concealed: silence inside fades", run(6063, 5584, 479, 5584, 0) + echo(6063), stalled, 6063},
      {"shifted: no silence", run(447, 0, 447, 0, 0) + echo(447), stalled, 447},
      {"fade longer than the stream's", run(2000, 1000, 1000, 0, 0) + echo(2000), stalled, 2000},
      {"never realigned", run(10592, 9633, 959, 0, 1) + echo(10592), stalled, 10592},
      {"wrong frames beyond the runs", run(10592, 9633, 959, 0, 0) + echo(10600), stalled, 10600},
  };
  for (const Case& c : cases) EXPECT_EQ(unexplained_wrong(c.out, c.log), c.unexplained) << c.what;
}

TEST(LinkThroughTheMixer, CounterAudioReturnsGaplessAndBitExactThroughTwoStrips) {
  TwoNets nets;
  if (!nets.ok()) GTEST_SKIP() << "needs root and veth";
  ASSERT_TRUE(nets.enter_a());
  engine::test::EngineProcess engine("tess-mixer");
  const std::string started = start_mixer(engine, CV_EXE, R"("leeway":4800,"auto":false)");
  ASSERT_EQ(started, "") << engine.log();
  const std::string peer = TESS_PEER;

  const std::string first =
      echo_of(nets, engine, peer + " --listen 27415 --frames 48000 --seconds 20 --mixer 26");
  expect_gapless_echo(first, 2, engine.log());

  // A far end asks for 20 ms and renames the link "\nX": the change runs like a client's
  // command, is answered 1 and told; the name arrives cleaned. The new leeway reopens the link:
  // the end releases the peer, which claims the new end and is told 960 frames.
  const std::string asked = output_of(
      nets.in_b(peer + " --listen 27415 --frames 0 --seconds 20 --ask 960 --sessions 2" +
                " --want-leeway 960 --rename \"$(printf '\\nX')\""));
  std::printf("%s", asked.c_str());
  EXPECT_NE(asked.find("code=1"), std::string::npos) << asked;
  const auto released = asked.find("released session=1");
  ASSERT_NE(released, std::string::npos) << asked << engine.log();
  EXPECT_NE(asked.find(" leeway=960 ", asked.find("granted", released)), std::string::npos)
      << asked;
  // The closing end grants nothing after its Release: every later grant is a live one.
  EXPECT_EQ(asked.find("lost"), std::string::npos) << asked;
  // Until the owner's tick expires the old link's faded ghost, the new link's path keeps the
  // old one's delay; the echo is measured on the plan that stays.
  EXPECT_TRUE(wait_for([&] {
    const std::string log = engine.log();
    const auto set = log.find("\": leeway 100 ms → 20 ms, set from tess-peer");
    const auto closed =
        set == std::string::npos ? set : log.find("secondary device closed device=link:5", set);
    return closed != std::string::npos && log.find("has_ghosts=false", closed) != std::string::npos;
  })) << engine.log();
  // Keeping the 960 frames filled, the peer gets its echo back as exactly as at 100 ms. On the
  // wall clock 20 ms would leave the peer and the engine about 10 ms of slack past the reader's
  // look-ahead fade, less than a loaded machine holds a process up; stepped, the engine's next
  // block waits for the peer's audio.
  const std::string twenty =
      echo_of(nets, engine, peer + " --listen 27415 --frames 48000 --seconds 20 --mixer 26");
  EXPECT_NE(twenty.find(" leeway=960 "), std::string::npos) << twenty;
  expect_gapless_echo(twenty, 2, engine.log());
  EXPECT_TRUE(wait_for([&] {
    // Named before or after the rename, as the two arrive.
    return engine.log().find("\": leeway 100 ms → 20 ms, set from tess-peer") != std::string::npos;
  })) << asked
      << engine.log();
  EXPECT_TRUE(wait_for([&] {
    const auto s = engine::test::snapshot();
    return s && s->links.size() == 1 && s->links[0].name == "X";
  })) << asked
      << engine.log();

  // A client presses Play: the command reaches the peer through the engine's control thread,
  // and the peer's cue report becomes the link's status.
  const fs::path cue_out = engine.home() / "cue-peer.out";
  InB cue_peer(
      nets, cue_out,
      {peer, "--listen", "27415", "--frames", "0", "--sessions", "9", "--seconds", "60", "--cue",
       "Opening \x01"
       "Act"});
  ASSERT_TRUE(cue_peer.started());
  ASSERT_TRUE(cue_peer.says("granted")) << cue_peer.out();
  // A press is refused until the status shows a peer that can be controlled and answers.
  ASSERT_TRUE(wait_for([&] {
    const auto s = engine::test::snapshot();
    return s && s->link_status.size() == 1 && s->link_status[0].control && s->link_status[0].cue &&
           !s->link_status[0].cue->selected_plays;
  })) << cue_peer.out()
      << engine.log();
  ASSERT_TRUE(send(R"({"Cue":{"link":5,"action":"Play"}})"));
  EXPECT_TRUE(cue_peer.says("cue action=1 seq=1")) << cue_peer.out();
  EXPECT_TRUE(wait_for([&] {
    const auto s = engine::test::snapshot();
    if (!s || s->link_status.size() != 1 || !s->link_status[0].cue) return false;
    const auto& c = *s->link_status[0].cue;
    return c.number == 7 && c.name == "Opening Act" && c.selected && c.selected_plays &&
           c.any_plays && c.fresh;
  })) << cue_peer.out()
      << engine.log();

  // The peer is killed and restarted at once under a new claim (at the end's address it
  // knew): refused while the old claim is fresh, it takes the link over a second after the old
  // peer fell silent.
  const long long port = last_value(cue_peer.out(), "beacon", "port");
  cue_peer.signal(SIGKILL);
  const std::string again = output_of(nets.in_b(peer + " --end 198.18.78.1:" + std::to_string(port) +
                                          " --claim 0x5eee --frames 0 --seconds 10"));
  std::printf("%s", again.c_str());
  EXPECT_NE(again.find("refused reason=1"), std::string::npos) << again;
  const long long after = last_value(again, "granted", "after_ms");
  EXPECT_GE(after, 500) << again;
  EXPECT_LE(after, 3000) << again;

  // A peer killed outright and left dead: its claim times out.
  (void)output_of(
      nets.in_b("timeout -s KILL 3 " + peer + " --listen 27415 --frames 480000 --seconds 30"));
  EXPECT_TRUE(wait_for(
      [&] { return engine.log().find("Tessarine claim timed out") != std::string::npos; }, 20s))
      << engine.log();
  EXPECT_TRUE(engine.stop()) << engine.log();
  EXPECT_EQ(sanitizer_reports(engine.log()), std::vector<std::string>{});
  nets.leave();
}

// The widest link: 64 channels in, each through a strip of its own, and 64 out. The peer
// listens on the second beacon port. At 5 frames a datagram both ways (the engine's sent twice),
// the whole path still returns every channel's counter gapless and bit-exact.
TEST(LinkThroughTheMixer, SixtyFourChannelsReturnGaplessAndBitExactThroughSixtyFourStrips) {
  TwoNets nets;
  if (!nets.ok()) GTEST_SKIP() << "needs root and veth";
  ASSERT_TRUE(nets.enter_a());
  engine::test::EngineProcess engine("tess-mixer64");
  const std::string started = start_mixer(engine, CV_EXE, R"("leeway":4800,"auto":false)", {}, 64);
  ASSERT_EQ(started, "") << engine.log();
  const auto s = engine::test::snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->strips.size(), 64u);

  const std::string echo = echo_of(
      nets, engine, std::string(TESS_PEER) + " --listen 27416 --frames 48000 --seconds 30 --mixer 26");
  EXPECT_NE(echo.find("beacon from=198.18.78.1:"), std::string::npos) << echo;
  // A sanitizer's build answers 64 channels' Ticks slower than the peer's own wall-clock wait
  // for them: a peer that lost every session there found no echo to judge.
  if (rt::testing::kSanitizerSlowdown > 1 && echo.find("mixer offset=") == std::string::npos &&
      echo.find("\nlost session=") != std::string::npos) {
    EXPECT_TRUE(engine.stop()) << engine.log();
    nets.leave();
    GTEST_SKIP() << "a sanitizer's build, about " << rt::testing::kSanitizerSlowdown
                 << "x slower: the peer lost its sessions before an echo of 64 channels";
  }
  expect_gapless_echo(echo, 64, engine.log());
  EXPECT_TRUE(engine.stop()) << engine.log();
  EXPECT_EQ(sanitizer_reports(engine.log()), std::vector<std::string>{});
  nets.leave();
}

}  // namespace
