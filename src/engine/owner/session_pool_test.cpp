// A session opened seamlessly over the plug-in pool (stub hosts that record what they are
// sent): the pool keeps the settings the switch gave it, against the live ones a capture
// asked for before the switch brings back after it.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "src/engine/owner/req.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/sandboxes.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/session/store.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine {
namespace {

using test::blob;
using test::CardOwner;
using test::kDelay;
using test::kMs;

// The newest chain each stub host was sent for `member`.
std::optional<shm::to_host::Chain> last_chain(const CardOwner& rig, std::uint64_t member) {
  std::optional<shm::to_host::Chain> out;
  for (const auto& h : rig.hosts)
    for (const auto& c : h->got)
      if (const auto* t = std::get_if<sandbox::ctl::To>(&c); t && t->member == member)
        if (const auto* ch = std::get_if<shm::to_host::Chain>(&t->msg)) out = *ch;
  return out;
}

TEST(SessionPool, ASeamlessSwitchKeepsTheSettingsItGaveThePool) {
  test::LogCapture logs;
  CardOwner rig({.pool = true});
  rig.open();
  const proto::InsertKind kind{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const proto::Inserts inserts{kind};
  const proto::StripId kept = rig.strip(inserts);
  rig.post(req::HostSaid{kept.value, rig.member(kept),
                         shm::from_host::State{0, kind, blob("live"), 120}});
  rig.run_inbox();
  ASSERT_EQ(rig.pool().states_of(kept).size(), 1u);

  // The file: the same strip with its saved settings, and one more strip with its own.
  proto::MixerState next = rig.state();
  ASSERT_FALSE(proto::run_command(next, proto::cmd::AddStrip{proto::Width::Mono}).refused());
  proto::Strip added = next.strips.back();
  added.inserts = inserts;
  ASSERT_FALSE(proto::run_command(next, proto::cmd::SetStrip{added}).refused());
  next.plugin_states = {proto::PluginState{kept, 0, kind, blob("saved")},
                        proto::PluginState{added.id, 0, kind, blob("fresh")}};
  next.session = {};
  next.session.name = "Show";
  const std::uint64_t member = rig.member(kept);
  rig.post(req::Disk{session::reply::SessionLoaded{"Show", std::move(next)}});
  rig.run_inbox();
  ASSERT_TRUE(logs.logged("session switched seamlessly session=Show"))
      << ::testing::PrintToString(logs.messages());
  ASSERT_EQ(rig.member(kept), member) << "the strip stayed in its sandbox";

  // The capture asked for before the switch answers after it, with the live settings.
  rig.post(req::HostSaid{kept.value, member, shm::from_host::State{0, kind, blob("live"), 120}});
  rig.run_inbox();
  for (int i = 0; i < 4; ++i) rig.tick_after(500 * kMs);

  const auto held = [&](proto::StripId s) -> std::optional<proto::StateBlob> {
    const auto st = rig.pool().states_of(s);
    if (st.size() != 1) return std::nullopt;
    const auto& [slot, k, b] = st[0];
    return b;
  };
  EXPECT_EQ(held(kept), blob("saved"));
  EXPECT_EQ(held(added.id), blob("fresh"));
  const auto chain = last_chain(rig, member);
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->states.size(), 1u);
  EXPECT_EQ(chain->states[0], blob("saved")) << "the host was sent the saved settings";
  // Saves write the state's copy: it follows the pool's.
  std::vector<proto::PluginState> saved;
  for (const auto& p : rig.state().plugin_states)
    if (p.strip == kept || p.strip == added.id) saved.push_back(p);
  EXPECT_EQ(saved.size(), 2u);
  for (const auto& p : saved) EXPECT_EQ(p.blob, p.strip == kept ? blob("saved") : blob("fresh"));
}

struct SessionDir {
  std::filesystem::path dir;
  SessionDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-spool-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~SessionDir() { std::filesystem::remove_all(dir); }
};

proto::MixerState saved_session(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto state = session::parse_session(text.str(), "test");
  EXPECT_TRUE(state) << (state ? "" : state.error());
  return state ? *state : proto::MixerState{};
}

proto::StripParts first_slot() {
  proto::StripParts parts;
  parts.slots[0] = true;
  return parts;
}

// Strip files are built with the settings the pool holds: a copy brings them onto its target.
TEST(SessionPool, ACopyCarriesThePluginSettingsThePoolHolds) {
  CardOwner rig({.pool = true});
  rig.open();
  const proto::InsertKind kind{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const proto::StripId from = rig.strip({kind});
  const proto::StripId onto = rig.strip({kind});
  rig.post(req::HostSaid{from.value, rig.member(from),
                         shm::from_host::State{0, kind, blob("knobs"), 120}});
  rig.run_inbox();
  rig.command(proto::cmd::CopyStrip{from, onto, first_slot()});
  rig.run_inbox();
  const auto held = rig.pool().states_of(onto);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(std::get<2>(held[0]), blob("knobs"));
}

// A template's plug-in settings live in the pool: its editor folds them in when it closes, and
// a session save writes them into the template, with no editing strip of its own.
TEST(SessionPool, ATemplatesPluginSettingsReachItsFileAndTheSessionSave) {
  SessionDir tmp;
  CardOwner rig({.files = tmp.dir, .pool = true});
  rig.open();
  const auto kind = kDelay[0].value();
  rig.command(proto::cmd::NewTemplate{"Vox"});
  ASSERT_EQ(rig.state().templates.size(), 1u);
  const std::uint32_t id = rig.state().templates[0].id;
  rig.command(proto::cmd::WatchTemplate{id});
  const auto editor = std::find_if(rig.state().strips.begin(), rig.state().strips.end(),
                                   [&](const proto::Strip& s) { return s.edits == id; });
  ASSERT_NE(editor, rig.state().strips.end());
  proto::Strip edited = *editor;
  edited.inserts = kDelay;
  rig.command(proto::cmd::SetStrip{edited});
  rig.post(req::HostSaid{edited.id.value, rig.member(edited.id),
                         shm::from_host::State{0, kind, blob("vox")}});
  rig.run_inbox();

  const auto template_states = [](const proto::MixerState& s) {
    return s.templates.size() == 1 ? s.templates[0].file.states : proto::SlotStates{};
  };
  const auto saved = [&](const std::string& name) {
    rig.command(proto::cmd::SaveSessionAs{name});
    rig.files().flush();
    rig.run_inbox();
    return saved_session(tmp.dir / "sessions" / (name + ".cvsession"));
  };
  // Open: the editing strip's settings go into the template, not beside the strips.
  const proto::MixerState open = saved("Open");
  ASSERT_EQ(template_states(open).size(), 1u);
  EXPECT_EQ(std::get<2>(template_states(open)[0]), blob("vox"));
  for (const auto& p : open.plugin_states) EXPECT_NE(p.strip, edited.id);
  for (const auto& s : open.strips) EXPECT_FALSE(s.edits);

  // Closed: the watch lapses, the pool keeps the full file, the state a copy without settings.
  for (int i = 0; i < 9; ++i) rig.tick_after(500 * kMs);
  rig.run_inbox();
  ASSERT_FALSE(proto::find_strip(rig.state().strips, edited.id));
  ASSERT_TRUE(rig.pool().templates().contains(id));
  ASSERT_EQ(rig.pool().templates().at(id).states.size(), 1u);
  EXPECT_EQ(std::get<2>(rig.pool().templates().at(id).states[0]), blob("vox"));
  EXPECT_TRUE(template_states(rig.state()).empty());
  const proto::MixerState closed = saved("Closed");
  ASSERT_EQ(template_states(closed).size(), 1u);
  EXPECT_EQ(std::get<2>(template_states(closed)[0]), blob("vox"));
}

// Writes `other` as the session "Other" and opens it, its file read and its answer taken.
void open_other(CardOwner& rig, const SessionDir& tmp, const proto::MixerState& other) {
  std::filesystem::create_directories(tmp.dir / "sessions");
  std::ofstream(tmp.dir / "sessions" / "Other.cvsession", std::ios::binary)
      << *session::to_text(other);
  rig.command(proto::cmd::OpenSession{"Other"});
  rig.files().flush();
  rig.run_inbox();
}

// A session opened muted hands its templates' full files to the pool, in place of the last
// session's: they are what its editors open and its saves write.
TEST(SessionPool, ASessionOpenedMutedHandsItsTemplatesToThePool) {
  SessionDir tmp;
  CardOwner rig({.files = tmp.dir, .pool = true});
  rig.open();
  rig.command(proto::cmd::NewTemplate{"Vox"});
  ASSERT_EQ(rig.state().templates.size(), 1u);
  const std::uint32_t id = rig.state().templates[0].id;
  ASSERT_TRUE(rig.pool().templates().contains(id));

  proto::MixerState other = rig.state();
  other.device = proto::DeviceInfo{"virtual:other", "Other"};  // another setup: opened muted
  other.templates[0].file.strip.inserts = kDelay;
  other.templates[0].file.states = {{0, kDelay[0].value(), blob("theirs")}};
  open_other(rig, tmp, other);
  ASSERT_EQ(rig.state().session.name, "Other");
  const auto& held = rig.pool().templates().at(id).states;
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(std::get<2>(held[0]), blob("theirs"));
}

// A session opened muted over running plug-ins: the last session's faults go and every member
// is re-armed, only the inserts whose settings differ from what their members hold load again,
// and the first capture of each insert is logged again.
TEST(SessionPool, ASessionOpenedMutedLoadsOnlyTheSettingsThatDiffer) {
  SessionDir tmp;
  test::LogCapture logs;
  CardOwner rig({.files = tmp.dir, .pool = true});
  rig.open();
  const proto::InsertKind kind{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const proto::StripId same = rig.strip({kind});
  const proto::StripId changed = rig.strip({kind});
  const proto::StripId refused = rig.strip({kind});
  for (const auto s : {same, changed})
    rig.post(
        req::HostSaid{s.value, rig.member(s), shm::from_host::State{0, kind, blob("live"), 120}});
  rig.post(req::HostSaid{refused.value, rig.member(refused),
                         shm::from_host::StateRefused{0, kind, "bad"}});
  rig.run_inbox();
  ASSERT_NE(rig.pool().faults(refused), nullptr);
  ASSERT_FALSE(rig.pool().sandboxes().contains(refused)) << "muted until re-enabled";
  rig.pool().sandboxes().at(same).rt->late.store(7);  // a late chunk counted
  const std::uint64_t same_member = rig.member(same), changed_member = rig.member(changed);
  const auto chains = [&](std::uint64_t member) {
    std::size_t n = 0;
    for (const auto& h : rig.hosts)
      for (const auto& c : h->got)
        if (const auto* t = std::get_if<sandbox::ctl::To>(&c); t && t->member == member)
          n += std::holds_alternative<shm::to_host::Chain>(t->msg);
    return n;
  };
  const std::size_t same_chains = chains(same_member), changed_chains = chains(changed_member);

  proto::MixerState other = rig.state();
  other.secondaries = {proto::Secondary{proto::DeviceInfo{"virtual:gone", "Gone"}}};
  other.plugin_states = {proto::PluginState{same, 0, kind, blob("live")},
                         proto::PluginState{changed, 0, kind, blob("theirs")},
                         proto::PluginState{refused, 0, kind, blob("fine")}};
  open_other(rig, tmp, other);
  ASSERT_EQ(rig.state().session.name, "Other");
  ASSERT_TRUE(logs.logged("muted for the open session=Other"));

  EXPECT_EQ(rig.member(same), same_member);
  EXPECT_EQ(chains(same_member), same_chains) << "its settings are the ones it holds";
  EXPECT_EQ(chains(changed_member), changed_chains + 1);
  const auto sent = last_chain(rig, changed_member);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->states.size(), 1u);
  EXPECT_EQ(sent->states[0], blob("theirs"));
  EXPECT_EQ(rig.pool().faults(refused), nullptr);
  EXPECT_TRUE(rig.pool().sandboxes().contains(refused)) << "placed again with its settings";
  EXPECT_EQ(rig.pool().sandboxes().at(same).rt->late.load(), 0u) << "re-armed";

  const std::string captured = "plugin settings captured strip=" + std::to_string(same.value);
  const int before = logs.count(captured);
  rig.post(
      req::HostSaid{same.value, same_member, shm::from_host::State{0, kind, blob("live"), 120}});
  rig.run_inbox();
  EXPECT_EQ(logs.count(captured), before + 1) << "the first capture since the open";
}

// The load mute of a session opened muted lasts until every plug-in chain runs (or 5 s), not
// only until the outputs have gone silent.
TEST(SessionPool, TheLoadMuteWaitsForThePluginChains) {
  SessionDir tmp;
  CardOwner rig({.files = tmp.dir, .pool = true});
  rig.open();
  proto::MixerState other = rig.state();
  other.secondaries = {proto::Secondary{proto::DeviceInfo{"virtual:gone", "Gone"}}};
  ASSERT_FALSE(proto::run_command(other, proto::cmd::AddStrip{proto::Width::Mono}).refused());
  proto::Strip s = other.strips.back();
  s.inserts = kDelay;
  ASSERT_FALSE(proto::run_command(other, proto::cmd::SetStrip{s}).refused());
  open_other(rig, tmp, other);
  ASSERT_EQ(rig.state().session.name, "Other");
  ASSERT_TRUE(rig.state().session.loading);
  // The stub host never reports its chain running: silent outputs alone do not end the mute.
  for (int i = 0; i < 6; ++i) rig.tick_after(500 * kMs);
  EXPECT_TRUE(rig.state().session.loading);
  for (int i = 0; i < 6; ++i) rig.tick_after(500 * kMs);
  EXPECT_FALSE(rig.state().session.loading) << "5 s at most";
}

// A partial load that recalls plug-in slots asks the live strip's host for its settings first,
// so that a plug-in moved since its last report is set back.
TEST(SessionPool, APartialLoadOfPluginSlotsCapturesTheLiveSettingsFirst) {
  SessionDir tmp;
  CardOwner rig({.files = tmp.dir, .pool = true});
  rig.open();
  const proto::StripId strip = rig.strip(kDelay);
  std::filesystem::create_directories(tmp.dir / "sessions");
  std::ofstream(tmp.dir / "sessions" / "Scene.cvsession", std::ios::binary)
      << *session::to_text(rig.state());
  const auto captures = [&] {
    std::size_t n = 0;
    for (const auto& h : rig.hosts) n += h->count<shm::to_host::Capture>();
    return n;
  };
  const std::size_t before = captures();
  proto::SceneScope scope;
  scope.strips = {{strip, first_slot()}};
  rig.command(proto::cmd::LoadPartial{"Scene", scope});
  rig.files().flush();
  rig.run_inbox();
  EXPECT_EQ(captures(), before + 1);
}

}  // namespace
}  // namespace engine
