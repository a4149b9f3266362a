// Validated sending and fix offers: the words of the offers, and what each answer sends,
// on the manual loop against a fake connection.

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "src/proto/records/devices/naming.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/connection/offers.hpp"

namespace ui::connection {
namespace {

using namespace std::chrono_literals;
namespace ct = proto::check_testing;

proto::MixerState band() {
  proto::MixerState s = ct::fresh();
  s.strips = {ct::strip(1, "Kick"), ct::strip(2, "Snare"), ct::strip(3, "Hat")};
  return s;
}

TEST(Offers, BudgetFixWords) {
  const proto::MixerState m = band();
  const auto view = proto::naming_of(m);
  const proto::HwPort a{"dev", 1}, b{"dev", 2}, c{"dev", 3};

  // Every way at once: raise, run late, own group, in that order.
  proto::BudgetFix all;
  all.need = 12.5f;
  all.group = 0;
  all.run_late = std::pair{proto::StripId{1}, proto::Late{proto::late::Ms{12.5f}}};
  all.also_late = {proto::StripId{2}, proto::StripId{3}};
  all.outputs = {a, b, c};
  auto o = budget_offer(m, all, "too late: raise it in Settings: raise it in Settings");
  EXPECT_EQ(o.alert.title, "Over the Main latency budget");
  EXPECT_EQ(*o.alert.content,
            "too late.\n\n"
            "Run late: what Kick, Snare and Hat feeds doesn't wait for it, so it plays 12.5 ms "
            "late, its Run Late raised to that. If the same source also reaches the mix another "
            "way (a dry copy, other mics on the same instrument) it can comb.\n\n"
            "Own group: 3 outputs are moved to a new delay group at 12.5 ms. The rest of Main "
            "stays at its latency and 3 outputs are no longer aligned with it.");
  EXPECT_EQ(o.alert.yes, proto::raise_label(m.groups, {{0, 12.5f}}));
  EXPECT_EQ(o.alert.no, "Run Kick, Snare and Hat 12.5 ms late");
  EXPECT_EQ(o.alert.third, "Own group at 12.5 ms");
  EXPECT_TRUE(o.alert.cancel);
  ASSERT_EQ(o.ways.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<way::OwnGroup>(o.ways[2]));

  // One strip, Auto, one output and no need: no raise, no own group.
  proto::BudgetFix one;
  one.run_late = std::pair{proto::StripId{2}, proto::Late{proto::late::Auto{}}};
  one.outputs = {a};
  o = budget_offer(m, one, "x");
  EXPECT_EQ(o.alert.yes, "Run Snare late");
  EXPECT_FALSE(o.alert.no);
  EXPECT_NE(o.alert.content->find("arrives late by whatever is on it (Run Late: Auto)"),
            std::string::npos);

  // One output with a need names it, with "is".
  proto::BudgetFix single;
  single.need = 7.0f;
  single.outputs = {a};
  o = budget_offer(m, single, "x");
  const std::string label = proto::port_label(view, "Out", a);
  EXPECT_NE(
      o.alert.content->find("Own group: " + label + " is moved to a new delay group at 7 ms."),
      std::string::npos);

  // No way: who is in the way, a lone OK and no Cancel.
  proto::BudgetFix none;
  none.strips = {proto::StripId{3}, proto::StripId{9}, proto::StripId{1}};
  o = budget_offer(m, none, "over");
  EXPECT_EQ(*o.alert.content, "over.\n\nIn the way: Hat, Kick.");
  EXPECT_EQ(o.alert.yes, "OK");
  EXPECT_FALSE(o.alert.cancel);
  EXPECT_TRUE(o.ways.empty());

  EXPECT_EQ(ms_text(12.0f), "12");
  EXPECT_EQ(ms_text(0.1f), "0.1");
}

TEST(Offers, QuickAndBatchWords) {
  auto q = quick_alert("Stop playback", "playback is running");
  EXPECT_EQ(q.title, "Playback is running");
  EXPECT_EQ(q.yes, "Stop playback");
  EXPECT_FALSE(q.content || q.no || q.third);
  EXPECT_TRUE(q.cancel);
  EXPECT_EQ(quick_alert("x", "").title, "");

  const proto::MixerState m = band();
  proto::BatchFix f;
  f.texts = {"a: raise it in Settings", "b", "c", "d"};
  f.fit.raises = {{0, 20.0f}};
  auto a = batch_alert(&m, f, true);
  EXPECT_EQ(a.title, "Doesn't fit the latency budget");
  EXPECT_EQ(*a.content, "a\n\nb\n\nc\n\nAnd 1 more.");
  EXPECT_EQ(a.yes, proto::raise_label(m.groups, f.fit.raises));
  EXPECT_EQ(a.no, "Do what fits");
  EXPECT_TRUE(a.cancel);

  // Whole and past the maximum: no raise label and nothing that fits alone.
  f.texts = {};
  f.fit.past_max = {0};
  f.whole = true;
  a = batch_alert(&m, f, false);
  EXPECT_EQ(*a.content, "Main can't take it: past the 200 ms maximum.");
  EXPECT_EQ(a.yes, "");
  EXPECT_FALSE(a.no);

  // Merging the fixes of a run: the larger budget per group, groups and notes once.
  proto::BatchFix run;
  run.whole = true;
  proto::BatchFix x, y;
  x.fit.raises = {{0, 10.0f}, {1, 30.0f}};
  x.texts = {"n"};
  y.fit.raises = {{0, 15.0f}};
  y.fit.past_max = {2};
  y.texts = {"n", "m"};
  merge_fix(run, x);
  merge_fix(run, y);
  EXPECT_EQ(run.fit.raises, (proto::RaiseList{{0, 15.0f}, {1, 30.0f}}));
  EXPECT_EQ(run.fit.past_max, std::vector<std::size_t>{2});
  EXPECT_EQ(run.texts, (std::vector<std::string>{"n", "m"}));
  EXPECT_TRUE(run.whole);
}

// A connected link with a mirror, on the manual loop.
struct Sending : ::testing::Test {
  task::ManualLoop loop;
  std::unique_ptr<rx::Scope> root;
  std::shared_ptr<testing::FakeTransport> transport = std::make_shared<testing::FakeTransport>();
  std::shared_ptr<testing::FakeConn> conn;
  std::optional<Engine> e;

