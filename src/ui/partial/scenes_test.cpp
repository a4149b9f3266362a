// The recall scope helpers on small states; scene stepping and the next scene's readiness
// with the root's stores, the mirror and peek list fed by deltas through the link's fake
// connection.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/ui/partial/peek_testing.hpp"
#include "src/ui/sessions_screen/testing/sessions_desk.hpp"
#include "src/ui/soft/act.hpp"

namespace ui::partial {
namespace {

using namespace std::chrono_literals;
using proto::check_testing::strip;
namespace delta = proto::delta;

// Checks the scope helpers directly on hand-built states, then runs scene stepping, readiness,
// soft GO and peek asks against the root's stores. The Scenes tests keep a mixer state of their
// own in step with the stores: a delta goes in through the fake connection, settle lets the stores
// react, and the next path, the readiness text and the connection's sent commands are what gets
// checked. A peek stays open until the test feeds its answer, which lets the states before and
// after it be told apart. The last two tests move the loop's clock to check when a file is asked
// for again.
proto::Strip control(std::uint32_t id, std::string name) {
  auto s = strip(id, std::move(name));
  s.group = proto::Group{};
  return s;
}

// One part set and the rest at their defaults, so a remap that lost or widened a strip's parts
// would fail the comparison.
proto::StripParts pan_only() {
  proto::StripParts p;
  p.pan = true;
  return p;
}

TEST(ScopeHelpers, FadeTextListedAndChannels) {
  EXPECT_EQ(app::scenes::fade_text(0), "At once");
  EXPECT_EQ(app::scenes::fade_text(2000), "2 s");
  EXPECT_EQ(app::scenes::fade_text(1500), "1.5 s");

  auto s = proto::check_testing::fresh();
  // The stored order is 1, 2, 4, 3, while the user's order below is 3, 9, 1. The two differ so
  // that the checks show which one each helper follows.
  s.strips = {strip(1, "A"), strip(2, "B"), control(4, "VCA"), strip(3, "C")};
  s.strips[1].send_of = proto::StripId{1};
  // The user's order names a strip that is gone: it is skipped and the count goes on; a
  // send strip is no channel.
  s.channel_list = {proto::StripId{3}, proto::StripId{9}, proto::StripId{1}};
  std::vector<std::tuple<bool, std::uint64_t, std::uint32_t>> got;
  // Strips from the user's order come first, counted from 1: strip 3 is 1, the missing 9 takes no
  // number, strip 1 is 2. Strip 4 isn't in that order and comes after them with the flag false.
  // Its position is 2 as well, so a position means something only together with the flag.
  for (const auto& [ordered, pos, strip] : app::scenes::listed(s))
    got.emplace_back(ordered, pos, strip->id.value);
  const std::vector<std::tuple<bool, std::uint64_t, std::uint32_t>> want{
      {true, 1, 3}, {true, 2, 1}, {false, 2, 4}};
  EXPECT_EQ(got, want);
  // Channels come in the stored order, not the user's: 1, 4, 3, with send strip 2 left out. The
  // group strip 4 counts as a channel.
  EXPECT_EQ(app::scenes::channels(s.strips),
            (std::vector<proto::StripId>{proto::StripId{1}, proto::StripId{4}, proto::StripId{3}}))
      << "a send strip never takes part";
}

TEST(ScopeHelpers, RemapScopeOfAndDefaultScope) {
  auto console = proto::check_testing::fresh();
  console.strips = {strip(1, "Vox"), strip(2, "Bass"), strip(3, "Gtr"), strip(8, "Keys")};
  console.recall_safe = {proto::StripId{8}};
  auto file = proto::check_testing::fresh();
  // Bass by name; two strips named Gtr match nothing by name; Keys by id.
  file.strips = {strip(1, "Vox"), strip(20, "Bass"), strip(30, "Gtr"), strip(31, "Gtr"),
                 strip(8, "Keys")};

  proto::SceneScope scope;
  // Listed as 2, 3, 1 on purpose: the remapped scope has to keep the order of the scope, not that
  // of either strip list.
  scope.strips = {{proto::StripId{2}, pan_only()},
                  {proto::StripId{3}, pan_only()},
                  {proto::StripId{1}, pan_only()}};
  scope.console.tempo = true;
  // With false the ids go from console to file: 2 becomes 20 by name, 1 stays 1, and 3 is dropped
  // because two strips share its name. Console parts have no ids and pass through unchanged.
  const auto there = app::scenes::remap(scope, console.strips, file.strips, false);
  EXPECT_EQ(there.strips, (decltype(there.strips){{proto::StripId{20}, pan_only()},
                                                  {proto::StripId{1}, pan_only()}}));
  EXPECT_TRUE(there.console.tempo);
  // The strip lists stay in the same places and only the flag turns the direction round: 20
  // becomes 2 again. The entry for strip 3 was lost on the way out and doesn't come back.
  const auto back = app::scenes::remap(there, console.strips, file.strips, true);
  EXPECT_EQ(back.strips, (decltype(back.strips){{proto::StripId{2}, pan_only()},
                                                {proto::StripId{1}, pan_only()}}));

  // Another file: its own scope; the open session's file: the console's, in the file's ids.
  file.scene = proto::SceneScope{{{proto::StripId{30}, pan_only()}}, {}};
  console.scene = scope;
  EXPECT_EQ(app::scenes::scope_of(console, "Shows/Other", file), file.scene);
  console.session.name = "Shows/Sunday";
  // The path now equals the open session's name, so the console's scope wins over the one stored
  // in the file, and it comes out remapped to the file's ids.
  EXPECT_EQ(app::scenes::scope_of(console, "Shows/Sunday", file), there);
  console.scene.reset();
  // The file still holds a scope here. An open session whose scope was cleared gives none and
  // doesn't fall back to the file's.
  EXPECT_EQ(app::scenes::scope_of(console, "Shows/Sunday", file), std::nullopt);

  // The ids are the file's: Vox is 1 in both, Bass is 20. A default scope takes every part of each
  // matched strip but leaves the console parts at their defaults.
  const auto d = app::scenes::default_scope(console, file.strips);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, parts] : d.strips) {
    ids.push_back(id.value);
    EXPECT_EQ(parts, proto::every_part());
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 20})) << "not the Gtrs, not the recall-safe Keys";
  EXPECT_EQ(d.console, proto::ConsoleParts{});
}

