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

#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/preamps.hpp"
#include "src/engine/preamp/testing/desk.hpp"
#include "src/engine/preamp/testing/desk_link.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/engine/owner/req.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 22231;
const char* const kAddress = "198.18.9.1";

using preamp::testing::Desk;

using preamp::testing::linked;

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
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  ASSERT_EQ(std::system("ip link add cvo0 type veth peer name cvo1 && "
                        "ip addr add 198.18.9.1/24 brd + dev cvo0 && ip link set cvo0 up && "
                        "ip link set cvo1 up"),
            0);
  {
    Desk desk("S1", kAddress, kPort);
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