  void SetUp() override {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    root = std::make_unique<rx::Scope>();
    conn = transport->accept_next();
    e = make_engine(*root, notices::Notices{}, alert::AlertStore(*root),
                    testing::fake_link(transport));
    loop.run_ready();
    conn->hello(5, 1);
    conn->snapshot(band());
    loop.run_ready();
    ASSERT_TRUE(std::holds_alternative<link::Connected>(e->link.peek()));
  }
  void TearDown() override {
    root.reset();
    e.reset();
    loop.run_ready();
    task::set_loop(nullptr);
  }
  // What reached the engine since the last look.
  std::vector<proto::Command> sent() {
    loop.run_ready();
    return std::exchange(conn->sent, {});
  }
  void answer(alert::AlertResult r) {
    e->alerts.answer(r);
    loop.run_ready();
  }
  // The mirror as the engine would change it.
  void engine_applies(const proto::Command& c) {
    auto out = proto::delta_for(*e->state.peek(), c);
    ASSERT_TRUE(out.has_delta());
    conn->delta(out.delta());
    loop.run_ready();
  }
  proto::Strip strip(std::uint32_t id) const {
    return *proto::find_strip(e->state.peek()->strips, proto::StripId{id});
  }
};

const proto::Command kRefused = proto::cmd::SetTempo{std::nanf("")};

TEST_F(Sending, RefusalWithoutAFixIsOneWarningNotice) {
  EXPECT_FALSE(e->send_with(kRefused, false));
  EXPECT_TRUE(sent().empty());
  const auto& list = e->notices.list().peek();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].level, notices::kWarning);
  EXPECT_EQ(list[0].text, "tempo is not a number");
  EXPECT_FALSE(e->alerts.visible().peek());
}

TEST_F(Sending, AlreadyConnectedIsSwallowed) {
  proto::MixerState s = band();
  s.connections.push_back(ct::route(1, 1, 2));
  conn->snapshot(s);
  loop.run_ready();
  const proto::Command c =
      proto::cmd::Connect{proto::source::Strip{proto::StripId{1}, proto::send::Post{}},
                          proto::dest::Strip{proto::StripId{2}}};
  ASSERT_EQ(proto::delta_for(s, c).refusal_text(), "already connected");
  EXPECT_FALSE(e->send_with(c, false));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(e->notices.list().peek().empty());
  EXPECT_FALSE(e->alerts.visible().peek());
}