// The root's stores with sessions listed; peeks answered by hand.
struct Scenes : sessions_screen::testing::SessionsDesk {
  // The test's own copy of what the engine holds. Deltas made with delta_for are worked out from
  // it, so a change to the console has to be applied here as well as sent.
  proto::MixerState state = proto::check_testing::fresh();
  void SetUp() override {
    SessionsDesk::SetUp();
    // The strips have to be in place before start_connected, which is handed this state. Vox and
    // Bass are what the files of the later tests match or fail to match.
    state.strips = {strip(1, "Vox"), strip(2, "Bass")};
    start_connected(state);
    // The counter is shared by the whole program, so without this reset it would carry runs over
    // from an earlier test.
    app::scenes::READINESS_RUNS = 0;
  }
  void feed(proto::Delta d) {
    // The local copy is changed first because the next line moves the delta away.
    proto::apply(state, d);
    engine_conn->delta(std::move(d));
    settle();
  }
  // Each pair is a path and whether it is a folder. The rows stand for the whole listing: a path
  // left out of a later call is gone from the list.
  void list(std::vector<std::pair<std::string, bool>> rows) {
    std::vector<proto::SessionEntry> out;
    for (auto& [p, f] : rows) out.push_back(proto::SessionEntry{.path = p, .folder = f});
    feed(delta::Sessions{std::move(out)});
  }
  void answer(const std::string& path, std::optional<proto::MixerState> file,
              std::string error = {}) {
    // Not applied to the local state, since a peek describes a file and not the console. With no
    // file given, the answer carries the error instead.
    engine_conn->delta(partial::testing::peek_answer(path, std::move(file), std::move(error)));
    settle();
  }
  std::vector<std::string> peeks() {
    std::vector<std::string> out;
    // Reading also empties the sent list, other commands included, so each call reports just the
    // asks since the list was last emptied. Tests call it and drop the result to start from a
    // clean list.
    for (const auto& c : engine_conn->sent)
      if (const auto* p = std::get_if<proto::cmd::PeekSession>(&c)) out.push_back(p->path);
    engine_conn->sent.clear();
    return out;
  }
  app::scenes::SceneLabel label() { return values->next_scene.label.peek(); }
  // The second half of the label is either SceneOk or the reason as text. Both become one string
  // so that a test can compare them in a single line.
  std::string readiness() {
    const auto r = label().second;
    return std::holds_alternative<app::scenes::SceneOk>(r) ? "Ok" : std::get<std::string>(r);
  }
  void step(std::int64_t s) {
    app::scenes::scene_step(values->scenes, values->engine.state.peek(), s);
    settle();
  }
  std::string next() { return values->scenes.next.peek().value_or("-"); }
};

