// The owner's side of playback with a fake owner and a manual clock: commands, the reader's
// reports, stopping with its deadline, the tick and the meter rows.

#include <gtest/gtest.h>

#include "src/engine/play/port.hpp"

namespace engine::play {
namespace {

// Nanoseconds in a millisecond, the unit of the clock and of the deadline.
constexpr std::uint64_t kMs = 1'000'000;

proto::PlayTrack track(std::uint16_t index, std::uint16_t channel, bool on = true) {
  proto::PlayTrack t;
  t.index = index;
  t.on = on;
  t.origin.device = "C";
  t.origin.channel = channel;
  t.label = "In " + std::to_string(index + 1);
  return t;
}

// The owner around the port: its state's playback record, what it published and the readers
// it started (their request channels, read from the far end).
struct Owner {
  // Starts at 1000 ms, so a stop without any advance sets the deadline to 1200 ms.
  rt::ManualClock clock{1000 * kMs};
  proto::Playback shown;
  std::vector<proto::Playback> published;
  std::vector<std::string> notices;
  std::vector<std::shared_ptr<Player>> attached;  // each set_player, null for none
  std::vector<std::vector<proto::HwPort>> ports;
  int plan_changes = 0;
  std::vector<std::shared_ptr<Requests>> readers;
  std::vector<std::uint32_t> rates;
  // The port keeps the clock's address and hooks that capture `this`, so an Owner must stay where
  // it was built. Declared last, the port is destroyed before what it points to.
  Port port{clock, hooks()};

