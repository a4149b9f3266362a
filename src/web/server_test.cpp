#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "src/web/web.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class Logs {
 public:
  Logs() : sink_(std::make_shared<Sink>()) {
    sink_->set_pattern("%v");
    old_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink_));
  }
  ~Logs() { spdlog::set_default_logger(old_); }
  bool wait_for(const std::string& part) {
    for (int i = 0; i < 500; ++i) {
      if (text().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string text() {
    std::lock_guard lock(sink_->m);
    return sink_->text;
  }

 private:
  // The server logs from its own threads: the text is read and written under one lock.
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex m;
    std::string text;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t line;
      formatter_->format(msg, line);
      std::lock_guard lock(m);
      text.append(line.data(), line.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

// An engine stand-in: greets each connection with a line and records what it receives.
class FakeEngine {
 public:
  FakeEngine() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec) return;
        asio::write(s, asio::buffer(std::string("\"Hello\"\n")), ec);
        std::lock_guard adding(m_);
        Connection& c = connections_.emplace_back(std::move(s));
        c.reader = std::thread([this, &c] {
          std::string buf;
          boost::system::error_code e;
          for (;;) {
            const auto n = asio::read_until(c.socket, asio::dynamic_buffer(buf), '\n', e);
            if (e) {
              // Closed as soon as it ends, as the relay waits for the engine's side to go.
              std::lock_guard lock(m_);
              c.socket.close(e);
              return;
            }
            {
              std::lock_guard lock(m_);
              lines_.push_back(buf.substr(0, n - 1));
            }
            buf.erase(0, n);
          }
        });
      }
    });
  }
  ~FakeEngine() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    thread_.join();  // before the close: the accepting thread reads the acceptor
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Each reader ended before its socket, and every socket before the runtime they belong to.
    {
      std::lock_guard lock(m_);
      for (Connection& c : connections_)
        if (c.socket.is_open()) ::shutdown(c.socket.native_handle(), SHUT_RDWR);
    }
    for (Connection& c : connections_) c.reader.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  bool wait_line(const std::string& l) {
    for (int i = 0; i < 500; ++i) {
      const auto all = lines();
      if (std::find(all.begin(), all.end(), l) != all.end()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::thread reader;
  };
  std::mutex m_;
  std::vector<std::string> lines_;
  std::list<Connection> connections_;  // added by the accepting thread, under m_
};

struct Server {
  // `threads` run the runtime; kAsTheRole: the role's own runtime, its accept loop on one.
  static constexpr int kAsTheRole = 0;
  explicit Server(std::function<void(Options&)> tune = {}, int threads = 1) {
    dir = std::filesystem::temp_directory_path() / ("cv-web-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "assets");
    std::ofstream(dir / "index.html")
        << "<!doctype html><title>Corvalune</title>" << std::string(200, ' ');
    Options o;
    o.listen = {asio::ip::address_v4::loopback(), 0};
    o.engine = engine.endpoint();
    o.dir = dir.string();
    o.announce = false;
    o.tell = [this](std::string_view w) {
      std::lock_guard lock(m);
      told.emplace_back(w);
      return true;
    };
    std::promise<std::uint16_t> bound;
    o.bound = [&bound](std::uint16_t p) { bound.set_value(p); };
    if (tune) tune(o);
    if (threads == kAsTheRole) {
      runners.emplace_back([this, o = std::move(o)]() mutable {
        accepting = static_cast<pid_t>(::syscall(SYS_gettid));
        serve_on_workers(std::move(o), io);
      });
    } else {
      asio::co_spawn(io, serve(std::move(o)), [](std::exception_ptr, int) {});
      for (int i = 0; i < threads; ++i) runners.emplace_back([this] { io.run(); });
    }
    port = bound.get_future().get();
  }
  ~Server() {
    io.stop();
    for (std::thread& t : runners) t.join();
    std::filesystem::remove_all(dir);
  }
  // Past `limit`, if given, the whole exchange throws: a test whose server holds a request for
  // good then fails with its own message instead of waiting for it.
  http::response<http::string_body> request(
      http::verb verb, const std::string& target,
      std::vector<std::pair<http::field, std::string>> headers = {},
      std::optional<std::chrono::seconds> limit = std::nullopt) {
    asio::io_context cio;
    beast::tcp_stream s(cio);
    if (limit) s.expires_after(*limit);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [f, v] : headers) req.set(f, v);
    req.prepare_payload();
    beast::flat_buffer b;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    if (verb == http::verb::head) parser.skip(true);
    boost::system::error_code ec;
    s.async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](boost::system::error_code e) {
          if ((ec = e)) return;
          http::async_write(s, req, [&](boost::system::error_code written, std::size_t) {
            if ((ec = written)) return;
            http::async_read(s, b, parser, [&](boost::system::error_code received, std::size_t) {
              ec = received;
            });
          });
        });
    cio.run();
    if (ec) throw boost::system::system_error(ec);
    return parser.release();
  }
  websocket::stream<tcp::socket> ws(asio::io_context& cio) {
    websocket::stream<tcp::socket> w(cio);
    w.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    w.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    return w;
  }

  FakeEngine engine;
  std::filesystem::path dir;
  asio::io_context io;
  std::vector<std::thread> runners;
  std::uint16_t port = 0;
  std::atomic<pid_t> accepting{0};  // the thread of the role's accept loop
  std::mutex m;
  std::vector<std::string> told;
};

