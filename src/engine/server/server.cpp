// The line server: the accept loop and one client connection from greeting and subscription
// to the writer loop that forwards deltas, meters and performance figures, and the reader task
// that passes commands to the owner, at most kCommandsInFlight at a time.

#include "api/src/client/mtime.hpp"
#include "src/engine/server/server.hpp"

#include <unistd.h>

#include <atomic>
#include <random>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <tl/expected.hpp>

#include "src/engine/server/line_reader.hpp"
#include "src/engine/owner/lines.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/server/meter_watch.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine {

namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kPerfWindow = 5s;

// Nothing when the step went well (or the connection ended normally), else the error text.
using Ended = std::optional<std::string>;

// Connection ids, from 1: the owner addresses a line to one connection by its id.
std::atomic<std::uint64_t> next_conn{1};

struct Conn {
  Conn(tcp::socket s, Hub h)
      : id(next_conn.fetch_add(1, std::memory_order_relaxed)),
        sock(std::move(s)),
        hub(std::move(h)),
        wake(sock.get_executor()),
        in_flight(sock.get_executor()) {}
  std::uint64_t id;
  tcp::socket sock;
  Hub hub;
  Wakeup wake;
  InFlight in_flight;
  // The cells the reader writes and the writer reads.
  std::optional<MeterWatch> watch;
  std::optional<Clock::time_point> perf_until;
  bool reader_done = false;
  Ended reader_outcome;
  bool aborted = false;
};

