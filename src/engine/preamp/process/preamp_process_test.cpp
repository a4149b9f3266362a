// Remote preamps through the real executable: the engine in the test's own network namespace
// with a temporary HOME, a console in a second namespace on a veth pair (found by broadcast)
// and one behind it in a third (reached only through `FindConsole`). Its preamp shows, a gain
// set by a client lands, and a dropped, reset or killed console comes back with every stored
// input recalled. Then one console at the address its link names: recalls by a load or a
// seamless switch, a value the console refuses, a gain beyond the stored range.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "src/engine/preamp/testing/desk.hpp"
#include "src/engine/preamp/testing/desk_net.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

using namespace std::chrono_literals;
using engine::preamp::testing::Desk;
constexpr std::uint16_t kConsolePort = 2222;

using platform::ns::testing::HeldNamespace;

using engine::test::snapshot;

bool send(const proto::Command& command) {
  engine::test::LineClient c(27420, {.retry = 10s});
  if (!c.line() || !c.line()) return false;
  std::string line;
  proto::append_line(line, command);
  return c.send(line);
}

bool wait_for(const std::function<bool(const proto::MixerState&)>& ok, std::chrono::seconds within = 15s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (const auto s = snapshot(); s && ok(*s)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool eventually(const std::function<bool()>& ok, std::chrono::seconds within = 15s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ok();
}

bool listed(const proto::MixerState& s, const std::string& serial, proto::Ipv4 at) {
  for (const auto& c : s.consoles)
    if (c.serial == serial && c.address == at) return true;
  return false;
}

bool kick_online(const proto::MixerState& s) {
  return !s.preamps.empty() && s.preamps[0].online && s.preamps[0].source == "LCL 1 · Kick";
}

bool kick_offline(const proto::MixerState& s) { return !s.preamps.empty() && !s.preamps[0].online; }

std::optional<float> shown_gain(const proto::MixerState& s) {
  if (s.preamps.empty() || !s.preamps[0].amp) return std::nullopt;
  return s.preamps[0].amp->gain_db;
}

std::string shown(const std::optional<proto::MixerState>& s) {
  std::string out = "preamps:";
  if (s)
    for (const auto& p : s->preamps)
      out += " [" + p.port.device + ":" + std::to_string(p.port.channel) + (p.online ? " online " : " offline ") +
             p.source + "]";
  return out;
}

bool near(std::optional<float> v, float want) { return v && std::fabs(*v - want) < 0.01f; }

std::vector<proto::Command> linked(proto::Ipv4 iface = proto::Ipv4::of(198, 18, 30, 1),
                                   std::optional<proto::Ipv4> console = std::nullopt, std::uint16_t inputs = 16) {
  return engine::preamp::testing::link_commands(iface, console, inputs);
}

TEST(PreampProcess, FoundWrittenAndRecalledAcrossDropsResetsAndKills) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  HeldNamespace lan, behind;
  ASSERT_TRUE(lan.ok() && behind.ok());
  // This computer 198.18.30.1 ↔ the LAN console 198.18.30.2; the LAN forwards to 10.77.0.0/24,
  // where the second console sits (no broadcast of ours reaches it).
  ASSERT_EQ(std::system(("ip link add cvp0 type veth peer name cvp1 netns " + lan.pid() +
                         " && ip addr add 198.18.30.1/24 brd + dev cvp0 && ip link set cvp0 up"
                         " && ip route add 10.77.0.0/24 via 198.18.30.2")
                            .c_str()) == 0 ||
                lan.run("true"),
            true);
  ASSERT_TRUE(lan.run("ip addr add 198.18.30.2/24 brd + dev cvp1") && lan.run("ip link set cvp1 up"));
  ASSERT_TRUE(lan.run("ip link add cvq0 type veth peer name cvq1 netns " + behind.pid()));
  ASSERT_TRUE(lan.run("ip addr add 10.77.0.1/24 dev cvq0") && lan.run("ip link set cvq0 up") &&
              lan.run("sysctl -qw net.ipv4.ip_forward=1"));
  ASSERT_TRUE(behind.run("ip addr add 10.77.0.2/24 dev cvq1") && behind.run("ip link set cvq1 up") &&
              behind.run("ip route add default via 10.77.0.1"));

  // The link's 16-input alias lies over the endpoint's 8 native channels, so the engine wants
  // card channels 1 to 8: a desk with fewer lacks the routing nodes of the rest, and a wanted
  // node the console lacks keeps "everything wanted read" (and every recall summary) from ever
  // coming.
  constexpr int kCardChannels = 8;
  auto desk = std::make_unique<Desk>("S1", "198.18.30.2", kConsolePort, lan.path(), kCardChannels);
  Desk far("S2", "10.77.0.2", kConsolePort, behind.path());
  ASSERT_TRUE(desk->bound() && far.bound());

  engine::test::EngineProcess engine("preamp");
  ASSERT_TRUE(engine.spawn(CV_EXE, {"CV_RT=off"}));
  ASSERT_TRUE(snapshot()) << engine.log();
  for (const auto& c : linked()) ASSERT_TRUE(send(c));

  ASSERT_TRUE(wait_for([](const auto& s) { return listed(s, "S1", proto::Ipv4::of(198, 18, 30, 2)); }))
      << "not found by broadcast\n" << engine.log();
  ASSERT_TRUE(wait_for(kick_online)) << "no preamp shown\n" << shown(snapshot()) << "\n" << engine.log();
  EXPECT_TRUE(eventually([&] { return engine.logged("preamp: S1: everything wanted read in ") >= 1; }))
      << engine.log();

  const proto::HwPort kick{"aoip:7", 0, proto::Width::Mono};
  ASSERT_TRUE(send(proto::cmd::SetGain{{kick}, 32.5f}));
  EXPECT_TRUE(eventually([&] { return near(desk->gain(), 32.5f); })) << engine.log();
  EXPECT_TRUE(wait_for([](const auto& s) { return near(shown_gain(s), 32.5f); }));

  // The second console answers only a look at its own address.
  std::this_thread::sleep_for(1500ms);  // at least one discovery pass without it
  EXPECT_FALSE(listed(*snapshot(), "S2", proto::Ipv4::of(10, 77, 0, 2)));
  ASSERT_TRUE(send(proto::cmd::FindConsole{proto::Ipv4::of(10, 77, 0, 2)}));
  EXPECT_TRUE(wait_for([](const auto& s) { return listed(s, "S2", proto::Ipv4::of(10, 77, 0, 2)); }))
      << engine.log();

  // A stored gain for the input: every reconnection writes it back to the console's fresh tree.
  proto::SavedPreamp saved;
  saved.gain_db = 32.5f;
  ASSERT_TRUE(send(proto::cmd::StorePreamps{{{kick, saved}}}));
  struct Fault {
    const char* name;
    std::function<void()> cause;
  };
  const Fault faults[] = {
      {"dropped", [&] { desk->drop(false); }},
      {"reset", [&] { desk->drop(true); }},
      {"killed", [&] {
         desk.reset();
         std::this_thread::sleep_for(300ms);
         desk = std::make_unique<Desk>("S1", "198.18.30.2", kConsolePort, lan.path(), kCardChannels);
       }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    const int before = desk->connections();
    const auto logged = engine.log();
    f.cause();
    EXPECT_TRUE(wait_for(kick_offline, 5s)) << "the entry did not go offline";
    EXPECT_TRUE(eventually([&] { return engine.log().size() > logged.size() &&
                                        engine.log().find("; again in", logged.size()) != std::string::npos; },
                           5s))
        << engine.log().substr(logged.size());
    EXPECT_TRUE(eventually([&] { return desk->connections() > (f.name == std::string("killed") ? 0 : before); }))
        << "no reconnection";
    EXPECT_TRUE(eventually([&] { return desk->gain_writes() >= 1 && near(desk->gain(), 32.5f); }))
        << "the stored gain was not recalled\n" << engine.log().substr(logged.size());
    EXPECT_TRUE(wait_for(kick_online)) << "the entry did not come back";
  }

  // Turned at the console: the preamp shows it, and the stored value moves with it.
  desk->turn(20.0f);
  EXPECT_TRUE(wait_for([](const auto& s) {
    std::optional<float> stored;
    for (const auto& [port, v] : s.preamp_values)
      if (port.device == "aoip:7" && port.channel == 0) stored = v.gain_db;
    return near(shown_gain(s), 20.0f) && near(stored, 20.0f);
  })) << engine.log();

  // A session opened with another device set-up replaces the stored values and recalls them
  // onto the console.
  ASSERT_TRUE(send(proto::cmd::SaveSessionAs{"Desk"}));
  std::this_thread::sleep_for(1s);
  desk->turn(25.0f);
  EXPECT_TRUE(wait_for([](const auto& s) { return near(shown_gain(s), 25.0f); }));
  proto::LinkConfig link;
  link.id = 1;
  link.ins = 2;
  link.outs = 2;
  ASSERT_TRUE(send(proto::cmd::SetLinks{{link}}));
  EXPECT_TRUE(wait_for([](const auto& s) { return !s.links.empty(); }));
  const int writes = desk->gain_writes();
  ASSERT_TRUE(send(proto::cmd::OpenSession{"Desk"}));
  EXPECT_TRUE(eventually([&] { return desk->gain_writes() > writes && near(desk->gain(), 20.0f); }))
      << "at the desk " << desk->gain().value_or(-1) << "\n" << engine.log();
  EXPECT_TRUE(engine.stop());
}

const proto::HwPort kKick{"aoip:7", 0, proto::Width::Mono};

std::optional<float> stored_gain(const proto::MixerState& s) {
  for (const auto& [port, v] : s.preamp_values)
    if (port.device == kKick.device && port.channel == kKick.channel) return v.gain_db;
  return std::nullopt;
}

bool store_gain(float db) {
  proto::SavedPreamp saved;
  saved.gain_db = db;
  return send(proto::cmd::StorePreamps{{{kKick, saved}}});
}

// The stored and the shown gain of the kick input both at `db`.
bool settled_at(const proto::MixerState& s, float db) { return near(stored_gain(s), db) && near(shown_gain(s), db); }

// One console in a namespace of its own on a veth pair, at the address its link names, and
// the engine linked to its one input (so everything wanted is read and recalls are summed
// up in notices), online.
class OneDesk {
 public:
  OneDesk() {
    if (!platform::ns::testing::veth(lan_, "cvr0", "cvr1", "10.78.31.1/24", "10.78.31.2/24")) return;
    up_ = true;
    start_desk();
    if (!desk->bound() || !engine.spawn(CV_EXE, {"CV_RT=off"}) || !snapshot()) return;
    for (const auto& c : linked(proto::Ipv4::of(10, 78, 31, 1), proto::Ipv4::of(10, 78, 31, 2), 1))
      if (!send(c)) return;
    ok_ = wait_for(kick_online);
  }
  OneDesk(const OneDesk&) = delete;
  OneDesk& operator=(const OneDesk&) = delete;
  ~OneDesk() {
    if (up_) (void)std::system("ip link del cvr0");
  }
  bool ok() const { return ok_; }
  std::string why() const { return shown(snapshot()) + "\n" + engine.log(); }
  // A desk started afresh, as after a power cycle.
  void start_desk() { desk = std::make_unique<Desk>("S1", "10.78.31.2", kConsolePort, lan_.path()); }

  // Saves the session under `name` and waits until the engine says it was written.
  bool save(const std::string& name) {
    const auto before = engine.logged("session saved session=" + name);
    return send(proto::cmd::SaveSessionAs{name}) &&
           eventually([&] { return engine.logged("session saved session=" + name) > before; });
  }

 private:
  // First: the namespace outlives the desk and the engine.
  HeldNamespace lan_;
  bool up_ = false, ok_ = false;

 public:
  std::unique_ptr<Desk> desk;
  engine::test::EngineProcess engine{"preamp"};
};

// The engine's lines as one client reads them: what its notices said.
class Lines {
 public:
  Lines() : client_(27420, {.retry = 10s}) {
    client_.line();
    client_.line();
  }
  bool has(const std::string& text) {
    while (const auto l = client_.line(10ms)) text_ += *l + "\n";
    return text_.find(text) != std::string::npos;
  }
  // Lines read so far no longer count.
  void forget() {
    has("");
    text_.clear();
  }
  const std::string& text() {
    has("");
    return text_;
  }

 private:
  engine::test::LineClient client_;
  std::string text_;
};

float trim_of(const proto::MixerState& s, proto::StripId id) {
  for (const auto& strip : s.strips)
    if (strip.id == id) return strip.trim_db;
  return NAN;
}

// A live recall writes the file's gain back; the engine's own write is no move at the desk,
// so a Tracking strip keeps the file's trim.
TEST(PreampProcess, ALiveRecallKeepsTheFilesTrim) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  OneDesk rig;
  ASSERT_TRUE(rig.ok()) << rig.why();
  const auto before = snapshot();
  ASSERT_TRUE(before && send(proto::cmd::AddStrip{proto::Width::Mono}));
  std::optional<proto::StripId> id;
  ASSERT_TRUE(wait_for([&](const auto& s) {
    for (const auto& strip : s.strips)
      if (strip.id.value >= before->next_id) id = strip.id;
    return id.has_value();
  }));
  ASSERT_TRUE(send(proto::cmd::PatchSlot{*id, proto::InputSlot::Primary, proto::Source{proto::source::Hw{kKick}}}));
  ASSERT_TRUE(send(proto::cmd::SetGain{{kKick}, 20.0f}));
  ASSERT_TRUE(wait_for([](const auto& s) { return settled_at(s, 20.0f); })) << rig.engine.log();
  ASSERT_TRUE(send(proto::cmd::SetGainMode{*id, proto::GainMode::Tracking}));
  ASSERT_TRUE(rig.save("Rec")) << rig.engine.log();

  // Another set-up; the desk's gain moves and the trim follows it.
  proto::LinkConfig link;
  link.id = 1;
  link.ins = 2;
  link.outs = 2;
  ASSERT_TRUE(send(proto::cmd::SetLinks{{link}}));
  rig.desk->turn(30.0f);
  ASSERT_TRUE(wait_for([&](const auto& s) { return settled_at(s, 30.0f) && near(trim_of(s, *id), -10.0f); }))
      << rig.engine.log();
  EXPECT_TRUE(eventually([&] { return rig.engine.logged("gain modes: compensated moves=") == 1; }));

  // The saved session, on another set-up: loaded whole, the desk recalled to 20 dB.
  ASSERT_TRUE(send(proto::cmd::OpenSession{"Rec"}));
  EXPECT_TRUE(wait_for([&](const auto& s) { return near(rig.desk->gain(), 20.0f) && settled_at(s, 20.0f); }))
      << "at the desk " << rig.desk->gain().value_or(-1) << "\n" << rig.engine.log();
  const auto after = snapshot();
  ASSERT_TRUE(after);
  EXPECT_TRUE(near(trim_of(*after, *id), 0.0f)) << "trim " << trim_of(*after, *id);
  EXPECT_EQ(rig.engine.logged("gain modes: compensated moves="), 1u) << rig.engine.log();
  EXPECT_TRUE(rig.engine.stop());
}

// The desk keeps its gain against every write of a stored value: three tries, then the
// "not taken" notice; never counted as written.
TEST(PreampProcess, ARefusedValueIsNotTakenNeverWritten) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  OneDesk rig;
  ASSERT_TRUE(rig.ok()) << rig.why();
  Lines lines;
  rig.desk->turn(10.0f);
  ASSERT_TRUE(wait_for([](const auto& s) { return near(shown_gain(s), 10.0f); }));
  rig.desk->refuse_gain(true);
  const int writes = rig.desk->gain_writes();
  ASSERT_TRUE(store_gain(15.0f));
  EXPECT_TRUE(eventually([&] { return lines.has("Stage: LCL 1 gain not taken by the console"); }))
      << lines.text() << "\n" << rig.engine.log();
  EXPECT_TRUE(eventually([&] { return rig.desk->gain_writes() - writes >= 3; }));
  EXPECT_EQ(rig.desk->gain_writes() - writes, 3);
  EXPECT_FALSE(lines.has("gain written")) << lines.text();
  EXPECT_TRUE(eventually([&] {
    return rig.engine.logged("preamp: S1: LCL 1 gain not taken after 3 tries: the console's kept") == 1;
  }));
  // The console's value is kept, and stored.
  EXPECT_TRUE(wait_for([](const auto& s) { return settled_at(s, 10.0f); })) << rig.engine.log();
  EXPECT_TRUE(rig.engine.stop());
}

