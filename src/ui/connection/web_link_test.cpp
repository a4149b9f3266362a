// The browser's engine link on the manual loop: the connection loop over the web transport
// against a socket the test plays as the relay, and the twin bucket against the relay's own
// rate rule.

#include "src/ui/connection/web_link.hpp"

#include <algorithm>
#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/connection/link.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::connection {
namespace {

using namespace std::chrono_literals;

// What the relay's side of one socket saw; it outlives the socket, which its connection owns.
struct SocketLog {
  web::SocketEvents events;
  std::vector<std::string> sent;
  bool closed = false;
};
struct FakeSocket final : web::Socket {
  std::shared_ptr<SocketLog> log;
  void send(const std::string& text) override { log->sent.push_back(text); }
  void close() override { log->closed = true; }
};

std::string line(const proto::ToUi& m) {
  std::string s;
  proto::append_line(s, m);
  s.pop_back();
  return s;
}

struct WebLinkFixture : ::testing::Test {
  task::ManualLoop loop;
  std::unique_ptr<rx::Scope> root;
  std::vector<std::shared_ptr<SocketLog>> sockets;
  std::vector<task::TimePoint> opened_at;
  std::vector<std::uint32_t> other_protocols;
  std::optional<Engine> e;
  task::TimePoint t0;

  void SetUp() override {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    root = std::make_unique<rx::Scope>();
    notices::Notices n;
    alert::AlertStore a(*root);
    LinkOptions o;
    o.transport = web::transport([this](web::SocketEvents ev) {
      auto s = std::make_unique<FakeSocket>();
      s->log = std::make_shared<SocketLog>();
      s->log->events = std::move(ev);
      sockets.push_back(s->log);
      opened_at.push_back(loop.now());
      return s;
    });
    o.spawn = [] {};  // a browser starts no engine
    o.own_mtime = 0;
    o.check_build = false;
    o.other_protocol = [this](std::uint32_t v) { other_protocols.push_back(v); };
    t0 = loop.now();
    e = make_engine(*root, n, a, std::move(o));
    loop.run_ready();
  }
  void TearDown() override {
    root.reset();
    e.reset();
    loop.run_ready();
    task::set_loop(nullptr);
  }

