// The session desk on its own, with every hand it reaches the owner through recorded: what a
// recall asks of the plan (the glide) and of a running take (its marker).

#include <gtest/gtest.h>

#include "src/engine/owner/session_desk.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/recall/strip_load.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;

// Gives a session desk hands that write down what it asks for, so that the tests can run its due
// steps directly instead of waiting. An emitted delta is applied to `live` before it is recorded,
// so the desk sees its own changes within the same call. Posted and deferred requests both land in
// `deferred`, from where a test takes the request and hands it back to the desk. Requests built by
// hand carry the fixture's `generation`, which must match for a load to go ahead.
struct Hands : ::testing::Test {
  proto::MixerState live;
  std::vector<float> glides;
  std::vector<std::string> markers;
  std::vector<proto::Delta> emitted;
  std::vector<Req> deferred;
  std::uint64_t generation = 0;
  // Declared last, so the lists and the generation its hands write to are built before it and
  // destroyed after it.
  SessionDesk desk{hands()};

  // Each call builds a fresh set over the same fixture members. The pool's hands stay unset here;
  // a test that needs a pool fills them in and builds a second desk.
  SessionHands hands() {
    SessionHands h;
    h.state = [this]() -> const proto::MixerState& { return live; };
    h.emit = [this](proto::Delta d) {
      // Applied first, because the next line moves the delta away.
      proto::apply(live, d);
      emitted.push_back(std::move(d));
    };
    h.now = [] { return std::chrono::steady_clock::time_point{} + 1h; };
    h.post = [this](Req r) { deferred.push_back(std::move(r)); };
    // The delay is dropped: a test runs the due step itself, at once.
    h.defer = [this](Req r, std::chrono::milliseconds) { deferred.push_back(std::move(r)); };
    h.replaced = [this] { ++generation; };
    h.generation = [this] { return generation; };
    h.autosave_again = [] {};
    h.load_mute = [](bool) {};
    h.output_silent = [] { return true; };
    h.routes = [](proto::RoutesResult) {};
    h.glide = [this](float ms) { glides.push_back(ms); };
    h.marker = [this](std::string label) { markers.push_back(std::move(label)); };
    return h;
  }
  void SetUp() override {
    ASSERT_FALSE(proto::run_command(live, proto::cmd::AddStrip{proto::Width::Mono}).refused());
  }
  // The same console with the first strip's fader moved: a file to recall from.
  proto::MixerState file(std::optional<std::uint32_t> recall_fade) const {
    // Copied from `live` at the time of the call, so strip ids and device setup agree and a switch
    // can stay seamless. Inserts a test wants in the file must be set on `live` before.
    proto::MixerState f = live;
    f.strips.at(0).fader_db = -9.0f;
    f.recall_fade = recall_fade;
    return f;
  }
  proto::SceneScope fader_scope() const {
    proto::StripParts parts;
    parts.fader_mute = true;
    return proto::SceneScope{{{live.strips.at(0).id, parts}}, {}};
  }
  void recording() {
    proto::recorder::Recording rec;
    rec.take = "Take 1";
    live.recorder = rec;
  }
};

TEST_F(Hands, ASeamlessSwitchGlidesOverAFifthOfItsFadeAndNoFadeSetsNoGlide) {
  for (const auto fade : {std::optional<std::uint32_t>(250), std::optional<std::uint32_t>(0)}) {
    proto::MixerState next = file(fade);
    next.session.name = "S";
    session::Reply loaded = session::reply::SessionLoaded{"S", std::move(next)};
    desk.disk(loaded);
    // One deferred request shows that the desk chose the seamless path; opening muted emits at
    // once and defers nothing.
    ASSERT_EQ(deferred.size(), 1u);
    desk.switch_due(std::get<req::SwitchDue>(std::move(deferred.back())));
    deferred.clear();
    EXPECT_FLOAT_EQ(live.strips.at(0).fader_db, -9.0f);
    // Moved back so that the second pass has a fader to change; left at -9 dB, the check above
    // would pass without a recall.
    live.strips.at(0).fader_db = 0.0f;
  }
  // The runtime takes milliseconds and counts the glide in 5 ms steps: 250 ms is 50 of them.
  EXPECT_EQ(glides, std::vector<float>{250.0f});
}

