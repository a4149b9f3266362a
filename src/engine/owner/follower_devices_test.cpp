// The owner's follower steps over a scripted follower manager: what a tick publishes, and an
// open result the owner no longer takes, closed by its open thread.

#include "src/engine/owner/follower_devices.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "src/engine/device/secondaries.hpp"
#include "tessarine/src/clock_end.hpp"

namespace engine {
namespace {

class FakeStream final : public audio_io::Stream {
 public:
  audio_io::Result<void> play() override { return {}; }
  std::optional<std::uint32_t> buffer_size() const override { return 256; }
};

struct Rig {
  rt::ManualClock clock{1'000'000'000'000};
  audio::Time time{&clock, 0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> dropped;
  proto::MixerState state;
  // The follower opened is a network one: a pacer and no callbacks.
  bool network = false;

  Rig() {
    state.device = proto::DeviceInfo{"virtual:clock", "Desk"};
    state.devices = {{"virtual:clock", "Desk"}, {"virtual:a", "Box A"}};
    state.device_state = proto::device_state::Open{48000, 2, 2, 256};
    state.secondaries = {{{"virtual:a", "Box A"}, proto::Clock::DriftCorrected}};
  }
  std::unique_ptr<device::Secondaries> manager() {
    return std::make_unique<device::Secondaries>(
        time,
        [this](const audio::SecRequest& q) -> tl::expected<audio::SecStream, std::string> {
          audio::SecStream s;
          s.device = q.device;
          s.clock_rate = q.clock_rate;
          s.rate = 48000;
          s.link = secondary::Link::make(s.clock_rate, 48000, 2, 2);
          s.shared = audio::new_shared(1, time);
          s.output = std::make_unique<FakeStream>();
          s.input = std::make_unique<FakeStream>();
          s.ins = s.outs = 2;
          if (network) {
            s.net.emplace();
            s.output.reset();
            s.input.reset();
          }
          return s;
        },
        [this](audio::SecStream s, bool) {
          std::lock_guard lock(m);
          dropped.push_back(s.device);
          cv.notify_all();
        });
  }
};

TEST(FollowerDevices, AResultTheOwnerNoLongerTakesIsClosedByItsThread) {
  Rig rig;
  // A sender whose owner has gone refuses every post.
  FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
  std::vector<proto::Delta> out;
  followers.tick(rig.state, false, [&](proto::Delta d) { out.push_back(std::move(d)); });
  // The wanted follower is being opened: its state is published once.
  ASSERT_EQ(out.size(), 1u);
  const auto* states = std::get_if<proto::delta::SecondaryStates>(&out[0]);
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->states.size(), 1u);
  EXPECT_EQ(states->states[0].id, "virtual:a");

  std::unique_lock lock(rig.m);
  ASSERT_TRUE(
      rig.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !rig.dropped.empty(); }));
  EXPECT_EQ(rig.dropped, std::vector<std::string>{"virtual:a"});
}

// An open still in flight when the owner goes is ended, its result closed, before the owner's
// shut down returns: nothing of the followers' runs on while the process exits.
TEST(FollowerDevices, AnOpenInFlightEndsBeforeTheOwnersShutDownReturns) {
  Rig rig;
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::vector<std::string> closed;
  auto manager = std::make_unique<device::Secondaries>(
      rig.time,
      [&](const audio::SecRequest& q) -> tl::expected<audio::SecStream, std::string> {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        audio::SecStream s;
        s.device = q.device;
        return s;
      },
      [&](audio::SecStream s, bool) {
        // A close takes a while; the owner's shut down waits for it all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard lock(m);
        closed.push_back(s.device);
      });
  FollowerDevices followers(InboxSender<Req>{}, {}, std::move(manager), rig.time);
  followers.tick(rig.state, false, [](proto::Delta) {});
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    released = true;
  }
  cv.notify_all();
  followers.shut_down();
  std::lock_guard lock(m);
  EXPECT_EQ(closed, std::vector<std::string>{"virtual:a"});
}

