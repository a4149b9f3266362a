// The plug-in pool in the owner: the owner on a virtual device whose cycles and clock the test
// moves, with the real pool over stub hosts that record what they are sent. Host reports
// reach the owner through its inbox as the control tasks post them.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/port/records.hpp"
#include "src/engine/sandbox/sandboxes.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/sandboxes.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/rules/slot_peers.hpp"
#include "src/proto/rules/validate.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {
namespace {

using namespace audio_io;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::CardOwner;
using test::kMs;

using test::blob;
using test::bypassed_by;
using test::kDelay;

TEST(OwnerPool, AnInsertIsPlacedPublishedAndHandedToThePlan) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto id = rig.strip(kDelay);
  ASSERT_TRUE(rig.pool().sandboxes().contains(id));
  ASSERT_EQ(rig.hosts.size(), 1u);
  EXPECT_EQ(rig.hosts[0]->count<shm::to_host::Chain>(), 1u);
  // The lane reached the plan; the strip starts until its host answers.
  EXPECT_TRUE(rig.owner().plan_rt().records().handles.contains(id));
  ASSERT_NE(rig.health(id), nullptr);
  EXPECT_TRUE(std::holds_alternative<proto::health::Starting>(*rig.health(id)));

  // The host's Running becomes the strip's published chain.
  rig.post(req::HostSaid{id.value, rig.member(id), shm::from_host::Running{1, 64, 1, {64}, 0}});
  rig.run_inbox();
  const auto* chain = proto::find_keyed(rig.state().chains, id);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->latency, 64u);

  // Taking the inserts away lets the sandbox go (after its idle second) with its health.
  proto::Strip s = *proto::find_strip(rig.state().strips, id);
  s.inserts = {};
  rig.command(proto::cmd::SetStrip{s});
  for (int i = 0; i < 3; ++i) rig.tick_after(500 * kMs);
  EXPECT_FALSE(rig.pool().sandboxes().contains(id));
  EXPECT_EQ(rig.health(id), nullptr);
  EXPECT_EQ(proto::find_keyed(rig.state().chains, id), nullptr);
}

TEST(OwnerPool, ASecondCrashWithinAMinuteBypassesUntilReenabled) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto a = rig.strip(kDelay);
  const auto b = rig.strip(kDelay);
  rig.notices();
  const auto b_member = rig.member(b);

  // A report about another placement is stale: nothing happens.
  const auto a_member = rig.member(a);
  const proto::HealthList health = rig.state().health;
  rig.post(req::SandboxLost{a.value, a_member + 100, "control pipe closed"});
  rig.run_inbox();
  EXPECT_TRUE(rig.notices().empty());
  EXPECT_EQ(rig.state().health, health);
  EXPECT_EQ(rig.member(a), a_member);
  EXPECT_TRUE(const_cast<sandbox::Pool&>(rig.pool()).events().empty()) << "no crash was counted";

  rig.post(req::SandboxLost{a.value, rig.member(a), "control pipe closed"});
  rig.run_inbox();
  auto told = rig.notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], HasSubstr("the insert crashed (stopped answering: control pipe closed)"));
  rig.tick_after(500 * kMs);
  rig.tick_after(500 * kMs);
  ASSERT_TRUE(rig.pool().sandboxes().contains(a)) << "placed again after the crash";
  EXPECT_FALSE(bypassed_by(rig.health(a), proto::fault::Crashed{}));

  // A hang within the minute mutes it; the other strip keeps its placement and health.
  rig.post(req::SandboxLost{a.value, rig.member(a), "no answer to a ping"});
  rig.run_inbox();
  told = rig.notices();
  ASSERT_FALSE(told.empty());
  EXPECT_THAT(told.back(), HasSubstr("crashed twice within a minute"));
  EXPECT_TRUE(bypassed_by(rig.health(a), proto::fault::Crashed{}));
  EXPECT_EQ(rig.member(b), b_member);
  EXPECT_FALSE(bypassed_by(rig.health(b), proto::fault::Crashed{}));
  rig.tick_after(500 * kMs);
  EXPECT_TRUE(bypassed_by(rig.health(a), proto::fault::Crashed{}));

  rig.command(proto::cmd::ReenableInsert{a});
  EXPECT_FALSE(bypassed_by(rig.health(a), proto::fault::Crashed{}));
  EXPECT_TRUE(rig.pool().sandboxes().contains(a));
}

