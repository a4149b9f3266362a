// Sessions through the owner with the real session file service on a temporary folder:
// saving and the dirty flag, opening (seamless after the settle wait, or muted), renames that
// follow the disk, and the late answers of an older session.

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "src/engine/device/open_secondary.hpp"
#include "src/engine/session/store.hpp"
#include "src/engine/tess/kept.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/engine/testing/owner_harness.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::OwnerHarness;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

proto::Strip strip(std::uint32_t id, std::string name, float fader_db) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = std::move(name);
  s.fader_db = fader_db;
  return s;
}

void add_strip(proto::MixerState& s, proto::Strip strip) {
  s.channel_list.push_back(strip.id);
  s.next_id = strip.id.value + 1;
  s.strips.push_back(std::move(strip));
}

// The strips numbered in their order, for consoles that differ only in their strips' ids.
proto::MixerState renumbered(proto::MixerState s) {
  std::uint32_t next = 0;
  s.channel_list.clear();
  for (auto& strip : s.strips) {
    strip.id = proto::StripId{next++};
    s.channel_list.push_back(strip.id);
  }
  s.next_id = next;
  return s;
}

struct TempDir {
  fs::path dir;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "cv-desk-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Holds the disk thread before each job while closed, so a test decides whether an answer
// comes before or after the owner's next turn.
struct DiskGate {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  void set(bool o) {
    {
      std::lock_guard g(m);
      open = o;
    }
    cv.notify_all();
  }
  void pass() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
};

struct Desk : ::testing::Test {
  TempDir tmp;
  test::LogCapture logs;
  std::shared_ptr<DiskGate> gate = std::make_shared<DiskGate>();
  std::unique_ptr<OwnerHarness> h = start();
  // A test that stopped with the gate closed still lets the disk thread finish.
  ~Desk() override { gate->set(true); }

  std::unique_ptr<OwnerHarness> start() {
    OwnerHarness::Options o;
    o.config_dir = tmp.dir;
    o.disk_hooks.before_job = [gate = gate](const session::Io&) { gate->pass(); };
    auto out = std::make_unique<OwnerHarness>(std::move(o));
    settle(*out);
    out->lines();
    return out;
  }
  // Every disk job posted so far has answered, and its answer was taken.
  static void settle(OwnerHarness& x) {
    x.files()->flush();
    x.drain();
  }
  void command(proto::Command c) {
    h->post(std::move(c));
    h->drain();
  }
  // The texts of the notices among the lines broadcast since the last look.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    constexpr std::string_view kNotice = R"({"Delta":{"Notice":")";
    for (const auto& l : h->lines())
      if (l.starts_with(kNotice))
        out.push_back(l.substr(kNotice.size(), l.size() - kNotice.size() - 3));
    return out;
  }
  void write_session(std::string_view name, const proto::MixerState& s) {
    fs::create_directories(tmp.dir / "sessions");
    std::ofstream(tmp.dir / "sessions" / (std::string(name) + ".cvsession"), std::ios::binary)
        << *session::to_text(s);
  }
  fs::path file(std::string_view name) {
    return tmp.dir / "sessions" / (std::string(name) + ".cvsession");
  }
};

TEST_F(Desk, ASaveClearsTheFlagOnlyWhenTheConsoleIsStillWhatWasSaved) {
  h->change([](proto::MixerState& s) { add_strip(s, strip(1, "Kick", -6.0f)); });
  command(proto::cmd::SetSceneFade{100});
  ASSERT_TRUE(h->state().session.dirty);

  // A change after the save was asked: the report leaves the session dirty. The disk waits
  // until the change is in, as a slow disk would.
  gate->set(false);
  command(proto::cmd::SaveSessionAs{"Show"});
  EXPECT_EQ(h->state().session.name, "Show");
  command(proto::cmd::SetSceneFade{200});
  gate->set(true);
  settle(*h);
  EXPECT_TRUE(fs::exists(file("Show")));
  EXPECT_TRUE(h->state().session.dirty);
  EXPECT_FALSE(logs.logged("session saved"));

  // Twice without changes: the first report cleans, the second finds nothing to take.
  command(proto::cmd::SaveSession{});
  command(proto::cmd::SaveSession{});
  settle(*h);
  EXPECT_FALSE(h->state().session.dirty);
  EXPECT_TRUE(logs.logged("session saved session=Show"));
}

TEST_F(Desk, SaveWithoutANameAndUnsafeNamesDoNothing) {
  const std::string bads[] = {"../x",
                              "a/../../y",
                              "/abs",
                              ".hidden",
                              std::string("a\0b", 3),
                              "1/2/3/4/5/6/7/8/9",
                              std::string(65, 'n')};
  for (const std::string& bad : bads) {
    command(proto::cmd::SaveSessionAs{bad});
    command(proto::cmd::OpenSession{bad});
  }
  command(proto::cmd::SaveSession{});
  settle(*h);
  EXPECT_FALSE(logs.logged("saving session"));
  EXPECT_EQ(h->state().session.name, std::nullopt);
  EXPECT_FALSE(fs::exists(tmp.dir / "sessions") && !fs::is_empty(tmp.dir / "sessions"));
}

TEST_F(Desk, RecallSettingsGoToOtherFilesAndAnOverwrittenSessionIsPreviewedAgain) {
  write_session("Show", proto::MixerState{});
  command(proto::cmd::SaveSessionAs{"Open"});
  settle(*h);
  ASSERT_EQ(h->state().session.name, "Open");
  const std::string open_before = slurp(file("Open"));
  const std::string show_before = slurp(file("Show"));

  // The open session keeps its fade in the state; another session's file is written.
  command(proto::cmd::SetRecallFade{"Open", 250});
  command(proto::cmd::SetRecallFade{"Show", 250});
  settle(*h);
  EXPECT_EQ(slurp(file("Open")), open_before);
  EXPECT_NE(slurp(file("Show")), show_before);

  // Saving onto a listed name in another letter case reads its preview again.
  h->lines();
  command(proto::cmd::SaveSessionAs{"show"});
  settle(*h);
  bool previewed = false;
  for (const auto& l : h->lines())
    previewed = previewed || l.find(R"("SessionPeek":{"path":"show")") != std::string::npos;
  EXPECT_TRUE(previewed);
}