TEST(WebServer, FixedRoutesMethodsAndTheSupervisorWords) {
  Server plain;
  auto r = plain.request(http::verb::get, "/version");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), "223");
  r = plain.request(http::verb::get, "/manifest.json");
  EXPECT_EQ(r.body().size(), 209u);
  EXPECT_EQ(r[http::field::content_type], "application/manifest+json");
  r = plain.request(http::verb::get, "/icon.png?v=2", {{http::field::accept_encoding, "gzip"}});
  ASSERT_GT(r.body().size(), 33u);
  EXPECT_EQ(r[http::field::content_encoding], "");  // images go raw
  EXPECT_EQ(r.body().substr(1, 3), "PNG");
  EXPECT_EQ(r.body().substr(16, 8), std::string("\0\0\x04\0\0\0\x04\0", 8));  // 1024 x 1024
  EXPECT_EQ(r.body()[24], 8);                                                 // 8-bit
  EXPECT_EQ(r.body()[25], 6);                                                 // RGBA
  r = plain.request(http::verb::get, "/restart");
  EXPECT_EQ(r.result_int(), 405);
  EXPECT_EQ(r[http::field::allow], "POST");
  r = plain.request(http::verb::post, "/restart");
  EXPECT_EQ(r.result_int(), 503);
  EXPECT_TRUE(plain.told.empty());
  r = plain.request(http::verb::head, "/");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r[http::field::content_length], "239");
  EXPECT_EQ(r[http::field::cache_control], "no-cache");

  Server child([](Options& o) { o.child = true; });
  EXPECT_EQ(child.request(http::verb::post, "/restart").result_int(), 204);
  EXPECT_EQ(child.request(http::verb::post, "/power-off").result_int(), 204);
  EXPECT_EQ(child.told, (std::vector<std::string>{"restart", "power-off"}));
}

TEST(WebServer, GuardAndCompression) {
  Server s;
  EXPECT_EQ(s.request(http::verb::get, "/", {{http::field::host, "example.com"}}).result_int(),
            403);
  EXPECT_EQ(
      s.request(http::verb::get, "/", {{http::field::origin, "http://evil.lan"}}).result_int(),
      403);
  EXPECT_EQ(s.request(http::verb::get, "/../etc/passwd").result_int(), 404);
  EXPECT_EQ(s.request(http::verb::get, "/mixer").result_int(), 200);
  auto r = s.request(http::verb::get, "/", {{http::field::accept_encoding, "gzip"}});
  EXPECT_EQ(r[http::field::content_encoding], "gzip");
  EXPECT_EQ(r[http::field::vary], "accept-encoding");
  std::string out(4096, '\0');
  z_stream z{};
  inflateInit2(&z, 31);
  z.next_in = reinterpret_cast<Bytef*>(r.body().data());
  z.avail_in = static_cast<uInt>(r.body().size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out.substr(0, 15), "<!doctype html>");
}

