#pragma once
// Test fixture: two real engines on a private bridged network. Each member namespace runs the
// executable in its engine role with a temporary HOME, its own dbus and avahi daemons (private
// /run) and, when given, a virtual audio setup; the third member runs ptp4l as grandmaster and
// plays the controller, sending routing-control requests to the endpoints' port 4440 as a
// controller on the LAN does. What the engines did is read from their line protocol and logs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aoip/src/avahi_ns.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/testing/children.hpp"
#include "aoip/src/sdp.hpp"
#include "src/engine/net/testing/controller.hpp"
#include "src/engine/net/testing/netns.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine::net::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `ok` every 200 ms until it holds or `limit` has passed.
inline bool eventually(std::chrono::seconds limit, const std::function<bool()>& ok) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One member running the engine. A child enters the namespace, starts the daemons and the
// executable, then waits until the test closes `hold_`; it then stops the engine (SIGTERM, its
// own shut-down) and the daemons. `audio`, when not empty, is the engine's virtual audio setup.
// The engine runs its threads at ordinary priority unless `realtime`: a soak measures what the
// engine's own real-time promotion gives, the other tests only what the engine does. `exe` is
// the executable (the fixture's own test starts a stand-in).
class Member {
 public:
  Member(std::string ns, const std::string& dir, const std::string& host,
         const std::vector<int>& other_holds, const std::string& audio = {},
         bool realtime = false, const std::string& exe = CV_EXE)
      : ns_(std::move(ns)), home_(dir + "/" + host) {
    fs::create_directories(home_);
    const std::string setup = (home_ / "audio.ron").string();
    if (!audio.empty()) std::ofstream(setup) << audio;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      for (int h : other_holds) ::close(h);
      if (!platform::ns::testing::enter(ns_)) ::_exit(2);
      auto daemons = aoip::testing::private_avahi(dir, host);
      if (!daemons) ::_exit(3);
      const std::string err = (home_ / "engine.stderr").string();
      const pid_t engine = ::fork();
      if (engine == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(e, 2);
        ::dup2(null, 1);
        std::vector<std::string> env{"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
        if (!realtime) env.emplace_back("CV_RT=off");
        if (!audio.empty()) env.push_back("CV_VIRTUAL_AUDIO=" + setup);
        env = platform::testing::with_sanitizer_env(std::move(env));
        ::execle(exe.c_str(), exe.c_str(), "--engine", nullptr,
                 platform::testing::envp_of(env).data());
        ::_exit(127);
      }
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::kill(engine, SIGTERM);
      bool gone = false;
      int status = 0;
      for (int i = 0; i < 1000 && !gone; ++i) {
        gone = ::waitpid(engine, &status, WNOHANG) == engine;
        if (!gone) ::usleep(10000);
      }
      if (!gone) platform::ns::testing::stop(engine);
      // How the engine ended, for stop() to judge: a sanitizer's report or a crash at its
      // shut-down fails the test.
      std::ofstream(home_ / "engine.ending")
          << (gone ? platform::testing::ending(status) : "did not stop within 10 s of SIGTERM");
      platform::ns::testing::stop(daemons->avahi);
      platform::ns::testing::stop(daemons->dbus);
      ::_exit(0);
    }
    ::close(fds[0]);
    hold_ = fds[1];
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  ~Member() { stop(); }

  // The engine shut down (its files closed) and the daemons gone. The test fails when the
  // member could not start its engine (status 2: no namespace, 3: no daemons) or the engine
  // ended other than with status 0 at SIGTERM.
  void stop() {
    if (hold_ >= 0) ::close(std::exchange(hold_, -1));
    if (pid_ <= 0) return;
    const pid_t member = std::exchange(pid_, -1);
    int status = 0;
    if (::waitpid(member, &status, 0) != member) {
      ADD_FAILURE() << "the member in " << ns_ << " was lost";
      return;
    }
    if (const std::string e = platform::testing::ending(status); !e.empty()) {
      ADD_FAILURE() << "the member in " << ns_ << " " << e;
      return;
    }
    std::ifstream in(home_ / "engine.ending");
    std::string ending;
    std::getline(in, ending);
    if (!ending.empty()) {
      const std::string l = log();
      ADD_FAILURE() << "the engine in " << ns_ << " " << ending << "; its log ends:\n"
                    << l.substr(l.size() > 8000 ? l.size() - 8000 : 0);
    }
  }

  bool started() const { return pid_ > 0; }
  int hold() const { return hold_; }
  // The hold for the caller to close: the child then stops the engine.
  int release() { return std::exchange(hold_, -1); }
  const std::string& ns() const { return ns_; }

  std::string log() const {
    std::ifstream in(home_ / "engine.stderr");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::optional<proto::MixerState> state() const {
    return platform::ns::testing::on_thread_in<std::optional<proto::MixerState>>(
        ns_, [] { return engine::test::snapshot(27420); }, std::nullopt);
  }

  bool send(const proto::Command& c) const {
    std::string line;
    proto::append_line(line, c);
    line.pop_back();
    return platform::ns::testing::on_thread_in<bool>(
        ns_, [&] { return engine::test::send_line(line, 27420); }, false);
  }

  // The engine's next performance report, as a client that asked to watch them gets it.
  std::optional<proto::PerfMeter> perf() const {
    return platform::ns::testing::on_thread_in<std::optional<proto::PerfMeter>>(
        ns_,
        []() -> std::optional<proto::PerfMeter> {
          engine::test::LineClient c(27420, {.retry = 10s});
          if (!c.line() || !c.line() || !c.send("\"WatchPerf\"\n")) return std::nullopt;
          for (int i = 0; i < 200; ++i) {
            const auto line = c.line();
            if (!line) return std::nullopt;
            auto read = proto::read_to_ui(*line);
            if (!read) continue;
            if (const auto* p = std::get_if<proto::to_ui::Perf>(&*read)) return p->perf;
          }
          return std::nullopt;
        },
        std::nullopt);
  }

  // The breaks the engine counted in the audio passing its followers: each ring re-centring
  // (a ring that ran dry or overflowed, then filled again) and each packet concealed or missed
  // at its deadline, over every device; none while no report came.
  std::optional<std::uint64_t> breaks() const {
    const auto p = perf();
    if (!p) return std::nullopt;
    std::uint64_t n = 0;
    for (const proto::DeviceCounts& d : p->counters.devices) {
      n += d.slips.n;
      if (d.net) n += d.net->concealed.n + d.net->missed.n;
    }
    return n;
  }

  // The first endpoint as the owner holds it.
  std::optional<proto::AoipConfig> endpoint() const {
    auto s = state();
    if (!s || s->endpoints.empty()) return std::nullopt;
    return s->endpoints.front();
  }

 private:
  std::string ns_;
  fs::path home_;
  pid_t pid_ = -1;
  int hold_ = -1;
};

// `clock` as the engine's clock device, `endpoint` made and its follower, and for each
// (from, to) pair of ports (as JSON) one mono strip at 0 dB from `from` to `to`.
inline bool route(const Member& m, const proto::DeviceInfo& clock, proto::AoipConfig endpoint,
                  const std::vector<std::pair<std::string, std::string>>& strips) {
  const proto::DeviceInfo follower = endpoint.device();
  if (!(m.send(proto::Command{proto::cmd::SetAoip{{std::move(endpoint)}}}) &&
        m.send(proto::Command{proto::cmd::SelectDevice{clock}}) &&
        eventually(10s,
                   [&] {
                     auto s = m.state();
                     return s && proto::open_of(s->device_state) != nullptr;
                   }) &&
        m.send(proto::Command{proto::cmd::SetSecondaries{
            {proto::Secondary{follower, proto::Clock::DriftCorrected}}}})))
    return false;
  const auto json = [&](const std::string& line) {
    return platform::ns::testing::on_thread_in<bool>(
        m.ns(), [&] { return engine::test::send_line(line, 27420); }, false);
  };
  for (std::size_t k = 0; k < strips.size(); ++k) {
    std::optional<proto::MixerState> s;
    if (!m.send(proto::Command{proto::cmd::AddStrip{proto::Width::Mono}}) ||
        !eventually(10s, [&] { return (s = m.state()) && s->strips.size() == k + 1; }))
      return false;
    const std::string id = std::to_string(s->strips[k].id.value);
    const auto& [from, to] = strips[k];
    if (!json(R"({"Connect":{"from":{"Hw":)" + from + R"(},"to":{"Strip":)" + id + "}}}") ||
        !json(R"({"Connect":{"from":{"Strip":{"id":)" + id +
              R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":)" + to + "}}}") ||
        !json(R"({"SetLevels":{"strip":)" + id + R"(,"fader_db":0.0,"mute":null,"pan":null}})"))
      return false;
  }
  return eventually(10s, [&] {
    auto st = m.state();
    return st && st->connections.size() >= 2 * strips.size();
  });
}

class TwoEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ptp4l avahi-daemon dbus-daemon >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no ptp4l, avahi-daemon or dbus-daemon";
    auto hub = platform::ns::testing::Hub::make("abc");
    if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
    hub_.emplace(std::move(*hub));
    char tmpl[] = "/tmp/cv-net-engines-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // Both members before any thread of this process exists.
    a_.emplace(hub_->ns('a'), dir_, "cvtest-a", std::vector<int>{}, audio('a'));
    b_.emplace(hub_->ns('b'), dir_, "cvtest-b", std::vector<int>{a_->hold()}, audio('b'));
    ASSERT_TRUE(a_->started() && b_->started());
    gm_ = grandmaster(hub_->ns('c'), dir_);
  }