TEST_F(Desk, APreviewGoesOnlyToTheConnectionsThatAskedForIt) {
  write_session("Show", proto::MixerState{});
  write_session("Other", proto::MixerState{});
  command(proto::cmd::SaveSessionAs{"Open"});  // lists the two files
  settle(*h);
  auto seven = h->subscribe(7);
  auto eight = h->subscribe(8);
  const auto peeks = [](Broadcast::Receiver& r) {
    std::vector<std::string> out;
    constexpr std::string_view kPeek = R"({"Delta":{"SessionPeek":{"path":")";
    for (auto next = r.next(); std::holds_alternative<Line>(next); next = r.next()) {
      const std::string& l = *std::get<Line>(next);
      if (l.starts_with(kPeek))
        out.push_back(l.substr(kPeek.size(), l.find('"', kPeek.size()) - kPeek.size()));
    }
    return out;
  };
  using Paths = std::vector<std::string>;
  const auto ask = [&](std::string path, std::uint64_t conn) {
    h->post(proto::cmd::PeekSession{std::move(path)}, conn);
    h->drain();
  };

  ask("Show", 7);
  ask("Other", 8);
  settle(*h);
  EXPECT_EQ(peeks(*seven.deltas), Paths{"Show"});
  EXPECT_EQ(peeks(*eight.deltas), Paths{"Other"});
  for (const auto& l : h->lines()) EXPECT_EQ(l.find("SessionPeek"), std::string::npos) << l;

  // Asked by both while the read is under way (queued before its answer can be): one read,
  // one answer to each.
  h->post(proto::cmd::PeekSession{"Show"}, 7);
  h->post(proto::cmd::PeekSession{"Show"}, 8);
  h->post(proto::cmd::PeekSession{"Show"}, 8);
  h->drain();
  settle(*h);
  EXPECT_EQ(peeks(*seven.deltas), Paths{"Show"});
  EXPECT_EQ(peeks(*eight.deltas), Paths{"Show"});

  // The engine's own re-read after a save over the file is everyone's.
  command(proto::cmd::SaveSessionAs{"Other"});
  settle(*h);
  EXPECT_EQ(peeks(*seven.deltas), Paths{"Other"});
  EXPECT_EQ(peeks(*eight.deltas), Paths{"Other"});
}

TEST_F(Desk, DiskFailuresReachTheUsers) {
  const auto post = [&](session::Reply r) {
    ASSERT_TRUE(h->inbox().sender().post(req::Disk{std::move(r)}));
    h->drain();
  };
  // A failed save of a clean session marks it dirty before the notice.
  ASSERT_FALSE(h->state().session.dirty);
  post(session::reply::SessionSaveFailed{"Show not saved: disk full"});
  EXPECT_TRUE(h->state().session.dirty);
  EXPECT_EQ(notices(), std::vector<std::string>{"Show not saved: disk full"});

  // Autosave failures: every one logged, shown once a minute.
  for (const auto wait : {0s, 30s, 30s, 1s}) {
    h->wait(wait);
    post(session::reply::AutosaveFailed{"autosave not written: disk full"});
  }
  EXPECT_EQ(notices(), (std::vector<std::string>{"autosave not written: disk full",
                                                 "autosave not written: disk full"}));
  const auto messages = logs.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "autosave not written: disk full"), 4);

  post(session::reply::Warning{"strip file Kick not saved: disk full"});
  EXPECT_EQ(notices(), std::vector<std::string>{"strip file Kick not saved: disk full"});
}

TEST_F(Desk, TheOpenSessionIsRenamedOnlyWhenTheDiskMovedIt) {
  command(proto::cmd::NewFolder{"archive"});
  command(proto::cmd::SaveSessionAs{"live/monday"});
  command(proto::cmd::SaveSessionAs{"other"});
  command(proto::cmd::SaveSessionAs{"live/monday"});
  command(proto::cmd::SetSceneFade{300});
  settle(*h);
  ASSERT_TRUE(h->state().session.dirty);
  notices();

  // Onto an existing name: refused by the disk, the name stays, one notice.
  command(proto::cmd::RenameSession{"live/monday", "other"});
  settle(*h);
  EXPECT_EQ(h->state().session.name, "live/monday");
  EXPECT_EQ(notices().size(), 1u);

  // The folder moves: nothing changes in the command's own turn, the reply renames.
  h->post(proto::cmd::RenameSession{"live", "archive/live"});
  h->owner().turn(0);
  EXPECT_EQ(h->state().session.name, "live/monday");
  settle(*h);
  EXPECT_EQ(h->state().session.name, "archive/live/monday");
  EXPECT_TRUE(h->state().session.dirty);
  EXPECT_TRUE(fs::exists(file("archive/live/monday")));

  // A session that is not open: no change of name.
  command(proto::cmd::RenameSession{"other", "elsewhere"});
  settle(*h);
  EXPECT_EQ(h->state().session.name, "archive/live/monday");
}