TEST_F(Hands, APartialLoadDuringATakeMarksItWithTheSessionsLastName) {
  recording();
  // A label holds 64 characters with "GO " counted, which leaves 61 for the name. In the last case
  // "GO é" takes 4, so 60 of the 62 y's fit; counting bytes would leave only 59, as é takes two.
  const struct {
    std::string path;
    std::string marker;
  } cases[] = {
      {"shows/Friday/Late", "GO Late"},
      {"Plain", "GO Plain"},
      {"shows/" + std::string(70, 'x'), "GO " + std::string(61, 'x')},
      {"é" + std::string(62, 'y') + "é", "GO é" + std::string(60, 'y')},
  };
  for (const auto& c : cases) {
    desk.partial_due(req::PartialDue{generation, std::make_unique<proto::MixerState>(file(250)),
                                     c.path, fader_scope()});
    ASSERT_FALSE(markers.empty()) << c.path;
    EXPECT_EQ(markers.back(), c.marker);
  }
  // From the second case on the fader already stands at -9 dB, yet each load asks for a glide: the
  // fade decides that, not whether a gain changes.
  EXPECT_EQ(glides.size(), 4u);
  EXPECT_FLOAT_EQ(live.strips.at(0).fader_db, -9.0f);

  // No take running: no marker; and a load under another session changes nothing.
  live.recorder = proto::recorder::Idle{};
  markers.clear();
  desk.partial_due(req::PartialDue{generation, std::make_unique<proto::MixerState>(file(0)),
                                   "Quiet", fader_scope()});
  EXPECT_TRUE(markers.empty());
  // Put away from the file's -9 dB, so that a load that wrongly went through would show.
  live.strips.at(0).fader_db = 0.0f;
  desk.partial_due(req::PartialDue{generation + 1, std::make_unique<proto::MixerState>(file(0)),
                                   "Old", fader_scope()});
  EXPECT_FLOAT_EQ(live.strips.at(0).fader_db, 0.0f);
}

