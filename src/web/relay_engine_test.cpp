// The relay between a page and the engine's own line server (a stand-in owner that judges and
// applies commands by the model): what a page sends arrives whole and in order, and a relay
// that dies mid-stream shows as the page's link ending, after which a new link's snapshot says
// exactly which commands landed.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "src/engine/testing/log_capture.hpp"
#include "src/engine/testing/stand_in.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/wire/command.hpp"
#include "src/web/web.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The relay on a loopback port of its own, in front of the engine at `engine_port`.
class Relay {
 public:
  explicit Relay(std::uint16_t engine_port) {
    Options o;
    o.listen = {asio::ip::address_v4::loopback(), 0};
    o.engine = {asio::ip::address_v4::loopback(), engine_port};
    o.dir = "/nonexistent";
    o.announce = false;
    std::promise<std::uint16_t> bound;
    o.bound = [&bound](std::uint16_t p) { bound.set_value(p); };
    asio::co_spawn(io_, serve(std::move(o)), [](std::exception_ptr, int) {});
    for (int i = 0; i < 3; ++i) runners_.emplace_back([this] { io_.run(); });
    port_ = bound.get_future().get();
  }
  // Killed: its runtime stops and every socket it held closes under whatever was in flight.
  ~Relay() {
    io_.stop();
    for (auto& t : runners_) t.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  std::vector<std::thread> runners_;
  std::uint16_t port_ = 0;
};

// A page's side of one relay socket: commands written as fast as the socket takes them while
// every engine line is read, on a thread of its own.
class Page {
 public:
  explicit Page(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    ws_.text(true);
    asio::co_spawn(io_, read(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Page() {
    io_.stop();
    thread_.join();
  }
  // Sends each frame after the one before has gone; the number that went.
  std::future<std::size_t> send(std::vector<std::string> frames) {
    auto done = std::make_shared<std::promise<std::size_t>>();
    auto future = done->get_future();
    asio::co_spawn(io_, write(std::move(frames), done), asio::detached);
    return future;
  }
  // A close frame, as a page's socket closes, and its answer.
  void close() {
    std::promise<void> done;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          co_await ws_.async_close(websocket::close_code::normal,
                                   asio::as_tuple(asio::use_awaitable));
          done.set_value();
        },
        asio::detached);
    done.get_future().get();
  }
  std::vector<std::string> lines() const {
    std::lock_guard l(m_);
    return lines_;
  }
  std::size_t count(std::string_view start) const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.starts_with(start);
    return n;
  }
  // The link's end as the page sees it: the socket's error, once it ended.
  std::optional<std::string> ended() const {
    std::lock_guard l(m_);
    return ended_;
  }
  template <class F>
  static bool eventually(F done, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
  }

