// The unit driver's pieces: outbox coalescing and pacing, which status texts are reported,
// and the engine link against a line server on loopback written in the test.

#include "src/ui/controller/driver.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "platform/ns/ns_testing.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/serde/api.hpp"
#include "src/ui/connection/wire.hpp"
#include "src/uikit/task/loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace ui::controller::xtouch_ext {
namespace {

using B = std::vector<std::uint8_t>;

TEST(XtouchOutbox, CoalescesFadersAndScribbleCellsInPlace) {
  Outbox o;
  o.put({0x90, 0x10, 0x7F});
  o.put({0xE0, 0x01, 0x10});
  o.put({0xB0, 0x30, 0x16});
  o.put({0xE0, 0x02, 0x20});
  o.put({0xE1, 0x00, 0x00});
  o.put({0xE0, 0x03, 0x30});
  auto lcd7 = mcu::lcd(0x15, 1, false, "a");
  o.put(lcd7);
  auto other_device = mcu::lcd(0x14, 1, false, "b");
  o.put(other_device);
  EXPECT_EQ(o.take(10), (std::vector<B>{{0x90, 0x10, 0x7F},
                                        {0xE0, 0x03, 0x30},
                                        {0xB0, 0x30, 0x16},
                                        {0xE1, 0x00, 0x00},
                                        other_device}));
  for (std::uint8_t i = 0; i < 11; ++i) o.put({0x90, i, 0x7F});
  EXPECT_EQ(o.take(5).size(), 5u);
  EXPECT_EQ(o.take(5).size(), 5u);
  EXPECT_EQ(o.take(5).size(), 1u);
  EXPECT_EQ(o.size(), 0u);
}

TEST(XtouchStatus, AlternatingInviteAndSilenceAreToldOnce) {
  StatusFilter f;
  struct Row {
    bool up;
    const char* text;
    bool told;
  };
  const std::vector<Row> rows = {
      {false, "Inviting 198.18.0.2 …", true},  {false, "198.18.0.2 does not answer", true},
      {false, "Inviting 198.18.0.2 …", false}, {false, "198.18.0.2 does not answer", false},
      {false, "Inviting 198.18.0.2 …", false}, {true, "Connected to XT", true},
      {false, "XT stopped answering", true},   {false, "Inviting 198.18.0.2 …", false},
      {true, "Connected to XT", true},         {false, "Inviting 198.18.0.2 …", true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(f.report(rows[i].up, rows[i].text), rows[i].told) << i;
}

// A server on loopback that accepts one client and writes `segments` one write each.
struct LineServer {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::optional<tcp::socket> peer;
  bool close_after = true;

  tcp::endpoint at() const { return acceptor.local_endpoint(); }
  void serve(std::vector<std::string> segments) {
    asio::co_spawn(
        io,
        [this, segments]() -> asio::awaitable<void> {
          peer.emplace(co_await acceptor.async_accept(asio::use_awaitable));
          for (const auto& s : segments)
            co_await asio::async_write(*peer, asio::buffer(s), asio::use_awaitable);
          if (close_after) peer->shutdown(tcp::socket::shutdown_send);
        },
        asio::detached);
  }
};

std::vector<std::string> read_all(std::vector<std::string> segments) {
  LineServer server;
  server.serve(std::move(segments));
  std::vector<std::string> got;
  asio::co_spawn(
      server.io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer wake(server.io, asio::steady_timer::time_point::max());
        auto link = co_await connect(server.at(), [&] { wake.cancel(); });
        if (!link) {
          got.push_back("no link");
          co_return;
        }
        for (;;) {
          bool ended = false;
          for (auto& r : take_results(*link, ended)) {
            if (auto* text = std::get_if<std::string>(&r))
              got.push_back("error: " + *text);
            else
              got.push_back(std::to_string(std::get<proto::ToUi>(r).index()));
          }
          if (ended) co_return;
          wake.expires_at(asio::steady_timer::time_point::max());
          co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
        }
      },
      asio::detached);
  server.io.run();
  return got;
}

TEST(XtouchLink, ReadsWholeLinesAndStopsAtTheFirstBadOne) {
  const std::string hello = serde::to_json(proto::ToUi{proto::to_ui::Hello{proto::Hello{}}});
  // Hello's variant index is 0.
  EXPECT_EQ(read_all({hello + "\n" + hello + "\n"}), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(read_all({hello.substr(0, 5), hello.substr(5) + "\n"}), std::vector<std::string>{"0"});
  const auto brace = read_all({"{\n" + hello + "\n"});
  ASSERT_EQ(brace.size(), 1u);
  EXPECT_TRUE(brace[0].ends_with(" at line 1 column 1")) << brace[0];
  const auto empty = read_all({"\n" + hello + "\n"});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].starts_with("error: ")) << empty[0];
  // The stream ends inside a line: what arrived is read as the line, and told when it fails.
  EXPECT_EQ(read_all({hello + "\n" + hello}), (std::vector<std::string>{"0", "0"}));
  const auto cut = read_all({hello + "\n", "{\"Hel"});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_TRUE(cut[1].starts_with("error: ") && cut[1].ends_with(" at line 1 column 5")) << cut[1];
  // A line cut by the limit is read the same way, up to the limit.
  const auto over = read_all({"{\"" + std::string(connection::wire::kMaxLine, 'x') + "\"}\n"});
  ASSERT_EQ(over.size(), 1u);
  EXPECT_TRUE(over[0].ends_with(fmt::format(" at line 1 column {}", connection::wire::kMaxLine)))
      << over[0];
}

TEST(XtouchLink, NoEngineGivesNoLink) {
  asio::io_context io;
  tcp::endpoint closed;
  {
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = a.local_endpoint();
  }
  bool linked = true;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { linked = (co_await connect(closed)).has_value(); },
      asio::detached);
  io.run();
  EXPECT_FALSE(linked);
}