TEST_F(Scenes, SteppingStaysInOneFolderWithoutWrapping) {
  step(1);
  // Nothing to step to must leave the choice unset, and the label then tells how to pick a scene.
  EXPECT_EQ(next(), "-") << "an empty list";
  EXPECT_EQ(label(), (app::scenes::SceneLabel{
                         "\u2014", std::string("no scene is next: \u25c2 or \u25b8 picks one")}));

  list({{"A", true},
        {"Top1", false},
        {"Top2", false},
        {"A/sub", true},
        {"A/One", false},
        {"A/Two", false},
        {"A/sub/Deep", false}});
  // The cases build on each other: each act starts from the choice, the loaded file and the folder
  // that the ones before left behind, so their order matters and a new one belongs at the end or
  // needs the later results worked out again.
  const struct {
    std::function<void()> act;
    std::string next;
  } cases[] = {
      {[&] { step(-1); }, "Top2"},  // nothing loaded, nothing open: the top level's last file
      {[&] { step(1); }, "Top2"},   // its end
      {[&] { step(-1); }, "Top1"},
      {[&] { step(-1); }, "Top1"},
      {[&] { app::scenes::loaded(values->scenes, values->engine.state.peek(), "A/One"); }, "A/Two"},
      {[&] { step(1); }, "A/Two"},
      {[&] { step(-1); }, "A/One"},
      {[&] { step(-1); }, "A/One"},  // the subfolder's file is never visited
      {[&] { app::scenes::loaded(values->scenes, values->engine.state.peek(), "A/Two"); },
       "-"},                         // the last one loaded
      {[&] { step(-1); }, "A/Two"},  // from the loaded file's folder
      {[&] { values->scenes.next.set("A/sub"); }, "A/sub"},
      {[&] { step(1); }, "A/One"},  // a folder path: the folder that holds it
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].act();
    settle();
    EXPECT_EQ(next(), cases[i].next) << i;
  }
  // The step from A/sub landed in A, and the store keeps that as the folder. The steps after this
  // go on from there.
  EXPECT_EQ(values->scenes.folder.peek(), "A");
  // A/sub is in the list, but as a folder. A path counts as present for readiness only when its
  // row is a file.
  values->scenes.next.set("A/sub");
  settle();
  EXPECT_EQ(readiness(), "it's gone from its folder");
  // The next file leaves the list: it stays next, and ▸ starts again in its folder.
  values->scenes.next.set("A/One");
  settle();
  list({{"A", true}, {"A/Two", false}});
  // The label shows the last part of the path even when the list no longer has the file.
  EXPECT_EQ(label().first, "One");
  EXPECT_EQ(readiness(), "it's gone from its folder");
  // A/One has no place in the list to step from, so the step takes the first file left in its
  // folder.
  step(1);
  EXPECT_EQ(next(), "A/Two");
}