 private:
  asio::awaitable<void> read() {
    for (;;) {
      beast::flat_buffer b;
      auto [ec, n] = co_await ws_.async_read(b, asio::as_tuple(asio::use_awaitable));
      std::lock_guard l(m_);
      if (ec) {
        ended_ = ec.message();
        co_return;
      }
      lines_.push_back(beast::buffers_to_string(b.data()));
    }
  }
  asio::awaitable<void> write(std::vector<std::string> frames,
                              std::shared_ptr<std::promise<std::size_t>> done) {
    std::size_t went = 0;
    for (const auto& f : frames) {
      auto [ec, n] = co_await ws_.async_write(asio::buffer(f), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      ++went;
    }
    done->set_value(went);
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::thread thread_;
  mutable std::mutex m_;
  std::vector<std::string> lines_;
  std::optional<std::string> ended_;
};

proto::MixerState one_strip() {
  auto s = proto::check_testing::fresh();
  s.strips = {proto::check_testing::strip(1, "Vox")};
  s.next_id = 2;
  return s;
}

// Fader moves of strip 1, each to its own level, as the page's link frames them.
std::vector<proto::Command> fader_moves(int n) {
  std::vector<proto::Command> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(proto::cmd::SetLevels{proto::StripId{1}, -0.05f * static_cast<float>(i), {}, {}});
  return out;
}

std::vector<std::string> frames_of(const std::vector<proto::Command>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    std::string f;
    proto::append_line(f, c);
    f.pop_back();  // one command a frame, without its line feed
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<float> fader_in_snapshot(const Page& page) {
  for (const auto& line : page.lines())
    if (line.starts_with(R"({"Snapshot":)")) {
      const auto at = line.find(R"("fader_db":)");
      if (at == std::string::npos) return std::nullopt;
      return std::stof(line.substr(at + 11));
    }
  return std::nullopt;
}

struct RelayToEngine : ::testing::Test {
  engine::test::LogCapture log;
  engine::test::StandIn engine{{.state = one_strip(), .model = true}};
};

TEST_F(RelayToEngine, AThousandCommandsAsFastAsThePageCanAllApplyInOrder) {
  Relay relay(engine.port());
  Page page(relay.port());
  ASSERT_TRUE(Page::eventually([&] { return page.count(R"({"Snapshot":)") == 1; }));
  const auto sent = fader_moves(1000);
  EXPECT_EQ(page.send(frames_of(sent)).get(), sent.size());
  ASSERT_TRUE(Page::eventually([&] { return engine.commands().size() >= sent.size(); }))
      << engine.commands().size() << " of " << sent.size();
  EXPECT_EQ(engine.commands(), sent);
  EXPECT_EQ(engine.state().strips.at(0).fader_db, -50.0f);
  // Each applied and its delta back on the page, the last one last.
  ASSERT_TRUE(Page::eventually([&] { return page.count(R"({"Delta":)") >= sent.size(); }))
      << page.count(R"({"Delta":)");
  EXPECT_NE(page.lines().back().find("-50.0"), std::string::npos) << page.lines().back();
  EXPECT_FALSE(page.ended());
}

// A page that closes as soon as its commands have gone, as the browser tests' helper does: 16
// AddStrip once landed 12. The relay stopped at the first answer it could not pass back to the
// closed page, dropping the frames behind it; and it closed the engine connection under unread
// answers, so the engine's write failed and it dropped the commands still in its socket.
TEST_F(RelayToEngine, APageThatClosesAsSoonAsItsCommandsWentLosesNone) {
  Relay relay(engine.port());
  std::vector<proto::Command> adds(16, proto::cmd::AddStrip{proto::Width::Mono});
  for (int round = 0; round < 5; ++round) {
    std::optional<Page> page(std::in_place, relay.port());
    ASSERT_TRUE(Page::eventually([&] { return page->count(R"({"Snapshot":)") == 1; }));
    EXPECT_EQ(page->send(frames_of(adds)).get(), adds.size());
    page->close();
    page.reset();
  }
  ASSERT_TRUE(Page::eventually([&] { return engine.commands().size() == 5 * adds.size(); }))
      << engine.commands().size() << " of " << 5 * adds.size() << "\n"
      << log.tail();
  ASSERT_TRUE(Page::eventually([&] { return engine.state().strips.size() == 1 + 5 * adds.size(); }))
      << engine.state().strips.size() - 1 << " strips added of " << 5 * adds.size() << "\n"
      << log.tail();
}

// The relay killed mid-stream: the page's link ends (the person sees the loss), the engine has
// exactly the commands that reached it, in order, and a page linked again through a new relay
// gets a snapshot that says which landed.
TEST_F(RelayToEngine, ARelayKilledMidStreamShowsTheLossAndTheReconnectShowsWhatLanded) {
  const auto sent = fader_moves(1000);
  std::optional<Relay> relay(std::in_place, engine.port());
  Page page(relay->port());
  ASSERT_TRUE(Page::eventually([&] { return page.count(R"({"Snapshot":)") == 1; }));
  auto went = page.send(frames_of(sent));
  ASSERT_TRUE(Page::eventually([&] { return page.count(R"({"Delta":)") >= 100; }));
  relay.reset();
  ASSERT_TRUE(Page::eventually([&] { return page.ended().has_value(); }));
  EXPECT_LE(went.get(), sent.size());
  // The killed relay's engine connection ends once the engine has read what reached it.
  ASSERT_TRUE(
      log.wait_until([&] { return log.count("disconnected") + log.count("dropped:") >= 1; }, 60s));
  const auto landed = engine.commands();
  ASSERT_GE(landed.size(), 100u);
  ASSERT_LE(landed.size(), sent.size());
  EXPECT_EQ(landed, std::vector<proto::Command>(sent.begin(), sent.begin() + landed.size()))
      << "a gap or a command out of order";

  relay.emplace(engine.port());
  Page again(relay->port());
  ASSERT_TRUE(Page::eventually([&] { return again.count(R"({"Snapshot":)") == 1; }));
  EXPECT_TRUE(again.lines().front().starts_with(R"({"Hello":)"));
  const auto fader = fader_in_snapshot(again);
  ASSERT_TRUE(fader);
  EXPECT_EQ(*fader, -0.05f * static_cast<float>(landed.size()));
}

}  // namespace
}  // namespace web