TEST_F(Desk, ASavedConsoleOpensInANewEngineAsItWas) {
  h->change([](proto::MixerState& s) {
    add_strip(s, strip(1, "Kick", -6.0f));
    add_strip(s, strip(2, "Snare", -3.5f));
  });
  command(proto::cmd::SetSceneFade{120});
  command(proto::cmd::SaveSessionAs{"Gig"});
  settle(*h);
  const proto::MixerState first = content(h->state());
  h.reset();

  h = start();
  command(proto::cmd::OpenSession{"Gig"});
  settle(*h);
  EXPECT_EQ(h->deferred(), 1u) << "a seamless switch waits for the settle time";
  h->run_for(499ms);
  EXPECT_EQ(h->state().session.name, std::nullopt);
  h->run_for(1ms);
  EXPECT_EQ(h->state().session.name, "Gig");
  EXPECT_FALSE(h->state().session.dirty);
  // Strips the live console lacked are added by the switch under ids of its own.
  EXPECT_EQ(*session::to_text(renumbered(content(h->state()))),
            *session::to_text(renumbered(first)));
  EXPECT_TRUE(logs.logged("session switched seamlessly session=Gig strips=2"));
}

// An opened session reads saved and holds what its file holds, whichever session it replaces
// (itself included): a hardware output that a strip of the old session held plays the new
// session's strip, and a control strip keeps its stage and slot shares, seamlessly or muted.
TEST_F(Desk, AnOpenedSessionHoldsWhatItsFileHolds) {
  const proto::HwPort stage{"stage", 0, proto::Width::Mono};
  const auto play_out = [&](proto::MixerState& s, std::uint32_t id) {
    s.connections.push_back(proto::Connection{
        proto::ConnId{s.next_conn++}, proto::source::Strip{proto::StripId{id}, proto::send::Post{}},
        proto::dest::Hw{stage}});
  };
  proto::MixerState big;
  add_strip(big, strip(1, "Ch 1", 0.0f));
  play_out(big, 1);
  proto::MixerState friday;
  add_strip(friday, strip(5, "Kick In", -3.0f));
  add_strip(friday, strip(6, "Snare", 0.0f));
  proto::Strip vca = strip(7, "Drum VCA", 0.0f);
  vca.group = proto::Group{true, true, {false, false, true, false, false}, {false, true}};
  add_strip(friday, vca);
  for (std::size_t i = 0; i < 2; ++i) {
    friday.strips[i].groups = {proto::StripId{7}};
    friday.strips[i].section.comp.on = true;
  }
  play_out(friday, 5);
  proto::MixerState card = friday;
  card.device = proto::DeviceInfo{"virtual:card", "Card"};  // opened muted
  // Two shows whose channels were never moved (no order of the user's own): Keys, the
  // second channel of one, is missing from the other, which has Talkback.
  const auto show = [&](std::vector<const char*> names) {
    proto::MixerState s;
    std::uint32_t id = 20;
    for (const char* n : names) add_strip(s, strip(id++, n, 0.0f));
    s.channel_list.clear();
    play_out(s, 20);
    return s;
  };
  const proto::MixerState show_a = show({"Guitar", "Keys", "Lead Vocal", "Backing Vocal 1"});
  proto::MixerState show_b = show({"Guitar", "Lead Vocal", "Backing Vocal 1"});
  add_strip(show_b, strip(24, "Talkback", 0.0f));
  show_b.channel_list.clear();
  const std::pair<const char*, const proto::MixerState*> files[] = {{"Big", &big},
                                                                    {"Friday", &friday},
                                                                    {"Card", &card},
                                                                    {"Show A", &show_a},
                                                                    {"Show B", &show_b}};
  for (const auto& [name, state] : files) write_session(name, *state);
  // The channels' names in console order.
  const auto order = [](const proto::MixerState& s) {
    std::vector<std::string> out;
    for (const auto id : proto::channel_order(s))
      out.push_back(proto::find_strip(s.strips, id)->name);
    return out;
  };

  const auto named = [&](std::string_view name) {
    const auto& strips = h->state().strips;
    const auto it = std::find_if(strips.begin(), strips.end(),
                                 [&](const proto::Strip& x) { return x.name == name; });
    return it == strips.end() ? nullptr : &*it;
  };
  struct Case {
    const char* session;
    const char* plays_out;
  };
  for (const auto& [session, plays_out] :
       {Case{"Friday", "Kick In"}, Case{"Big", "Ch 1"}, Case{"Friday", "Kick In"},
        Case{"Friday", "Kick In"}, Case{"Card", "Kick In"}, Case{"Show B", "Guitar"},
        Case{"Show A", "Guitar"}, Case{"Show B", "Guitar"}}) {
    command(proto::cmd::OpenSession{session});
    settle(*h);
    h->run_for(600ms);
    settle(*h);
    ASSERT_EQ(h->state().session.name, session);
    EXPECT_EQ(notices(), std::vector<std::string>{}) << session;
    EXPECT_FALSE(h->state().session.dirty) << session;
    const auto& routes = h->state().connections;
    ASSERT_EQ(routes.size(), 1u) << session;
    const proto::Strip* player = named(plays_out);
    ASSERT_TRUE(player) << session;
    EXPECT_EQ(routes[0].from, proto::Source(proto::source::Strip{player->id, proto::send::Post{}}))
        << session;
    EXPECT_EQ(routes[0].to, proto::Dest(proto::dest::Hw{stage})) << session;
    const auto file = std::find_if(std::begin(files), std::end(files), [&](const auto& f) {
      return f.first == std::string_view(session);
    });
    EXPECT_EQ(order(h->state()), order(*file->second)) << session;
    if (const proto::Strip* v = named("Drum VCA")) {
      EXPECT_EQ(v->group, vca.group) << session;
      EXPECT_EQ(named("Kick In")->groups, std::vector<proto::StripId>{v->id}) << session;
    }
  }
}

