/*
 * Serves a page to a browser over HTTP, then exchanges text lines with it over a WebSocket. One
 * background thread runs the io_context, and accepting, both session types and delivery all run
 * there, so the state they share in Impl needs no lock. An accepted socket goes to an HttpSession,
 * which answers requests in turn until an upgrade moves the socket into a WsSession. Program lines
 * enter through sink, which posts them to that thread; page lines leave through to_program on the
 * same thread.
 */
#include "src/uikit/shell/http/http_shell.hpp"

#include <atomic>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/page/page.hpp"

namespace ui::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Each of the 32 characters takes the low four bits of one random draw, so the token carries 128
// bits. A draw ending in binary 1011 gives index 11, the digit "b".
std::string random_token() {
  std::random_device rd;  // the system's random source
  std::string t;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) t += hex[rd() & 15u];
  return t;
}

}  // namespace

class WsSession;

struct HttpShell::Impl : std::enable_shared_from_this<HttpShell::Impl> {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  HttpShellOptions options;
  std::function<void(std::string)> to_program;
  std::string token = random_token();
  std::uint16_t port = 0;
  std::string page;
  // Weak because a session is kept alive by its own pending reads and writes; once those end,
  // lock() gives null and deliver sees that no page is connected.
  std::weak_ptr<WsSession> current;
  // Lines delivered before the first page connects, in order; connected empties it once and
  // nothing is added afterwards.
  std::vector<std::string> early;
  bool ever_connected = false;
  // Atomic, like stopped, because callers on other threads read it while the shell's thread counts
  // up.
  std::atomic<std::uint32_t> generation{0};
  std::atomic<bool> stopped{false};

  void accept();
  void deliver(std::string line);
  void connected(const std::shared_ptr<WsSession>& s);
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket s, HttpShell::Impl* shell) : ws_(std::move(s)), shell_(shell) {}

  void start(http::request<http::string_body> req) {
    // 64u << 20 is 67,108,864 bytes, the largest single message accepted from the page.
    ws_.read_message_max(64u << 20);
    ws_.text(true);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Runs before the first read, so the generation is already set when the page's Ready line
      // arrives.
      self->shell_->connected(self);
      self->read();
    });
  }

  // Must run on the shell's thread. A WebSocket stream allows one write at a time, so only the
  // line that finds the queue empty starts writing; later ones wait for write_next to reach them.
  void write(std::string line) {
    out_.push_back(std::move(line));
    if (out_.size() == 1) write_next();
  }

  void close() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  std::uint32_t generation = 0;

 private:
  void write_next() {
    // The buffer points into the front string, which therefore stays queued until the write
    // completes. Appending to a deque does not move its existing elements.
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->out_.clear();
                        return;
                      }
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->write_next();
                    });
  }

  // Handles one message, then starts the next read; an error ends the chain and with it this hold
  // on the session. A Ready line is replaced whole, so the second page to connect yields
  // {"Ready":{"generation":2}} whatever it sent.
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string line = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      // The page cannot know how often it was loaded; the shell can.
      if (line.rfind("{\"Ready\":", 0) == 0)
        line = "{\"Ready\":{\"generation\":" + std::to_string(self->generation) + "}}";
      // A replaced page may still have a message in flight; only the current session's lines reach
      // the program.
      if (self->shell_->current.lock() == self) self->shell_->to_program(std::move(line));
      self->read();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  HttpShell::Impl* shell_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket s, HttpShell::Impl* shell) : stream_(std::move(s)), shell_(shell) {}
  void read() {
    // On a kept-alive connection this drops the previous request's fields. buf_ is kept, since it
    // may already hold the start of the next request.
    req_ = {};
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buf_, req_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       self->handle();
                     });
  }

 private:
  void respond(http::status st, std::string body, std::string type) {
    // Shared so that the response outlives this call: async_write only refers to it, and the
    // handler's copy holds it until the write ends.
    auto res = std::make_shared<http::response<http::string_body>>(st, req_.version());
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Content-Security-Policy", page::CSP);
    res->keep_alive(req_.keep_alive());
    res->body() = std::move(body);
    // Sets the Content-Length from the body, so the body has to be in place first.
    res->prepare_payload();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        if (ec || !res->keep_alive()) {
                          beast::error_code e;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, e);
                          return;
                        }
                        self->read();
                      });
  }

  void handle() {
    // Only pages of this shell: the Host names this address (no rebinding through a name).
    if (req_[http::field::host] != shell_->host())
      return respond(http::status::forbidden, "wrong host\n", "text/plain");
    const std::string prefix = "/" + shell_->token + "/";
    // With the target "/TOKEN/ws?x=1" the query is cut, the prefix matches and rest becomes "ws".
    // "/TOKEN" without its final slash does not match and gets 404.
    std::string target(req_.target());
    if (auto q = target.find('?'); q != std::string::npos) target.resize(q);
    if (target.rfind(prefix, 0) != 0)
      return respond(http::status::not_found, "not found\n", "text/plain");
    const std::string rest = target.substr(prefix.size());
    if (websocket::is_upgrade(req_)) {
      // Browsers send the Origin of the page that opens a WebSocket. The match includes the port,
      // so a page served from another local port is refused.
      if (rest != "ws" || req_[http::field::origin] != shell_->origin())
        return respond(http::status::forbidden, "refused\n", "text/plain");
      // The 30 second deadline from read is meant for an HTTP exchange; a WebSocket can stay idle
      // far longer. After the socket is released this session starts nothing more and ends with
      // its handler.
      stream_.expires_never();
      auto ws = std::make_shared<WsSession>(stream_.release_socket(), shell_);
      ws->start(std::move(req_));
      return;
    }
    if (req_.method() != http::verb::get && req_.method() != http::verb::head)
      return respond(http::status::method_not_allowed, "", "text/plain");
    if (rest.empty() || rest == "index.html")
      return respond(http::status::ok, shell_->page, "text/html; charset=utf-8");
    auto file = page::file_for(rest, shell_->options.page, shell_->options.resources);
    std::optional<std::string> body;
    if (file) body = page::read_file(*file);
    if (!body) return respond(http::status::not_found, "not found\n", "text/plain");
    respond(http::status::ok, std::move(*body), page::content_type(rest));
  }

  beast::tcp_stream stream_;
  HttpShell::Impl* shell_;
  beast::flat_buffer buf_;
  http::request<http::string_body> req_;
};