// Opens the wanted follower through the manager and hands its result to `followers`.
void open_one(Rig& rig, FollowerDevices& followers) {
  std::shared_ptr<device::SecOpened> opened;
  std::mutex m;
  std::condition_variable cv;
  (void)followers.manager().tick(rig.state, [&](device::SecOpened& o) {
    std::lock_guard lock(m);
    opened = std::make_shared<device::SecOpened>(std::move(o));
    cv.notify_all();
    return true;
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return opened != nullptr; }));
  ASSERT_TRUE(followers.accept(opened, rig.state));
}

TEST(FollowerDevices, ARunningFollowerIsPublishedOpenWithItsLatencies) {
  Rig rig;
  FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
  ASSERT_NO_FATAL_FAILURE(open_one(rig, followers));
  std::vector<proto::Delta> out;
  followers.tick(rig.state, false, [&](proto::Delta d) { out.push_back(std::move(d)); });
  ASSERT_FALSE(out.empty());
  const auto* states = std::get_if<proto::delta::SecondaryStates>(&out[0]);
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->states.size(), 1u);
  const auto& s = states->states[0];
  EXPECT_TRUE(std::holds_alternative<proto::device_state::Open>(s.state));
  // Same rates: a resampler delay of 19 and a default fill of 24 + the clock's 256 frames.
  EXPECT_EQ(s.in_latency, 19u + 280u);
  EXPECT_EQ(s.out_latency, 280u + 19u);
}

TEST(FollowerDevices, LinksReachThePlanSideAndRunningRingsGiveTheLatencies) {
  Rig rig;
  FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
  std::vector<FollowerDevices::Links> handed;
  followers.on_links([&](FollowerDevices::Links l) { handed.push_back(std::move(l)); });
  ASSERT_NO_FATAL_FAILURE(open_one(rig, followers));
  ASSERT_EQ(handed.size(), 1u) << "an accepted follower's link is handed on at once";
  ASSERT_EQ(handed[0].size(), 1u);
  const auto link = handed[0].at("virtual:a");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link, followers.manager().running()[0].follower.link);
  // Both ends of each ring have run: the figures replace the default fill.
  link->input->producer_block = 64;
  link->input->consumer_block = 256;
  link->output->producer_block = 256;
  link->output->consumer_block = 64;
  std::vector<proto::Delta> out;
  followers.tick(rig.state, false, [&](proto::Delta d) { out.push_back(std::move(d)); });
  EXPECT_EQ(handed.size(), 1u) << "unchanged links are not handed again";
  ASSERT_FALSE(out.empty());
  const auto* states = std::get_if<proto::delta::SecondaryStates>(&out[0]);
  ASSERT_NE(states, nullptr);
  EXPECT_EQ(states->states[0].in_latency, 19u + 64u + 256u + 24u);
  EXPECT_EQ(states->states[0].out_latency, 64u + 256u + 24u + 19u);
  // A follower that goes takes its link out of the plan.
  rig.state.secondaries.clear();
  followers.tick(rig.state, false, [](proto::Delta) {});
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_TRUE(handed[1].empty());
}

// A follower's counts are marked as those of one leaving from the tick that finds a device
// change waiting to remove it to its last reading as it closes; before, they are not.
TEST(FollowerDevices, ARemovedFollowersLastCountsAreMarkedLeaving) {
  Rig rig;
  FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
  followers.count_events(true);
  ASSERT_NO_FATAL_FAILURE(open_one(rig, followers));
  const auto leaving = [&] {
    std::vector<bool> out;
    for (const auto& e : followers.take_events()) out.push_back(e.leaving);
    return out;
  };
  (void)leaving();
  const auto none = [](proto::Delta) {};
  followers.tick(rig.state, false, none);
  EXPECT_EQ(leaving(), std::vector<bool>{false});
  followers.tick(rig.state, false, none, {"virtual:b"});
  EXPECT_EQ(leaving(), std::vector<bool>{false}) << "another follower goes";
  followers.tick(rig.state, false, none, {"virtual:a"});
  EXPECT_EQ(leaving(), std::vector<bool>{true});
  rig.state.secondaries.clear();
  followers.tick(rig.state, false, none);
  EXPECT_EQ(leaving(), (std::vector<bool>{true, true})) << "its last ring totals, its close";
}