// The plug-in settings a line to the clients carries, the state's and its templates': a
// snapshot's, a loaded console's, a preview's or a template's; none when the line is none of
// these.
std::size_t settings_of(const proto::StripFile& file) {
  std::size_t n = file.states.size();
  for (const auto& s : file.send_strips) n += s.states.size();
  return n;
}
std::size_t settings_of(const proto::MixerState& state) {
  std::size_t n = state.plugin_states.size();
  for (const auto& t : state.templates) n += settings_of(t.file);
  return n;
}
std::optional<std::size_t> settings_in(const std::string& line) {
  auto message = proto::read_to_ui(line);
  if (!message) return std::nullopt;
  if (const auto* s = std::get_if<proto::to_ui::Snapshot>(&*message)) return settings_of(*s->state);
  const auto* d = std::get_if<proto::to_ui::Delta>(&*message);
  if (!d) return std::nullopt;
  if (const auto* l = std::get_if<proto::delta::Loaded>(&*d->delta)) return settings_of(*l->state);
  if (const auto* p = std::get_if<proto::delta::SessionPeek>(&*d->delta); p && p->peek)
    return settings_of(**p->peek);
  if (const auto* t = std::get_if<proto::delta::Template>(&*d->delta))
    return settings_of(t->template_.file);
  return std::nullopt;
}

TEST_F(Desk, ClientsSeeNoPlugInSettingsWhileTheEngineSavesThem) {
  const proto::InsertKind kind{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const std::string bytes = "knobs";
  const proto::StateBlob knobs{proto::BlobStream::of_bytes({bytes.begin(), bytes.end()}), {}};
  proto::MixerState fx;
  proto::Strip s = strip(1, "Vox", 0.0f);
  s.inserts = proto::Inserts{kind};
  add_strip(fx, s);
  fx.plugin_states = {proto::PluginState{s.id, 0, kind, knobs}};
  proto::Template tmpl;
  tmpl.id = 1;
  tmpl.name = "Vox";
  tmpl.file.strip = strip(0, "Vox", 0.0f);
  tmpl.file.strip.inserts = proto::Inserts{kind};
  tmpl.file.states = {{0, kind, knobs}};
  fx.templates = {tmpl};
  fx.next_template = 2;
  fx.device = proto::DeviceInfo{"virtual:card", "Card"};  // opened muted: one Loaded line
  write_session("Fx", fx);

  command(proto::cmd::OpenSession{"Fx"});
  settle(*h);
  ASSERT_EQ(h->state().session.name, "Fx");
  ASSERT_EQ(settings_of(h->state()), 2u) << "the engine keeps them";
  std::vector<std::size_t> sent;
  for (const auto& l : h->lines())
    if (const auto n = settings_in(l)) sent.push_back(*n);
  EXPECT_EQ(sent, std::vector<std::size_t>{0}) << "the Loaded line";

  auto seven = h->subscribe(7);
  EXPECT_EQ(settings_in(*seven.snapshot), 0u);
  EXPECT_EQ(settings_of(h->state()), 2u) << "set aside only while written";
  command(proto::cmd::SetTemplate{1, "Voice", {}});
  sent.clear();
  for (const auto& l : h->lines())
    if (const auto n = settings_in(l)) sent.push_back(*n);
  EXPECT_EQ(sent, std::vector<std::size_t>{0}) << "the renamed template";

  command(proto::cmd::SaveSessionAs{"Kept"});
  settle(*h);
  const auto kept = session::read(tmp.dir / "sessions", "Kept");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->plugin_states.size(), 1u);
  EXPECT_EQ(kept->plugin_states[0].blob, knobs);
  ASSERT_EQ(kept->templates.size(), 1u);
  ASSERT_EQ(kept->templates[0].file.states.size(), 1u);
  EXPECT_EQ(std::get<2>(kept->templates[0].file.states[0]), knobs);

  // A preview of a file that holds settings does not show them either.
  for (auto next = seven.deltas->next(); std::holds_alternative<Line>(next);
       next = seven.deltas->next()) {
  }
  h->post(proto::cmd::PeekSession{"Kept"}, 7);
  h->drain();
  settle(*h);
  sent.clear();
  for (auto next = seven.deltas->next(); std::holds_alternative<Line>(next);
       next = seven.deltas->next())
    if (const auto n = settings_in(*std::get<Line>(next))) sent.push_back(*n);
  EXPECT_EQ(sent, std::vector<std::size_t>{0}) << "the preview";
}

// A respawned engine resumes the Auto leeways its crashed run kept, for that run's session: a
// session opened afterwards, muted or seamlessly, resumes none.
TEST_F(Desk, AnOpenedSessionResumesNoLeewayOfTheCrashedRun) {
  proto::MixerState same, other;
  add_strip(same, strip(1, "A", 0.0f));
  other = same;
  other.device = proto::DeviceInfo{"virtual:card", "Card"};  // another clock device: muted
  write_session("Same", same);
  write_session("Other", other);
  const auto leeways = tmp.dir / "leeway" / std::string(tess::kLeewayFile);
  std::filesystem::create_directories(leeways.parent_path());
  for (const char* name : {"Same", "Other"}) {
    proto::LinkConfig link;
    link.id = 1;
    std::ofstream(leeways) << tess::encode_kept({{link, 48000, 9600}});
    audio::set_link_leeway_file(leeways);
    audio::link_kept().start(true);
    ASSERT_EQ(audio::link_kept().resume_list().size(), 1u) << name;
    command(proto::cmd::OpenSession{name});
    settle(*h);
    h->run_for(600ms);
    settle(*h);
    ASSERT_EQ(h->state().session.name, name);
    EXPECT_TRUE(audio::link_kept().resume_list().empty()) << name;
  }
  audio::set_link_leeway_file({});
}

