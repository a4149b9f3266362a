// Remote preamps in the owner: console reports and discovery lists as requests, a search and
// client writes passed to the registry, and the sync that publishes what consoles show. The
// console threads are only their inboxes here; the test reads what the registry sent them.

#include "src/engine/owner/preamps.hpp"

#include <map>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "src/engine/owner/owner.hpp"
#include "src/engine/preamp/testing/desk_link.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/engine/owner/req.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;
using preamp::ToConsole;

constexpr unsigned kPreampInbox = 0;

struct Consoles {
  std::map<std::string, std::shared_ptr<rt::MpscChannel<ToConsole>::Receiver>> inbox;
  int starts = 0;
  preamp::SpawnConsole fn() {
    return [this](const std::string& serial, rt::MpscChannel<ToConsole>::Receiver rx)
               -> tl::expected<preamp::ThreadHandle, std::string> {
      ++starts;
      inbox[serial] = std::make_shared<rt::MpscChannel<ToConsole>::Receiver>(std::move(rx));
      return preamp::ThreadHandle{std::make_shared<std::atomic<bool>>(false), {}};
    };
  }
  std::vector<ToConsole> take(const std::string& serial) {
    std::vector<ToConsole> out;
    while (auto m = inbox.at(serial)->try_recv()) out.push_back(std::move(*m));
    return out;
  }
};

using preamp::testing::linked;

proto::Preamp online(std::uint16_t channel, float gain_db) {
  proto::Preamp p;
  p.port = {"aoip:7", channel, proto::Width::Mono};
  p.alias = 3;
  p.online = true;
  p.source = "LCL " + std::to_string(channel + 1);
  p.amp = proto::Amp{"LCL", static_cast<std::uint16_t>(channel + 1), gain_db, {-3, 45.5, 0.5}};
  return p;
}

// The owner stepped by hand with a registry over the test's console inboxes. A test command
// path lets `SetPreampLinks` install the linked fixture whole.
class PreampRig {
 public:
  PreampRig()
      : owner_(
            inbox_, deltas_, [this] { return now_; }, path(), nullptr, {}, ports()) {}

  Owner& owner() { return owner_; }
  Preamps& registry() { return *registry_; }
  Consoles consoles;
  rt::MpscChannel<std::vector<proto::Ipv4>>::Receiver& finder() { return finder_.second; }

  void request(Req req) {
    ASSERT_TRUE(inbox_.sender().post(std::move(req)));
    ASSERT_EQ(owner_.turn(kPreampInbox), Owner::Turned::Worked);
  }
  void command(proto::Command c) { request(req::Command{std::move(c)}); }
  void link() { command(proto::cmd::SetPreampLinks{}); }

  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next()) {
      const std::string& l = *std::get<Line>(next);
      out.push_back(l.substr(0, l.size() - 1));
    }
    return out;
  }
  int count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }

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
  Ports ports() {
    Ports p;
    p.preamps = [this](InboxSender<Req>) {
      auto r = std::make_unique<Preamps>(finder_.first, consoles.fn(), clock_);
      registry_ = r.get();
      return r;
    };
    return p;
  }

  rt::ManualClock clock_{1'000'000'000'000};
  std::pair<rt::MpscChannel<std::vector<proto::Ipv4>>::Sender, rt::MpscChannel<std::vector<proto::Ipv4>>::Receiver>
      finder_ = rt::MpscChannel<std::vector<proto::Ipv4>>::make();
  Preamps* registry_ = nullptr;
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  Clock::time_point now_ = Clock::time_point{} + 1h;
  Owner owner_;
};