// A running follower found lost is on its way out too: its loss, its last ring totals and
// its close, all of one pass, are marked leaving.
TEST(FollowerDevices, ALostFollowersLastCountsAreMarkedLeaving) {
  Rig rig;
  FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
  followers.count_events(true);
  ASSERT_NO_FATAL_FAILURE(open_one(rig, followers));
  (void)followers.take_events();
  rig.state.devices = {{"virtual:clock", "Desk"}};
  followers.tick(rig.state, false, [](proto::Delta) {});
  using K = device::SecEvent::Kind;
  std::vector<std::pair<K, bool>> got;
  for (const auto& e : followers.take_events()) got.emplace_back(e.kind, e.leaving);
  EXPECT_EQ(got, (std::vector<std::pair<K, bool>>{
                     {K::DeviceLost, true}, {K::RingTotals, true}, {K::DeviceClosed, true}}));
}

// A link end's host that never runs: the tests write its status by hand.
class IdleHost final : public tessarine::clock_end::Host {
 public:
  std::uint64_t now_ns() override { return 0; }
  bool promote(std::uint32_t) override { return false; }
  bool stopping() override { return true; }
  void heartbeat() override {}
  void stopped() override {}
  void event(const tessarine::clock_end::ClockEvent&) override {}
};

// A running link "link:5" named "Cues" (leeway 48 frames) whose far end is "Peer".
struct LinkRig {
  Rig rig;
  FollowerDevices followers{InboxSender<Req>{}, {}, manager(), rig.time};
  std::vector<proto::Command> checked, ran;
  std::optional<std::string> refusal;
  std::vector<std::string> notices;
  std::vector<proto::delta::Offer> offers;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};

  LinkRig() {
    rig.state.links = {proto::LinkConfig{5, "Cues", 2, 2}};
    rig.state.secondaries = {{{"link:5", "Cues"}, proto::Clock::Locked}};
    rig.state.devices.push_back({"link:5", "Cues"});
  }
  std::unique_ptr<device::Secondaries> manager() {
    return std::make_unique<device::Secondaries>(
        rig.time,
        [this](const audio::SecRequest& q) -> tl::expected<audio::SecStream, std::string> {
          audio::SecStream s;
          s.device = q.device;
          s.clock_rate = s.rate = q.clock_rate;
          s.link = std::make_shared<secondary::Link>(q.device);
          s.shared = audio::new_shared(1, rig.time);
          s.link_config = q.link_config;
          s.live = std::make_shared<secondary::Live>(std::make_shared<tessarine::clock_end::Dev>(
              tessarine::clock_end::Config{}, std::make_shared<IdleHost>(),
              std::make_shared<tessarine::clock_end::Counted>(1, 16)));
          s.live->status()->set_peer("Peer", "198.18.77.2:9");
          return s;
        },
        [](audio::SecStream, bool) {});
  }
  tessarine::clock_end::Status& status() {
    return *followers.manager().running().at(0).follower.live->status();
  }
  FollowerDevices::CommandPort port() {
    return {[this](const proto::Command& c) {
              checked.push_back(c);
              return refusal;
            },
            [this](const proto::Command& c) -> std::optional<std::string> {
              ran.push_back(c);
              return std::nullopt;
            }};
  }
  // The answer word the far end reads: (code, seq, value).
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> ask(std::uint32_t seq,
                                                              std::uint32_t leeway,
                                                              bool automatic) {
    status().ask.set(tessarine::settings::Ask{seq, leeway, 0, automatic});
    followers.far_end_changes(
        rig.state, port(),
        [&](proto::Delta d) {
          if (auto* n = std::get_if<proto::delta::Notice>(&d)) notices.push_back(n->text);
          if (auto* o = std::get_if<proto::delta::Offer>(&d)) offers.push_back(*o);
        },
        now);
    const std::uint64_t w = status().answer.load();
    return {static_cast<std::uint32_t>((w >> 24) & 0xFF), static_cast<std::uint32_t>(w >> 32),
            static_cast<std::uint32_t>(w & 0xFFFFFF)};
  }
};