TEST_F(Desk, OpeningSessionsOneAfterAnother) {
  proto::MixerState a, b, other;
  add_strip(a, strip(1, "A", 0.0f));
  add_strip(b, strip(1, "B", -10.0f));
  add_strip(other, strip(1, "C", 0.0f));
  other.device = proto::DeviceInfo{"virtual:card", "Card"};
  other.mute_all = false;
  write_session("A", a);
  write_session("B", b);
  write_session("Other", other);

  // A then B within the settle time: A is dropped with its notice, B switches.
  command(proto::cmd::OpenSession{"A"});
  settle(*h);
  h->run_for(200ms);
  command(proto::cmd::OpenSession{"B"});
  settle(*h);
  h->run_for(600ms);
  EXPECT_EQ(notices(),
            std::vector<std::string>{"A not loaded: another session was opened meanwhile"});
  EXPECT_EQ(h->state().session.name, "B");
  ASSERT_EQ(h->state().strips.size(), 1u);
  EXPECT_EQ(h->state().strips[0].name, "B");

  // Another clock device: opened muted at once, Mute All kept, the load mute ends once the
  // outputs are silent (no device runs here).
  command(proto::cmd::SetMuteAll{true});
  const auto generation = h->owner().session_generation();
  command(proto::cmd::OpenSession{"Other"});
  settle(*h);
  EXPECT_EQ(h->deferred(), 0u);
  EXPECT_EQ(h->state().session.name, "Other");
  EXPECT_TRUE(h->state().mute_all);
  EXPECT_FALSE(h->state().session.loading);
  EXPECT_EQ(h->owner().session_generation(), generation + 1);
  EXPECT_TRUE(logs.logged("muted for the open session=Other why=the clock device differs"));
  EXPECT_TRUE(logs.logged("session loaded: the load's mute ends"));

  // An unreadable file leaves the console as it is.
  std::ofstream(file("Broken")) << "not a session";
  command(proto::cmd::OpenSession{"Broken"});
  settle(*h);
  EXPECT_EQ(h->state().session.name, "Other");
  const auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].rfind("Broken could not be opened: ", 0), 0u) << n[0];
}

// Every late answer of a session that is no longer open changes nothing but says so.
TEST_F(Desk, LateAnswersOfAnOlderSessionAreDropped) {
  proto::MixerState a;
  add_strip(a, strip(1, "A", 0.0f));
  write_session("A", a);
  command(proto::cmd::OpenSession{"A"});
  settle(*h);
  const std::uint64_t old = h->owner().session_generation();
  command(proto::cmd::NewSession{});
  h->run_for(600ms);  // the switch prepared for A falls due under the new session
  EXPECT_EQ(h->state().session.name, std::nullopt);
  EXPECT_EQ(notices(),
            std::vector<std::string>{"A not loaded: another session was opened meanwhile"});

  struct Case {
    session::Reply reply;
    std::string notice;
  };
  session::PartialLoad stale{old, {}};
  std::vector<Case> cases;
  cases.push_back({session::reply::PartialRead{stale, "P", proto::MixerState{}},
                   "P not loaded: another session was opened meanwhile"});
  // A file that could not be read says so, whichever session is open.
  cases.push_back({session::reply::PartialRead{stale, "F", tl::unexpected(std::string("gone"))},
                   "F could not be read: gone"});
  cases.push_back({session::reply::PartialTargetRead{stale, "T", std::nullopt},
                   "T not saved: another session was opened meanwhile"});
  cases.push_back({session::reply::StripFileReady{session::StripLoad{{}, false, {}, old}, "Kick",
                                                  proto::StripFile{}},
                   "Kick not loaded: another session was opened meanwhile"});
  for (auto& c : cases) {
    const proto::MixerState before = h->state();
    ASSERT_TRUE(h->inbox().sender().post(req::Disk{std::move(c.reply)}));
    h->drain();
    EXPECT_EQ(notices(), std::vector<std::string>{c.notice});
    EXPECT_TRUE(h->state() == before) << c.notice;
  }
  EXPECT_TRUE(logs.logged("partial load: not read: gone session=F"));
  // The owner's own deferred steps: a notice, or for shared-slot copies only a log line.
  struct Step {
    Req req;
    std::vector<std::string> notices;
    std::string logged;
  };
  std::vector<Step> steps;
  steps.push_back({req::PartialDue{old, std::make_unique<proto::MixerState>(), "Q", {}},
                   {"Q not loaded: another session was opened meanwhile"},
                   ""});
  steps.push_back({req::StripCopyDue{{}, false, {}, {}, old},
                   {"Copy not done: another session was opened meanwhile"},
                   ""});
  steps.push_back({req::StripCopyDue{{}, true, {}, {}, old},
                   {},
                   "a shared slot's copy dropped: another session was opened"});
  steps.push_back({req::Disk{session::reply::StripFileReady{session::StripLoad{{}, true, {}, old},
                                                            "Kick", proto::StripFile{}}},
                   {},
                   "a shared slot's copy dropped: another session was opened"});
  steps.push_back({req::TemplateClosed{1, old}, {}, ""});
  for (auto& step : steps) {
    const proto::MixerState before = h->state();
    const std::size_t lines_before = logs.messages().size();
    const std::string tag = req_tag(step.req);
    ASSERT_TRUE(h->inbox().sender().post(std::move(step.req)));
    h->drain();
    EXPECT_EQ(notices(), step.notices) << tag;
    EXPECT_TRUE(h->state() == before) << tag;
    if (!step.logged.empty()) {
      const auto messages = logs.messages();
      EXPECT_NE(std::find(messages.begin() + lines_before, messages.end(), step.logged),
                messages.end())
          << tag;
    }
  }

  // A partial save whose wait ended under another session writes nothing.
  ASSERT_TRUE(h->inbox().sender().post(req::PartialSaveDue{old, "Late", {}}));
  h->drain();
  settle(*h);
  EXPECT_EQ(notices(),
            std::vector<std::string>{"Late not saved: another session was opened meanwhile"});
  EXPECT_FALSE(fs::exists(file("Late")));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Partial loads and saves through the owner: the wait only when plug-in settings or a switch
// must go first, and the merge into the session that exists whatever its letter case.
struct Partial : Desk {
  proto::SceneScope scope(bool slots) {
    proto::StripParts parts;
    parts.fader_mute = true;
    parts.slots[0] = slots;
    return proto::SceneScope{{{proto::StripId{1}, parts}}, {}};
  }
  void SetUp() override {
    h->change([](proto::MixerState& s) { add_strip(s, strip(1, "Kick", 0.0f)); });
    proto::MixerState file;
    add_strip(file, strip(1, "Kick", -12.0f));
    write_session("Scene", file);
  }
  float fader() const { return h->state().strips.at(0).fader_db; }
};

TEST_F(Partial, LoadsAtOnceOrAfterTheWaitAndNeverIntoAnotherSession) {
  command(proto::cmd::LoadPartial{"Scene", scope(false)});
  settle(*h);
  h->drain();
  EXPECT_EQ(h->deferred(), 0u);
  EXPECT_FLOAT_EQ(fader(), -12.0f);
  EXPECT_TRUE(logs.logged("partial load session=Scene skipped=0"));

  // With insert slots in the scope, the hosts get 500 ms to report their settings.
  h->change([](proto::MixerState& s) { s.strips.at(0).fader_db = 0.0f; });
  command(proto::cmd::LoadPartial{"Scene", scope(true)});
  settle(*h);
  EXPECT_FLOAT_EQ(fader(), 0.0f);
  h->run_for(500ms);
  EXPECT_FLOAT_EQ(fader(), -12.0f);

  // A switch pending: the load waits behind it and finds another session when it is due.
  proto::MixerState other;
  add_strip(other, strip(1, "Kick", -3.0f));
  write_session("Other", other);
  h->change([](proto::MixerState& s) { s.strips.at(0).fader_db = 0.0f; });
  notices();
  command(proto::cmd::OpenSession{"Other"});
  settle(*h);
  command(proto::cmd::LoadPartial{"Scene", scope(false)});
  settle(*h);
  h->run_for(600ms);
  EXPECT_EQ(h->state().session.name, "Other");
  EXPECT_FLOAT_EQ(fader(), -3.0f);
  EXPECT_EQ(notices(),
            std::vector<std::string>{"Scene not loaded: another session was opened meanwhile"});

  // An unreadable file: one warning, one notice, the console as it was.
  std::ofstream(file("Broken")) << "not a session";
  command(proto::cmd::LoadPartial{"Broken", scope(false)});
  settle(*h);
  const auto n = notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].rfind("Broken could not be read: ", 0), 0u) << n[0];
  EXPECT_FLOAT_EQ(fader(), -3.0f);
}

