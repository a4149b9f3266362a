#include "src/engine/sandbox/control.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "src/serde/api.hpp"

namespace engine::sandbox {
namespace {

using namespace std::chrono_literals;

std::string line_of(const shm::FromProcess& m) {
  std::string s;
  serde::append_json(s, m);
  return s + "\n";
}

struct Gone {
  std::uint32_t strip;
  std::uint64_t member;
  std::string reason;
  bool operator==(const Gone&) const = default;
};

// The host's ends of both pipes, and what the task told the owner.
struct Link {
  boost::asio::io_context io;
  int host_in = -1;   // the host reads the engine's lines here
  int host_out = -1;  // the host writes its lines here
  std::shared_ptr<Control> ctl;
  std::vector<std::pair<std::uint32_t, shm::FromHost>> got;
  std::vector<Gone> gone;
  std::string unread;

  explicit Link(ControlLimits limits = {}) {
    int a[2], b[2];
    EXPECT_EQ(::pipe2(a, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(b, O_CLOEXEC), 0);
    host_in = a[0];
    host_out = b[1];
    HostEvents ev;
    ev.message = [this](std::uint32_t strip, std::uint64_t, shm::FromHost m) {
      got.emplace_back(strip, std::move(m));
    };
    ev.gone = [this](std::uint32_t strip, std::uint64_t member, const std::string& r) {
      gone.push_back({strip, member, r});
    };
    CtlClock::advance(0s);  // the clock is moved by hand before any timer is set
    ctl = Control::start(io.get_executor(), a[1], b[0], std::move(ev), limits);
    ::fcntl(host_in, F_SETFL, O_NONBLOCK);
    ::fcntl(host_out, F_SETFL, O_NONBLOCK);
    settle();
  }
  ~Link() {
    ctl->close();
    settle();
    if (host_in >= 0) ::close(host_in);
    if (host_out >= 0) ::close(host_out);
  }
  // Runs what is ready, timers a jump of the clock made due included.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      io.run_for(2ms);
      io.restart();
    }
  }
  void later(CtlClock::duration d) {
    CtlClock::advance(d);
    settle();
  }
  // Writes while the task reads, as far as it takes the bytes.
  void host_says(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size() && !ctl->ended();) {
      const ssize_t n = ::write(host_out, bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<std::size_t>(n);
      settle();
    }
    settle();
  }
  // The engine's lines the host has not read yet.
  std::vector<std::string> lines() {
    std::array<char, 65536> buf;
    for (ssize_t n; (n = ::read(host_in, buf.data(), buf.size())) > 0;)
      unread.append(buf.data(), n);
    std::vector<std::string> out;
    for (std::size_t nl; (nl = unread.find('\n')) != std::string::npos;) {
      out.push_back(unread.substr(0, nl));
      unread.erase(0, nl + 1);
    }
    return out;
  }
};

TEST(Control, PingsOnceASecondAndGivesUpOnAHostThatDoesNotAnswer) {
  Link l;
  l.ctl->send(ctl::Attach{5, "/cv-1-5", 3, 2});
  l.ctl->send(ctl::Attach{6, "/cv-1-6", 4, 2});
  l.settle();
  EXPECT_EQ(l.lines(),
            (std::vector<std::string>{R"({"Attach":{"member":5,"shm":"/cv-1-5","gather":2}})",
                                      R"({"Attach":{"member":6,"shm":"/cv-1-6","gather":2}})"}));
  l.later(1s);
  EXPECT_EQ(l.lines(), std::vector<std::string>{R"({"Ping":1})"});
  l.later(1s);
  EXPECT_TRUE(l.lines().empty()) << "no second ping while one is outstanding";
  l.host_says(line_of(shm::from_process::Pong{1}));
  l.later(1s);
  EXPECT_EQ(l.lines(), std::vector<std::string>{R"({"Ping":2})"});
  l.host_says(line_of(shm::from_process::Pong{7}));  // not the outstanding one
  l.later(1s);
  EXPECT_FALSE(l.ctl->ended());
  l.later(1s);
  ASSERT_TRUE(l.ctl->ended());
  EXPECT_EQ(l.ctl->reason(), "no answer to a ping");
  EXPECT_EQ(l.gone,
            (std::vector<Gone>{{3, 5, "no answer to a ping"}, {4, 6, "no answer to a ping"}}));
  EXPECT_FALSE(l.ctl->send(ctl::Tempo{90.0f}));
}

TEST(Control, ForwardsMemberMessagesLabelledWithTheirStrip) {
  Link l;
  l.ctl->send(ctl::Attach{5, "/cv-1-5", 3, 1});
  l.ctl->send(ctl::Attach{5, "/cv-1-5", 8, 1});  // a second attach replaces the strip
  l.settle();
  shm::from_host::Running run{1, 100, 2, {10, 900, 20, 30, 40, 50}, 1};
  shm::from_host::Menu menu{0, 4, {-3e7f, 5000000.0f}, {}};
  const std::string running = line_of(shm::from_process::From{5, run});
  // A line in pieces, with a tick and a message between them, is read once, whole.
  l.host_says(running.substr(0, 10));
  l.later(1s);
  l.ctl->send(ctl::Tempo{100.0f});
  l.settle();
  l.host_says(running.substr(10));
  l.host_says("not json\n{\"Pong\":\"x\"}\n");
  l.host_says(line_of(shm::from_process::From{9, run}));  // never attached
  l.host_says(line_of(shm::from_process::From{5, shm::from_host::EditorOpened{1, 20}}));
  l.host_says(line_of(shm::from_process::From{5, menu}));
  l.host_says(line_of(shm::from_process::Log{"two\nlines"}));
  ASSERT_EQ(l.got.size(), 2u);
  EXPECT_EQ(l.got[0].first, 8u);
  run.after = {10, 100, 20, 30, 40};
  EXPECT_EQ(l.got[0].second, shm::FromHost{run});
  menu.at = {-1000000.0f, 1000000.0f};
  EXPECT_EQ(l.got[1].second, shm::FromHost{menu});
  EXPECT_FALSE(l.ctl->ended());
  l.ctl->send(ctl::Detach{5});
  l.settle();
  l.host_says(line_of(shm::from_process::From{5, run}));
  EXPECT_EQ(l.got.size(), 2u) << "a detached member's message is dropped";
}

shm::ToHost big_chain() {
  return shm::to_host::Chain{
      2, {proto::InsertKind{proto::insert::Vst3{.path = std::string(1u << 20, 'a')}}}, {}, {}, {}};
}

TEST(Control, HowTheLinkEnds) {
  struct Case {
    std::string name;
    std::function<void(Link&)> act;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases{
      {"stdout ends mid-line",
       [](Link& l) {
         l.host_says("{\"Pong\":");
         ::close(l.host_out);
         l.host_out = -1;
         l.settle();
       },
       "control pipe closed"},
      {"a line reaching the limit without a newline",
       [](Link& l) { l.host_says(std::string(1 << 20, ' ')); }, "a line over 1 MiB"},
      {"a line of exactly the limit is taken",
       [](Link& l) { l.host_says(std::string((1 << 20) - 1, ' ') + "\n"); }, std::nullopt},
      {"the host stops reading",
       [](Link& l) {
         // One line larger than the pipe: its write cannot finish while nobody reads.
         l.ctl->send(ctl::To{5, big_chain()});
         l.settle();
         l.later(2s);
       },
       "its control pipe is full"},
      {"every sender gone", [](Link& l) { l.ctl->close(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    Link l({.ping_wait = std::chrono::hours(1), .max_line = 1u << 20});  // no ping ends these
    l.ctl->send(ctl::Attach{5, "/cv-1-5", 3, 1});
    l.settle();
    c.act(l);
    EXPECT_EQ(l.ctl->reason(), c.reason) << c.name;
    if (c.reason)
      EXPECT_EQ(l.gone, (std::vector<Gone>{{3, 5, *c.reason}})) << c.name;
    else
      EXPECT_TRUE(l.gone.empty()) << c.name;
    if (c.name == "every sender gone") {
      (void)l.lines();
      char x;
      ::fcntl(l.host_in, F_SETFL, 0);
      EXPECT_EQ(::read(l.host_in, &x, 1), 0) << "the host's standard input closed";
    }
  }
}

// A line that cannot be made (here the writer's non-finite hook throws, as an allocation
// failure would) ends the task, and the message it was made for is reported lost, not sent.
TEST(Control, AMessageWhoseLineCannotBeMadeIsReportedLost) {
  Link l({.ping_wait = std::chrono::hours(1)});
  ASSERT_TRUE(l.ctl->send(ctl::Attach{5, "/cv-1-5", 3, 1}));
  serde::set_nonfinite_hook([](double) { throw std::runtime_error("no line"); });
  const bool sent = l.ctl->send(
      ctl::To{5, shm::to_host::SetParam{0, 1, proto::param_set::Normalized{std::nan("")}}});
  serde::set_nonfinite_hook(nullptr);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(l.ctl->ended());
  EXPECT_EQ(l.ctl->reason(), "no line");
  EXPECT_EQ(l.gone, (std::vector<Gone>{{3, 5, "no line"}}));
}

TEST(Control, TenMebibytesBothWaysAtOnceLoseNothing) {
  // What this tests is that neither side blocks the other, not how fast 10 MiB crosses: no
  // ping or write deadline ends the link on a slow run (the loop below bounds a hang).
  Link l({.ping_wait = std::chrono::hours(1), .write_wait = std::chrono::hours(1)});
  l.ctl->send(ctl::Attach{5, "/cv-1-5", 3, 1});
  l.settle();
  (void)l.lines();
  const std::string big(10u << 20, 'a');
  shm::from_host::Loaded loaded{0, proto::InsertKind{proto::insert::Vst3{.path = big}},
                                shm::load_result::Err{"x"}};
  const std::string from_host = line_of(shm::from_process::From{5, loaded});
  // The host writes its whole line before it reads anything, as a host busy with a large
  // State does.
  std::string read_by_host;
  std::atomic<bool> host_done{false};
  std::thread host([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{host_done};
    const int fd = l.host_out;
    ::fcntl(fd, F_SETFL, 0);
    ::fcntl(l.host_in, F_SETFL, 0);
    for (std::size_t at = 0; at < from_host.size();) {
      const ssize_t n = ::write(fd, from_host.data() + at, from_host.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    std::array<char, 65536> buf;
    while (read_by_host.find('\n') == std::string::npos) {
      const ssize_t n = ::read(l.host_in, buf.data(), buf.size());
      if (n <= 0) return;
      read_by_host.append(buf.data(), n);
    }
  });
  shm::ToHost chain =
      shm::to_host::Chain{2, {proto::InsertKind{proto::insert::Vst3{.path = big}}}, {}, {}, {}};
  l.ctl->send(ctl::To{5, chain});
  // Bounded only against a hang; the outcome does not depend on how long this takes.
  for (int i = 0; i < 6000 && !l.ctl->ended() && (l.got.empty() || !host_done); ++i) {
    l.io.run_for(5ms);
    l.io.restart();
  }
  if (!host_done) ::close(std::exchange(l.host_out, -1));
  host.join();
  EXPECT_FALSE(l.ctl->ended()) << l.ctl->reason().value_or("");
  ASSERT_EQ(l.got.size(), 1u);
  EXPECT_EQ(l.got[0].second, shm::FromHost{loaded});
  EXPECT_GT(read_by_host.size(), big.size());
  EXPECT_NE(read_by_host.find(big), std::string::npos);
}

}  // namespace
}  // namespace engine::sandbox