TEST_F(Scenes, ReadinessFollowsThePeekAndTheScope) {
  list({{"S", true},
        {"S/Bad", false},
        {"S/Tempo", false},
        {"S/Strangers", false},
        {"S/Safe", false}});
  (void)peeks();
  // Choosing a next scene is enough to send the ask. No dialog has to be open for it.
  values->scenes.next.set("S/Bad");
  settle();
  EXPECT_EQ(label().first, "Bad");
  EXPECT_EQ(readiness(), "it's still being read");
  EXPECT_EQ(peeks(), (std::vector<std::string>{"S/Bad"}));
  answer("S/Bad", std::nullopt, "not a session file");
  // The engine's own words, "not a session file", don't reach the label: a failed read has one
  // fixed text.
  EXPECT_EQ(readiness(), "can't be read");

  // None of this file's strips match the console, yet it is ready: its stored scope asks for the
  // tempo alone, which needs no strip.
  auto tempo = proto::check_testing::fresh();
  tempo.strips = {strip(50, "Other")};
  proto::SceneScope only_tempo;
  only_tempo.console.tempo = true;
  tempo.scene = only_tempo;
  // No stored scope, so the default one applies. It finds neither Other nor Else on the console
  // and has nothing to recall.
  auto strangers = proto::check_testing::fresh();
  strangers.strips = {strip(50, "Other"), strip(51, "Else")};
  auto safe = proto::check_testing::fresh();
  safe.strips = {strip(2, "Bass")};
  const struct {
    std::string path;
    proto::MixerState file;
    std::string want;
  } cases[] = {
      {"S/Tempo", tempo, "Ok"},
      {"S/Strangers", strangers, "no strip here matches it"},
      {"S/Safe", safe, "Ok"},
  };
  for (const auto& c : cases) {
    values->scenes.next.set(c.path);
    settle();
    // Exactly one ask per choice, and it has to be read before the answer goes in.
    EXPECT_EQ(peeks(), (std::vector<std::string>{c.path}));
    answer(c.path, c.file);
    EXPECT_EQ(readiness(), c.want) << c.path;
  }
  // Its only match turns recall safe.
  feed(proto::delta_for(state, proto::cmd::SetRecallSafe{proto::StripId{2}, true}).delta());
  // No new peek was answered. A change on the console alone has to bring the readiness up to date.
  EXPECT_EQ(readiness(), "no strip here matches it");
}