TEST_F(Partial, SavesMergeIntoTheExistingFileOrWriteTheWholeConsole) {
  proto::MixerState show;
  add_strip(show, strip(1, "Kick", 6.0f));
  add_strip(show, strip(2, "Snare", 1.0f));
  write_session("show", show);
  command(proto::cmd::SaveSession{});   // nothing: no name yet
  command(proto::cmd::NewFolder{"x"});  // a new listing of the sessions
  settle(*h);
  h->change([](proto::MixerState& s) { s.strips.at(0).fader_db = -20.0f; });

  command(proto::cmd::SavePartial{"Show", scope(false)});
  h->run_for(500ms);
  settle(*h);
  h->drain();
  settle(*h);
  EXPECT_FALSE(fs::exists(file("Show")));
  auto merged = session::read(tmp.dir / "sessions", "show");
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ(merged->strips.size(), 2u);
  EXPECT_FLOAT_EQ(merged->strips[0].fader_db, -20.0f);  // the scope's part of the live console
  EXPECT_FLOAT_EQ(merged->strips[1].fader_db, 1.0f);    // the rest as the file had it

  // No such file: the whole console, whatever the scope.
  command(proto::cmd::SavePartial{"Fresh", scope(false)});
  h->run_for(500ms);
  settle(*h);
  h->drain();
  settle(*h);
  auto fresh = session::read(tmp.dir / "sessions", "Fresh");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->strips.size(), 1u);
  EXPECT_TRUE(logs.logged("partial save: a new file session=Fresh"));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Strip files through the owner: saves wait for their plug-ins' settings and are forgotten
// when their file goes meanwhile; loads, resets and copies all end in one load.
struct Strips : Desk {
  void SetUp() override {
    h->change([](proto::MixerState& s) {
      add_strip(s, strip(1, "Kick", -7.0f));
      add_strip(s, strip(2, "Snare", 0.0f));
    });
  }
  static proto::StripParts fader() {
    proto::StripParts parts;
    parts.fader_mute = true;
    return parts;
  }
  bool listed(std::string_view path) const {
    for (const auto& e : h->state().strip_files)
      if (e.path == path) return true;
    return false;
  }
  float fader_of(std::uint32_t id) const {
    return proto::find_strip(h->state().strips, proto::StripId{id})->fader_db;
  }
};

TEST_F(Strips, ASavedStripLoadsOntoAnother) {
  command(proto::cmd::SaveStripFile{proto::StripId{1}, "drums/kick"});
  settle(*h);
  EXPECT_FALSE(listed("drums/kick"));
  h->run_for(500ms);
  settle(*h);
  ASSERT_TRUE(listed("drums/kick")) << logs.messages().back();

  command(proto::cmd::LoadStripFile{"drums/kick", proto::StripId{2}, fader()});
  settle(*h);
  h->drain();
  EXPECT_FLOAT_EQ(fader_of(2), -7.0f);
  EXPECT_TRUE(logs.logged("strip file loaded strip=2 name=drums/kick"));
}

