// The HTTP server of the web remote: one task per connection, the peer and host guards, the
// routes, static files read on the pool, compression, and the WebSocket relay of each browser
// to its own connection to the engine's line server.

#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "src/serde/utf8.hpp"
#include "src/web/announce.hpp"
#include "src/web/encode.hpp"
#include "src/web/files.hpp"
#include "src/web/guard.hpp"
#include "src/web/limits.hpp"
#include "src/web/web.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Lines = asio::experimental::channel<void(boost::system::error_code, std::string)>;

constexpr std::size_t kHead = 8 * 1024;
constexpr std::size_t kBody = 64 * 1024;
constexpr std::size_t kFrame = 1024 * 1024 + 1;        // the engine refuses lines over 1 MiB
constexpr std::size_t kEngineLine = 64 * 1024 * 1024;  // the longest line read from the engine
constexpr std::string_view kUiLost = "\"UiLost\"\n";
constexpr const char* kOverRate = "over the command rate";

// Peers this computer serves: loopback, link-local, and the subnets of its own interfaces.
class Peers {
 public:
  bool allowed(const asio::ip::address& a) {
    if (a.is_loopback()) return true;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
      return allowed(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()));
    if (a.is_v6() && a.to_v6().is_link_local()) return true;
    if (a.is_v4() && (a.to_v4().to_uint() >> 16) == 0xA9FE) return true;
    if (on_link(a)) return true;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    auto& last = warned_[a.to_string()];
    if (last == Clock::time_point{} || now - last >= 60s) {
      last = now;
      spdlog::warn("web: {} is not on this computer's networks: refused", a.to_string());
    }
    return false;
  }

 private:
  static bool on_link(const asio::ip::address& a) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (auto* i = list; i && !found; i = i->ifa_next) {
      if (!i->ifa_addr || !i->ifa_netmask) continue;
      if (a.is_v4() && i->ifa_addr->sa_family == AF_INET) {
        const auto mine = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const auto mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        found = (a.to_v4().to_uint() & mask) == (mine & mask);
      } else if (a.is_v6() && i->ifa_addr->sa_family == AF_INET6) {
        const auto& mine = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr.s6_addr;
        const auto& mask = reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask)->sin6_addr.s6_addr;
        const auto peer = a.to_v6().to_bytes();
        found = true;
        for (int k = 0; k < 16; ++k)
          if ((peer[static_cast<std::size_t>(k)] & mask[k]) != (mine[k] & mask[k])) found = false;
      }
    }
    ::freeifaddrs(list);
    return found;
  }
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> warned_;
};

