// Opening sessions on a running clock device: a virtual card on a clock the test moves, the
// settle wait's requests released by hand, so that the device can change inside the wait.

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>

#include <gtest/gtest.h>

#include "src/engine/owner/load_steps.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/sandboxes.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check.hpp"
#include "src/engine/device/device.hpp"

namespace engine {
namespace {

using test::kCard;
using test::kInbox;
using test::kMs;
using test::kTick;

// Performance records that only note what the load steps told them.
class NotedPerf final : public PerfPort {
 public:
  std::vector<bool> muted;  // one entry per step
  std::vector<std::uint8_t> folded_as;

  std::uint8_t window_state() const override { return state_; }
  WindowStep try_step(bool m, bool, LoadClock::time_point) const override {
    return {std::uint8_t(m ? 2 : 0), false, std::nullopt};
  }
  WindowStep step(bool m, bool b, LoadClock::time_point now) override {
    muted.push_back(m);
    const WindowStep s = try_step(m, b, now);
    state_ = s.state;
    return s;
  }
  void fold(std::uint8_t state, std::uint64_t, std::vector<device::Event>) override {
    folded_as.push_back(state);
  }
  void end_window() override {}
  LoadFigures figures() const override { return {}; }
  void window_counted(const std::string&, std::uint64_t) override {}

 private:
  std::uint8_t state_ = 0;
};

// The card open, the settle waits' requests kept until `release`.
class SwitchRig {
 public:
  explicit SwitchRig(std::shared_ptr<PerfPort> perf = nullptr)
      : rig_({.perf = std::move(perf), .ports = [this](Ports& p) {
                p.defer = [this](Req r, std::chrono::milliseconds) {
                  waiting_.push_back(std::move(r));
                };
              }}) {
    post(req::HostDevices{device::HostDevices{{kCard}, {}}});
    run();
    command(proto::cmd::SelectDevice{kCard});
    open_result();
  }

  const proto::MixerState& state() const { return rig_.state(); }
  const Owner& owner() const { return rig_.owner(); }
  void post(Req r) { rig_.post(std::move(r)); }
  // Every request in the inbox, each in its own turn.
  void run() {
    while (rig_.inbox_ready()) ASSERT_EQ(rig_.owner().turn(kInbox), Owner::Turned::Worked);
  }
  void command(proto::Command c) {
    post(req::Command{std::move(c)});
    run();
  }
  // The disk thread's answer to an open: the state read, named after its file.
  void loaded(std::string name, proto::MixerState s) {
    s.session.name = name;
    post(req::Disk{session::reply::SessionLoaded{std::move(name), std::move(s)}});
    run();
  }
  // The settle waits are over.
  std::size_t release() {
    const std::size_t n = waiting_.size();
    for (auto& r : waiting_) post(std::move(r));
    waiting_.clear();
    run();
    return n;
  }
  // Runs until the open thread's result is taken: it may come while the turns that started
  // the open still run (and be taken there), or after other posts.
  void open_result() {
    while (!proto::open_of(state().device_state)) {
      rig_.await_post();
      if (::testing::Test::HasFatalFailure()) return;
      run();
    }
  }
  // Device cycles for `ns`, then the owner's tick.
  void tick_after(std::uint64_t ns) {
    rig_.cycles(ns);
    ASSERT_EQ(rig_.owner().turn(kTick), Owner::Turned::Worked);
  }
  // What a watching client read since the last look: notices, and `loading` as it went.
  struct Seen {
    std::vector<std::string> notices;
    std::vector<bool> loading;
    std::vector<std::string> matched;
  };
  Seen seen() {
    Seen out;
    const std::vector<std::string> lines = rig_.lines();
    out.notices = test::CardOwner::notices_in(lines);
    for (const std::string& l : lines) {
      if (l.starts_with(R"({"Delta":{"Matched":)")) out.matched.push_back(l);
      if (l.starts_with(R"({"Delta":{"Session":)"))
        out.loading.push_back(l.find(R"("loading":true)") != std::string::npos);
    }
    return out;
  }
  // The live console with one more strip: another session on the same set-up.
  proto::MixerState another() const {
    proto::MixerState next = state();
    EXPECT_FALSE(proto::run_command(next, proto::cmd::AddStrip{proto::Width::Mono}).refused());
    next.session = {};
    return next;
  }

