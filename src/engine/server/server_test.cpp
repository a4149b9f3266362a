// The line server in this process with a stand-in owner: the lag rule, the meter and
// performance feeds, how connections pass commands on, and the bound on commands in flight.

#include "src/engine/server/server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "src/engine/chan/later_line.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/engine/testing/stand_in.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;
using test::LineClient;
using test::LogCapture;
using test::StandIn;

Line delta_line(std::string text) {
  return engine::delta_line(
      std::make_shared<const proto::Delta>(proto::delta::Notice{std::move(text)}));
}

std::vector<std::string> names(const std::vector<proto::Command>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.emplace_back(proto::command_name(c));
  return out;
}

// The server on an ephemeral port, with a stand-in owner that greets every client with the
// notice "welcome".
class Server : public ::testing::Test {
 protected:
  bool logged(std::string_view text) const { return log_.logged(text); }
  std::vector<std::string> commands() const { return names(rig_.commands()); }

  void greeted(LineClient& c) {
    auto hello = c.line(), snapshot = c.line(), notice = c.line();
    ASSERT_TRUE(hello && snapshot && notice);
    EXPECT_TRUE(hello->starts_with(R"({"Hello":{"version":223,)")) << *hello;
    EXPECT_TRUE(snapshot->starts_with(R"({"Snapshot":)"));
    EXPECT_EQ(*notice, R"({"Delta":{"Notice":"welcome"}})");
  }

  // Waits, bounded, until `done` holds.
  template <class F>
  static bool eventually(F done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }

  LogCapture log_;  // before the runtime starts, after it ends
  StandIn rig_{{.notice = "welcome"}};
  const std::uint16_t port_ = rig_.port();
};

TEST_F(Server, AClientThatStopsReadingLagsAndGetsAFreshSnapshot) {
  LineClient slow(port_, {.receive_buffer = 4096}), fast(port_);
  greeted(slow);
  greeted(fast);

  // 4000 deltas of 8 KB, sent as fast as the reading client takes them: it keeps up, while
  // the stalled client's socket fills and its place in the broadcast is overwritten.
  constexpr int kDeltas = 4000;
  std::atomic<int> fast_seen{-1};
  rig_.on_runtime([&] {
    asio::co_spawn(
        rig_.io(),
        [&]() -> asio::awaitable<void> {
          asio::steady_timer pause(rig_.io());
          for (int i = 0; i < kDeltas; ++i) {
            while (i - fast_seen.load() > 200) {
              pause.expires_after(1ms);
              co_await pause.async_wait(asio::use_awaitable);
            }
            rig_.broadcast(delta_line(std::to_string(i) + std::string(8000, '.')));
          }
        },
        asio::detached);
  });
  auto number = [](const std::string& l) {
    return std::stoi(l.substr(std::string(R"({"Delta":{"Notice":")").size()));
  };
  for (int i = 0; i < kDeltas; ++i) {
    auto l = fast.line();
    ASSERT_TRUE(l) << i;
    ASSERT_EQ(number(*l), i);
    fast_seen = i;
  }

  // The stalled client reads on: the deltas it was sent in order, then the fresh snapshot
  // (no notice this time), then whatever comes after it.
  int last = -1;
  bool resent = false;
  while (auto l = slow.line()) {
    if (l->starts_with(R"({"Snapshot":)")) {
      resent = true;
      break;
    }
    ASSERT_EQ(number(*l), last + 1);
    last = number(*l);
  }
  ASSERT_TRUE(resent);
  EXPECT_LT(last, kDeltas - 1024);
  EXPECT_TRUE(logged("UI lagged "));
  EXPECT_TRUE(logged(" deltas, resending the snapshot"));

  rig_.on_runtime([&] { rig_.broadcast(delta_line(std::to_string(kDeltas))); });
  auto next = slow.line();
  ASSERT_TRUE(next);
  EXPECT_EQ(number(*next), kDeltas);
}

TEST_F(Server, MetersAreWholeUntilWatchedAndPerformanceFlowsOnlyAfterWatchPerf) {
  LineClient c(port_);
  greeted(c);
  auto publish = [&](std::uint32_t clips) {
    rig_.on_runtime([&] {
      auto f = std::make_shared<MetersFrame>();
      f->value.clips = clips;
      f->value.strips = {{proto::StripId{1}, {0.5f, 0.5f}}, {proto::StripId{2}, {0.25f, 0.25f}}};
      rig_.meters().set(f);
      auto p = std::make_shared<PerfFrame>();
      p->value.p_cores = static_cast<std::uint8_t>(clips);
      rig_.perf().set(p);
    });
  };

  publish(1);
  auto whole = c.line();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->starts_with(R"({"Meters":{"strips":[[1,[0.5,0.5]],[2,[0.25,0.25]]],)"))
      << *whole;
  EXPECT_FALSE(c.line(200ms));  // no performance frame without WatchPerf

  ASSERT_TRUE(c.send("{\"WatchMeters\":{\"strips\":[2],\"connections\":[]}}\n\"WatchPerf\"\n"));
  std::this_thread::sleep_for(100ms);  // the watch itself sends nothing
  publish(2);
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto l = c.line();
    ASSERT_TRUE(l);
    got.push_back(*l);
  }
  std::sort(got.begin(), got.end());
  EXPECT_TRUE(
      got[0].starts_with(R"({"Meters":{"strips":[[2,[0.25,0.25]]],"connections":[],"clips":2,)"))
      << got[0];
  EXPECT_TRUE(got[1].starts_with(R"({"Perf":{)")) << got[1];
  EXPECT_EQ(commands(), std::vector<std::string>{"WatchPerf"});  // never the meter watch
}