// GCC 12 may destroy a temporary of a co_await expression twice: every awaited call here
// takes named values only.
asio::awaitable<Ended> write_line(Conn& c, const Line& line) {
  boost::system::error_code ec;
  co_await asio::async_write(c.sock, asio::buffer(*line),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec.message();
  co_return std::nullopt;
}

using Subscribed = tl::expected<std::unique_ptr<Broadcast::Receiver>, std::string>;

asio::awaitable<Subscribed> subscribe(Conn& c, bool pass_notice) {
  OneShot<Subscription> slot(c.sock.get_executor());
  if (!c.hub.inbox.post(req::Subscribe{slot.reply(), c.id}))
    co_return tl::unexpected(std::string("engine shutting down"));
  auto answer = co_await slot.get();
  if (!answer) co_return tl::unexpected(std::string("engine shutting down"));
  if (auto e = co_await write_line(c, answer->snapshot)) co_return tl::unexpected(*e);
  if (pass_notice && answer->notice) {
    const Line notice =
        delta_line(std::make_shared<const proto::Delta>(proto::delta::Notice{*answer->notice}));
    if (auto e = co_await write_line(c, notice)) co_return tl::unexpected(*e);
  }
  answer->deltas->set_wakeup(&c.wake);
  co_return std::move(answer->deltas);
}

asio::awaitable<Ended> read_commands(std::shared_ptr<Conn> c) {
  LineReader<tcp::socket> lines(c->sock);
  for (;;) {
    auto got = co_await lines.next();
    if (c->aborted || std::holds_alternative<EndOfStream>(got)) co_return std::nullopt;
    if (auto* err = std::get_if<ReadError>(&got)) co_return err->text;
    auto command = proto::read_command(std::get<std::string_view>(got));
    if (!command) co_return command.error();
    if (auto* watch = std::get_if<proto::cmd::WatchMeters>(&*command)) {
      c->watch = MeterWatch::from(*watch);
      continue;
    }
    if (std::holds_alternative<proto::cmd::WatchPerf>(*command))
      c->perf_until = Clock::now() + kPerfWindow;
    // At the cap the reader waits here; the client's further lines wait in its socket.
    auto permit = co_await c->in_flight.take();
    if (!permit) co_return std::nullopt;  // the connection is closing
    if (!c->hub.inbox.post(req::Command{std::move(*command), std::move(*permit), c->id}))
      co_return std::nullopt;
  }
}

// Ends the reader at its next step, whichever wait it is in.
void stop_reading(Conn& c) {
  c.aborted = true;
  c.in_flight.close();
  boost::system::error_code ec;
  c.sock.cancel(ec);
}

asio::awaitable<Ended> client(std::shared_ptr<Conn> c) {
  boost::system::error_code ec;
  c->sock.set_option(tcp::no_delay(true), ec);
  if (ec) co_return ec.message();
  const Line hello = hello_line();
  if (auto e = co_await write_line(*c, hello)) co_return e;
  auto sub = co_await subscribe(*c, true);
  if (!sub) co_return sub.error();
  std::unique_ptr<Broadcast::Receiver> deltas = std::move(*sub);

  auto meters = c->hub.meters->subscribe();
  auto perf = c->hub.perf->subscribe();
  meters->set_wakeup(&c->wake);
  perf->set_wakeup(&c->wake);

  asio::co_spawn(c->sock.get_executor(), read_commands(c),
                 [c](std::exception_ptr e, Ended outcome) {
                   c->reader_done = true;
                   c->reader_outcome = e ? Ended("the reader failed: " + what_of(e)) : outcome;
                   c->wake.notify();
                 });

  std::minstd_rand rng(std::random_device{}());
  Ended result;
  bool write_failed = false;
  for (bool running = true; running;) {
    bool acted = false;
    const unsigned start = rng() % 4;
    for (unsigned i = 0; i < 4 && !acted && running; ++i) {
      switch ((start + i) % 4) {
        case 0:
          if (c->reader_done) {
            result = c->reader_outcome;
            running = false;
          }
          break;
        case 1: {
          auto next = deltas->next_written();
          if (std::holds_alternative<Nothing>(next)) break;
          acted = true;
          if (auto* line = std::get_if<Line>(&next)) {
            if (auto e = co_await write_line(*c, *line)) {
              result = std::move(e);
              write_failed = true;
              running = false;
            }
          } else if (auto* lag = std::get_if<Lagged>(&next)) {
            log().info("UI lagged {} deltas, resending the snapshot", lag->missed);
            auto again = co_await subscribe(*c, false);
            if (!again) {
              result = again.error();
              write_failed = true;
              running = false;
            } else {
              deltas = std::move(*again);
            }
          } else {
            running = false;  // the owner has ended
          }
          break;
        }
        case 2: {
          // A delta line written apart holds the frames behind it until it is taken (not only
          // until it is written): none made after it goes first.
          if (deltas->apart_ahead()) break;
          if (!meters->changed()) {
            if (meters->closed()) running = false;
            break;
          }
          acted = true;
          auto frame = meters->take();
          if (!frame) break;
          Line line;
          if (!c->watch) {
            if (!frame->whole)
              frame->whole = encode(proto::ToUi{proto::to_ui::Meters{frame->value}});
            line = frame->whole;
          } else {
            line = encode(proto::ToUi{proto::to_ui::Meters{cut(frame->value, *c->watch)}});
          }
          if (auto e = co_await write_line(*c, line)) {
            result = std::move(e);
            write_failed = true;
            running = false;
          }
          break;
        }
        case 3: {
          if (deltas->apart_ahead()) break;
          if (!perf->changed()) {
            if (perf->closed()) running = false;
            break;
          }
          acted = true;
          auto frame = perf->take();
          const bool open = c->perf_until && Clock::now() < *c->perf_until;
          if (!open || !frame) break;
          if (!frame->whole) frame->whole = encode(proto::ToUi{proto::to_ui::Perf{frame->value}});
          if (auto e = co_await write_line(*c, frame->whole)) {
            result = std::move(e);
            write_failed = true;
            running = false;
          }
          break;
        }
      }
    }
    if (running && !acted) co_await c->wake.wait();
  }

  if (write_failed) {
    // A client that went without reading its answers (a reset, a relay that closed) still
    // sent every command now waiting in the socket: they are passed on to the end of its
    // stream, as a reader that never failed would have.
    deltas.reset();
    meters.reset();
    perf.reset();
    while (!c->reader_done) co_await c->wake.wait();
  }
  stop_reading(*c);
  c->sock.shutdown(tcp::socket::shutdown_send, ec);
  co_return result;
}

std::string peer_of(const tcp::socket& s) {
  boost::system::error_code ec;
  const auto ep = s.remote_endpoint(ec);
  if (ec) return "(unknown peer)";
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

}  // namespace

Line hello_line() {
  static const Line line = encode(proto::ToUi{proto::to_ui::Hello{proto::Hello{
      .version = proto::kProtocol,
      .exe_mtime = api::client::exe_mtime(),
      .pid = static_cast<std::uint32_t>(::getpid()),
  }}});
  return line;
}

asio::awaitable<void> connection(tcp::socket socket, Hub hub) {
  struct Live {
    std::shared_ptr<std::size_t> n;
    explicit Live(std::shared_ptr<std::size_t> p) : n(std::move(p)) { ++*n; }
    ~Live() { --*n; }
  } live(hub.live);

  const std::string peer = peer_of(socket);
  log().info("UI connected from {}", peer);
  auto inbox = hub.inbox;
  auto c = std::make_shared<Conn>(std::move(socket), std::move(hub));
  Ended outcome;
  try {
    auto ended = co_await client(c);
    outcome = std::move(ended);
  } catch (...) {
    // The connection's task boundary: a fault ends this connection only.
    outcome = "the connection failed: " + what_of(std::current_exception());
    stop_reading(*c);
  }
  if (!outcome) {
    log().info("UI {} disconnected", peer);
  } else {
    log().info("UI {} dropped: {}", peer, *outcome);
    inbox.post(req::UiDropped{});
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Hub hub) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open()) co_return;  // closed at shut-down
      log().warn("accept failed: {}", ec.message());
      asio::steady_timer pause(ex, 100ms);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    asio::co_spawn(ex, connection(std::move(socket), hub), asio::detached);
  }
}

}  // namespace engine