// A seamless switch recalls the session's stored preamps as a full load does.
TEST(PreampProcess, ASeamlessSwitchRecallsTheSessionsPreamps) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  OneDesk rig;
  ASSERT_TRUE(rig.ok()) << rig.why();
  Lines lines;
  ASSERT_TRUE(store_gain(20.0f));
  ASSERT_TRUE(eventually([&] { return lines.has("Stage: 1 gain written"); })) << rig.engine.log();
  ASSERT_TRUE(wait_for([](const auto& s) { return settled_at(s, 20.0f); }));
  ASSERT_TRUE(rig.save("Seam")) << rig.engine.log();
  rig.desk->turn(35.0f);
  ASSERT_TRUE(wait_for([](const auto& s) { return settled_at(s, 35.0f); })) << rig.engine.log();
  lines.forget();
  const int writes = rig.desk->gain_writes();

  ASSERT_TRUE(send(proto::cmd::OpenSession{"Seam"}));
  EXPECT_TRUE(eventually([&] { return rig.engine.logged("session switched seamlessly session=Seam") == 1; }))
      << rig.engine.log();
  EXPECT_TRUE(eventually([&] { return rig.desk->gain_writes() > writes && near(rig.desk->gain(), 20.0f); }))
      << "at the desk " << rig.desk->gain().value_or(-1) << "\n" << rig.engine.log();
  EXPECT_TRUE(eventually([&] { return lines.has("Stage: 1 gain written"); })) << lines.text();
  EXPECT_TRUE(wait_for([](const auto& s) { return settled_at(s, 20.0f); })) << shown(snapshot());
  EXPECT_TRUE(rig.engine.stop());
}