TEST(FollowerDevices, AFarEndsRenameIsCleanedAndRunAsSetLinks) {
  LinkRig r;
  ASSERT_NO_FATAL_FAILURE(open_one(r.rig, r.followers));
  const std::string seventy(70, 'x');
  struct Case {
    std::string asked, stored;  // stored empty: nothing runs
  } cases[] = {{"  Cue\adesk  ", "Cuedesk"},
               {seventy, std::string(64, 'x')},
               {"Cues", ""},
               {" \t ", ""},
               // Any white space, as a name typed on the far end's keyboard may hold.
               {"\u00a0Stage\u3000", "Stage"},
               {"\u2003\u00a0\u3000", ""},
               {"\u00a0Cues\u2009", ""},
               {"Front\u00a0of\u00a0House", "Front\u00a0of\u00a0House"},
               // Trimmed once the control characters are gone, and again after the cut.
               {"\a\u00a0Stage\u3000\x7f", "Stage"},
               {std::string(63, 'x') + " yyyy", std::string(63, 'x')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    r.ran.clear();
    r.status().rename.set(tessarine::wire::Name::from_text(c.asked));
    r.followers.renames(r.rig.state, r.port());
    if (c.stored.empty()) {
      EXPECT_TRUE(r.ran.empty());
      continue;
    }
    ASSERT_EQ(r.ran.size(), 1u);
    const auto* set = std::get_if<proto::cmd::SetLinks>(&r.ran[0]);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->links.size(), 1u);
    EXPECT_EQ(set->links[0].name, c.stored);
    EXPECT_EQ(set->links[0].leeway, 48u) << "the rest of the link stays";
  }
}

TEST(FollowerDevices, FarEndAsksAreAnsweredWithTheirCodes) {
  LinkRig r;
  ASSERT_NO_FATAL_FAILURE(open_one(r.rig, r.followers));
  // As is: answered 1, nothing runs.
  EXPECT_EQ(r.ask(1, 48, false), std::make_tuple(1u, 1u, 0u));
  EXPECT_TRUE(r.ran.empty());
  // A change that passes runs, is told, and opens the 1 s rule.
  EXPECT_EQ(r.ask(2, 960, false), std::make_tuple(1u, 2u, 0u));
  ASSERT_EQ(r.ran.size(), 1u);
  EXPECT_EQ(std::get<proto::cmd::SetLinks>(r.ran[0]).links[0].leeway, 960u);
  EXPECT_EQ(r.notices,
            std::vector<std::string>{"Tessarine \"Cues\": leeway 1 ms → 20 ms, set from Peer"});
  r.rig.state.links[0].leeway = 960;
  r.now += std::chrono::milliseconds(999);
  EXPECT_EQ(r.ask(3, 480, false), std::make_tuple(4u, 3u, 0u)) << "too soon";
  r.now += std::chrono::milliseconds(1);
  // Refused by the state's checks, without a budget fix: answered 2, nothing runs or is told.
  r.refusal = "links: nope";
  EXPECT_EQ(r.ask(4, 480, false), std::make_tuple(2u, 4u, 0u));
  EXPECT_EQ(r.ran.size(), 1u);
  EXPECT_EQ(r.notices.size(), 1u);
  // A link the state no longer has.
  r.refusal.reset();
  r.rig.state.links[0].id = 6;
  EXPECT_EQ(r.ask(5, 480, false), std::make_tuple(2u, 5u, 0u));
  EXPECT_EQ(r.ran.size(), 1u);
}