// A soft GO: nothing before the peek, the refusal told by name, else the file's own scope
// recalled and the next file in line.
TEST_F(Scenes, SoftGoRecallsTheNextSceneOrSaysWhyNot) {
  list({{"S", true}, {"S/Strangers", false}, {"S/Tempo", false}, {"S/After", false}});
  const auto go = [&] {
    // Clears what choosing the scene sent, such as its peek, so that the result holds just what
    // this GO did.
    engine_conn->sent.clear();
    soft::act(values->engine, values->settings, values->modes, values->soft_controls,
              values->alerts, values->rec_screen, values->scenes, proto::target::SceneGo{});
    settle();
    std::vector<proto::cmd::LoadPartial> out;
    for (const auto& c : engine_conn->sent)
      if (const auto* l = std::get_if<proto::cmd::LoadPartial>(&c)) out.push_back(*l);
    return out;
  };
  const auto told = [&] {
    // The newest notice, or an empty text when there is none.
    const auto& list = values->notices.list().peek();
    return list.empty() ? std::string() : list.back().text;
  };
  EXPECT_TRUE(go().empty()) << "no next scene";
  values->scenes.next.set("S/Strangers");
  settle();
  EXPECT_TRUE(go().empty()) << "its peek is still under way";
  auto strangers = proto::check_testing::fresh();
  strangers.strips = {strip(50, "Other")};
  answer("S/Strangers", strangers);
  EXPECT_TRUE(go().empty());
  EXPECT_EQ(told(), "Can't recall Strangers: no strip here matches it");
  // A refused GO leaves the choice where it was, so the same scene can be tried again.
  EXPECT_EQ(next(), "S/Strangers");

  auto tempo = proto::check_testing::fresh();
  tempo.strips = {strip(50, "Other")};
  proto::SceneScope only_tempo;
  only_tempo.console.tempo = true;
  tempo.scene = only_tempo;
  values->scenes.next.set("S/Tempo");
  settle();
  answer("S/Tempo", tempo);
  const auto sent = go();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "S/Tempo");
  // The scope travels as stored in the file, with no strips in it. The open session's scope isn't
  // used because the path is another file's.
  EXPECT_EQ(sent[0].scope, only_tempo);
  // The test feeds no reply between GO and this check, so the choice moves when the recall is
  // sent. After follows Tempo by its place in the list, not by name.
  EXPECT_EQ(next(), "S/After") << "the loaded scene moves the choice on";

  // ◂ and ▸ step the choice.
  soft::act(values->engine, values->settings, values->modes, values->soft_controls, values->alerts,
            values->rec_screen, values->scenes, proto::target::ScenePrev{});
  settle();
  EXPECT_EQ(next(), "S/Tempo");
  soft::act(values->engine, values->settings, values->modes, values->soft_controls, values->alerts,
            values->rec_screen, values->scenes, proto::target::SceneNext{});
  settle();
  EXPECT_EQ(next(), "S/After");
}

TEST_F(Scenes, FaderMovesNeverRecomputeTheReadiness) {
  list({{"One", false}, {"Two", false}});
  // Loading One makes Two the next scene, which gives the readiness something to work out.
  app::scenes::loaded(values->scenes, values->engine.state.peek(), "One");
  settle();
  auto file = proto::check_testing::fresh();
  file.strips = {strip(1, "Vox")};
  answer("Two", file);
  ASSERT_EQ(readiness(), "Ok");
  const auto runs = app::scenes::READINESS_RUNS;
  // Sent without the feed helper, which would settle after each delta. The levels run from 0 down
  // to -59 and round again; the last, at i = 999, is -39.
  for (int i = 0; i < 1000; ++i) {
    auto o = proto::delta_for(state, proto::cmd::SetLevels{proto::StripId{1}, -float(i % 60),
                                                           std::nullopt, std::nullopt});
    ASSERT_TRUE(o.has_delta());
    proto::apply(state, o.delta());
    engine_conn->delta(o.delta());
  }
  settle();
  // Guards the check below: an unchanged count would prove nothing if the fader moves had never
  // reached the mirror.
  EXPECT_EQ(values->engine.state.peek()->strips[0].fader_db, state.strips[0].fader_db)
      << "the deltas arrived";
  EXPECT_EQ(app::scenes::READINESS_RUNS, runs);
  // A rename is an input.
  auto renamed = state.strips[0];
  renamed.name = "Lead";
  feed(proto::delta_for(state, proto::cmd::SetStrip{renamed}).delta());
  // One more run and no more. The strip was copied after the fader moves, so the name is the only
  // thing that differs.
  EXPECT_EQ(app::scenes::READINESS_RUNS, runs + 1);
}

