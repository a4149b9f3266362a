/*
 * Runs commands against a small made-up console and compares each outcome, written as text, with
 * the one expected: "nothing" for a command that passes without a delta, "refused: " and the
 * reason, or the delta as JSON. Many cases carry two faults at once, so the text they expect also
 * pins down which check comes first. Each test starts from its own copy of console() and changes
 * only the fields it needs. The last test goes further and applies the delta, once through
 * run_command and once through its JSON form, to see that both states agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using namespace std::string_literals;

// Strips 1 and 3 are channels, 2 is a send strip of 1. The open session is Tour/Day 1.
MixerState console() {
  MixerState s = fresh();
  Strip send = strip(2);
  send.send_of = StripId{1};
  s.strips = {strip(1), send, strip(3)};
  s.session.name = "Tour/Day 1";
  // The flag marks a folder: Tour holds the open session and Empty holds nothing. The name b is in
  // lower case so that renaming to B clashes only when case is ignored.
  s.sessions = {
      {"Show", false}, {"b", false}, {"Tour", true}, {"Tour/Day 1", false}, {"Empty", true}};
  // Three shapes of entry: a file that was read, an error for one that could not be, and neither
  // for a folder. Kits has a file inside and Bare has none.
  s.strip_files = {{"Vox", StripFile{}, std::nullopt},
                   {"Broken", std::nullopt, "no header"},
                   {"Kits", std::nullopt, std::nullopt},
                   {"Kits/Snare", StripFile{}, std::nullopt},
                   {"Bare", std::nullopt, std::nullopt}};
  return s;
}

const std::string kGone = "refused: that strip is gone";

TEST(CheckSessionTest, SessionFiles) {
  MixerState unnamed = console();
  unnamed.session.name.reset();
  EXPECT_EQ(text(delta_for(unnamed, cmd::SaveSession{})),
            "refused: this session has no name yet: use Save As");

  expect_cases(
      console(),
      {
          {cmd::OpenSession{" Show "}, "nothing"},
          {cmd::PeekSession{"Tour/Day 1"}, "nothing"},
          {cmd::SaveSession{}, "nothing"},
          {cmd::SaveSessionAs{"Tour "}, "refused: Tour is a folder"},
          {cmd::SaveSessionAs{"Show"}, "nothing"},
          {cmd::NewFolder{"Show"}, "refused: Show already exists"},
          {cmd::NewFolder{"Tour"}, "refused: Tour already exists"},
          {cmd::NewFolder{"Tour/2024"}, "nothing"},
          // From is cleaned and looked up before the new name.
          {cmd::RenameSession{"Gone", "Show"}, "refused: Gone is no longer there"},
          {cmd::RenameSession{"Show", "show"}, "nothing"},
          {cmd::RenameSession{"Show", "B"}, "refused: B already exists"},
          {cmd::RenameSession{"Tour", "Tour/2024"}, "refused: a folder can't go inside itself"},
          {cmd::RenameSession{"Tour", "Tours/2024"}, "nothing"},
          {cmd::DeleteSession{"Nowhere"}, "nothing"},
          {cmd::DeleteSession{"tour"}, "nothing"},  // not listed: compared exactly
          {cmd::DeleteSession{"Tour"},
           "refused: that's the open session: close it first with New or Open"},
          {cmd::DeleteSession{"Tour/Day 1"},
           "refused: that's the open session: close it first with New or Open"},
          {cmd::DeleteSession{"Show"}, "nothing"},
          {cmd::DeleteSession{"Empty"}, "nothing"},
      });

  // The open-session test ignores case; the not-empty test does not.
  MixerState s = console();
  // Now tour is listed and gets past the lookup. The open session is still Tour/Day 1, so the
  // refusal can come only from a comparison that takes tour and Tour for the same folder.
  s.sessions.push_back({"tour", true});
  s.sessions.push_back({"tour/x", false});
  EXPECT_EQ(text(delta_for(s, cmd::DeleteSession{"tour"})),
            "refused: that's the open session: close it first with New or Open");
  // With Show open, Tour no longer holds the open session and the check gets as far as its
  // contents, Tour/Day 1.
  s.session.name = "Show";
  // This path lies in a folder that differs from Empty in case alone, so Empty still counts as
  // empty.
  s.sessions.push_back({"empty/x", false});
  EXPECT_EQ(text(delta_for(s, cmd::DeleteSession{"Tour"})), "refused: Tour isn't empty");
  EXPECT_EQ(text(delta_for(s, cmd::DeleteSession{"Empty"})), "nothing");
}

// Every command that takes a client's path refuses what could leave its folder, with the
// cleaner's own text, before it looks at anything else.
TEST(CheckSessionTest, ClientPathsNeverLeaveTheirFolder) {
  const std::string nine = "a/b/c/d/e/f/g/h/i";
  const std::string bad_name =
      "a session name is up to 64 characters, without / \\ : * ? \" < > | or a dot at either end";
  // The NUL is added as a char to a std::string, which keeps all three characters; built from one
  // plain literal, the string would end after the a. The last two pairs show that a reserved name
  // is caught in either case and with an extension.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/etc/passwd", bad_name},
      {"..", bad_name},
      {"Tour/../../x", bad_name},
      {"Tour/..", bad_name},
      {"a//b", bad_name},
      {"a\\b", bad_name},
      {"a"s + '\0' + "b", bad_name},
      {"", bad_name},
      {nine, "folders go up to 8 deep"},
      {"Tour/CON", "CON is a reserved name on Windows"},
      {"lpt1.txt", "lpt1.txt is a reserved name on Windows"},
  };
  const MixerState s = console();
  const StripId one{1};
  for (const auto& [path, why] : paths) {
    // Rename commands appear twice, with the bad path as the old and as the new name. The partial
    // commands get an empty scope, a second fault that must not be the one reported. The list is
    // kept by hand, so a new command that takes a client path needs an entry to be covered.
    const std::vector<Command> commands = {
        cmd::OpenSession{path},
        cmd::PeekSession{path},
        cmd::SaveSessionAs{path},
        cmd::NewFolder{path},
        cmd::RenameSession{path, "Show"},
        cmd::RenameSession{"Show", path},
        cmd::DeleteSession{path},
        cmd::SaveStripFile{one, path},
        cmd::DeleteStripFile{path},
        cmd::NewStripFolder{path},
        cmd::RenameStripFile{path, "Vox"},
        cmd::RenameStripFile{"Vox", path},
        cmd::LoadPartial{path, SceneScope{}},
        cmd::SavePartial{path, SceneScope{}},
        cmd::SetRecallFade{path, std::nullopt},
        cmd::SetSceneScope{path, std::nullopt},
    };
    // Eleven paths times sixteen commands give 176 checks, so the command is printed to show which
    // one failed.
    for (const auto& c : commands)
      EXPECT_EQ(text(delta_for(s, c)), "refused: " + why) << serde::to_json(c);
  }
  // Eight levels pass the cleaner.
  EXPECT_EQ(text(delta_for(s, cmd::OpenSession{"a/b/c/d/e/f/g/h"})), "nothing");
  // A strip file is only loaded from the list, so a path that is not listed goes nowhere.
  for (const std::string path : {"../Vox", "/Vox", "Kits/../Vox"})
    EXPECT_EQ(text(delta_for(s, cmd::LoadStripFile{path, one, {}})),
              "refused: " + path + " is no longer there");
}

TEST(CheckSessionTest, StripFiles) {
  // The fixture has no strip 9. Pairing it with a path that is refused shows that the path is
  // judged first: saving to Kits reports the folder, while saving to Vox, which is allowed,
  // reports the strip.
  const StripId one{1}, send{2}, gone{9};
  expect_cases(
      console(),
      {
          {cmd::SaveStripFile{gone, "Kits"}, "refused: Kits is a folder"},
          {cmd::SaveStripFile{gone, "Vox"}, kGone},
          {cmd::SaveStripFile{send, "Vox"},
           "refused: a send strip is saved with its channel: save the channel"},
          {cmd::SaveStripFile{one, " Vox"}, "nothing"},
          // Loading matches the path as sent.
          {cmd::LoadStripFile{" Vox", gone, {}}, "refused:  Vox is no longer there"},
          {cmd::LoadStripFile{"Broken", gone, {}}, "refused: Broken can't be read: no header"},
          {cmd::LoadStripFile{"Kits", gone, {}}, "refused: Kits is no longer there"},
          {cmd::LoadStripFile{"Vox", gone, {}}, kGone},
          {cmd::LoadStripFile{"Kits/Snare", send, {}},
           "refused: a strip file loads onto a channel, not a send strip"},
          {cmd::LoadStripFile{"Kits/Snare", one, {}}, "nothing"},
          {cmd::DeleteStripFile{"Kits"}, "refused: Kits isn't empty"},
          {cmd::DeleteStripFile{"Bare"}, "nothing"},
          {cmd::DeleteStripFile{"Vox"}, "nothing"},
          {cmd::DeleteStripFile{"Nowhere"}, "nothing"},
          {cmd::NewStripFolder{"Broken"}, "refused: Broken already exists"},
          {cmd::NewStripFolder{"Kits/Toms"}, "nothing"},
          {cmd::RenameStripFile{"Gone", "Vox"}, "refused: Gone is no longer there"},
          {cmd::RenameStripFile{"Vox", "VOX"}, "nothing"},
          {cmd::RenameStripFile{"Vox", "kits"}, "refused: kits already exists"},
          {cmd::RenameStripFile{"Kits", "Kits/Old"}, "refused: a folder can't go inside itself"},
          {cmd::RenameStripFile{"Kits", "Kits Old"}, "nothing"},
      });
}

TEST(CheckSessionTest, StripsAndPartialRecall) {
  const StripId one{1}, send{2}, three{3}, gone{9};
  SceneScope layers;
  layers.console.layers = true;
  SceneScope strip_only;
  // The strip has no parts chosen, yet the scope counts as a pick because its strip list is not
  // empty. The layers scope is the opposite case: no strips, one console part.
  strip_only.strips = {{one, StripParts{}}};
  MixerState s = console();
  // The order matters: with 3 before 1, marking 1 rebuilds the same list and changes nothing,
  // while marking 3 moves it to the end and sends 1, 3.
  s.recall_safe = {three, one};
  s.scene_fade = 500;
  expect_cases(
      s, {
             {cmd::ResetStrip{gone, {}, {}}, kGone},
             {cmd::ResetStrip{send, {}, {}},
              "refused: a send strip doesn't reset: reset its stages in Edit"},
             {cmd::ResetStrip{one, {}, {}}, "nothing"},
             // The same strip is refused before it is looked up.
             {cmd::CopyStrip{gone, gone, {}}, "refused: a strip copies onto another strip"},
             {cmd::CopyStrip{gone, send, {}}, kGone},
             {cmd::CopyStrip{send, gone, {}}, "refused: a send strip copies with its channel"},
             {cmd::CopyStrip{one, gone, {}}, kGone},
             {cmd::CopyStrip{one, send, {}}, "refused: a send strip copies with its channel"},
             {cmd::CopyStrip{one, three, {}}, "nothing"},
             {cmd::LoadPartial{"Show", SceneScope{}}, "refused: nothing picked to load"},
             {cmd::LoadPartial{"Show", strip_only}, "nothing"},
             {cmd::SavePartial{"Tour", SceneScope{}}, "refused: nothing picked to save"},
             {cmd::SavePartial{"Tour", layers}, "refused: Tour is a folder"},
             {cmd::SavePartial{"New", layers}, "nothing"},
             {cmd::SetRecallSafe{gone, true}, kGone},
             {cmd::SetRecallSafe{send, true}, "refused: a send strip goes with its channel"},
             {cmd::SetRecallSafe{one, true}, "nothing"},  // already last
             {cmd::SetRecallSafe{three, true}, R"({"RecallSafe":[1,3]})"},
             {cmd::SetRecallSafe{three, false}, R"({"RecallSafe":[1]})"},
             {cmd::SetRecallSafe{StripId{1}, false}, R"({"RecallSafe":[3]})"},
             {cmd::SetSceneFade{30001}, "refused: a scene fade is at most 30 s"},
             {cmd::SetSceneFade{30000}, R"({"SceneFade":30000})"},
             {cmd::SetSceneFade{500}, "nothing"},
             {cmd::SetPluginReload{false}, "nothing"},
             {cmd::SetPluginReload{true}, R"({"PluginReload":true})"},
         });
  MixerState none = console();
  // Here the recall-safe list is empty: taking out a strip that isn't in it leaves it equal, and
  // adding one sends a list of just that strip.
  EXPECT_EQ(text(delta_for(none, cmd::SetRecallSafe{three, false})), "nothing");
  EXPECT_EQ(text(delta_for(none, cmd::SetRecallSafe{three, true})), R"({"RecallSafe":[3]})");
}

TEST(CheckSessionTest, SettingsStoredInASession) {
  SceneScope layers;
  layers.console.layers = true;
  MixerState s = console();
  // The same command ends in two ways: for the open session it can yield a delta, while for
  // another listed one such as Show it passes without one, since the value goes into that file. A
  // fade of 0 against no stored fade is a change, so zero and unset are kept apart.
  expect_cases(
      s,
      {
          {cmd::SetRecallFade{"Tour/Day 1", 30001u}, "refused: a scene fade is at most 30 s"},
          // The fade is checked before the session is looked up.
          {cmd::SetRecallFade{"Nowhere", 30001u}, "refused: a scene fade is at most 30 s"},
          {cmd::SetRecallFade{"Tour/Day 1", std::nullopt}, "nothing"},
          {cmd::SetRecallFade{"Tour/Day 1", 0u}, R"({"RecallFade":0})"},
          {cmd::SetRecallFade{"Show", 200u}, "nothing"},
          {cmd::SetRecallFade{"Tour", 200u}, "refused: Tour is no longer there"},
          {cmd::SetRecallFade{"Nowhere", 200u}, "refused: Nowhere is no longer there"},
          // Only the exact name is the open session.
          {cmd::SetRecallFade{"tour/day 1", 200u}, "refused: tour/day 1 is no longer there"},
          {cmd::SetSceneScope{"Tour/Day 1", std::nullopt}, "nothing"},
          {cmd::SetSceneScope{"Tour/Day 1", layers}, R"({"Scene":)" + serde::to_json(layers) + "}"},
          {cmd::SetSceneScope{"Show", layers}, "nothing"},
          {cmd::SetSceneScope{"Tour", layers}, "refused: Tour is no longer there"},
      });
  // Now values are stored, so the cases turn round: the same value is no change, and clearing it
  // sends null.
  s.recall_fade = 200;
  s.scene = layers;
  expect_cases(s, {
                      {cmd::SetRecallFade{"Tour/Day 1", 200u}, "nothing"},
                      {cmd::SetRecallFade{"Tour/Day 1", std::nullopt}, R"({"RecallFade":null})"},
                      {cmd::SetSceneScope{"Tour/Day 1", layers}, "nothing"},
                      {cmd::SetSceneScope{"Tour/Day 1", std::nullopt}, R"({"Scene":null})"},
                  });
}

TEST(CheckSessionTest, NewSessionKeepsOnlyTheDevicesOrNothing) {
  MixerState s = console();
  // The device fields get contents of their own, so one that new_session fails to copy shows up in
  // the comparison.
  s.device = DeviceInfo{"clock", "Clock"};
  s.secondaries.resize(1);
  s.endpoints.resize(1);
  s.links.resize(1);
  s.aliases.resize(1);
  s.preamp_links.resize(1);
  s.device_blocks = {{"clock", DeviceBlock{}}};
  s.acting_master = "clock";
  s.backup_clock = "spare";
  s.scene_fade = 700;
  s.plugin_reload = true;
  s.mute_all = true;
  // These must not survive, like the strips and the session name from console(). They are in
  // neither expected state, so a field copied by mistake makes the comparison fail.
  s.tempo_bpm = 90.0f;
  s.block_size = 256;
  s.recall_safe = {StripId{1}};
  s.connections = {route(1, 1, 3)};

  // The expected states are built without new_session: base is a default state with the three
  // settings both commands keep, and kept adds the device fields for NewSession. A field that
  // new_session comes to copy has to be added here too.
  MixerState base;
  ensure_defaults(base);
  base.scene_fade = 700;
  base.plugin_reload = true;
  base.mute_all = true;
  MixerState kept = base;
  kept.device = s.device;
  kept.secondaries = s.secondaries;
  kept.endpoints = s.endpoints;
  kept.links = s.links;
  kept.aliases = s.aliases;
  kept.preamp_links = s.preamp_links;
  kept.device_blocks = s.device_blocks;
  kept.acting_master = s.acting_master;
  kept.backup_clock = s.backup_clock;

  const std::vector<std::pair<Command, MixerState>> cases = {{cmd::NewSession{}, kept},
                                                             {cmd::NewSessionNoDevices{}, base}};
  for (const auto& [command, want] : cases) {
    const Outcome out = delta_for(s, command);
    ASSERT_TRUE(out.has_delta()) << text(out);
    const auto* loaded = std::get_if<delta::Loaded>(&out.delta());
    ASSERT_TRUE(loaded && loaded->state);
    // Comes before the full comparison so that a failure names the fields that differ.
    EXPECT_EQ(differing_fields(*loaded->state, want), std::vector<std::string>{})
        << serde::to_json(command);
    EXPECT_EQ(*loaded->state, want);

    // The engine and a mirror fed the delta's wire form end up equal, the lists the engine
    // keeps for itself untouched.
    MixerState engine = s;
    // Both copies start from s: one runs the command itself, the other gets only what travels as
    // JSON, so a field lost on the way makes them differ.
    ASSERT_TRUE(run_command(engine, command).has_delta());
    MixerState mirror = s;
    auto wire = serde::from_json<Delta>(serde::to_json(out.delta()));
    ASSERT_TRUE(wire) << wire.error();
    apply(mirror, *wire);
    EXPECT_EQ(engine, mirror);
    // The loaded state does not carry over the session list, so the list is still there only
    // because applying that state leaves it alone.
    EXPECT_EQ(engine.sessions, s.sessions);
    EXPECT_TRUE(engine.strips.empty());
    EXPECT_FALSE(engine.session.name);
  }
  // A new session is broadcast even when nothing would change.
  MixerState fresh_state;
  // This state already has the defaults that NewSession would set. A setting such as the scene
  // fade answers "nothing" when its value stays the same, but new_session builds its delta without
  // comparing.
  ensure_defaults(fresh_state);
  EXPECT_TRUE(delta_for(fresh_state, cmd::NewSession{}).has_delta());
}

}  // namespace
}  // namespace proto