TEST(OwnerPool, RefusedSettingsBypassAndReenableGivesDefaults) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto id = rig.strip(kDelay);
  rig.notices();
  rig.post(req::HostSaid{id.value, rig.member(id),
                         shm::from_host::StateRefused{0, kDelay[0].value(), "bad blob"}});
  rig.run_inbox();
  EXPECT_TRUE(bypassed_by(rig.health(id), proto::fault::Refused{0}));
  const auto told = rig.notices();
  ASSERT_FALSE(told.empty());
  EXPECT_THAT(told.back(), HasSubstr("insert 1 didn't accept its saved settings"));
  // Dropped at once, not at the next layout pass.
  EXPECT_FALSE(rig.pool().sandboxes().contains(id));

  rig.command(proto::cmd::ReenableInsert{id});
  ASSERT_NE(rig.health(id), nullptr);
  EXPECT_FALSE(std::holds_alternative<proto::health::Bypassed>(*rig.health(id)));
  EXPECT_TRUE(rig.pool().sandboxes().contains(id));
}

TEST(OwnerPool, EditorRefusalAndShutdownEndEveryHost) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto id = rig.strip({kDelay[0], proto::InsertKind{proto::insert::Vst3{.path = "/x.vst3"}}});
  rig.command(proto::cmd::OpenEditor{id, 1});
  ASSERT_EQ(rig.hosts.size(), 1u);
  EXPECT_EQ(rig.hosts[0]->count<shm::to_host::OpenEditor>(), 1u);
  // Muted after a refusal, the strip has no host: the user hears why, the insert counted
  // from 1.
  rig.post(req::HostSaid{id.value, rig.member(id),
                         shm::from_host::StateRefused{0, kDelay[0].value(), "bad blob"}});
  rig.run_inbox();
  rig.notices();
  rig.command(proto::cmd::OpenEditor{id, 1});
  const auto told = rig.notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], HasSubstr("No editor for insert 2: its inserts have no process"));

  rig.command(proto::cmd::Shutdown{});
  EXPECT_EQ(rig.owner().pool(), nullptr);
  ASSERT_FALSE(rig.hosts.empty());
  for (const auto& h : rig.hosts) EXPECT_TRUE(h->closed);
}

// The notices broadcast since the last look, read back from their lines.
std::vector<std::string> told(CardOwner& rig) {
  std::vector<std::string> out;
  for (const auto& line : rig.lines()) {
    const auto m = proto::read_to_ui(line);
    const auto* d = m ? std::get_if<proto::to_ui::Delta>(&*m) : nullptr;
    if (const auto* n = d ? std::get_if<proto::delta::Notice>(d->delta.get()) : nullptr)
      out.push_back(n->text);
  }
  return out;
}

// A text the plug-in did not understand and an editor that did not open: one warning each
// and a notice by the strip's name, none when the strip is gone; the host's text kept to 128
// characters.
TEST(OwnerPool, RefusedParameterTextsAndEditorFailuresAreToldOnce) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto id = rig.strip(kDelay);
  proto::Strip named = *proto::find_strip(rig.state().strips, id);
  named.name = "Vox";
  rig.command(proto::cmd::SetStrip{named});
  rig.notices();
  const std::string long_text = std::string(127, 'a') + "éz";
  const std::string cut = std::string(127, 'a') + "é";
  struct Row {
    std::uint32_t strip;
    shm::FromHost msg;
    std::string notice, warned;
  };
  const std::vector<Row> rows{
      {id.value, shm::from_host::ParamRefused{0, "loud"},
       "Vox: insert 1 didn't understand \"loud\"", "Vox: insert 1 didn't understand \"loud\""},
      {99, shm::from_host::ParamRefused{1, long_text},
       ": insert 2 didn't understand \"" + cut + "\"",
       ": insert 2 didn't understand \"" + cut + "\""},
      {id.value, shm::from_host::EditorFailed{0, "no view"}, "Vox: no editor for insert 1: no view",
       "editor not opened: no view strip=" + std::to_string(id.value) + " slot=0"},
      {99, shm::from_host::EditorFailed{2, "no view"}, ": no editor for insert 3: no view",
       "editor not opened: no view strip=99 slot=2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.notice);
    test::LogCapture logs;
    rig.post(req::HostSaid{row.strip, rig.member(id), row.msg});
    rig.run_inbox();
    EXPECT_EQ(told(rig), std::vector<std::string>{row.notice});
    EXPECT_EQ(logs.count_at(spdlog::level::warn, row.warned), 1u);
    EXPECT_EQ(logs.messages().size(), 1u) << ::testing::PrintToString(logs.messages());
  }
}