// A delta line written apart holds neither the runtime nor its place: the connection goes on
// without it and writes it, once written, before the meters made after it.
TEST_F(Server, ALineWrittenApartGoesBeforeTheMetersMadeAfterIt) {
  LineClient c(port_);
  greeted(c);
  std::atomic<bool> go{false};
  auto slow = std::make_shared<LaterLine>([&go] {
    while (!go) std::this_thread::yield();
    return delta_line("long");
  });
  LineWriter writer;
  struct Release {
    std::atomic<bool>& go;
    ~Release() { go = true; }  // before the writer is joined, whatever failed
  } release{go};
  rig_.on_runtime([&] {
    writer.hand(slow, [&io = rig_.io(), wake = rig_.deltas().waker()] { asio::post(io, wake); });
    rig_.changed();
    rig_.deltas().send(slow);
    auto f = std::make_shared<MetersFrame>();
    f->value.clips = 3;
    rig_.meters().set(f);
  });
  EXPECT_FALSE(c.line(200ms));  // neither the line nor the meters made after it
  std::promise<void> ran;
  asio::post(rig_.io(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready) << "the runtime is held";
  go = true;
  auto first = c.line(), second = c.line();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, R"({"Delta":{"Notice":"long"}})");
  EXPECT_TRUE(second->starts_with(R"({"Meters":)")) << *second;
}

TEST_F(Server, CommandsPassInOrderAndOnlyAnErrorCountsAsADrop) {
  {
    LineClient clean(port_);
    greeted(clean);
    ASSERT_TRUE(clean.send("\"ClearSolos\"\n{\"Seek\":3}\n\"AddLayer\"\n"));
    clean.stop_sending();
    EXPECT_FALSE(clean.line(2000ms));  // closed by the engine after the last line
  }
  {
    LineClient bad(port_);
    greeted(bad);
    ASSERT_TRUE(bad.send("\"Rescan\"\n\"Rescan\" \"Rescan\"\n\"NeverSeen\"\n"));
    EXPECT_FALSE(bad.line(2000ms));
  }
  // The server logs each end after the socket closed, on its own thread.
  EXPECT_TRUE(log_.wait_logged("disconnected"));
  EXPECT_TRUE(log_.wait_logged("dropped: trailing characters"));
  ASSERT_TRUE(eventually([&] { return rig_.dropped() > 0; }));
  EXPECT_EQ(commands(), (std::vector<std::string>{"ClearSolos", "Seek", "AddLayer", "Rescan"}));
  EXPECT_EQ(rig_.dropped(), 1);
}