  // A member's virtual audio setup; none by default.
  virtual std::string audio(char) const { return {}; }

  void TearDown() override {
    // Both engines are told to stop at once, then waited for.
    if (a_ && a_->hold() >= 0) ::close(a_->release());
    if (b_ && b_->hold() >= 0) ::close(b_->release());
    a_.reset();
    b_.reset();
    platform::ns::testing::stop(gm_);
    hub_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The endpoint made and made the engine's clock device; true once it is listed.
  static bool run_endpoint(const Member& m, proto::AoipConfig c) {
    const proto::DeviceInfo device = c.device();
    if (!m.send(proto::Command{proto::cmd::SetAoip{{std::move(c)}}}) ||
        !m.send(proto::Command{proto::cmd::SelectDevice{device}}))
      return false;
    return eventually(30s, [&] {
      return m.log().find("network audio: listed for native receivers") != std::string::npos;
    });
  }

  static proto::AoipConfig stage() {
    proto::AoipConfig c;
    c.id = 1;
    c.name = "Stage";
    c.iface = proto::Ipv4::of(198, 18, 0, 1);
    c.native_tx = 2;
    return c;
  }
  static proto::AoipConfig booth() {
    proto::AoipConfig c;
    c.id = 2;
    c.name = "Booth";
    c.iface = proto::Ipv4::of(198, 18, 0, 2);
    c.native_rx = 2;
    return c;
  }

  // The controller in C sends `bytes` to `to`:4440 and gives the reply (empty when none came
  // within 2 s).
  Bytes control(const std::string& to, const Bytes& bytes) const {
    return platform::ns::testing::on_thread_in<Bytes>(
        hub_->ns('c'), [&] { return ask(to, bytes); }, Bytes{});
  }

  // The raw TXT (hex) of an instance as a resolver of C's own reads it, "none" when absent.
  std::string resolve(const std::string& instance) const {
    return platform::ns::testing::in_child(
               [&] { return aoip::testing::zeroconf_txt(dir_, "198.18.0.3", instance); },
               hub_->ns('c'))
        .value_or("no namespace");
  }

  std::optional<platform::ns::testing::Hub> hub_;
  std::string dir_;
  std::optional<Member> a_, b_;
  pid_t gm_ = -1;
};

}  // namespace engine::net::test