TEST(OwnerPreamps, ConsoleReportsBecomeThePreampRecords) {
  PreampRig rig;
  rig.link();
  // The sync after the request starts the console's thread and tells it what is wanted.
  ASSERT_EQ(rig.consoles.starts, 1);
  const auto first = rig.consoles.take("S1");
  ASSERT_FALSE(first.empty());
  const auto* saved = std::get_if<preamp::to_console::Saved>(&first.back());
  ASSERT_NE(saved, nullptr);
  rig.lines();

  // The notice comes first and names the link; the preamps follow through the sync.
  preamp::Post post;
  post.preamps = {online(0, 31.5f)};
  post.notice = "offline: no answer; again in 2 s";
  post.generation = saved->generation;
  rig.request(req::PreampPost{"S1", post});
  auto lines = rig.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"Delta":{"Notice":"Stage: offline: no answer; again in 2 s"}})");
  EXPECT_EQ(rig.count(lines, R"("Preamps")"), 1);
  ASSERT_EQ(rig.owner().state().preamps.size(), 1u);
  EXPECT_EQ(rig.owner().state().preamps[0].amp->gain_db, 31.5f);

  // The same report again changes nothing.
  post.notice.reset();
  rig.request(req::PreampPost{"S1", post});
  EXPECT_TRUE(rig.lines().empty());

  // A console without a thread: its notice under its serial, and nothing else.
  preamp::Post stray;
  stray.preamps = {online(1, 10)};
  stray.notice = "Remote Lock is on";
  rig.request(req::PreampPost{"S9", stray});
  EXPECT_EQ(rig.lines(), std::vector<std::string>{R"({"Delta":{"Notice":"S9: Remote Lock is on"}})"});
  EXPECT_FALSE(rig.registry().links().reported.contains("S9"));
  EXPECT_EQ(rig.owner().state().preamps.size(), 1u);
}

TEST(OwnerPreamps, ReportsClearWaitingGains) {
  PreampRig rig;
  rig.link();
  auto& links = rig.registry().links();
  const preamp::PortKey k0{"aoip:7", 0}, k1{"aoip:7", 1};
  links.last_gains["S1"][k0] = {{"LCL", 1}, 20};
  links.last_gains["S1"][k1] = {{"LCL", 2}, 20};
  links.last_gains["S2"][k0] = {{"A", 1}, 20};
  links.last_gains["S2"][k1] = {{"A", 2}, 20};
  preamp::Post post;
  post.gave_up = {{"aoip:7", 1, proto::Width::Mono}};  // S1 gave up writing input 2
  post.preamps = {online(0, 20)};                      // and reports input 1, S2's too
  post.heard = preamp::Instant{42};
  rig.request(req::PreampPost{"S1", post});
  EXPECT_TRUE(links.last_gains["S1"].contains(k0));
  EXPECT_FALSE(links.last_gains["S1"].contains(k1));
  EXPECT_FALSE(links.last_gains["S2"].contains(k0));
  EXPECT_TRUE(links.last_gains["S2"].contains(k1));
  EXPECT_EQ(links.heard, preamp::Instant{42});
}

TEST(OwnerPreamps, DiscoverySearchesAndWrites) {
  PreampRig rig;
  // A list equal to the state's is not published again.
  proto::ConsoleInfo c;
  c.serial = "S1";
  c.name = "FOH";
  c.address = proto::Ipv4::of(10, 0, 0, 9);
  rig.request(req::ConsolesFound{{c}});
  rig.request(req::ConsolesFound{{c}});
  EXPECT_EQ(rig.count(rig.lines(), R"("Consoles")"), 1);
  EXPECT_EQ(rig.owner().state().consoles, std::vector<proto::ConsoleInfo>{c});

  // A search reaches the discovery thread's list.
  rig.command(proto::cmd::FindConsole{proto::Ipv4::of(10, 1, 2, 3)});
  std::vector<proto::Ipv4> told;
  while (auto l = rig.finder().try_recv()) told = std::move(*l);
  EXPECT_EQ(told, std::vector<proto::Ipv4>{proto::Ipv4::of(10, 1, 2, 3)});

  // An accepted gain for a live preamp goes to its console; a refused one does not.
  rig.link();
  auto saved = rig.consoles.take("S1");
  preamp::Post post;
  post.preamps = {online(0, 20)};
  post.generation = std::get<preamp::to_console::Saved>(saved.back()).generation;
  rig.request(req::PreampPost{"S1", post});
  rig.consoles.take("S1");
  rig.command(proto::cmd::SetGain{{{"aoip:7", 0, proto::Width::Mono}}, 32.5f});
  bool wrote = false;
  for (const auto& m : rig.consoles.take("S1"))
    if (const auto* w = std::get_if<preamp::to_console::Write>(&m)) {
      EXPECT_EQ(w->group, "LCL");
      EXPECT_EQ(w->channel, 1);
      EXPECT_EQ(w->value, preamp::PreampValue{preamp::Gain{32.5f}});
      wrote = true;
    }
  EXPECT_TRUE(wrote);
  rig.command(proto::cmd::SetGain{{{"aoip:7", 0, proto::Width::Mono}}, NAN});
  for (const auto& m : rig.consoles.take("S1"))
    EXPECT_FALSE(std::holds_alternative<preamp::to_console::Write>(m));
  rig.command(proto::cmd::SetPhantom{{{"aoip:7", 0, proto::Width::Mono}}, true});
  bool phantom = false;
  for (const auto& m : rig.consoles.take("S1"))
    if (const auto* w = std::get_if<preamp::to_console::Write>(&m))
      phantom = w->value == preamp::PreampValue{preamp::Phantom{true}};
  EXPECT_TRUE(phantom);
}