// A gain beyond what the command stores is sent as the stored gain, online or recalled after
// being stored offline.
TEST(PreampProcess, AGainOutOfRangeIsStoredAndSentAlike) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  OneDesk rig;
  ASSERT_TRUE(rig.ok()) << rig.why();
  ASSERT_TRUE(send(proto::cmd::SetGain{{kKick}, 60.0f}));
  EXPECT_TRUE(eventually([&] { return near(rig.desk->gain(), 45.0f); }))
      << "at the desk " << rig.desk->gain().value_or(-1) << "\n" << rig.engine.log();
  EXPECT_TRUE(wait_for([](const auto& s) { return near(shown_gain(s), 45.0f); }));

  rig.desk.reset();
  ASSERT_TRUE(wait_for(kick_offline));
  ASSERT_TRUE(send(proto::cmd::SetGain{{kKick}, 60.0f}));
  EXPECT_TRUE(wait_for([](const auto& s) { return near(stored_gain(s), 45.0f); }));
  rig.start_desk();
  EXPECT_TRUE(eventually([&] { return rig.desk->gain_writes() >= 1 && near(rig.desk->gain(), 45.0f); }))
      << "at the desk " << rig.desk->gain().value_or(-1) << "\n" << rig.engine.log();
  EXPECT_TRUE(rig.engine.stop());
}

}  // namespace