// A shut-down within a save's wait writes the file at once, unless another session was opened
// after it was asked for.
TEST_F(Strips, ShutdownWritesTheWaitingSavesOfTheCurrentSession) {
  command(proto::cmd::SaveStripFile{proto::StripId{1}, "old"});
  command(proto::cmd::NewSession{});
  h->change([](proto::MixerState& s) { add_strip(s, strip(1, "Kick", -7.0f)); });
  command(proto::cmd::SaveStripFile{proto::StripId{1}, "kept"});
  h->post(proto::cmd::Shutdown{});
  Owner::Turned last = Owner::Turned::Idle;
  while (last != Owner::Turned::Ended && h->inbox().ready()) last = h->owner().turn(0);
  ASSERT_EQ(last, Owner::Turned::Ended);
  h->files()->flush();
  const auto strip_file = [&](std::string_view name) {
    return tmp.dir / "strips" / (std::string(name) + ".cvstrip");
  };
  EXPECT_TRUE(fs::exists(strip_file("kept")));
  EXPECT_FALSE(fs::exists(strip_file("old")));
}

TEST_F(Strips, WaitingSavesAndLateLoadsGiveWayWithOneNoticeEach) {
  // A folder deleted while a file inside it waits: that save is forgotten, a file whose name
  // merely begins the same way is not.
  command(proto::cmd::SaveStripFile{proto::StripId{1}, "f/a"});
  command(proto::cmd::SaveStripFile{proto::StripId{1}, "f/b"});
  command(proto::cmd::SaveStripFile{proto::StripId{1}, "fa"});
  command(proto::cmd::DeleteStripFile{"f"});
  // The folder itself is not on disk yet (its files wait), so the disk's answer to the delete
  // follows; wait for it instead of racing it. One notice names every save it forgot.
  settle(*h);
  EXPECT_EQ(notices(), (std::vector<std::string>{
                           "f/a, f/b not saved: deleted before its plugins' settings came in, "
                           "save it again",
                           "f not deleted: No such file or directory (os error 2)"}));
  h->run_for(500ms);
  settle(*h);
  EXPECT_TRUE(listed("fa"));
  EXPECT_FALSE(listed("f/a"));
  notices();

  struct Case {
    std::string name;
    std::function<void()> act;
    std::string notice;
  };
  const Case cases[] = {
      {"a save under another session",
       [&] {
         command(proto::cmd::SaveStripFile{proto::StripId{1}, "late"});
         h->run_for(100ms);
         command(proto::cmd::NewSession{});
       },
       "late not saved: another session was opened meanwhile"},
      {"a copy whose source went during the wait",
       [&] {
         h->change([](proto::MixerState& s) {
           add_strip(s, strip(7, "Tom", 0.0f));
           add_strip(s, strip(8, "Ride", 0.0f));
         });
         command(proto::cmd::CopyStrip{proto::StripId{7}, proto::StripId{8}, fader()});
         h->change([](proto::MixerState& s) {
           std::erase_if(s.strips, [](const auto& x) { return x.id == proto::StripId{7}; });
           std::erase(s.channel_list, proto::StripId{7});
         });
       },
       "? not loaded onto Ride: the strip copied is gone"},
  };
  for (const auto& c : cases) {
    c.act();
    h->run_for(600ms);
    settle(*h);
    h->drain();
    EXPECT_EQ(notices(), std::vector<std::string>{c.notice}) << c.name;
  }
  EXPECT_FALSE(listed("late"));
}

TEST_F(Strips, StripsAddedFromATemplateRememberIt) {
  command(proto::cmd::NewTemplate{"Vox"});
  ASSERT_EQ(h->state().templates.size(), 1u);
  const std::uint32_t id = h->state().templates[0].id;
  const std::size_t before = h->state().strips.size();
  command(proto::cmd::AddFromTemplate{id, 2, std::nullopt});
  ASSERT_EQ(h->state().strips.size(), before + 2) << logs.messages().back();
  for (std::size_t i = before; i < before + 2; ++i) EXPECT_EQ(h->state().strips[i].template_, id);
  EXPECT_TRUE(logs.logged("strips added from a template template=Vox count=2"));
}