// The registry's sync alone: new stored values go out as one delta, never wrapped in a batch;
// the preamp list follows as its own delta.
TEST(PreampSync, ValuesAloneAreNotBatched) {
  rt::ManualClock clock{1'000'000'000'000};
  Consoles consoles;
  auto finder = rt::MpscChannel<std::vector<proto::Ipv4>>::make();
  Preamps registry(finder.first, consoles.fn(), clock);
  proto::MixerState state;
  linked(state);
  const proto::HwPort kick{"aoip:7", 0, proto::Width::Mono};
  state.preamp_values = {{kick, proto::SavedPreamp{30.0f, false, std::nullopt}}};
  std::vector<proto::Delta> out;
  const auto emit = [&](proto::Delta d) {
    proto::apply(state, d);
    out.push_back(std::move(d));
  };
  registry.sync(state, emit);
  ASSERT_TRUE(out.empty());
  const auto saved = consoles.take("S1");
  const auto generation = std::get<preamp::to_console::Saved>(saved.back()).generation;

  for (const float db : {26.0f, 20.0f}) {  // the second is a gain move: no strip follows it
    SCOPED_TRACE(db);
    out.clear();
    preamp::Post post;
    post.preamps = {online(0, db)};
    post.generation = generation;
    registry.post("S1", post);
    EXPECT_EQ(registry.sync(state, emit), 0u);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::holds_alternative<proto::delta::PreampValues>(out[0]));
    for (const auto& d : out) EXPECT_FALSE(std::holds_alternative<proto::delta::Batch>(d));
    EXPECT_EQ(state.preamp_values[0].second.gain_db, db);
  }
}

TEST(PreampSync, UnlinkedConsolesAreAnnouncedOncePerRun) {
  rt::ManualClock clock;
  Consoles consoles;
  auto finder = rt::MpscChannel<std::vector<proto::Ipv4>>::make();
  Preamps registry(finder.first, consoles.fn(), clock);
  proto::MixerState state;
  linked(state);  // a writing link to "S1", which is not found
  state.preamp_values = {{{"aoip:7", 0, proto::Width::Mono}, proto::SavedPreamp{30.0f, {}, {}}}};
  const auto console = [](const char* serial, const char* name) {
    proto::ConsoleInfo c;
    c.serial = serial;
    c.name = name;
    return c;
  };
  std::vector<std::string> told;
  const auto emit = [&](proto::Delta d) { told.push_back(std::get<proto::delta::Notice>(d).text); };
  state.consoles = {console("S7", "Foh"), console("S8", "Mon")};
  registry.announce(state, emit);
  registry.announce(state, emit);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "Foh found: pick it in Settings › Devices to send this session's preamps",
                      "Mon found: pick it in Settings › Devices to send this session's preamps"}));
  // Gone and back: not told again.
  state.consoles = {};
  registry.announce(state, emit);
  state.consoles = {console("S7", "Foh")};
  registry.announce(state, emit);
  EXPECT_EQ(told.size(), 2u);
  // Nothing waits once the linked console is found, or without stored values.
  Preamps fresh(finder.first, consoles.fn(), clock);
  told.clear();
  state.consoles = {console("S1", "Stage"), console("S9", "Side")};
  fresh.announce(state, emit);
  state.consoles = {console("S9", "Side")};
  state.preamp_values.clear();
  fresh.announce(state, emit);
  EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace engine