// Loaded plug-in settings go to the pool: a switch hands only those that differ and no
// glide, a partial load glides over its fade unless plug-ins reload, and settings too large to
// keep are told among the parts left out.
TEST_F(Hands, LoadedPluginSettingsGoToThePool) {
  struct Loaded {
    std::size_t count;
    bool only_changed;
    std::optional<std::uint32_t> glide;
  };
  std::vector<Loaded> loads;
  // Captured by reference: raising it later changes what the pool hand returns without building
  // another desk.
  std::size_t too_large = 0;
  std::size_t template_sets = 0;
  SessionHands h = hands();
  h.pool.load_states = [&](const proto::PluginLoads& l, bool only_changed,
                           std::optional<std::uint32_t> glide) {
    loads.push_back({l.size(), only_changed, glide});
    return too_large;
  };
  h.pool.set_templates = [&](const std::vector<proto::Template>&) { ++template_sets; };
  // Shares `live`, `deferred` and `generation` with the fixture's own desk, which stays idle in
  // this test.
  SessionDesk with_pool{std::move(h)};

  const proto::InsertKind plugin{proto::insert::Vst3{.path = "/x.vst3"}};
  live.strips.at(0).inserts = {plugin};
  const proto::StripId id = live.strips.at(0).id;
  auto with_settings = [&](std::optional<std::uint32_t> fade) {
    proto::MixerState f = file(fade);
    proto::StateBlob b;
    b.component = proto::BlobStream::of_bytes({1, 2, 3});
    f.plugin_states = {proto::PluginState{id, 0, plugin, b}};
    return f;
  };

  proto::MixerState next = with_settings(250);
  next.session.name = "S";
  session::Reply loaded = session::reply::SessionLoaded{"S", std::move(next)};
  with_pool.disk(loaded);
  ASSERT_EQ(deferred.size(), 1u);
  with_pool.switch_due(std::get<req::SwitchDue>(std::move(deferred.back())));
  deferred.clear();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].count, 1u);
  EXPECT_TRUE(loads[0].only_changed);
  // No glide although the file's fade is 250 ms: a switch hands the pool none, whatever the fade.
  EXPECT_FALSE(loads[0].glide);
  EXPECT_EQ(template_sets, 1u);

  proto::StripParts slot0;
  slot0.slots[0] = true;
  const proto::SceneScope scope{{{id, slot0}}, {}};
  for (const bool reload : {false, true}) {
    live.plugin_reload = reload;
    loads.clear();
    // The switch above raised `generation` through the `replaced` hand, so it is read afresh here;
    // the value from before the switch would get the load dropped.
    with_pool.partial_due(
        req::PartialDue{generation, std::make_unique<proto::MixerState>(with_settings(300)), "P", scope});
    ASSERT_EQ(loads.size(), 1u) << reload;
    EXPECT_TRUE(loads[0].only_changed);
    EXPECT_EQ(loads[0].glide, reload ? std::nullopt : std::optional<std::uint32_t>(300));
  }

  // The file holds settings for one plug-in only, so the 2 in the expected notice can come only
  // from the pool's answer.
  too_large = 2;
  emitted.clear();
  with_pool.partial_due(
      req::PartialDue{generation, std::make_unique<proto::MixerState>(with_settings(0)), "Big", scope});
  bool told = false;
  for (const auto& d : emitted)
    if (const auto* n = std::get_if<proto::delta::Notice>(&d))
      told = told || n->text.find("the settings of 2 plugin(s): too large for a file") != std::string::npos;
  EXPECT_TRUE(told);
}

// A strip load that breaks a latency budget is offered with the raise that lets it fit; a
// shared slot's copy is offered without loading again, since nobody asked for it.
TEST_F(Hands, ALoadTooLateForItsBudgetIsOfferedWithTheRaise) {
  const proto::StripId kick = live.strips.at(0).id;
  // The delay inserted below takes 480 / 48000 s = 10 ms, twice this budget.
  live.budget = proto::BudgetMs{5.0f};
  live.connections = {
      proto::routing_testing::to_port(100, kick.value, proto::routing_testing::port("out", 0))};
  auto file = proto::strip_file(live, kick, proto::no_states);
  ASSERT_TRUE(file);
  file->strip.inserts = {proto::InsertKind{proto::insert::TestDelay{480}}};  // 10 ms at 48 kHz
  proto::StripParts slot0;
  slot0.slots[0] = true;
  for (const bool gang : {false, true}) {
    emitted.clear();
    // Handed over as if the disk had just read it, with the current generation so that the desk
    // doesn't drop it as overtaken.
    session::Reply ready = session::reply::StripFileReady{
        session::StripLoad{slot0, gang, kick, generation}, "Late", *file};
    desk.disk(ready);
    ASSERT_EQ(emitted.size(), 1u);
    const auto* offer = std::get_if<proto::delta::Offer>(&emitted[0]);
    ASSERT_TRUE(offer) << gang;
    ASSERT_EQ(offer->raise.size(), 1u);
    // At least the delay's own 10 ms; the rest of the path may add to it.
    EXPECT_GE(offer->raise[0].second, 10.0f);
    EXPECT_EQ(offer->text.ends_with(". Raise and load again."), !gang) << offer->text;
    EXPECT_NE(offer->text.find("not loaded onto"), std::string::npos) << offer->text;
  }
  // An offer changes nothing on the strip: the slot is either absent or still empty.
  EXPECT_TRUE(live.strips.at(0).inserts.empty() || !live.strips.at(0).inserts[0]);
}

}  // namespace
}  // namespace engine