// The pool's finished gain matches reach the clients at the tick, in order, for their slot.
TEST(OwnerPool, GainMatchResultsReachTheClientsAtTheTick) {
  CardOwner rig({.pool = true});
  rig.open();
  const proto::InsertKind eq{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const auto id = rig.strip({eq});
  const auto matched = [&] {
    std::vector<proto::delta::Matched> out;
    for (const auto& line : rig.lines()) {
      const auto m = proto::read_to_ui(line);
      const auto* d = m ? std::get_if<proto::to_ui::Delta>(&*m) : nullptr;
      if (const auto* r = d ? std::get_if<proto::delta::Matched>(d->delta.get()) : nullptr)
        out.push_back(*r);
    }
    return out;
  };
  const proto::MatchTarget slot0{proto::match_target::Slot{0}};
  (void)rig.lines();
  rig.command(proto::cmd::MatchGain{id, 0});  // nothing loaded yet
  EXPECT_TRUE(matched().empty()) << "results wait for the tick";
  rig.tick_after(500 * kMs);
  auto got = matched();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].strip, id);
  EXPECT_EQ(got[0].target, slot0);
  EXPECT_EQ(got[0].gain_db,
            proto::MatchOutcome{proto::match_outcome::Err{"the plugin isn't running"}});

  // Loaded and answering: the host's taps grow 3 s of frames with the output 20 dB down.
  rig.post(req::HostSaid{id.value, rig.member(id),
                         shm::from_host::Loaded{0, eq, shm::load_result::Ok{"EQ", 0}}});
  rig.run_inbox();
  const auto& sb = rig.pool().sandboxes().at(id);
  sb.rt->count_late = true;
  auto& seg = *sb.rt->segment;
  rig.command(proto::cmd::MatchGain{id, 0});
  seg.dry_energy[0] += 100.0;
  seg.wet_energy[0] += 1.0;
  seg.measured_frames[0] += 3 * sb.spec.rate;
  rig.tick_after(500 * kMs);
  got = matched();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, slot0);
  const auto* ok = std::get_if<proto::match_outcome::Ok>(&got[0].gain_db);
  ASSERT_NE(ok, nullptr);
  EXPECT_NEAR(ok->gain_db, 20.0f, 1e-4);
}

TEST(OwnerPool, OptimiseLaysEveryChainOutAfreshUnderTheLoadMute) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto id = rig.strip(kDelay);
  const auto first = rig.member(id);
  ASSERT_EQ(rig.hosts.size(), 1u);
  rig.command(proto::cmd::OptimizePlugins{});
  EXPECT_TRUE(rig.state().session.loading);
  // Once the outputs are silent the hosts go and the chains are placed again.
  for (int i = 0; i < 4 && rig.hosts.size() < 2; ++i) rig.tick_after(500 * kMs);
  ASSERT_EQ(rig.hosts.size(), 2u);
  EXPECT_TRUE(rig.hosts[0]->closed);
  EXPECT_NE(rig.member(id), first);
  EXPECT_TRUE(rig.state().session.loading) << "until the chain runs again";
  rig.post(req::HostSaid{id.value, rig.member(id), shm::from_host::Running{1, 1, 1, {1}, 0}});
  rig.run_inbox();
  EXPECT_FALSE(rig.state().session.loading);
}

// An optimise's mute ends as a load's does: when every chain runs again and the outputs are
// silent, or 5 s after it began, with the load's line.
TEST(OwnerPool, AnOptimisesMuteEndsAsALoadsDoes) {
  test::LogCapture logs;
  CardOwner rig({.pool = true});
  rig.open();
  (void)rig.strip(kDelay);
  rig.command(proto::cmd::OptimizePlugins{});
  ASSERT_TRUE(rig.state().session.loading);
  // The chains placed afresh never report running: the mute lasts its 5 s.
  int ticks = 0;
  for (; ticks < 12 && rig.state().session.loading; ++ticks) rig.tick_after(500 * kMs);
  EXPECT_FALSE(rig.state().session.loading);
  EXPECT_EQ(ticks, 10) << "5 s after the optimise";
  const auto m = logs.messages();
  const auto at = [&](std::string_view text) {
    return std::find_if(m.begin(), m.end(),
                        [&](const std::string& l) { return l.find(text) != std::string::npos; }) -
           m.begin();
  };
  const auto afresh = at("sandboxes laid out afresh");
  const auto ends = at("session loaded: the load's mute ends");
  ASSERT_LT(afresh, std::ssize(m));
  ASSERT_LT(ends, std::ssize(m)) << ::testing::PrintToString(m);
  EXPECT_LT(afresh, ends);
  EXPECT_NE(m[ends].find("ready=false"), std::string::npos) << m[ends];
}