TEST_F(Strips, AResetLoadsTheDefaultsOfTheStripsKind) {
  const auto defaults = proto::reset_file(h->state(), proto::StripId{1}, {});
  ASSERT_TRUE(defaults);
  ASSERT_NE(defaults->strip.fader_db, -7.0f);
  command(proto::cmd::ResetStrip{proto::StripId{1}, fader(), {}});
  h->drain();
  EXPECT_FLOAT_EQ(fader_of(1), defaults->strip.fader_db);
  EXPECT_FLOAT_EQ(fader_of(2), 0.0f);
  EXPECT_TRUE(logs.logged("strip file loaded strip=1 name=Defaults"));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Template editors: opened while a client watches, folded back and closed once it stops,
// never changing whether the session needs saving.
struct Templates : Desk {
  std::uint32_t id = 0;
  void SetUp() override {
    command(proto::cmd::NewTemplate{"Vox"});
    ASSERT_EQ(h->state().templates.size(), 1u);
    id = h->state().templates[0].id;
    command(proto::cmd::SaveSessionAs{"T"});
    settle(*h);
    ASSERT_FALSE(h->state().session.dirty);
    notices();
  }
  std::vector<const proto::Strip*> editors() const {
    std::vector<const proto::Strip*> out;
    for (const auto& s : h->state().strips)
      if (s.edits == id) out.push_back(&s);
    return out;
  }
};

TEST_F(Templates, AWatchedTemplateKeepsOneEditorAndTakesItsLastLookWhenTheWatchLapses) {
  for (int i = 0; i < 4; ++i) {
    command(proto::cmd::WatchTemplate{id});
    h->run_for(1s);
  }
  ASSERT_EQ(editors().size(), 1u);
  EXPECT_EQ(editors()[0]->name, "Vox");
  EXPECT_FLOAT_EQ(editors()[0]->fader_db, -90.0f);
  EXPECT_FALSE(h->state().session.dirty);
  h->change([&](proto::MixerState& s) {
    for (auto& strip : s.strips)
      if (strip.edits == id) strip.trim_db = 4.5f;
  });

  // The last watch was 1 s ago: the first tick past 3 s lets it lapse, 500 ms later it closes.
  h->run_for(2600ms);
  EXPECT_EQ(editors().size(), 1u);
  // A watch while the editor is being closed opens no second one.
  command(proto::cmd::WatchTemplate{id});
  h->run_for(500ms);
  EXPECT_TRUE(editors().empty());
  EXPECT_FLOAT_EQ(h->state().templates.at(0).file.strip.trim_db, 4.5f);
  EXPECT_FALSE(h->state().session.dirty);
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(logs.logged("template closed template=" + std::to_string(id)));
}

TEST_F(Templates, AnEditorThatCannotOpenSaysSoOnceAndOneUnderAnotherSessionIsLeftAlone) {
  h->change([](proto::MixerState& s) { s.next_id = 4294967290u; });
  for (int i = 0; i < 3; ++i) {
    command(proto::cmd::WatchTemplate{id});
    h->run_for(1s);
  }
  EXPECT_TRUE(editors().empty());
  EXPECT_EQ(notices(), std::vector<std::string>{
                           "The template didn't open: no more strip ids in this session"});

  h->change([](proto::MixerState& s) { s.next_id = 100; });
  h->run_for(4s);  // the failed watch lapses
  command(proto::cmd::WatchTemplate{id});
  ASSERT_EQ(editors().size(), 1u);
  const auto before = h->state().templates;
  // The lapse's close comes due under another session: nothing of the old one is touched.
  h->run_for(3600ms);
  command(proto::cmd::NewSession{});
  const std::uint64_t generation = h->owner().session_generation();
  ASSERT_TRUE(h->inbox().sender().post(req::TemplateClosed{id, generation - 1}));
  h->drain();
  EXPECT_FALSE(logs.logged("template closed"));
}

// A take recording across session changes: told once per kind of loss, not per track.
TEST_F(Desk, ATakeRecordingThroughSwitchesIsToldOnce) {
  h->change([](proto::MixerState& s) {
    add_strip(s, strip(1, "Kick", 0.0f));
    add_strip(s, strip(2, "Snare", 0.0f));
    proto::recorder::Recording rec;
    rec.take = "Take 1";
    for (int channel = 0; channel < 2; ++channel) {
      proto::TrackInfo t;
      t.kind = proto::track_kind::Strip{proto::StripId{2}};
      rec.tracks.push_back(t);
    }
    s.recorder = rec;
  });
  proto::MixerState kick, other;
  add_strip(kick, strip(1, "Kick", -4.0f));
  other.device = proto::DeviceInfo{"virtual:card", "Card"};
  write_session("Kick", kick);
  write_session("Other", other);

  command(proto::cmd::OpenSession{"Kick"});
  settle(*h);
  h->run_for(500ms);
  ASSERT_EQ(h->state().session.name, "Kick");
  EXPECT_EQ(notices(), std::vector<std::string>{
                           "The take keeps recording, but a strip it records isn't in this "
                           "session: its track is silent from here"});

  for (int i = 0; i < 2; ++i) {
    command(proto::cmd::OpenSession{"Other"});
    settle(*h);
  }
  EXPECT_EQ(notices(), std::vector<std::string>{
                           "The take keeps recording, but its strip tracks are silent from here: "
                           "another session was opened"});
}

// Shared slots: ticking a slot's sharing copies it from the chosen member onto the others
// after the wait; a member that left the group meanwhile gets nothing.
TEST_F(Desk, SharedSlotCopiesFollowTheGroupAsItIsWhenTheyFallDue) {
  h->change([](proto::MixerState& s) {
    proto::Strip g = strip(10, "Drums", 0.0f);
    g.group = proto::Group{};
    s.strips.push_back(g);
    s.next_id = 11;
    for (std::uint32_t id : {1u, 2u, 3u}) {
      proto::Strip m = strip(id, "S" + std::to_string(id), 0.0f);
      m.groups = {proto::StripId{10}};
      add_strip(s, m);
    }
    s.next_id = 11;
  });
  command(proto::cmd::SetGang{proto::StripId{10}, proto::gang::Slot{1}, true, proto::StripId{1}});
  ASSERT_TRUE(h->state().strips.at(0).group->slots[1]) << logs.messages().back();
  EXPECT_EQ(h->deferred(), 2u);  // one copy per member
  h->change(
      [](proto::MixerState& s) { proto::find_strip(s.strips, proto::StripId{3})->groups.clear(); });
  h->run_for(500ms);
  h->drain();
  EXPECT_TRUE(logs.logged("strip file loaded strip=2 name=S1 skipped=0 gang=true"));
  EXPECT_TRUE(logs.logged("a shared slot's copy dropped: no longer shared from=1 onto=3"));
  EXPECT_TRUE(notices().empty());
  // A copy's load starts no further copies.
  EXPECT_EQ(h->deferred(), 0u);
}

}  // namespace
}  // namespace engine