  SocketLog& last() { return *sockets.back(); }
  void frame(const std::string& text) {
    last().events.text(text);
    loop.run_ready();
  }
  // The relay lets the socket open and passes on the engine's hello and snapshot.
  void greet(proto::MixerState s, std::uint32_t version = proto::kProtocol,
             std::uint64_t mtime = 99) {
    last().events.opened();
    frame("ping");
    frame(line(proto::to_ui::Hello{{version, mtime, 7}}));
    frame(line(proto::to_ui::Snapshot{std::make_shared<const proto::MixerState>(std::move(s))}));
  }
  long ms_since_start(task::TimePoint t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count();
  }
  std::string shown() const { return link_text(e->link.peek(), e->state.peek().has_value()); }
};

TEST_F(WebLinkFixture, CommandsGoOneAFrameAndTheRelaysPingsAreNotEngineLines) {
  ASSERT_EQ(sockets.size(), 1u);
  proto::MixerState s = proto::check_testing::fresh();
  s.strips.push_back(proto::check_testing::strip(1, "Kick"));
  greet(s);
  // Another build of the engine is no concern of a browser.
  EXPECT_EQ(e->link.peek(), Link(link::Connected{7, false, false}));
  frame("ping");
  EXPECT_EQ(e->link.peek(), Link(link::Connected{7, false, false}));
  ASSERT_TRUE(e->send_with(
      proto::cmd::SetLevels{proto::StripId{1}, -6.f, std::nullopt, std::nullopt}, true));
  ASSERT_TRUE(e->send_with(proto::cmd::SetMuteAll{true}, true));
  loop.run_ready();
  ASSERT_EQ(last().sent.size(), 2u);
  for (const auto& f : last().sent) EXPECT_EQ(f.find('\n'), std::string::npos) << f;
  EXPECT_EQ(last().sent[0].rfind("{\"SetLevels\"", 0), 0u) << last().sent[0];
  // A frame the engine could not have written still makes the engine incompatible.
  frame("{\"NoSuchMessage\":1}");
  EXPECT_TRUE(std::holds_alternative<link::Incompatible>(e->link.peek()));
}

TEST_F(WebLinkFixture, AttemptsThatNeverOpenEndAfterFiveSecondsAndBackOff) {
  loop.advance(5s + 500ms + 5s + 1s + 5s);
  std::vector<long> at;
  for (auto t : opened_at) at.push_back(ms_since_start(t));
  EXPECT_EQ(at, (std::vector<long>{0, 5500, 11500}));
  EXPECT_TRUE(sockets[0]->closed);
  EXPECT_TRUE(sockets[1]->closed);
  EXPECT_EQ(shown(), "Connecting to the engine…");
}

TEST_F(WebLinkFixture, TooManyRemotesIsShownAndTriedAgainAfterEightSeconds) {
  last().events.opened();
  last().events.closed(1013, "Too many remotes");
  loop.run_ready();
  EXPECT_EQ(shown(), "Too many remotes");
  loop.advance(8s - 1ms);
  EXPECT_EQ(sockets.size(), 1u);
  loop.advance(1ms);
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(shown(), "Too many remotes");  // until the next attempt settles
  greet(proto::check_testing::fresh());
  EXPECT_EQ(shown(), "");
  // Any other close is an ordinary lost attempt: the usual back-off, the usual words.
  last().events.closed(1006, "");
  loop.run_ready();
  loop.advance(600ms);
  ASSERT_EQ(sockets.size(), 3u);
  last().events.closed(1013, "going away");
  loop.run_ready();
  EXPECT_EQ(shown(), "Engine lost: reconnecting…");
}

TEST_F(WebLinkFixture, SilenceForTenSecondsReconnectsAndTheNewSnapshotIsTheMirror) {
  proto::MixerState s = proto::check_testing::fresh();
  s.strips.push_back(proto::check_testing::strip(1, "Kick"));
  greet(s);
  // Pings keep the link.
  for (int i = 0; i < 5; ++i) {
    loop.advance(3s);
    frame("ping");
  }
  EXPECT_EQ(sockets.size(), 1u);
  loop.advance(10s);
  EXPECT_TRUE(sockets[0]->closed);
  EXPECT_EQ(shown(), "Engine lost: reconnecting…");
  loop.advance(1s);
  ASSERT_EQ(sockets.size(), 2u);
  s.strips[0].name = "Kick In";
  greet(s);
  ASSERT_TRUE(e->state.peek());
  EXPECT_EQ(e->state.peek()->strips[0].name, "Kick In");
  EXPECT_EQ(e->link.peek(), Link(link::Connected{7, false, false}));
}

// A network cut: while the meters come, a second without a frame shows the link stalled and
// it takes no command (the first refused one says so), a frame back takes them again; with no
// meters the relay's pings every 3 s keep it, and past them it stalls too; ten seconds still
// lose it.
TEST_F(WebLinkFixture, ALinkSilentPastItsPaceShowsStalledAndTakesNoCommand) {
  proto::MixerState s = proto::check_testing::fresh();
  s.strips.push_back(proto::check_testing::strip(1, "Kick"));
  greet(s);
  const std::string meters = line(proto::to_ui::Meters{proto::Meters{}});
  const proto::Command mute =
      proto::cmd::SetLevels{proto::StripId{1}, std::nullopt, true, std::nullopt};
  const auto stalled_shown = [&] {
    return link_text(e->link.peek(), e->state.peek().has_value(), e->stalled.peek());
  };
  const auto told = [&] {
    return std::count_if(e->notices.list().peek().begin(), e->notices.list().peek().end(),
                         [](const auto& n) { return n.text == kStalledNotSent; });
  };
  for (int i = 0; i < 30; ++i) {
    loop.advance(33ms);
    frame(meters);
  }
  EXPECT_FALSE(e->stalled.peek());
  EXPECT_EQ(stalled_shown(), "");
  loop.advance(1100ms);
  ASSERT_TRUE(e->stalled.peek());
  EXPECT_EQ(stalled_shown(), kStalledText);
  const std::size_t before = last().sent.size();
  EXPECT_FALSE(e->send_with(mute, true));
  EXPECT_FALSE(e->send_with(mute, true));
  loop.run_ready();
  EXPECT_EQ(last().sent.size(), before) << "nothing is sent into a stalled link";
  EXPECT_EQ(told(), 1);
  frame(meters);
  EXPECT_FALSE(e->stalled.peek());
  EXPECT_TRUE(e->send_with(mute, true));
  loop.run_ready();
  EXPECT_EQ(last().sent.size(), before + 1);

  for (int i = 0; i < 3; ++i) {
    loop.advance(3s);
    frame("ping");
  }
  EXPECT_FALSE(e->stalled.peek()) << "the relay's pace with no meters";
  loop.advance(5s);
  EXPECT_TRUE(e->stalled.peek());
  EXPECT_FALSE(e->send_with(mute, true));
  EXPECT_EQ(told(), 2) << "told again for a new stall";
  frame("ping");
  loop.advance(300ms);
  EXPECT_FALSE(e->stalled.peek()) << "a ping brings it back";
  loop.advance(10s);
  EXPECT_EQ(shown(), "Engine lost: reconnecting\u2026");
  EXPECT_FALSE(e->stalled.peek());
}

// The relay dies under a press the link still took: the person sees the command was not sent
// and the link's loss, then the reconnect with a fresh mirror.
TEST_F(WebLinkFixture, ACommandThatMeetsTheRelaysLossIsToldAndTheLinkReconnects) {
  proto::MixerState s = proto::check_testing::fresh();
  s.strips.push_back(proto::check_testing::strip(1, "Kick"));
  greet(s);
  loop.advance(3s);
  frame("ping");
  last().events.closed(1006, "");
  ASSERT_TRUE(e->send_with(proto::cmd::SetMuteAll{true}, true))
      << "the loop has not seen the loss yet";
  ASSERT_TRUE(e->send_with(proto::cmd::SetMuteAll{false}, true));
  loop.run_ready();
  EXPECT_TRUE(sockets[0]->sent.empty());
  EXPECT_EQ(shown(), "Engine lost: reconnecting…");
  // Both, whether each met the ended socket or the loop's drain.
  std::size_t told = 0;
  for (const auto& n : e->notices.list().peek()) {
    if (n.text == "A command was not sent: the link to the engine was lost") told += 1;
    if (n.text == "2 commands were not sent: the link to the engine was lost") told += 2;
  }
  EXPECT_EQ(told, 2u);
  EXPECT_FALSE(e->send_with(proto::cmd::SetMuteAll{true}, true)) << "refused while reconnecting";
  loop.advance(1s);
  ASSERT_EQ(sockets.size(), 2u);
  greet(s);
  EXPECT_EQ(e->link.peek(), Link(link::Connected{7, false, false}));
  EXPECT_EQ(shown(), "");
  ASSERT_TRUE(e->send_with(proto::cmd::SetMuteAll{true}, true));
  loop.run_ready();
  EXPECT_EQ(last().sent.size(), 1u);
}

// Commands the twin bucket held back for the relay's rate are lost with the socket: told.
TEST_F(WebLinkFixture, CommandsHeldForTheRateWhenTheSocketEndsAreTold) {
  proto::MixerState s = proto::check_testing::fresh();
  s.strips.push_back(proto::check_testing::strip(1, "Kick"));
  greet(s);
  loop.advance(3s);
  frame("ping");
  for (int i = 0; i <= static_cast<int>(web::kBurst); ++i)
    ASSERT_TRUE(
        e->send_with(proto::cmd::SetLevels{proto::StripId{1}, -0.01f * static_cast<float>(i),
                                           std::nullopt, std::nullopt},
                     true));
  ASSERT_TRUE(e->send_with(proto::cmd::SetMuteAll{true}, true));
  loop.run_ready();
  EXPECT_EQ(last().sent.size(), static_cast<std::size_t>(web::kBurst))
      << "the rest wait for tokens";
  last().events.closed(1006, "");
  loop.run_ready();
  EXPECT_EQ(shown(), "Engine lost: reconnecting\u2026");
  ASSERT_FALSE(e->notices.list().peek().empty());
  EXPECT_EQ(e->notices.list().peek().back().text,
            "2 commands were not sent: the link to the engine was lost");
}

TEST_F(WebLinkFixture, AnotherProtocolAsksThePageAndShowsIncompatible) {
  greet(proto::check_testing::fresh(), proto::kProtocol + 1);
  EXPECT_EQ(other_protocols, (std::vector<std::uint32_t>{proto::kProtocol + 1}));
  EXPECT_TRUE(std::holds_alternative<link::Incompatible>(e->link.peek()));
}

// The twin bucket alone.
struct BucketFixture : ::testing::Test {
  task::ManualLoop loop;
  std::vector<std::string> out;
  std::vector<task::TimePoint> out_at;
  std::optional<web::TwinBucket> bucket;
  void SetUp() override {
    task::set_loop(&loop);
    bucket.emplace([this](std::string f) {
      out.push_back(std::move(f));
      out_at.push_back(loop.now());
    });
  }
  void TearDown() override {
    bucket.reset();
    task::set_loop(nullptr);
  }
  void send(proto::Command c, std::string frame) { bucket->send(c, std::move(frame)); }
  static proto::Command fader(std::uint32_t strip, float db) {
    return proto::cmd::SetLevels{proto::StripId{strip}, db, std::nullopt, std::nullopt};
  }
};

TEST_F(BucketFixture, ShortOfTokensTheNewestOfATargetWaitsInItsPlaceAndOthersKeepOrder) {
  for (int i = 0; i < 1800; ++i) send(fader(1, -1), "burst");
  EXPECT_EQ(out.size(), 1800u);
  send(fader(1, -2), "a1");
  send(fader(2, -2), "b1");
  send(fader(1, -3), "a2");  // replaces a1 where it waits
  send(proto::cmd::SetMuteAll{true}, "mute");
  send(fader(1, -4), "a3");  // behind the mute: waits on its own
  send(proto::cmd::SetLevels{proto::StripId{2}, std::nullopt, true, std::nullopt},
       "b-mute");  // another field
  send(proto::cmd::Cue{1, proto::CueAction::Play}, "cue1");
  send(proto::cmd::Cue{1, proto::CueAction::Play}, "cue2");  // a cue never gives way
  EXPECT_EQ(bucket->waiting(), 7u);
  loop.advance(1s);
  out.erase(out.begin(), out.begin() + 1800);
  EXPECT_EQ(out, (std::vector<std::string>{"a2", "b1", "mute", "a3", "b-mute", "cue1", "cue2"}));
  // A large frame costs what the relay charges it.
  EXPECT_EQ(web::cost_of(std::string(4095, 'x')), 1);
  EXPECT_EQ(web::cost_of(std::string(8192, 'x')), 3);
}

TEST_F(BucketFixture, TenFingersAt120HzForTenSecondsStayInsideTheRelaysRate) {
  // The relay's rule: 1000 a second, 2000 at once, a refusal ends the browser.
  double relay = 2000;
  task::TimePoint last = loop.now();
  bool ended = false;
  std::size_t relayed = 0;
  bucket.emplace([&](std::string f) {
    const double dt = std::chrono::duration<double>(loop.now() - last).count();
    last = loop.now();
    relay = std::min(2000.0, relay + dt * 1000);
    const double cost = web::cost_of(f);
    if (relay < cost) ended = true;
    relay -= cost;
    ++relayed;
  });
  // Each finger's fader, and at every frame a burst of the page's other continuous commands.
  std::mt19937 rng(5);
  for (int frame = 0; frame < 1200 && !ended; ++frame) {
    for (std::uint32_t finger = 1; finger <= 10; ++finger)
      for (int k = 0; k < 1 + int(rng() % 2); ++k)
        send(fader(finger, -float(rng() % 60)), std::string(40 + rng() % 200, 'x'));
    send(proto::cmd::WatchMeters{}, "w");
    loop.advance(std::chrono::microseconds(8333));
  }
  loop.advance(2s);
  EXPECT_FALSE(ended);
  EXPECT_EQ(bucket->waiting(), 0u);
  EXPECT_GT(relayed, 9000u);  // the fingers are heard, not throttled to nothing
}

}  // namespace
}  // namespace ui::connection