// The state every handler shares.
struct State {
  State(Options opt, asio::any_io_executor ex)
      : o(std::move(opt)),
        folder(o.dir, o.read_file),
        commands(o.commands_capacity, o.commands_rate),
        params(o.params_capacity, o.params_rate),
        connects(o.connects_capacity, o.connects_rate),
        remotes(o.remotes),
        files(ex, kReadPermits),
        own_reads(o.reads ? nullptr : std::make_unique<ReadPool>(o.start_thread)),
        reads(o.reads ? *o.reads : own_reads->context.get_executor()) {
    for (int i = 0; i < kReadPermits; ++i) files.try_send(boost::system::error_code{});
  }
  Options o;
  Folder folder;
  SharedBucket commands, params, connects;
  Layouts layouts;
  std::atomic<int> remotes;
  // 16 read permits, FIFO. Taken and given back by sessions on strands of their own, on any
  // runtime thread at once: the plain channel is not safe from two threads.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> files;
  std::unique_ptr<ReadPool> own_reads;  // when the runtime brings no pool
  asio::any_io_executor reads;
  Peers peers;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response answer(const Request& req, http::status status, std::string_view type = {},
                std::string body = {}) {
  Response res{status, req.version()};
  res.keep_alive(req.keep_alive());
  if (!type.empty()) res.set(http::field::content_type, type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Compresses an answer of the compressed routes when the request accepts it.
Response compressed(const Request& req, Response res) {
  res.set(http::field::vary, "accept-encoding");
  const auto type = res[http::field::content_type];
  const auto e = choose_encoding(req[http::field::accept_encoding]);
  if (!e || !compressible(type, res.body().size())) return res;
  if (auto packed = compress(*e, res.body())) {
    res.body() = std::move(*packed);
    res.set(http::field::content_encoding, encoding_name(*e));
    res.prepare_payload();
  }
  return res;
}

// A write that must finish within the limit: the watchdog closes the socket.
template <class Stream, class Op>
asio::awaitable<std::optional<std::string>> within(Stream& lowest, std::chrono::milliseconds limit,
                                                   const char* late, Op op) {
  auto ex = co_await asio::this_coro::executor;
  auto fired = std::make_shared<bool>(false);
  asio::steady_timer dog(ex);
  dog.expires_after(limit);
  dog.async_wait([&lowest, fired](boost::system::error_code ec) {
    if (ec) return;
    *fired = true;
    boost::system::error_code ignored;
    lowest.close(ignored);
  });
  auto running = op();
  const auto ec = co_await std::move(running);
  dog.cancel();
  if (*fired) co_return std::string(late);
  if (ec) co_return ec.message();
  co_return std::nullopt;
}

struct Frame {
  enum Kind { Text, Binary, Closed, Error } kind = Closed;
  std::string text;
  Clock::time_point at;
};
// What the pump handles, one at a time. Browser frames, engine lines and ticks share one queue:
// racing separate receives drops whatever completes beside the winner (a command or a line
// lost under load).
struct Event {
  enum Kind { FromBrowser, FromEngine, EngineEnded, Tick } kind = Tick;
  Frame frame;
  std::string line;
};
using Events = asio::experimental::channel<void(boost::system::error_code, Event)>;

struct Relay {
  Relay(beast::tcp_stream s, asio::any_io_executor ex)
      : ws(std::move(s)), engine(ex), events(ex, 256), tick(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  tcp::socket engine;
  Events events;              // up to 256 waiting; beyond that the engine's reader stops reading
  bool engine_ended = false;  // the engine's reader has stopped
  asio::steady_timer tick;
  std::atomic<Clock::rep> last_heard{0};
  void heard() {
    last_heard.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  Clock::time_point heard_at() const {
    return Clock::time_point(Clock::duration(last_heard.load(std::memory_order_relaxed)));
  }
};

asio::awaitable<void> read_lines(std::shared_ptr<Relay> r) {
  std::string buf;
  for (;;) {
    auto read = asio::async_read_until(r->engine, asio::dynamic_buffer(buf, kEngineLine), '\n',
                                       asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    if (ec) break;
    std::string line = buf.substr(0, n - 1);
    buf.erase(0, n);
    if (!serde::utf8::valid(line)) break;
    Event e;
    e.kind = Event::FromEngine;
    e.line = std::move(line);
    auto send = r->events.async_send(boost::system::error_code{}, std::move(e),
                                     asio::as_tuple(asio::use_awaitable));
    auto [sent] = co_await std::move(send);
    if (sent) co_return;
  }
  r->engine_ended = true;
  Event ended;
  ended.kind = Event::EngineEnded;
  auto send = r->events.async_send(boost::system::error_code{}, std::move(ended),
                                   asio::as_tuple(asio::use_awaitable));
  co_await std::move(send);
}

// The liveness tick, every `every` from `start`, until the relay cancels the timer.
asio::awaitable<void> ticks(std::shared_ptr<Relay> r, Clock::time_point start,
                            std::chrono::milliseconds every) {
  for (auto next = start + every;; next += every) {
    r->tick.expires_at(next);
    auto wait = r->tick.async_wait(asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(wait);
    if (ec) co_return;
    auto send = r->events.async_send(boost::system::error_code{}, Event{},
                                     asio::as_tuple(asio::use_awaitable));
    auto [sent] = co_await std::move(send);
    if (sent) co_return;
  }
}

asio::awaitable<void> read_browser(std::shared_ptr<Relay> r) {
  for (;;) {
    beast::flat_buffer b;
    auto read = r->ws.async_read(b, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    Frame f;
    f.at = Clock::now();
    r->heard();
    if (ec == websocket::error::closed || ec == http::error::end_of_stream ||
        ec == asio::error::eof) {
      f.kind = Frame::Closed;
    } else if (ec) {
      f.kind = Frame::Error;
      f.text = ec.message();
    } else {
      f.kind = r->ws.got_text() ? Frame::Text : Frame::Binary;
      f.text = beast::buffers_to_string(b.data());
    }
    const bool last = f.kind == Frame::Closed || f.kind == Frame::Error;
    Event e;
    e.kind = Event::FromBrowser;
    e.frame = std::move(f);
    auto send = r->events.async_send(boost::system::error_code{}, std::move(e),
                                     asio::as_tuple(asio::use_awaitable));
    auto [sent] = co_await std::move(send);
    if (sent || last) break;
  }
}

// The loop between browser and engine; nothing on success, else the reason.
// Shared pointers go by reference into awaited calls: GCC 12 may destroy a temporary of a
// co_await expression twice.
asio::awaitable<std::optional<std::string>> pump(const std::shared_ptr<State>& st,
                                                 const std::shared_ptr<Relay>& r) {
  auto ex = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  Bucket browser(st->o.browser_burst, st->o.browser_rate, start);
  auto& lowest = beast::get_lowest_layer(r->ws).socket();
  const auto to_engine =
      [&](const std::string& text) -> asio::awaitable<std::optional<std::string>> {
    std::string line = text + "\n";
    auto op = [&]() -> asio::awaitable<boost::system::error_code> {
      auto w =
          asio::async_write(r->engine, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
      auto [ec, n] = co_await std::move(w);
      co_return ec;
    };
    co_return co_await within(r->engine, st->o.write_limit, "the engine stopped reading", op);
  };
  const auto to_browser =
      [&](const std::string& text) -> asio::awaitable<std::optional<std::string>> {
    auto op = [&]() -> asio::awaitable<boost::system::error_code> {
      r->ws.text(true);
      auto w = r->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      auto [ec, n] = co_await std::move(w);
      co_return ec;
    };
    co_return co_await within(lowest, st->o.write_limit, "the browser stopped reading", op);
  };
  // One frame from the browser: nothing when it went on to the engine (or asked for nothing),
  // else how the relay ends (no reason: the browser left).
  struct End {
    std::optional<std::string> reason;
  };
  const auto from_browser = [&](Frame& f) -> asio::awaitable<std::optional<End>> {
    if (f.kind == Frame::Closed) co_return End{};
    if (f.kind == Frame::Error) co_return End{f.text};
    if (f.kind == Frame::Binary) co_return End{"a binary frame"};
    if (f.text.find('\n') != std::string::npos) co_return End{"a frame of several lines"};
    std::chrono::duration<double> wait{0};
    switch (st->layouts.classify(f.text)) {
      case Class::Continuous:
        if (!browser.take_or_refuse(continuous_cost(f.text), f.at)) co_return End{kOverRate};
        break;
      case Class::Parameter:
        wait = st->params.take_or_wait(f.at);
        break;
      case Class::Other:
        wait = st->commands.take_or_wait(f.at);
        break;
    }
    if (wait.count() > 0) {
      // The turn counts from the frame's arrival: frames that came together are spaced by
      // the bucket's rate, not each by its whole debt after the one before.
      asio::steady_timer hold(ex);
      hold.expires_at(f.at + std::chrono::duration_cast<Clock::duration>(wait));
      auto held = hold.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await std::move(held);
      r->heard();  // the browser went unread while its frame waited
    }
    if (auto failed = co_await to_engine(f.text)) co_return End{std::move(*failed)};
    co_return std::nullopt;
  };
  // A send to the browser failed: it went, or stopped reading. The frames it sent before are
  // still the engine's, in order, up to its reader's end (a page that closes right after its
  // commands once lost the ones behind the first answer the relay could not pass back).
  // Nothing when its close frame came behind them (it left), else the send's reason.
  const auto browser_gone = [&](std::string reason) -> asio::awaitable<std::optional<std::string>> {
    boost::system::error_code ignored;
    lowest.close(ignored);  // ends the browser's reader after what it already read
    for (;;) {
      auto receive = r->events.async_receive(asio::as_tuple(asio::use_awaitable));
      auto [ec, event] = co_await std::move(receive);
      if (ec || event.kind == Event::EngineEnded) break;
      if (event.kind != Event::FromBrowser) continue;
      // Its close frame behind them: the browser left, no fault.
      if (event.frame.kind == Frame::Closed) co_return std::nullopt;
      const bool last = event.frame.kind == Frame::Error;
      if (auto end = co_await from_browser(event.frame)) {
        if (!last && end->reason) reason = std::move(*end->reason);
        break;
      }
    }
    co_return reason;
  };
  asio::co_spawn(ex, ticks(r, start, st->o.ping_every), asio::detached);
  for (;;) {
    auto receive = r->events.async_receive(asio::as_tuple(asio::use_awaitable));
    auto [ec, event] = co_await std::move(receive);
    if (ec) co_return std::string("the engine went away");
    if (event.kind == Event::FromBrowser) {
      if (auto end = co_await from_browser(event.frame)) co_return end->reason;
    } else if (event.kind == Event::FromEngine) {
      if (auto failed = co_await to_browser(event.line)) {
        auto gone = browser_gone(*failed);
        co_return co_await std::move(gone);
      }
    } else if (event.kind == Event::EngineEnded) {
      co_return std::string("the engine went away");
    } else {
      if (Clock::now() - r->heard_at() > st->o.silent_after)
        co_return std::string("the browser went silent");
      auto op = [&]() -> asio::awaitable<boost::system::error_code> {
        auto p = r->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
        auto [pinged] = co_await std::move(p);
        co_return pinged;
      };
      auto failed = co_await within(lowest, st->o.write_limit, "the browser stopped reading", op);
      const std::string ping = "ping";
      if (!failed) failed = co_await to_browser(ping);
      if (failed) {
        auto gone = browser_gone(*failed);
        co_return co_await std::move(gone);
      }
    }
  }
}

asio::awaitable<std::optional<std::string>> relay(const std::shared_ptr<State>& st,
                                                  const std::shared_ptr<Relay>& r) {
  auto ex = co_await asio::this_coro::executor;
  auto connect = r->engine.async_connect(st->o.engine, asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(connect);
  if (ec) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(r->ws).socket().close(ignored);
    co_return "no engine: " + ec.message();
  }
  boost::system::error_code ignored;
  r->engine.set_option(tcp::no_delay(true), ignored);
  r->heard();
  asio::co_spawn(ex, read_lines(r), asio::detached);
  asio::co_spawn(ex, read_browser(r), asio::detached);
  auto result = co_await pump(st, r);
  auto& browser = beast::get_lowest_layer(r->ws).socket();
  if (result && *result == kOverRate) {
    // The refusal is the browser's to see: its frame was not forwarded, nor any after it.
    auto op = [&]() -> asio::awaitable<boost::system::error_code> {
      auto c =
          r->ws.async_close(websocket::close_reason(websocket::close_code::policy_error, kOverRate),
                            asio::as_tuple(asio::use_awaitable));
      auto [e] = co_await std::move(c);
      co_return e;
    };
    co_await within(browser, 1000ms, "late", op);
  }
  r->tick.cancel();
  browser.close(ignored);  // ends the browser's reader
  if (result) {
    auto op = [&]() -> asio::awaitable<boost::system::error_code> {
      auto w =
          asio::async_write(r->engine, asio::buffer(kUiLost), asio::as_tuple(asio::use_awaitable));
      auto [e, n] = co_await std::move(w);
      co_return e;
    };
    co_await within(r->engine, 1000ms, "late", op);
  }
  // The engine's end comes last: closing the connection under lines the engine still sends
  // makes its next write fail, and the engine then drops the commands it has not read yet.
  // Only the writing half closes; the engine reads every command up to it, then closes its
  // side, and what it sends meanwhile is read and dropped.
  r->engine.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer dog(ex);
  dog.expires_after(st->o.write_limit);
  dog.async_wait([r](boost::system::error_code timer_ec) {
    boost::system::error_code ignored2;
    if (!timer_ec) r->engine.close(ignored2);  // ends the engine's reader
  });
  while (!r->engine_ended) {
    auto receive = r->events.async_receive(asio::as_tuple(asio::use_awaitable));
    auto [ec2, event] = co_await std::move(receive);
    if (ec2 || event.kind == Event::EngineEnded) break;
  }
  dog.cancel();
  r->engine.close(ignored);
  r->events.close();
  co_return result;
}

bool valid_upgrade(const Request& req, std::optional<Response>& refusal) {
  if (!websocket::is_upgrade(req)) {
    refusal = answer(req, http::status::bad_request, "text/plain; charset=utf-8",
                     "not a WebSocket upgrade");
    return false;
  }
  if (req[http::field::sec_websocket_key].empty()) {
    refusal =
        answer(req, http::status::bad_request, "text/plain; charset=utf-8", "no Sec-WebSocket-Key");
    return false;
  }
  if (req[http::field::sec_websocket_version] != "13") {
    refusal = answer(req, http::status::upgrade_required);
    refusal->set(http::field::sec_websocket_version, "13");
    return false;
  }
  return true;
}

asio::awaitable<void> websocket_session(std::shared_ptr<State> st, beast::tcp_stream stream,
                                        Request req) {
  auto ex = co_await asio::this_coro::executor;
  beast::get_lowest_layer(stream).expires_never();
  if (!st->connects.take_or_refuse(1, Clock::now())) {
    auto res = answer(req, http::status::service_unavailable, "text/plain; charset=utf-8",
                      "Too many connects");
    auto w = http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    co_await std::move(w);
    co_return;
  }
  int free = st->remotes.load();
  bool permit = false;
  while (free > 0 && !(permit = st->remotes.compare_exchange_weak(free, free - 1))) {
  }
  auto r = std::make_shared<Relay>(std::move(stream), ex);
  r->ws.set_option(websocket::stream_base::timeout{30s, websocket::stream_base::none(), false});
  r->ws.read_message_max(kFrame);
  r->ws.control_callback(
      [weak = std::weak_ptr<Relay>(r)](websocket::frame_type, beast::string_view) {
        if (auto r2 = weak.lock()) r2->heard();
      });
  auto accept = r->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(accept);
  if (ec) {
    if (permit) st->remotes.fetch_add(1);
    co_return;
  }
  if (!permit) {
    auto close = r->ws.async_close(
        websocket::close_reason(websocket::close_code::try_again_later, "Too many remotes"),
        asio::as_tuple(asio::use_awaitable));
    co_await std::move(close);
    co_return;
  }
  const auto result = co_await relay(st, r);
  if (result)
    spdlog::info("web: a browser closed: {}", *result);
  else
    spdlog::info("web: a browser left");
  st->remotes.fetch_add(1);
}

// The routes other than "/ws"; the answer and whether it takes compression.
asio::awaitable<Response> route(const std::shared_ptr<State>& st, const Request& req) {
  const std::string target(req.target());
  const std::string path = target.substr(0, target.find('?'));
  const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  const auto not_allowed = [&](std::string_view allow) {
    auto res = answer(req, http::status::method_not_allowed);
    res.set(http::field::allow, allow);
    return res;
  };
  if (path == "/restart" || path == "/power-off") {
    if (req.method() != http::verb::post) co_return not_allowed("POST");
    const int status = tell_supervisor(st->o, path == "/restart" ? "restart" : "power-off");
    co_return answer(req, static_cast<http::status>(status));
  }
  if (path == "/ws") co_return not_allowed("GET,HEAD");
  if (path == "/version" || path == "/manifest.json" || path == "/icon.png") {
    if (!get) co_return not_allowed("GET,HEAD");
    if (path == "/version")
      co_return compressed(req, answer(req, http::status::ok, "text/plain; charset=utf-8", "223"));
    if (path == "/manifest.json")
      co_return compressed(
          req, answer(req, http::status::ok, "application/manifest+json", std::string(manifest())));
    co_return compressed(req, answer(req, http::status::ok, "image/png", icon_png()));
  }
  // A static file: one of 16 read permits, the read and the compression on the pool.
  auto take = st->files.async_receive(asio::as_tuple(asio::use_awaitable));
  auto [closed] = co_await std::move(take);
  if (closed) co_return answer(req, http::status::service_unavailable);
  // The work runs as a coroutine of its own on the pool; this one stays on its strand and is
  // resumed there with the answer (hopping this frame between executors raced on the strand).
  const auto read = [&]() -> asio::awaitable<Response> {
    const auto file = answer_file(st->folder, target);
    Response res =
        answer(req, static_cast<http::status>(file.status), file.content_type, file.body);
    if (!file.cache_control.empty()) res.set(http::field::cache_control, file.cache_control);
    co_return compressed(req, std::move(res));
  };
  auto on_pool = asio::co_spawn(st->reads, read, asio::use_awaitable);
  Response res = co_await std::move(on_pool);
  st->files.try_send(boost::system::error_code{});
  co_return res;
}

asio::awaitable<void> session(std::shared_ptr<State> st, tcp::socket socket) {
  if (st->o.on_session) st->o.on_session();
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const auto peer = socket.remote_endpoint(ignored).address();
  const bool peer_ok = st->peers.allowed(peer);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // An idle connection goes after 30 s; a head must then be whole within 10 s.
    if (buffer.size() == 0) {
      stream.expires_after(30s);
      auto first =
          stream.async_read_some(buffer.prepare(kHead), asio::as_tuple(asio::use_awaitable));
      auto [ec, n] = co_await std::move(first);
      if (ec) break;
      buffer.commit(n);
    }
    stream.expires_after(10s);
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHead);
    parser.body_limit(kBody);
    auto read = http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    if (ec) {
      if (ec == http::error::body_limit) {
        Request req;
        auto res = answer(req, http::status::payload_too_large);
        res.keep_alive(false);
        auto w = http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        co_await std::move(w);
      }
      break;
    }
    stream.expires_never();
    Request req = parser.release();
    const auto header = [&req](http::field f) -> std::optional<std::string_view> {
      const auto it = req.find(f);
      if (it == req.end()) return std::nullopt;
      return std::string_view(it->value().data(), it->value().size());
    };
    std::optional<Response> res;
    if (!peer_ok || !guard_passes(header(http::field::host), header(http::field::origin))) {
      res = answer(req, http::status::forbidden);
    } else {
      const std::string target(req.target());
      if (target.substr(0, target.find('?')) == "/ws" && req.method() == http::verb::get) {
        std::optional<Response> refusal;
        if (valid_upgrade(req, refusal)) {
          // The upgraded connection is a task of its own.
          auto ex = co_await asio::this_coro::executor;
          asio::co_spawn(ex, websocket_session(st, std::move(stream), std::move(req)),
                         asio::detached);
          co_return;
        }
        res = std::move(refusal);
      } else {
        res = co_await route(st, req);
      }
    }
    if (req.method() == http::verb::head) {
      // The head of the GET answer, without its body.
      http::response<http::empty_body> head{res->result(), res->version()};
      head.base() = res->base();
      head.content_length(res->body().size());
      head.keep_alive(res->keep_alive());
      auto w = http::async_write(stream, head, asio::as_tuple(asio::use_awaitable));
      auto [wec, wn] = co_await std::move(w);
      if (wec) break;
    } else {
      auto w = http::async_write(stream, *res, asio::as_tuple(asio::use_awaitable));
      auto [wec, wn] = co_await std::move(w);
      if (wec) break;
    }
    if (!res->keep_alive()) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

std::string quoted(const std::string& s) {
  std::string out;
  serde::utf8::append_quoted(out, s);
  return out;
}

}  // namespace

asio::awaitable<int> serve(Options o) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex);
  for (int failures = 0;; ++failures) {
    boost::system::error_code ec;
    acceptor.open(o.listen.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(o.listen, ec);
    if (!ec) acceptor.listen(128, ec);
    if (!ec) break;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (failures == 10) {
      spdlog::error("web: port {} unavailable ({})", o.listen.port(), ec.message());
      co_return 3;
    }
    if (failures == 0)
      spdlog::warn("web: port {} unavailable ({}), retrying", o.listen.port(), ec.message());
    asio::steady_timer wait(ex);
    wait.expires_after(300ms);
    auto w = wait.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(w);
  }
  const auto port = acceptor.local_endpoint().port();
  if (o.bound) o.bound(port);
  auto st = std::make_shared<State>(std::move(o), ex);
  spdlog::info("web: serving {} on port {}", quoted(st->folder.path()), port);
  const asio::any_io_executor sessions = st->o.sessions.value_or(ex);
  if (st->o.announce) asio::co_spawn(sessions, announce(st->reads), asio::detached);
  for (;;) {
    // The accept's socket stays on this context until it is handed over: a pending accept
    // holding a socket of the sessions' context would outlive that context when this one is
    // stopped from outside and destroyed after it.
    auto accept = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [ec, accepted] = co_await std::move(accept);
    if (ec) {
      if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
          ec == asio::error::connection_aborted)
        continue;
      spdlog::error("accept error: {}", ec.message());
      asio::steady_timer wait(ex);
      wait.expires_after(1s);
      auto w = wait.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await std::move(w);
      continue;
    }
    // Each connection lives on a strand of its own: a WebSocket's reader, its pump and its
    // ticks touch one stream, which must never be used from two threads at once.
    boost::system::error_code moved;
    const auto protocol = accepted.local_endpoint(moved).protocol();
    tcp::socket socket(asio::make_strand(sessions));
    if (!moved) {
      const auto fd = accepted.release(moved);
      if (!moved) {
        socket.assign(protocol, fd, moved);
        if (moved) ::close(fd);
      }
    }
    if (moved) {
      spdlog::error("accept error: {}", moved.message());
      continue;
    }
    auto strand = socket.get_executor();
    asio::co_spawn(strand, session(st, std::move(socket)), asio::detached);
  }
}

}  // namespace web
