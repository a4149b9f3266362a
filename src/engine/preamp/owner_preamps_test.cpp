// Remote preamps through the owner with its real registry: the discovery and console threads
// on real sockets, a fake console on a veth pair inside the test's own network namespace. The
// console is found by broadcast, its preamp shows in the state, a gain set by a client lands
// on it, and a gain turned at the console shows in the state.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "src/engine/mod/owner.hpp"
#include "src/engine/mod/preamps.hpp"
#include "src/engine/preamp/fake_console_test.hpp"
#include "src/engine/testing/private_network.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 22231;
const char* const kAddress = "198.18.9.1";

// A console on every local address: "WING?" answered on UDP, the native protocol on TCP.
class Desk {
 public:
  explicit Desk(std::string serial) : serial_(std::move(serial)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(tcp_, 4), 0);
    timeval tv{0, 5000};
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(tcp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
  }
  ~Desk() {
    stop_ = true;
    thread_.join();
    ::close(udp_);
    ::close(tcp_);
    if (conn_ >= 0) ::close(conn_);
  }
  // A gain turned at the console, pushed on the desk's own thread.
  void turn(float db) {
    std::lock_guard lock(m_);
    turned_ = db;
  }
  std::optional<float> gain() {
    std::lock_guard lock(m_);
    return gain_;
  }

 private:
  void run() {
    while (!stop_) {
      char buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const auto n =
          ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n == 5 && std::string_view(buf, 5) == "WING?") {
        const auto r = std::string("WING,") + kAddress + ",Desk,M1," + serial_ + ",2.1";
        ::sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      if (const int c = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
        if (conn_ >= 0) ::close(conn_);
        conn_ = c;
        desk_.emplace(c);
        desk_->add("/$syscfg/tcplock", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/out/MOD/1/grp", 7, std::string("LCL"));
        desk_->add("/io/out/MOD/1/in", 4, std::int32_t{1}, 0, 64);
        desk_->add("/io/in/LCL/1/g", 1, 30.0f, -3.0f, 45.5f, 98);
        desk_->add("/io/in/LCL/1/vph", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/in/LCL/1/mute", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/in/LCL/1/pol", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/in/LCL/1/name", 7, std::string("Kick"));
      }
      if (!desk_) continue;
      desk_->serve();
      std::lock_guard lock(m_);
      if (turned_) desk_->push("/io/in/LCL/1/g", *std::exchange(turned_, std::nullopt));
      if (const float* g = std::get_if<float>(&desk_->at("/io/in/LCL/1/g").value)) gain_ = *g;
    }
  }

  std::string serial_;
  int udp_ = -1, tcp_ = -1, conn_ = -1;
  std::optional<preamp::fake::Console> desk_;
  std::mutex m_;
  std::optional<float> turned_, gain_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// An endpoint fed by the console's card, an alias over its inputs, a writable link to "S1".
void linked(proto::MixerState& state) {
  proto::AoipConfig e;
  e.id = 7;
  e.native_rx = 8;
  for (std::uint16_t rx = 1; rx <= 8; ++rx)
    e.native_subs.push_back({rx, "Desk-Card", std::to_string(rx)});
  state.endpoints = {e};
  proto::DeviceAlias a;
  a.id = 3;
  a.device = "aoip:7";
  a.inputs = proto::AliasRange{1, 16};
  state.aliases = {a};
  proto::PreampLink l;
  l.alias = 3;
  l.serial = "S1";
  l.name = "Stage";
  l.transmitter = "desk-card";
  l.writes = true;
  state.preamp_links = {l};
}

class Rig {
 public:
  Rig() : owner_(inbox_, deltas_, Clock::now, path(), nullptr, {}, ports()) {}

  void command(proto::Command c) {
    ASSERT_TRUE(inbox_.sender().post(req::Command{std::move(c)}));
  }
  // Takes requests until `done` holds of the state, or `wait` has passed.
  bool until(const std::function<bool(const proto::MixerState&)>& done,
             std::chrono::seconds wait = 10s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      while (owner_.turn(0) == Owner::Turned::Worked) {
      }
      if (done(owner_.state())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  const proto::MixerState& state() const { return owner_.state(); }

 private:
  static Owner::CommandPath path() {
    return [](proto::MixerState& s, const proto::Command& c, const proto::LogSink& sink) {
      if (std::holds_alternative<proto::cmd::SetPreampLinks>(c)) {
        linked(s);
        return proto::Outcome(proto::delta::PreampLinks{s.preamp_links});
      }
      return proto::run_command(s, c, sink);
    };
  }
  static Ports ports() {
    Ports p;
    p.preamps = [](InboxSender<Req> sender) { return start_preamps(std::move(sender), true, kPort); };
    return p;
  }

  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  Owner owner_;
};

std::optional<float> stored_gain(const proto::MixerState& s) {
  for (const auto& [port, saved] : s.preamp_values)
    if (port.device == "aoip:7" && port.channel == 0) return saved.gain_db;
  return std::nullopt;
}

TEST(OwnerPreampsNetwork, FoundReadWrittenAndTurnedAtTheConsole) {
  if (!test::private_network()) GTEST_SKIP() << "needs a private network namespace (root)";
  ASSERT_EQ(std::system("ip link add cvo0 type veth peer name cvo1 && "
                        "ip addr add 198.18.9.1/24 brd + dev cvo0 && ip link set cvo0 up && "
                        "ip link set cvo1 up"),
            0);
  {
    Desk desk("S1");
    Rig rig;
    ASSERT_TRUE(rig.until([](const proto::MixerState& s) {
      return s.consoles.size() == 1 && s.consoles[0].serial == "S1";
    })) << "not found by broadcast";
    EXPECT_EQ(rig.state().consoles[0].address, proto::Ipv4::of(198, 18, 9, 1));

    rig.command(proto::cmd::SetPreampLinks{});
    ASSERT_TRUE(rig.until([](const proto::MixerState& s) {
      return !s.preamps.empty() && s.preamps[0].online && s.preamps[0].source == "LCL 1 · Kick";
    })) << "no preamp shown";

    const proto::HwPort kick{"aoip:7", 0, proto::Width::Mono};
    rig.command(proto::cmd::SetGain{{kick}, 32.5f});
    EXPECT_TRUE(rig.until([&](const proto::MixerState& s) {
      const auto g = desk.gain();
      return g && std::fabs(*g - 32.5f) < 0.01f && s.preamps[0].amp &&
             std::fabs(s.preamps[0].amp->gain_db - 32.5f) < 0.01f;
    })) << "the gain did not land";

    // Turned at the console: the preamp record follows. (Its port is not patched, so no
    // stored value is made for it.)
    desk.turn(20.0f);
    EXPECT_TRUE(rig.until([](const proto::MixerState& s) {
      return s.preamps[0].amp && std::fabs(s.preamps[0].amp->gain_db - 20.0f) < 0.01f;
    })) << "the turned gain was not shown";
    EXPECT_FALSE(stored_gain(rig.state()));
  }
  EXPECT_EQ(std::system("ip link del cvo0"), 0);
}

}  // namespace
}  // namespace engine