TEST_F(Scenes, AnEvictedNextFileIsAskedForAgain) {
  list({{"F0", false}, {"F1", false}, {"F2", false}, {"F3", false}, {"F4", false}});
  (void)peeks();
  values->scenes.next.set("F0");
  settle();
  EXPECT_EQ(peeks(), (std::vector<std::string>{"F0"}));
  answer("F0", proto::check_testing::fresh());
  // Pushed out within the pause between two asks: asked again once the pause is over,
  // with nothing else changing.
  loop.advance(1s);
  // Nobody asked for these four, but they take up places among the kept peeks all the same, and F0
  // is the oldest.
  for (int i = 1; i <= 4; ++i) answer("F" + std::to_string(i), proto::check_testing::fresh());
  EXPECT_FALSE(values->engine.peeked("F0")) << "four newer peeks pushed it out";
  // One second has passed since F0 was asked for, and the pause is two, so the ask has to wait.
  // Meanwhile the label goes back to reading.
  EXPECT_EQ(peeks(), std::vector<std::string>{});
  EXPECT_EQ(readiness(), "it's still being read");
  // Three seconds after the first ask. The timer alone has to send the second one, as no delta
  // arrives in between.
  loop.advance(2s);
  settle();
  EXPECT_EQ(peeks(), (std::vector<std::string>{"F0"}));
  answer("F0", proto::check_testing::fresh());
  EXPECT_NE(readiness(), "it's still being read");
  // Pushed out after the pause: asked again at once.
  loop.advance(2s);
  for (int i = 1; i <= 4; ++i) answer("F" + std::to_string(i), proto::check_testing::fresh());
  EXPECT_EQ(peeks(), (std::vector<std::string>{"F0"}));
  EXPECT_EQ(readiness(), "it's still being read");
  // A path the check refuses is told once and not asked again on a timer.
  list({{"CON", false}});
  // CON is a reserved device name on Windows. Ten seconds cover several pauses, so a repeating ask
  // would show up as a peek or a second notice.
  values->scenes.next.set("CON");
  settle();
  loop.advance(10s);
  settle();
  EXPECT_EQ(peeks(), std::vector<std::string>{});
  EXPECT_EQ(values->engine.notices.list().peek().size(), 1u);
}

// Six dialogs each wanting its own file, the engine answering every ask at once: without a
// bound the four kept peeks evict each other and every answer asks again.
TEST_F(Scenes, SixPathsWantedFor20SecondsAskAtMostOncePerPathPer2Seconds) {
  std::vector<std::pair<std::string, bool>> rows;
  for (int i = 0; i < 6; ++i) rows.emplace_back("P" + std::to_string(i), false);
  list(rows);
  (void)peeks();
  // The unary plus turns the lambda into a plain function pointer, which can't capture. The six
  // open states therefore reach it through the context, one for each dialog.
  mount_side(vdom::component(+[]() -> vdom::VNode {
               auto& ds = vdom::use_context<std::array<app::scenes::PartialOpen, 6>>();
               auto out = vdom::el("div");
               for (int i = 0; i < 6; ++i)
                 out.child(vdom::component(
                     partial, partialProps{.path = "P" + std::to_string(i),
                                           .open = ds[static_cast<std::size_t>(i)].open,
                                           .mode = app::scenes::Mode::Load}));
               return out;
             }),
             [&](vdom::Root& r) {
               r.scope().provide(values->engine);
               r.scope().provide(values->scenes);
               r.scope().provide(std::array<app::scenes::PartialOpen, 6>{});
             });
  std::map<std::string, std::vector<task::TimePoint>> asked;
  const auto start = loop.now();
  while (loop.now() - start < 20s) {
    // The list is emptied before the answers go in, so an ask set off by an answer is seen on the
    // next pass, 100 ms later, and the loop can't run on without the clock moving.
    for (const auto& p : peeks()) {
      asked[p].push_back(loop.now());
      answer(p, proto::check_testing::fresh());
    }
    loop.advance(100ms);
    settle();
  }
  // Without this, a dialog that asked for nothing would pass the checks below unseen.
  ASSERT_EQ(asked.size(), 6u);
  for (const auto& [path, times] : asked) {
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 2s) << path;
    // Twenty seconds hold ten gaps of two seconds, hence eleven asks at most, counting the first.
    EXPECT_LE(times.size(), 11u) << path;
  }
}

}  // namespace
}  // namespace ui::partial