// Static reads from many connections at once on a runtime of three threads: each takes and gives
// back one of the shared read permits; none is lost and no taker waits for good.
TEST(WebServer, ConcurrentReadsShareThePermits) {
  Server s({}, 3);
  constexpr int kClients = 24, kEach = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        ok += s.request(http::verb::get, "/index.html").result_int() == 200;
    });
  auto joined = std::async(std::launch::async, [&] {
    for (std::thread& t : clients) t.join();
  });
  if (joined.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "a read waited for good for a permit";
    std::_Exit(1);
  }
  EXPECT_EQ(ok.load(), kClients * kEach);
}

// Sixteen reads at once hold the sixteen read permits: a seventeenth starts reading only once
// one of them has ended, and every one is answered.
TEST(WebServer, ASeventeenthReadWaitsForOneOfTheSixteenPermits) {
  std::mutex m;
  std::condition_variable cv;
  int entered = 0, released = 0;
  Server s([&](Options& o) {
    o.read_file = [&](int fd, void* buf, std::size_t n) -> ssize_t {
      if (::lseek(fd, 0, SEEK_CUR) != 0) return ::read(fd, buf, n);  // a read under way
      std::unique_lock lock(m);
      const int mine = ++entered;
      cv.notify_all();
      if (mine <= 16) cv.wait(lock, [&] { return released >= mine; });
      lock.unlock();
      return ::read(fd, buf, n);
    };
  });
  std::vector<std::future<unsigned>> answers;
  // Lets the held reads go on every way out: a held read keeps its request unanswered, and the
  // answers and the server wait for it as they end. A request no read is let through for
  // (one that never gets a permit) ends by its time limit, longer than the waits below.
  struct Release {
    std::mutex& m;
    std::condition_variable& cv;
    int& released;
    void upto(int r) {
      std::lock_guard lock(m);
      released = r;
      cv.notify_all();
    }
    ~Release() { upto(16); }
  } release{m, cv, released};
  for (int i = 0; i < 17; ++i)
    answers.push_back(std::async(std::launch::async, [&] {
      return s.request(http::verb::get, "/index.html", {}, 150s).result_int();
    }));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return entered >= 16; }))
        << entered << " of 16 reads started";
    // A seventeenth must not start while the sixteen hold: given a while, none does.
    EXPECT_FALSE(cv.wait_for(lock, 2s, [&] { return entered > 16; }))
        << "a seventeenth read ran beside the sixteen";
  }
  // The first read ends: its permit lets the seventeenth start while the other fifteen hold.
  release.upto(1);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return entered > 16; }))
        << "one read ended and the seventeenth never started";
  }
  release.upto(16);
  for (auto& a : answers) {
    try {
      EXPECT_EQ(a.get(), 200u);
    } catch (const boost::system::system_error& e) {
      ADD_FAILURE() << "a read was never answered: " << e.what();
    }
  }
  EXPECT_EQ(entered, 17);
}

// As the role runs it, every connection, plain or upgraded, runs on a worker below the
// console, never on the thread of the accept loop, which keeps its own priority.
TEST(WebServer, ConnectionsRunOnlyOnTheLoweredWorkers) {
  std::mutex m;
  std::vector<std::pair<pid_t, int>> ran;  // thread, nice
  const auto record = [&] {
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::lock_guard lock(m);
    ran.emplace_back(tid, ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)));
  };
  const int own = ::getpriority(PRIO_PROCESS, 0);
  {
    Server s([&](Options& o) { o.on_session = record; }, Server::kAsTheRole);
    for (int i = 0; i < 24; ++i)
      EXPECT_EQ(s.request(http::verb::get, "/version").result_int(), 200);
    asio::io_context cio;
    auto w = s.ws(cio);
    beast::flat_buffer b;
    w.read(b);
    EXPECT_EQ(beast::buffers_to_string(b.data()), "\"Hello\"");
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(s.accepting.load())), own);
    std::lock_guard lock(m);
    ASSERT_EQ(ran.size(), 25u);
    for (const auto& [tid, nice] : ran) {
      EXPECT_NE(tid, s.accepting.load());
      EXPECT_EQ(nice, 10);
    }
  }
}