TEST(OwnerPool, ParametersReachTheStateAndOnlySettableOnesAreSet) {
  CardOwner rig({.pool = true});
  rig.open();
  const proto::InsertKind eq{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const auto id = rig.strip({eq});
  rig.command(proto::cmd::WatchParams{id, 0});
  rig.command(proto::cmd::WatchParams{id, 5});  // past the last slot: nothing asked
  ASSERT_EQ(rig.hosts.size(), 1u);
  EXPECT_EQ(rig.hosts[0]->count<shm::to_host::WatchParams>(), 1u);
  proto::ParamInfo gain{.id = 7, .title = "Gain", .default_ = -0.2, .value = 0.5};
  proto::ParamInfo meter{.id = 8, .title = "Meter", .read_only = true, .default_ = 1.5};
  test::LogCapture logs;
  const auto logged = [&](std::string_view text) {
    const auto m = logs.messages();
    return std::count_if(m.begin(), m.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  const auto deltas = [&](std::string_view kind) {
    const auto lines = rig.lines();
    const std::string head = "{\"Delta\":{\"" + std::string(kind) + "\":";
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(head); });
  };
  (void)rig.lines();
  // The same list again publishes nothing, and is logged again only when it took over 5 ms.
  struct ListRow {
    std::uint32_t us;
    long published, logged;
  };
  for (const auto& row : std::vector<ListRow>{{40, 1, 1}, {5000, 0, 1}, {5001, 0, 2}}) {
    rig.post(req::HostSaid{id.value, rig.member(id),
                           shm::from_host::Params{0, eq, {gain, meter}, row.us}});
    rig.run_inbox();
    EXPECT_EQ(deltas("Params"), row.published) << row.us;
    EXPECT_EQ(logged("plugin parameter list"), row.logged) << row.us;
  }
  EXPECT_TRUE(logs.logged_exactly(
      fmt::format("plugin parameter list strip={} slot=0 count=2 us=40", id.value)));
  ASSERT_EQ(rig.state().params.size(), 1u);
  ASSERT_EQ(rig.state().params[0].params.size(), 2u);
  EXPECT_EQ(rig.state().params[0].params[0].default_, 0.0) << "-0.2 clamps to 0";
  EXPECT_EQ(rig.state().params[0].params[1].default_, 1.0);

  // The host's values are clamped into 0…1, a NaN becoming 0, and always published.
  struct ValueRow {
    double value;
    double shown;
  };
  for (const auto& row : std::vector<ValueRow>{
           {0.25, 0.25}, {1.5, 1.0}, {-0.5, 0.0}, {0.75, 0.75}, {std::nan(""), 0.0}}) {
    rig.post(req::HostSaid{id.value, rig.member(id),
                           shm::from_host::ParamValues{0, eq, {{7, row.value, "v"}}}});
    rig.run_inbox();
    EXPECT_EQ(deltas("ParamValues"), 1) << row.value;
    EXPECT_EQ(rig.state().params[0].params[0].value, row.shown) << row.value;
  }
  rig.post(req::HostSaid{id.value, rig.member(id),
                         shm::from_host::ParamValues{0, eq, {{7, 0.25, "-6 dB"}, {8, 1.5, "x"}}}});
  rig.run_inbox();
  EXPECT_EQ(rig.state().params[0].params[0].value, 0.25);
  EXPECT_EQ(rig.state().params[0].params[1].value, 1.0);

  const proto::param_set::Normalized half{0.5};
  struct Row {
    proto::cmd::SetParam set;
    std::size_t sent;  // the SetParam messages the host has by then
  };
  for (const auto& row : std::vector<Row>{{{id, 0, 8, half}, 0},   // read-only
                                          {{id, 0, 9, half}, 0},   // not listed
                                          {{id, 1, 7, half}, 0},   // no list for the slot
                                          {{id, 0, 7, half}, 1}})  // settable
  {
    rig.command(row.set);
    EXPECT_EQ(rig.hosts[0]->count<shm::to_host::SetParam>(), row.sent) << row.set.id;
  }

  // Nobody renews the watch: after more than 3 s the list leaves the state.
  for (int i = 0; i < 8; ++i) rig.tick_after(500 * kMs);
  EXPECT_TRUE(rig.state().params.empty());
}

// A split send strip starts with copies of the plug-in settings of the send strip it was split
// from: its first chain carries them, so its inserts never play at their defaults.
TEST(OwnerPool, ASplitSendStripStartsWithTheSettingsOfItsSource) {
  CardOwner rig({.pool = true});
  rig.open();
  const auto out = [](std::uint16_t channel) {
    return proto::dest::Hw{proto::HwPort{test::kCard.id, channel}};
  };
  rig.command(proto::cmd::AddStrip{proto::Width::Mono});
  const auto channel = rig.state().strips.back().id;
  rig.command(proto::cmd::Connect{proto::source::Strip{channel, proto::send::Post{}}, out(0)});
  rig.command(proto::cmd::AddSendStrip{rig.state().connections.back().id});
  proto::Strip fx = rig.state().strips.back();
  ASSERT_EQ(fx.send_of, channel);
  rig.command(proto::cmd::Connect{proto::source::Strip{fx.id, proto::send::Post{}}, out(1)});
  const auto second = rig.state().connections.back().id;
  fx.inserts = kDelay;
  rig.command(proto::cmd::SetStrip{fx});
  ASSERT_TRUE(rig.pool().sandboxes().contains(fx.id));
  rig.post(req::HostSaid{fx.id.value, rig.member(fx.id),
                         shm::from_host::State{0, kDelay[0].value(), blob("knobs"), 120}});
  rig.run_inbox();
  const auto changes = rig.pool().changes();

  rig.command(proto::cmd::SplitSend{second});
  const auto split = rig.state().strips.back().id;
  ASSERT_NE(split, fx.id);
  ASSERT_TRUE(rig.pool().sandboxes().contains(split));
  EXPECT_EQ(rig.pool().states_of(split), rig.pool().states_of(fx.id));
  EXPECT_GT(rig.pool().changes(), changes) << "the copies reach the state's copy and the autosave";
  std::vector<shm::to_host::Chain> chains;
  for (const auto& h : rig.hosts)
    for (const auto& c : h->got)
      if (const auto* t = std::get_if<sandbox::ctl::To>(&c); t && t->member == rig.member(split))
        if (const auto* ch = std::get_if<shm::to_host::Chain>(&t->msg)) chains.push_back(*ch);
  ASSERT_FALSE(chains.empty());
  ASSERT_EQ(chains[0].states.size(), 1u);
  ASSERT_TRUE(chains[0].states[0].has_value());
  EXPECT_EQ(*chains[0].states[0], blob("knobs"));
}

struct TempDir {
  std::filesystem::path dir;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-pool-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(dir); }
};