 private:
  std::list<Req> waiting_;  // before the rig: its owner's defer port fills it
  test::CardOwner rig_;
};

TEST(SessionSwitch, TheSameSetUpSwitchesWithoutAGapAndAnotherBlockSizeOpensMuted) {
  test::LogCapture logs;
  SwitchRig rig;
  ASSERT_TRUE(proto::open_of(rig.state().device_state)) << logs.messages().back();
  const std::size_t strips = rig.state().strips.size();

  rig.seen();
  rig.loaded("Same", rig.another());
  ASSERT_EQ(rig.release(), 1u);
  EXPECT_EQ(rig.state().session.name, "Same");
  EXPECT_EQ(rig.state().strips.size(), strips + 1);
  EXPECT_TRUE(logs.logged("session switched seamlessly session=Same"));
  auto seen = rig.seen();
  EXPECT_TRUE(seen.notices.empty());
  EXPECT_EQ(seen.loading, std::vector<bool>{false}) << "no load mute on a seamless switch";

  // Another block size: no wait, the outputs go quiet for the load (the card reopens at the
  // new size meanwhile), and the clients see the load mute begin and end.
  proto::MixerState small = rig.another();
  ASSERT_FALSE(proto::run_command(small, proto::cmd::SetBlockSize{64}).refused());
  rig.loaded("Small", small);
  EXPECT_EQ(rig.release(), 0u);
  EXPECT_EQ(rig.state().session.name, "Small");
  EXPECT_TRUE(logs.logged("muted for the open session=Small why=the block size differs"));
  for (int i = 0; i < 12 && rig.state().session.loading; ++i) rig.tick_after(500 * kMs);
  EXPECT_FALSE(rig.state().session.loading);
  seen = rig.seen();
  ASSERT_GE(seen.loading.size(), 2u);
  EXPECT_TRUE(seen.loading.front());
  EXPECT_FALSE(seen.loading.back());
  EXPECT_TRUE(logs.logged("session loaded: the load's mute ends"));
}

TEST(SessionSwitch, ADeviceChangeInsideTheWaitOpensMutedWithTheReason) {
  test::LogCapture logs;
  SwitchRig rig;
  ASSERT_TRUE(proto::open_of(rig.state().device_state));
  rig.loaded("Late", rig.another());
  rig.seen();
  rig.command(proto::cmd::SetBlockSize{128});
  ASSERT_EQ(rig.release(), 1u);
  const auto seen = rig.seen();
  const auto& n = seen.notices;
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back().rfind("Late opened with a brief silence, not seamlessly: the device setup "
                           "changed: the block size differs: ",
                           0),
            0u)
      << n.back();
  EXPECT_EQ(rig.state().session.name, "Late");
  ASSERT_FALSE(seen.loading.empty());
  EXPECT_TRUE(seen.loading.front());
}

TEST(SessionSwitch, AGainMatchStillMeasuringEndsWhenAnotherSessionOpens) {
  test::LogCapture logs;
  SwitchRig rig;
  rig.command(proto::cmd::AddStrip{proto::Width::Mono});
  proto::Strip gated = rig.state().strips.back();
  gated.section.gate.on = true;
  rig.command(proto::cmd::SetStrip{gated});
  const proto::StripId strip = gated.id;
  rig.seen();
  rig.command(proto::cmd::MatchStage{strip, strip_dsp::params::Stage::Gate});
  ASSERT_TRUE(rig.seen().matched.empty()) << "the strip runs: the match measures";
  ASSERT_EQ(rig.owner().plan_rt().matches().size(), 1u);

  proto::MixerState other = rig.another();
  other.device = proto::DeviceInfo{"virtual:other", "Other"};
  rig.loaded("Other", other);
  const auto seen = rig.seen();
  ASSERT_EQ(seen.matched.size(), 1u);
  EXPECT_NE(seen.matched[0].find("another session was opened"), std::string::npos)
      << seen.matched[0];
  EXPECT_TRUE(rig.owner().plan_rt().matches().empty());
}

TEST(SessionSwitch, TheLoadStepsSeeTheOutputsMutedForAMutedOpenOnly) {
  test::LogCapture logs;
  auto perf = std::make_shared<NotedPerf>();
  SwitchRig rig(perf);
  ASSERT_TRUE(proto::open_of(rig.state().device_state)) << logs.messages().back();
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  rig.tick_after(500 * kMs);
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  ASSERT_FALSE(perf->muted.empty());
  EXPECT_FALSE(perf->muted.back()) << "the card is open and no load runs";

  proto::MixerState small = rig.another();
  ASSERT_FALSE(proto::run_command(small, proto::cmd::SetBlockSize{64}).refused());
  perf->muted.clear();
  rig.loaded("Small", small);
  // The card reopens at the new block size on a later tick.
  rig.tick_after(500 * kMs);
  rig.open_result();
  for (int i = 0; i < 12 && rig.state().session.loading; ++i) rig.tick_after(500 * kMs);
  for (int i = 0; i < 4; ++i) rig.tick_after(500 * kMs);
  ASSERT_FALSE(perf->muted.empty());
  EXPECT_TRUE(perf->muted.front()) << "muted from the open on";
  EXPECT_FALSE(perf->muted.back()) << "sounding again once the card runs and the load is over";
  // Each step folds under the state the step before left.
  EXPECT_NE(std::find(perf->folded_as.begin(), perf->folded_as.end(), 2), perf->folded_as.end());
}

// An optimise puts the outputs in a load mute of their own: the load steps see them muted from
// the optimise until the mute ends, so its glitches are not filed as heard.
TEST(SessionSwitch, TheLoadStepsSeeTheOutputsMutedForAnOptimise) {
  auto perf = std::make_shared<NotedPerf>();
  test::CardOwner rig({.pool = true, .perf = perf});
  rig.open();
  (void)rig.strip(test::kDelay);
  rig.tick_after(500 * kMs);
  ASSERT_FALSE(perf->muted.empty());
  ASSERT_FALSE(perf->muted.back());
  rig.command(proto::cmd::OptimizePlugins{});
  ASSERT_TRUE(rig.state().session.loading);
  ASSERT_FALSE(perf->muted.empty());
  EXPECT_TRUE(perf->muted.back()) << "muted from the optimise on";
  for (int i = 0; i < 12 && rig.state().session.loading; ++i) rig.tick_after(500 * kMs);
  ASSERT_FALSE(rig.state().session.loading);
  rig.tick_after(500 * kMs);
  EXPECT_FALSE(perf->muted.back()) << "sounding again once the mute is over";
}

}  // namespace
}  // namespace engine