TEST(XtouchLink, StalledWriteTimesOut) {
  LineServer server;
  server.close_after = false;
  server.serve({});
  std::error_code last;
  asio::co_spawn(
      server.io,
      [&]() -> asio::awaitable<void> {
        auto link = co_await connect(server.at());
        if (!link) co_return;
        // The peer never reads: the socket buffers fill and a write waits past 200 ms.
        proto::cmd::SetStrip big;
        big.strip.name = std::string(60000, 'x');
        for (int i = 0; i < 10000 && !last; ++i) last = co_await send(*link, proto::Command{big});
        server.acceptor.close();
      },
      asio::detached);
  server.io.run();
  EXPECT_EQ(last, std::make_error_code(std::errc::timed_out));
}

// The driver's time moved by hand; it knows when the driver is idle until its next tick.
class ManualClock final : public DriverClock {
 public:
  Instant now() override { return t_; }
  bool manual() const override { return true; }
  void idle(Instant at, std::function<void()> wake) override {
    waiting_ = at;
    wake_ = std::move(wake);
  }
  void advance(Clock::duration d) {
    t_ += d;
    waiting_.reset();
    if (wake_) wake_();
  }
  bool waiting() const { return waiting_.has_value(); }
  std::chrono::milliseconds since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t_ - Instant{});
  }

 private:
  Instant t_{};
  std::optional<Instant> waiting_;
  std::function<void()> wake_;
};