TEST(OwnerPool, SettingsAreAutosavedAndGoWithTheFirstChainAfterARestart) {
  TempDir tmp;
  proto::StripId id;
  {
    CardOwner rig({.files = tmp.dir, .pool = true});
    rig.open();
    id = rig.strip(kDelay);
    rig.post(req::HostSaid{id.value, rig.member(id),
                           shm::from_host::State{0, kDelay[0].value(), blob("knobs"), 120}});
    rig.run_inbox();
    // Saves write the state: its copy follows the pool's.
    ASSERT_EQ(rig.state().plugin_states.size(), 1u);
    EXPECT_EQ(rig.state().plugin_states[0].blob, blob("knobs"));
    // A new session keeps nothing of them.
    rig.command(proto::cmd::NewSession{});
    EXPECT_TRUE(rig.pool().plugin_states().empty());
    rig.command(proto::cmd::Shutdown{});
  }
  {
    CardOwner rig({.files = tmp.dir, .pool = true});
    rig.open();
    id = rig.strip(kDelay);
    rig.post(req::HostSaid{id.value, rig.member(id),
                           shm::from_host::State{0, kDelay[0].value(), blob("knobs"), 120}});
    rig.run_inbox();
    // The pool's counter makes the autosave write.
    for (int i = 0; i < 4; ++i) rig.tick_after(500 * kMs);
    rig.command(proto::cmd::Shutdown{});
  }
  CardOwner rig({.files = tmp.dir, .pool = true});
  ASSERT_NE(proto::find_strip(rig.state().strips, id), nullptr);
  rig.open();
  ASSERT_EQ(rig.hosts.size(), 1u);
  std::vector<shm::to_host::Chain> chains;
  for (const auto& c : rig.hosts[0]->got)
    if (const auto* t = std::get_if<sandbox::ctl::To>(&c))
      if (const auto* ch = std::get_if<shm::to_host::Chain>(&t->msg)) chains.push_back(*ch);
  ASSERT_FALSE(chains.empty());
  ASSERT_EQ(chains[0].states.size(), 1u);
  ASSERT_TRUE(chains[0].states[0].has_value());
  EXPECT_EQ(*chains[0].states[0], blob("knobs"));
}

}  // namespace
}  // namespace engine