// An ask a budget fix would let through is offered with the fix's commands: the budgets to
// raise, then the asked change with the strips it makes late; a fix without commands is told.
TEST(FollowerDevices, AnAskABudgetWouldLetThroughIsOfferedWithItsFix) {
  const tessarine::settings::Ask ask{7, 4800, 0, true};
  proto::BudgetFix raise;
  raise.group = 2;
  raise.need = 30.0f;
  raise.raises = {{0, 12.0f}};
  proto::BudgetFix late;
  late.run_late = std::pair{proto::StripId{4}, proto::Late{proto::late::Auto{}}};
  late.also_late = {proto::StripId{6}};
  const proto::BudgetFix none;
  using Late = std::optional<std::pair<std::vector<proto::StripId>, proto::Late>>;
  struct Case {
    const char* name;
    proto::BudgetFix fix;
    bool offered;
    std::vector<std::pair<std::uint64_t, float>> raise;
    Late late;
  } cases[] = {
      {"raises", raise, true, {{0, 12.0f}, {2, 30.0f}}, std::nullopt},
      {"runs late", late, true, {},
       std::pair{std::vector<proto::StripId>{proto::StripId{4}, proto::StripId{6}},
                 proto::Late{proto::late::Auto{}}}},
      {"no commands", none, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const proto::Delta d = far_offer("t", c.fix, 5, ask);
    if (!c.offered) {
      const auto* n = std::get_if<proto::delta::Notice>(&d);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->text, "t");
      continue;
    }
    const auto* o = std::get_if<proto::delta::Offer>(&d);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->text, "t");
    EXPECT_EQ(o->raise, c.raise);
    EXPECT_EQ(o->then, (proto::LinkWant{5, 4800, true, c.late}));
  }
}

// A link end's notices go through the recent texts: one told within the last second is not
// told again; once it is a second old, it is.
TEST(FollowerDevices, LinkNoticesGoThroughTheRecentTexts) {
  LinkRig r;
  ASSERT_NO_FATAL_FAILURE(open_one(r.rig, r.followers));
  const auto told = [&] {
    r.notices.clear();
    r.followers.forget_texts(r.now);
    r.followers.link_notices(r.now, [&](proto::Delta d) {
      if (auto* n = std::get_if<proto::delta::Notice>(&d)) r.notices.push_back(n->text);
    });
    return r.notices;
  };
  const proto::cmd::Cue play{5, proto::CueAction::Play};
  for (int i = 0; i < 18; ++i) r.followers.cue(play);  // the last two find the queue full
  const std::vector<std::string> once{"Too many presses: Play not sent"};
  EXPECT_EQ(told(), once);
  r.now += std::chrono::milliseconds(999);
  r.followers.cue(play);
  EXPECT_TRUE(told().empty()) << "told 999 ms ago";
  r.now += std::chrono::milliseconds(1);
  r.followers.cue(play);
  EXPECT_EQ(told(), once);
}

TEST(FollowerDevices, OnlyHealthyPresentFollowersTakeTheClock) {
  struct Case {
    const char* name;
    bool network;             // a pacer instead of callbacks
    std::uint64_t silent_ms;  // since the output callback, or the pacer, last ran
    bool listed;              // among the devices present
    bool input_only;
    bool candidate;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"healthy", false, 1500, true, false, true, std::nullopt},
      {"callback stalled", false, 1501, true, false, false, "callback stalled"},
      {"pacer healthy", true, 1500, true, false, true, std::nullopt},
      {"pacer stalled", true, 1501, true, false, false, "pacer stalled"},
      {"unplugged", false, 0, false, false, false, std::nullopt},
      {"input only", false, 0, true, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.network = c.network;
    FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
    ASSERT_NO_FATAL_FAILURE(open_one(rig, followers));
    const auto shared = followers.manager().running()[0].follower.shared;
    shared->output_heartbeat = rig.time.ms();
    shared->input_heartbeat = rig.time.ms() + (c.network ? 0 : c.silent_ms);
    rig.clock.advance(c.silent_ms * 1'000'000);
    if (!c.listed) rig.state.devices.pop_back();
    if (c.input_only) rig.state.input_only = {"virtual:a"};
    const auto got = followers.candidates(rig.state);
    EXPECT_EQ(got,
              c.candidate ? std::vector<std::string>{"virtual:a"} : std::vector<std::string>{});
    EXPECT_EQ(followers.manager().reason("virtual:a"), c.reason);
    EXPECT_EQ(shared->error.load(), c.reason ? 1 : 0);
  }
}

}  // namespace
}  // namespace engine