// A server stopped as soon as it is up ends: no pool thread is left waiting for one that never
// started its first job.
TEST(WebServer, StoppedAtOnceItEnds) {
  auto done = std::async(std::launch::async, [] {
    for (int i = 0; i < 300; ++i) Server s;
  });
  if (done.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "a server's stop hung";
    std::_Exit(1);
  }
}

// A runtime of which one thread cannot start, a worker or a thread of the file reads' pool: the
// role says so and ends with 1 before it binds, the threads that started stopped and joined
// first (left running, they would hold the role up for good or abort the process).
TEST(WebServer, ARuntimeWhoseThreadCannotStartEndsTheRoleWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto role = [](int failing) {
    Logs logs;
    Options o;
    o.listen = {asio::ip::address_v4::loopback(), 0};
    o.announce = false;
    o.bound = [](std::uint16_t) {
      std::fputs("bound without its runtime\n", stderr);
      std::_Exit(2);
    };
    int started = 0;
    o.start_thread = [&](std::function<void()> f) {
      if (++started == failing) throw std::system_error(EAGAIN, std::generic_category());
      return std::thread(std::move(f));
    };
    const int status = run(std::move(o));
    std::fputs(logs.text().c_str(), stderr);
    std::exit(status);
  };
  // The 17 threads of the pool, then the two workers.
  for (int failing = 1; failing <= 19; ++failing)
    EXPECT_EXIT(role(failing), ::testing::ExitedWithCode(1),
                "web: no runtime: Resource temporarily unavailable")
        << "start " << failing;
}

TEST(WebRelay, PassesLinesBothWaysAndSaysUiLostOnAFault) {
  Logs logs;
  Server s;
  asio::io_context cio;
  auto w = s.ws(cio);
  beast::flat_buffer b;
  w.read(b);
  EXPECT_EQ(beast::buffers_to_string(b.data()), "\"Hello\"");
  w.text(true);
  w.write(asio::buffer(std::string(R"({"SetFaderLevels":[]})")));
  EXPECT_TRUE(s.engine.wait_line(R"({"SetFaderLevels":[]})"));
  // A frame nested far past the engine's depth goes on for the engine to refuse, and the relay
  // stays up for the next.
  const std::string deep =
      R"({"SetStrip":{"id":1,"inserts":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  for (int i = 0; i < 2; ++i) w.write(asio::buffer(deep));
  w.write(asio::buffer(std::string(R"("After")")));
  EXPECT_TRUE(s.engine.wait_line(R"("After")"));
  const auto lines = s.engine.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), deep), 2);
  w.write(asio::buffer(std::string("\"A\"\n\"B\"")));
  EXPECT_TRUE(s.engine.wait_line("\"UiLost\""));
  EXPECT_TRUE(logs.wait_for("web: a browser closed: a frame of several lines"));
  // A browser that closes is no fault.
  auto w2 = s.ws(cio);
  w2.read(b);
  w2.close(websocket::close_code::normal);
  EXPECT_TRUE(logs.wait_for("web: a browser left"));
}

TEST(WebRelay, LimitsOnRemotesAndConnects) {
  Server s([](Options& o) {
    o.remotes = 1;
    o.connects_capacity = 2;
    o.connects_rate = 0.001;
  });
  asio::io_context cio;
  auto first = s.ws(cio);
  auto second = s.ws(cio);
  beast::flat_buffer b;
  boost::system::error_code ec;
  second.read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(second.reason().code, websocket::close_code::try_again_later);
  EXPECT_EQ(second.reason().reason, "Too many remotes");
  websocket::stream<tcp::socket> third(cio);
  third.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), s.port));
  websocket::response_type res;
  third.handshake(res, "127.0.0.1:" + std::to_string(s.port), "/ws", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(res.result_int(), 503);
}

TEST(WebRelay, NoEngine) {
  Logs logs;
  Server s([](Options& o) { o.engine = {asio::ip::address_v4::loopback(), 1}; });
  asio::io_context cio;
  auto w = s.ws(cio);
  beast::flat_buffer b;
  boost::system::error_code ec;
  w.read(b, ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(logs.wait_for("web: a browser closed: no engine: Connection refused"));
}

}  // namespace
}  // namespace web