TEST_F(Sending, AcceptedCommandsAreQueuedInOrder) {
  EXPECT_TRUE(e->send_with(proto::cmd::SetTempo{100.0f}, true));
  EXPECT_TRUE(e->send_after({proto::cmd::SetTempo{90.0f}}, proto::cmd::SetTempo{80.0f}));
  // A chain refused part way sends nothing and tells why.
  EXPECT_FALSE(e->send_after({proto::cmd::SetTempo{90.0f}}, kRefused));
  EXPECT_EQ(e->send_run({proto::cmd::SetTempo{70.0f}, proto::cmd::SetTempo{60.0f}}), 2u);
  const auto got = sent();
  std::vector<float> tempos;
  for (const auto& c : got) tempos.push_back(std::get<proto::cmd::SetTempo>(c).bpm);
  EXPECT_EQ(tempos, (std::vector<float>{100.0f, 90.0f, 80.0f, 70.0f, 60.0f}));
  EXPECT_EQ(e->notices.list().peek().size(), 1u);
}

TEST_F(Sending, RunLateWayKeepsTheNewestFaderAndCancelSendsNothing) {
  proto::Strip kick = strip(1);
  kick.name = "Kick In";
  proto::BudgetFix fix;
  fix.run_late = std::pair{proto::StripId{1}, proto::Late{proto::late::Ms{5.0f}}};
  fix.need = 9.0f;

  // Cancel: nothing.
  e->offer_fix(fix, proto::cmd::SetStrip{kick}, "over");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());

  // The fader moves while the offer is open; the second button (run late) keeps that level.
  e->offer_fix(fix, proto::cmd::SetStrip{kick}, "over");
  EXPECT_EQ(e->alerts.current().peek().no, "Run Kick 5 ms late");
  proto::Strip moved = strip(1);
  moved.fader_db = -12.0f;
  engine_applies(proto::cmd::SetStrip{moved});
  answer(alert::AlertResult::No);
  const auto got = sent();
  ASSERT_EQ(got.size(), 1u);
  const auto& s = std::get<proto::cmd::SetStrip>(got[0]).strip;
  EXPECT_EQ(s.name, "Kick In");
  EXPECT_EQ(s.fader_db, -12.0f);
  EXPECT_EQ(s.late, proto::Late{proto::late::Ms{5.0f}});
}

TEST_F(Sending, ASecondOfferDropsTheFirst) {
  proto::BudgetFix fix;
  fix.run_late = std::pair{proto::StripId{2}, proto::Late{proto::late::Auto{}}};
  e->offer_fix(fix, proto::cmd::SetTempo{50.0f}, "first");
  e->offer_fix(fix, proto::cmd::SetTempo{55.0f}, "second");
  answer(alert::AlertResult::Yes);
  // Run late for a command other than SetStrip: the strips first, then the command.
  const auto got = sent();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<proto::cmd::SetStrip>(got[0]).strip.late, proto::Late{proto::late::Auto{}});
  EXPECT_EQ(std::get<proto::cmd::SetTempo>(got[1]).bpm, 55.0f);
}

TEST_F(Sending, QuickFixThatStopsPlaybackIsSentUnchecked) {
  // Queued as they are, without the chained check: the mirror still shows playback.
  e->offer_quick({"Stop playback", {proto::cmd::StopPlayback{}}},
                 proto::cmd::RemoveStrip{proto::StripId{99}}, "playback is running");
  EXPECT_EQ(e->alerts.current().peek().title, "Playback is running");
  answer(alert::AlertResult::Yes);
  const auto got = sent();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::StopPlayback>(got[0]));
  EXPECT_TRUE(std::holds_alternative<proto::cmd::RemoveStrip>(got[1]));
}

TEST_F(Sending, BatchOfferAnswers) {
  proto::BatchFix fix;
  fix.fit.raises = {{0, e->state.peek()->budget.ms}};  // already there: raise_now drops it
  EXPECT_TRUE(e->raise_now(fix.fit.raises).empty());
  const std::vector<proto::Command> all = {proto::cmd::SetTempo{1.0f},
                                           proto::cmd::SetTempo{130.0f}};
  // "Do what fits": the fitting ones, queued as they are.
  e->offer_batch(fix, all, {proto::cmd::SetTempo{130.0f}});
  answer(alert::AlertResult::No);
  auto got = sent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<proto::cmd::SetTempo>(got[0]).bpm, 130.0f);
  // Yes: raises (none left) then every command, checked as one chain.
  e->offer_batch(fix, {proto::cmd::SetTempo{120.0f}, proto::cmd::SetTempo{125.0f}}, {});
  answer(alert::AlertResult::Yes);
  got = sent();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<proto::cmd::SetTempo>(got[1]).bpm, 125.0f);
}

}  // namespace
}  // namespace ui::connection