// As the model: a command's own delta, and a delta only the engine makes, reach the client
// and the stand-in's state alike.
TEST(StandInModel, AnswersByTheModelAndPlaysScriptedDeltas) {
  proto::MixerState start;
  start.tempo_bpm = 120.0f;
  StandIn rig({.state = start, .model = true});
  LineClient c(rig.port());
  ASSERT_TRUE(c.line() && c.line());  // hello, snapshot
  ASSERT_TRUE(c.send("{\"SetTempo\":90.0}\n"));
  const auto tempo = c.line();
  ASSERT_TRUE(tempo);
  EXPECT_EQ(*tempo, R"({"Delta":{"Tempo":90.0}})");
  proto::Preamp p;
  p.port = proto::HwPort{"aoip:1", 0};
  p.source = "Kick";
  rig.script(proto::delta::Preamps{{p}});
  const auto preamps = c.line();
  ASSERT_TRUE(preamps);
  EXPECT_TRUE(preamps->starts_with(R"({"Delta":{"Preamps":)")) << *preamps;
  const auto s = rig.state();
  EXPECT_EQ(s.tempo_bpm, 90.0f);
  ASSERT_EQ(s.preamps.size(), 1u);
  EXPECT_EQ(s.preamps[0].source, "Kick");
}

TEST_F(Server, ABusyOwnerHoldsAClientsCommandsBackAndLosesNone) {
  LineClient c(port_);
  greeted(c);
  rig_.stall(true);
  constexpr int kSent = 3 * kCommandsInFlight / 2;
  std::string lines;
  std::vector<proto::Command> sent;
  for (int i = 0; i < kSent; ++i) {
    const std::string line = "{\"Seek\":" + std::to_string(i) + "}";
    sent.push_back(*proto::read_command(line));
    lines += line + "\n";
  }
  ASSERT_TRUE(c.send(lines));

  // The owner holds as many as the bound lets through; the rest wait with the reader.
  ASSERT_TRUE(eventually([&] { return rig_.stalled() >= kCommandsInFlight; }));
  EXPECT_EQ(rig_.stalled(), kCommandsInFlight);
  EXPECT_EQ(rig_.commands().size(), kCommandsInFlight);

  // Once the owner finishes them, every command arrives, in the order sent.
  rig_.stall(false);
  ASSERT_TRUE(eventually([&] { return rig_.commands().size() == sent.size(); }));
  EXPECT_EQ(rig_.commands(), sent);
  EXPECT_FALSE(logged("dropped"));
}

// A client that writes a run of commands and goes without reading the engine's answers: its
// close is a reset, and the engine's next write to it fails while most of the run still waits
// in the socket. Every command it wrote is still passed on, in order.
TEST_F(Server, AClientThatGoesWithoutReadingLosesNoneOfItsCommands) {
  StandIn rig({.answer = [](const proto::Command&) -> std::optional<proto::Delta> {
    return proto::delta::Notice{"done"};
  }});
  std::optional<LineClient> c(std::in_place, rig.port());
  ASSERT_TRUE(c->line() && c->line());  // hello, snapshot
  rig.stall(true);
  constexpr int kSent = 2000;
  std::string lines;
  std::vector<proto::Command> sent;
  for (int i = 0; i < kSent; ++i) {
    const std::string line = "{\"Seek\":" + std::to_string(i) + "}";
    sent.push_back(*proto::read_command(line));
    lines += line + "\n";
  }
  ASSERT_TRUE(c->send(lines));
  ASSERT_TRUE(eventually([&] { return rig.stalled() >= kCommandsInFlight; }));
  const ::linger reset{1, 0};
  ASSERT_EQ(::setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  c.reset();

  rig.stall(false);
  ASSERT_TRUE(eventually([&] { return rig.commands().size() == sent.size(); }))
      << rig.commands().size() << " of " << kSent;
  EXPECT_EQ(rig.commands(), sent);
  EXPECT_TRUE(eventually([&] { return rig.dropped() == 1; }));
}

}  // namespace
}  // namespace engine