// Keeps one accept pending by calling itself after each connection. Closing the acceptor in stop
// completes the pending one with an error, which ends the chain.
void HttpShell::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<HttpSession>(std::move(s), this)->read();
    accept();
  });
}

void HttpShell::Impl::deliver(std::string line) {
  if (auto s = current.lock()) {
    s->write(std::move(line));
  } else if (!ever_connected) {
    early.push_back(std::move(line));
  }
}

void HttpShell::Impl::connected(const std::shared_ptr<WsSession>& s) {
  // One page per window: a newer page replaces the older one.
  if (auto old = current.lock()) old->close();
  // Set before the early lines are written. Deliveries run on this same thread, so none can slip
  // in between and the lines keep their order.
  current = s;
  s->generation = ++generation;
  if (!ever_connected) {
    ever_connected = true;
    for (auto& l : early) s->write(std::move(l));
    early.clear();
  }
}

// The port is 0 when binding, so the real one is known only after bind, and both url and the Host
// check depend on it. A failure returns before the thread exists.
tl::expected<std::unique_ptr<HttpShell>, std::string> HttpShell::start(
    HttpShellOptions options, std::function<void(std::string)> to_program) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->to_program = std::move(to_program);
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected("the UI's HTTP shell cannot listen: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->page = page::html(impl->options.head, impl->options.title, "cv/http-transport.js");
  // Must come before run: an io_context with no pending work returns from run at once.
  impl->accept();
  impl->thread = std::thread([p = impl.get()] { p->ioc.run(); });
  return std::unique_ptr<HttpShell>(new HttpShell(std::move(impl)));
}

HttpShell::HttpShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpShell::~HttpShell() {
  stop();
}

// Only the first call does the work; later ones, such as the destructor's, return at once. The raw
// pointer in the posted handler holds because join waits for the thread. Call it from another
// thread, as a thread cannot join itself.
void HttpShell::stop() {
  if (impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [p = impl_.get()] {
    beast::error_code ec;
    p->acceptor.close(ec);
    if (auto s = p->current.lock()) s->close();
    p->ioc.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

// The final slash matters: the page's relative "cv/runtime.js" then resolves below the token.
std::string HttpShell::url() const {
  return impl_->origin() + "/" + impl_->token + "/";
}

std::uint16_t HttpShell::port() const {
  return impl_->port;
}

std::uint32_t HttpShell::generation() const {
  return impl_->generation.load();
}

// The returned function may outlive the shell, so it holds Impl weakly and drops lines once it is
// gone or stopped. The posted handler is weak too, otherwise work queued in the io_context would
// own the Impl that owns the io_context.
std::function<void(std::string)> HttpShell::sink() {
  return [w = std::weak_ptr<Impl>(impl_)](std::string line) {
    auto p = w.lock();
    if (!p || p->stopped) return;
    asio::post(p->ioc, [w, line = std::move(line)]() mutable {
      if (auto q = w.lock()) q->deliver(std::move(line));
    });
  };
}

}  // namespace ui::shell