// A driver on the manual clock against an engine that answers every connection with `answer`
// (and hangs up after it when `hang_up`); its unit is a loopback port that never answers, or
// the one at `unit_port` of this host. What it hands the unit's session is noted with the tick.
struct ManualDriver {
  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  tcp::acceptor engine;
  asio::ip::udp::socket unit{io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::vector<tcp::socket> peers;
  std::vector<std::chrono::milliseconds> accepted;  // on the manual clock
  task::ManualLoop ui;
  std::optional<task::WatchSender<View>> view{std::in_place};
  std::optional<task::WatchSender<void>> stop{std::in_place};
  std::atomic<bool> ended{false};
  std::vector<std::pair<std::chrono::milliseconds, B>> sent;

  // `manual` false: the steady clock, for a driver on a thread of its own. `small_window`: an
  // engine whose receive buffer is as small as it can be, so a driver's writes stall soon.
  ManualDriver(std::string answer, bool hang_up, bool manual = true, bool small_window = false,
               std::optional<std::uint16_t> unit_port = std::nullopt)
      : engine(listen(io, small_window)) {
    asio::co_spawn(
        io,
        [this, answer, hang_up]() -> asio::awaitable<void> {
          for (;;) {
            auto [ec, peer] = co_await engine.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            accepted.push_back(clock->since_start());
            if (!answer.empty())
              co_await asio::async_write(peer, asio::buffer(answer),
                                         asio::as_tuple(asio::use_awaitable));
            if (hang_up)
              peer.close();
            else
              peers.push_back(std::move(peer));
          }
        },
        asio::detached);
    settings::Controller c;
    c.host = "127.0.0.1";
    DriverOptions o{engine.local_endpoint(), unit_port.value_or(unit.local_endpoint().port()),
                    manual ? clock : nullptr,
                    [this](const B& m) { sent.emplace_back(clock->since_start(), m); }};
    asio::co_spawn(io, run(c, view->subscribe(), OutQueue::make(ui), stop->subscribe(), o),
                   [this](std::exception_ptr, bool) { ended = true; });
  }
  static tcp::acceptor listen(asio::io_context& io, bool small_window) {
    tcp::acceptor a(io, tcp::v4());
    // Set before listening, so every accepted connection has it.
    if (small_window) a.set_option(asio::socket_base::receive_buffer_size(1));
    a.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    a.listen();
    return a;
  }
  ~ManualDriver() {
    stop.reset();
    clock->advance(std::chrono::milliseconds(10));
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < cap)
      io.run_one_for(std::chrono::milliseconds(10));
  }
  // Runs until the driver waits for its next tick with nothing else to do.
  bool settle() {
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < cap) {
      if (io.poll() == 0 && clock->waiting()) return true;
      if (!clock->waiting()) io.run_one_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Tick by tick up to `t` on the manual clock.
  bool run_to(std::chrono::milliseconds t) {
    if (!settle()) return false;
    while (clock->since_start() < t) {
      clock->advance(std::chrono::milliseconds(10));
      if (!settle()) return false;
    }
    return true;
  }
};

std::string line(proto::ToUi m) {
  return serde::to_json(m) + "\n";
}

TEST(XtouchDriverClock, TheLinkIsDroppedAndOpenedAgainAfterItsDelay) {
  using std::chrono::milliseconds;
  using Ms = std::vector<milliseconds>;
  proto::Hello old;
  old.version = 224;
  const std::string warning = fmt::format(
      "controller 127.0.0.1: the engine speaks protocol 224, this build {}", proto::kProtocol);
  struct Case {
    const char* what;
    std::string answer;
    bool hang_up;
    Ms accepted;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"this build's greeting: the link stays", line(proto::to_ui::Hello{proto::Hello{}}), false,
       Ms{milliseconds(0)}, 0},
      {"a hang-up: 1 s", "", true,
       Ms{milliseconds(0), milliseconds(1000), milliseconds(2000), milliseconds(3000),
          milliseconds(4000), milliseconds(5000), milliseconds(6000)},
       0},
      {"an empty line: 5 s", "\n", false, Ms{milliseconds(0), milliseconds(5000)}, 0},
      {"protocol 224: 5 s, one warning each", line(proto::to_ui::Hello{old}), false,
       Ms{milliseconds(0), milliseconds(5000)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine::test::LogCapture log;
    ManualDriver d(c.answer, c.hang_up);
    ASSERT_TRUE(d.run_to(milliseconds(6000)));
    // What reached the driver is read before the last tick's count.
    if (c.warnings) {
      const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (log.count_at(spdlog::level::warn, warning) < c.warnings &&
             std::chrono::steady_clock::now() < cap)
        d.io.run_one_for(milliseconds(1));
    }
    EXPECT_EQ(d.accepted, c.accepted);
    EXPECT_EQ(log.count_at(spdlog::level::warn, warning), c.warnings);
  }
}

// An engine that greets again and again but never reads: the driver's answers fill the
// connection, a write waits 200 ms on the driver's clock, and the link is opened again 1 s
// after that drop, each time.
TEST(XtouchDriverClock, AStalledWriteDropsTheLinkFor1s) {
  using std::chrono::milliseconds;
  std::string greetings;
  for (int i = 0; i < 40000; ++i) greetings += line(proto::to_ui::Hello{proto::Hello{}});
  ManualDriver d(greetings, false, true, true);
  ASSERT_TRUE(d.run_to(milliseconds(3000)));
  EXPECT_EQ(d.accepted,
            (std::vector<milliseconds>{milliseconds(0), milliseconds(1200), milliseconds(2400)}));
}

// A unit that answers (the fake one, in this test's own network namespace) and a mirror: what a
// tick renders goes into the outbox after that tick's sends, so it leaves on the next tick.
TEST(XtouchDriverOrder, WhatATickRendersLeavesOnTheNextTick) {
  using std::chrono::milliseconds;
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs network namespaces (root)";
  rtpmidi::testing::FakeUnit unit("", "127.0.0.1");
  ASSERT_TRUE(unit.ok());
  ManualDriver d(line(proto::to_ui::Hello{proto::Hello{}}) +
                     line(proto::to_ui::Snapshot{std::make_shared<const proto::MixerState>()}),
                 false, true, false, 5004);
  ASSERT_TRUE(d.settle());
  // One tick, then what the session and the engine link bring meanwhile (they run on their
  // own time); false once the manual clock passed `limit`.
  const auto tick = [&](milliseconds limit) {
    d.clock->advance(milliseconds(10));
    if (!d.settle()) return false;
    d.io.run_one_for(milliseconds(1));
    return d.settle() && d.clock->since_start() < limit;
  };
  const B greeting = {0xF0, 0x00, 0x00, 0x66, DEVICE, 0x20, 0x00, 0x07, 0xF7};
  const auto greetings = [&] {
    return std::count_if(d.sent.begin(), d.sent.end(),
                         [&](const auto& s) { return s.second == greeting; });
  };
  // Up: greeted at once, then 0.3 s, 0.7 s and 2 s later; the next is 10 s away.
  while (greetings() < 4) ASSERT_TRUE(tick(milliseconds(60000))) << greetings() << " greetings";
  // The last greeting's rendering leaves, five messages a tick, until nothing is left.
  for (std::size_t quiet = 0; quiet < 20;) {
    const std::size_t before = d.sent.size();
    ASSERT_TRUE(tick(milliseconds(60000)));
    quiet = d.sent.size() == before ? quiet + 1 : 0;
  }

  // The first REC light on: the next tick renders it, the one after sends it.
  d.view->modify([](View& v) { v.lit[0] = true; });
  ASSERT_TRUE(d.settle());
  const std::size_t before = d.sent.size();
  ASSERT_TRUE(tick(milliseconds(60000)));
  EXPECT_EQ(d.sent.size(), before) << "rendered and sent in one tick";
  const auto rendered_at = d.clock->since_start();
  ASSERT_TRUE(tick(milliseconds(60000)));
  const std::vector<std::pair<milliseconds, B>> next(d.sent.begin() + static_cast<long>(before),
                                                     d.sent.end());
  EXPECT_EQ(next, (std::vector<std::pair<milliseconds, B>>{
                      {rendered_at + milliseconds(10), B{0x90, 0x00, 0x7F}}}));
}

// The driver on a thread of its own reads views the UI thread writes meanwhile, and ends on
// the stop (for the thread sanitizer).
TEST(XtouchDriverThreads, ViewsWrittenWhileTheDriverRuns) {
  ManualDriver d(line(proto::to_ui::Hello{proto::Hello{}}), false, false);
  std::thread controllers([&] { d.io.run(); });
  for (std::uint16_t i = 0; i < 200; ++i)
    d.view->modify([&](View& v) {
      v.page = i % 4;
      v.flip = i % 2;
    });
  d.stop.reset();
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!d.ended && std::chrono::steady_clock::now() < cap) {
    d.ui.run_ready();
    std::this_thread::yield();
  }
  EXPECT_TRUE(d.ended);
  d.io.stop();
  controllers.join();
}

}  // namespace
}  // namespace ui::controller::xtouch_ext