  PortHooks hooks() {
    PortHooks h;
    // The return type is spelled out because a deduced one would be a copy, and the hook would
    // then refer to a temporary.
    h.shown = [this]() -> const proto::Playback& { return shown; };
    h.playback = [this](proto::Playback p) {
      shown = p;
      published.push_back(std::move(p));
    };
    h.notice = [this](std::string t) { notices.push_back(std::move(t)); };
    h.set_player = [this](std::shared_ptr<Player> p, std::vector<proto::HwPort> v) {
      attached.push_back(std::move(p));
      ports.push_back(std::move(v));
    };
    h.plan_changed = [this] { ++plan_changes; };
    h.spawn = [this](std::string, std::optional<std::vector<std::uint16_t>>, std::uint32_t rate,
                     std::uint64_t) {
      // The test keeps the same channel that the Reader sends into, so no thread is needed to see
      // the requests.
      readers.push_back(std::make_shared<Requests>());
      rates.push_back(rate);
      return Reader(readers.back());
    };
    return h;
  }
  // What reader i was sent, in order: "seek N", "stop", and "closed" once its handle is gone.
  std::vector<std::string> sent(std::size_t i) {
    std::vector<std::string> out;
    for (;;) {
      // A zero wait drains what is queued without blocking. Requests come out before the closed
      // state, so a stopped reader reads as "stop", then "closed"; a second call on it gives
      // "closed" again.
      auto g = readers.at(i)->take(std::chrono::milliseconds(0));
      if (std::holds_alternative<Requests::TimedOut>(g)) return out;
      if (std::holds_alternative<Requests::Closed>(g)) {
        out.push_back("closed");
        return out;
      }
      const PlayReq& r = std::get<PlayReq>(g);
      out.push_back(std::holds_alternative<req::Stop>(r)
                        ? "stop"
                        : "seek " + std::to_string(std::get<req::Seek>(r).frame));
    }
  }
  // Indices are twice the place (0, 2, ...), so a mix-up of index and place shows up in the tests.
  PlayerReady ready(std::uint64_t serial, std::size_t tracks = 2) {
    PlayerReady r;
    r.serial = serial;
    r.player = std::make_shared<Player>(48000, tracks, 64, 1000);
    r.take = "take " + std::to_string(serial);
    for (std::size_t t = 0; t < tracks; ++t)
      r.tracks.push_back(track(static_cast<std::uint16_t>(t * 2), static_cast<std::uint16_t>(t)));
    // A new Player starts paused; `Feed::open` clears this too before a player is reported ready.
    r.player->paused = false;
    return r;
  }
  // Play, then its ready report: a running playback.
  std::shared_ptr<Player> playing() {
    port.play("t", {}, 48000);
    auto r = ready(port.serial());
    // The pointer is copied first, because the report is moved into the port on the next line.
    auto p = r.player;
    port.ready(std::move(r));
    return p;
  }
};

TEST(PlayerPort, PlayTwiceTakesOnlyTheSecondReady) {
  Owner o;
  o.port.play("a", {}, 48000);
  o.port.play("b", std::vector<std::uint16_t>{0}, 44100);
  EXPECT_EQ(o.port.serial(), 2u);
  // The second play sends the stop and drops the handle at once, without waiting for the first
  // reader's report.
  EXPECT_EQ(o.sent(0), (std::vector<std::string>{"stop", "closed"}));
  EXPECT_EQ(o.rates, (std::vector<std::uint32_t>{48000, 44100}));
  o.port.ready(o.ready(1));
  EXPECT_TRUE(o.attached.empty());
  // Nothing was shown when the plays came in, so stopping the playback had nothing to publish
  // either.
  EXPECT_TRUE(o.published.empty());
  auto r = o.ready(2);
  auto player = r.player;
  o.port.ready(std::move(r));
  ASSERT_EQ(o.attached.size(), 1u);
  EXPECT_EQ(o.attached[0], player);
  EXPECT_EQ(o.ports[0], (std::vector<proto::HwPort>{track(0, 0).origin, track(2, 1).origin}));
  EXPECT_EQ(o.shown, (proto::Playback{"take 2", {track(0, 0), track(2, 1)}, false}));
  EXPECT_EQ(o.plan_changes, 1);
  EXPECT_FALSE(o.port.pending());
  // An empty list also means that the handle is still open, or "closed" would be in it.
  EXPECT_TRUE(o.sent(1).empty());
}

TEST(PlayerPort, StopWhilePendingDropsTheLaterReady) {
  Owner o;
  o.port.play("a", {}, 48000);
  o.port.stop_command();
  EXPECT_EQ(o.sent(0), (std::vector<std::string>{"stop", "closed"}));
  // Serial 1 is still the latest one; the report is refused because no reader is pending any more.
  o.port.ready(o.ready(1));
  EXPECT_TRUE(o.attached.empty());
  EXPECT_EQ(o.port.current(), nullptr);
}

TEST(PlayerPort, ReadyWhileAnotherPlaysReplacesItInTheSameTurn) {
  Owner o;
  auto first = o.playing();
  o.port.play("b", {}, 48000);  // stops the first: paused, no take shown, deadline set
  EXPECT_TRUE(first->paused.load());
  EXPECT_FALSE(o.shown.take);
  ASSERT_TRUE(o.port.deadline());
  auto second = o.ready(2);
  auto player = second.player;
  o.port.ready(std::move(second));
  // The first reader was kept through the fade and is stopped when the second report arrives.
  EXPECT_EQ(o.sent(0), (std::vector<std::string>{"stop", "closed"}));
  EXPECT_EQ(o.attached.back(), player);
  EXPECT_FALSE(o.port.deadline());
  EXPECT_EQ(o.shown.take, "take 2");
  // The cleared deadline detaches nothing later.
  o.clock.advance(300 * kMs);
  // The clock now stands at 1300 ms, past the old deadline of 1200 ms.
  o.port.tick(48000);
  EXPECT_EQ(o.attached.back(), player);
}

TEST(PlayerPort, StopTwiceKeepsTheDeadlineAndTheTickDetaches) {
  Owner o;
  auto p = o.playing();
  o.port.stop_command();
  EXPECT_TRUE(p->paused.load());
  // The shown pause flag stays false although the player itself is paused: a stop hides the take
  // but keeps the rest of the record.
  EXPECT_EQ(o.shown, (proto::Playback{std::nullopt, {track(0, 0), track(2, 1)}, false}));
  const auto deadline = o.port.deadline();
  EXPECT_EQ(deadline, 1200 * kMs);
  o.clock.advance(100 * kMs);
  o.port.stop_playback();
  // A deadline set anew by the stop at 1100 ms would be 1300 ms.
  EXPECT_EQ(o.port.deadline(), deadline);
  const auto published = o.published.size();
  // One nanosecond early must change nothing; the deadline itself already counts as passed.
  o.clock.set(*deadline - 1);
  o.port.tick(48000);
  EXPECT_EQ(o.published.size(), published);
  o.clock.set(*deadline);
  o.port.tick(48000);
  EXPECT_EQ(o.sent(0), (std::vector<std::string>{"stop", "closed"}));
  EXPECT_EQ(o.attached.back(), nullptr);
  EXPECT_EQ(o.shown, proto::Playback{});
  // One change for the attach and one for the detach; the stop between them makes none.
  EXPECT_EQ(o.plan_changes, 2);
  EXPECT_EQ(o.port.current(), nullptr);
  EXPECT_FALSE(o.port.deadline());
}

TEST(PlayerPort, TransportCommandsNeedARunningPlayer) {
  Owner o;
  o.port.play("a", {}, 48000);  // pending only
  o.port.pause(true);
  o.port.seek(100);
  o.port.set_track(0, false);
  EXPECT_TRUE(o.published.empty());
  EXPECT_TRUE(o.sent(0).empty());

  // This plays again, so the pending reader 0 is stopped and reader 1 belongs to the running
  // player.
  auto p = o.playing();
  const auto n = o.published.size();
  o.port.set_track(1, false);  // not a listed index (they are 0 and 2)
  EXPECT_EQ(o.published.size(), n);
  o.port.set_track(2, false);
  // Index 2 is the second track, so place 1 is switched and place 0 stays on.
  EXPECT_FALSE(p->on(1).load());
  EXPECT_TRUE(p->on(0).load());
  EXPECT_FALSE(o.shown.tracks[1].on);
  o.port.pause(true);
  EXPECT_TRUE(p->paused.load());
  EXPECT_TRUE(o.shown.paused);
  o.port.seek(4800);
  EXPECT_EQ(o.sent(1), (std::vector<std::string>{"seek 4800"}));

  // Until the tick detaches it, 200 ms after a stop, the stopped player is still the current
  // one: the transport acts on it and shows what it did; once detached, nothing does.
  o.port.stop_command();
  o.port.pause(false);
  o.port.seek(0);
  o.port.set_track(2, true);
  EXPECT_FALSE(p->paused.load());
  EXPECT_FALSE(o.shown.paused);
  EXPECT_TRUE(p->on(1).load());
  EXPECT_TRUE(o.shown.tracks[1].on);
  // The earlier check drained the channel, so just the seek sent after the stop is left.
  EXPECT_EQ(o.sent(1), (std::vector<std::string>{"seek 0"}));
  // This brings the clock to exactly 1200 ms, the deadline.
  o.clock.advance(200 * kMs);
  o.port.tick(48000);
  const auto after = o.published.size();
  o.port.pause(true);
  o.port.seek(10);
  o.port.set_track(2, false);
  EXPECT_EQ(o.published.size(), after);
  EXPECT_FALSE(p->paused.load());
}

TEST(PlayerPort, TickStopsAtTheEndOrAtAnotherRate) {
  {
    Owner o;
    auto p = o.playing();
    // Without an open device there is no rate to compare, so the playback goes on.
    o.port.tick(std::nullopt);
    o.port.tick(48000);
    EXPECT_FALSE(o.port.deadline());
    p->played = 1000;  // its length
    o.port.tick(48000);
    EXPECT_TRUE(p->paused.load());
    EXPECT_EQ(o.port.deadline(), 1200 * kMs);
  }
  {
    Owner o;
    auto p = o.playing();
    // The player was made for 48000, so a device at 44100 ends it, without a notice.
    o.port.tick(44100);
    EXPECT_TRUE(p->paused.load());
    EXPECT_FALSE(o.shown.take);
    EXPECT_TRUE(o.notices.empty());
  }
}

TEST(PlayerPort, FailuresBySerial) {
  Owner o;
  o.port.play("a", {}, 48000);
  o.port.failed({1, "a not played: it is still recording"});
  EXPECT_FALSE(o.port.pending());
  auto p = o.playing();
  // Serial 1 has already failed and serial 2 is playing, so this report matches neither case and
  // its text must not reach the notices.
  o.port.failed({1, "stale"});
  EXPECT_FALSE(p->paused.load());
  o.port.failed({2, "t: read failed"});
  EXPECT_TRUE(p->paused.load());
  EXPECT_FALSE(o.shown.take);
  EXPECT_EQ(o.notices,
            (std::vector<std::string>{"a not played: it is still recording", "t: read failed"}));
}

TEST(PlayerPort, MeterRows) {
  Owner o;
  proto::Meters m;
  // With no player the record is left as it was, here without a playback row.
  o.port.meters(m);
  EXPECT_FALSE(m.playback);
  auto p = o.playing();
  p->played = 480;
  p->underruns = 2;
  p->meter(0).raise(0.25f);
  p->meter(0).raise(0.75f);  // the larger peak, not the two OR-ed together
  o.port.meters(m);
  EXPECT_EQ(m.playback, (proto::PlayMeter{480, 1000, false, 2}));
  EXPECT_EQ(m.play_levels, (std::vector<float>{0.75f, 0.0f}));
  o.port.meters(m);
  EXPECT_EQ(m.play_levels, (std::vector<float>{0.0f, 0.0f}));  // taken and reset
}

}  // namespace
}  // namespace engine::play
