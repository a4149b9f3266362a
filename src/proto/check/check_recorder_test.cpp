/*
 * Runs recorder and take commands against small hand-built mixer states and compares the outcome,
 * as text, with a refusal or with "nothing", which is what a command gives when it passes without
 * changing the state. console() builds the base state, and recording() and playing() derive from
 * it the states in which a take is in use. The refusals are compared in full, so a case that
 * breaks several rules at once also fixes which of them is reported first. Changing the order of
 * the checks can therefore fail a test even when the same commands are still refused.
 */
#include "src/proto/check/check_recorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using namespace std::string_literals;

TrackInfo track(std::string label, TrackKind kind) {
  TrackInfo t;
  t.label = std::move(label);
  t.kind = std::move(kind);
  return t;
}

TakeInfo take(std::string name) {
  TakeInfo t;
  t.name = std::move(name);
  t.rate = 48000;
  // 1.5 s at 48000 gives 72000 frames, the number the marker limits in SetMarkers are worked out
  // from.
  t.seconds = 1.5f;
  // Tracks 0 and 2 are inputs and track 1 is an output. The remap and playback cases use these
  // indexes, and 3 is the first one that does not exist.
  t.tracks = {track("In 1", track_kind::Input{}), track("Out 1", track_kind::Output{}),
              track("In 2", track_kind::Input{})};
  return t;
}

// Strip 1 is a channel; the device is open; Day1 is a folder holding the take Day1/Take A,
// Open is still being written, Bad has a sidecar that failed to read, Empty is an empty
// folder and Solo a take.
MixerState console() {
  MixerState s = fresh();
  open_clock(s, 48000, 64);
  s.strips = {strip(1)};
  TakeInfo open = take("Open");
  open.open = true;
  TakeInfo bad = TakeInfo::of_unreadable("Bad");
  // Solo has to stay last, because the marker test reaches it through takes.back().
  s.takes = {TakeInfo::of_folder("Day1"),  take("Day1/Take A"), open, bad,
             TakeInfo::of_folder("Empty"), take("Solo")};
  // Without a ticked strip StartRecording would be refused with "nothing ticked to record".
  s.record.strips = {StripId{1}};
  return s;
}

MixerState recording(std::string what) {
  MixerState s = console();
  // Sets only the recorder and leaves the row of the take as it was, not marked open. A refusal to
  // play it therefore comes from the recorder's take name, while the take Open covers the mark in
  // the row.
  s.recorder = recorder::Recording{std::move(what), "", {}};
  return s;
}

MixerState playing(std::string what) {
  MixerState s = console();
  s.playback.take = std::move(what);
  // Track 1 is left out, so that an index which exists in the take but is not playing can be
  // tested.
  s.playback.tracks = {PlayTrack{0, true, {}, "In 1"}, PlayTrack{2, false, {}, "In 2"}};
  return s;
}

const std::string kBadName =
    "a take's name is up to 96 characters, without / \\ : * ? \" < > | or a dot at either end";

TEST(CheckRecorderTest, RecordSettingsKeepSingleChannelsAndRecordableStrips) {
  MixerState s = console();
  Strip send = strip(2);
  send.send_of = StripId{1};
  Strip control = strip(3);
  control.group = Group{};
  Strip editor = strip(4);
  // Setting this value at all, even to 0, makes the strip an editor, which can't be recorded.
  editor.edits = 0;
  Strip wide = strip(5);
  wide.width = Width::Stereo;
  s.strips = {strip(1), send, control, editor, wide};

  RecordSettings asked;
  asked.float_ = true;
  // The stereo port splits into channels 0 and 1, and the mono port for channel 1 then repeats one
  // of them, so two ports remain. The pick below works the same way with 4 and 5.
  asked.outs = {port("clock", 0, Width::Stereo), port("clock", 1)};
  asked.pick = std::vector<HwPort>{port("clock", 4, Width::Stereo), port("clock", 4)};
  // Strips 2, 3 and 4 are a send, a control strip and an editor, 9 does not exist and the second 1
  // is a repeat. That leaves 1 and 5, in the order they were asked for; a stereo strip is as good
  // as a mono one.
  asked.strips = {StripId{2}, StripId{3}, StripId{4}, StripId{1},
                  StripId{9}, StripId{1}, StripId{5}};
  const Outcome out = delta_for(s, cmd::SetRecordSettings{asked});
  ASSERT_TRUE(out.has_delta()) << text(out);
  const auto& got = std::get<delta::RecordSettings>(out.delta()).settings;
  EXPECT_TRUE(got.float_);
  EXPECT_EQ(got.outs, (std::vector<HwPort>{port("clock", 0), port("clock", 1)}));
  EXPECT_EQ(got.pick, (std::vector<HwPort>{port("clock", 4), port("clock", 5)}));
  EXPECT_EQ(got.strips, (std::vector<StripId>{StripId{1}, StripId{5}}));

  // This time the command is applied to s. Asking again with the same raw settings gives
  // "nothing", because they are normalized before they are compared with what is stored.
  ASSERT_TRUE(run_command(s, cmd::SetRecordSettings{asked}).has_delta());
  EXPECT_EQ(s.record, got);
  EXPECT_EQ(text(delta_for(s, cmd::SetRecordSettings{asked})), "nothing");

  // At most 256 strips are kept, the first ones asked for.
  MixerState many = console();
  RecordSettings all;
  // Asks for 300 strips with ids 101 to 400; the first 256 of them end at 356.
  for (std::uint32_t id = 1; id <= 300; ++id) {
    many.strips.push_back(strip(id + 100));
    all.strips.push_back(StripId{id + 100});
  }
  const auto kept = recordable(many.strips, all.strips);
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept.front(), StripId{101});
  EXPECT_EQ(kept.back(), StripId{356});
}

TEST(CheckRecorderTest, RecordingAndMarkers) {
  MixerState closed = console();
  closed.device_state = DeviceState{};
  // With the device closed and nothing ticked, two rules are broken at once, so the refusal shows
  // which one is tested first.
  closed.record.strips.clear();
  const std::string max_name(64, 'm');
  // Shows that the limit of 64 counts characters and not bytes; a byte count would refuse this
  // name.
  const std::string wide_name = [] {
    std::string n;
    for (int i = 0; i < 64; ++i) n += "\u00e9";  // 64 characters in 128 bytes
    return n;
  }();
  MixerState nothing_ticked = console();
  nothing_ticked.record.strips.clear();

  // The folder "../x" is a bad path, yet the refusal names the running recording, so the path is
  // not looked at before that.
  expect_cases(recording("Solo"),
               {
                   {cmd::StartRecording{"../x"}, "refused: already recording"},
                   {cmd::StopRecording{}, "nothing"},
                   {cmd::Marker{max_name + "m"}, "refused: a marker name is up to 64 characters"},
                   {cmd::Marker{max_name}, "nothing"},
                   {cmd::Marker{wide_name}, "nothing"},
               });
  expect_cases(
      console(),
      {
          {cmd::StartRecording{"../x"}, "refused: " + kBadName},
          {cmd::StartRecording{"day1/take a/Sub"}, "refused: Day1/Take A is a take, not a folder"},
          {cmd::StartRecording{" day1/take a"}, "refused: day1/take a is a take, not a folder"},
          {cmd::StartRecording{"a/b/c/d/e/f/g/h"}, "refused: folders go up to 8 deep"},
          {cmd::StartRecording{""}, "nothing"},
          {cmd::StartRecording{"Day1"}, "nothing"},
          {cmd::StartRecording{"New/a/b/c/d/e/f"}, "nothing"},
          {cmd::StopRecording{}, "refused: not recording"},
          {cmd::Marker{"Verse"}, "refused: not recording"},
      });
  // The device is tested before what is ticked.
  EXPECT_EQ(text(delta_for(closed, cmd::StartRecording{"Day1"})),
            "refused: no audio device is open");
  // The command has no folder here, so the path checks are skipped and the empty track list is
  // what refuses it.
  EXPECT_EQ(text(delta_for(nothing_ticked, cmd::StartRecording{})),
            "refused: nothing ticked to record");

  // The recorder names Solo, the last row, so its markers are the ones counted. With 511 there is
  // room for one more; with 512 there is none.
  MixerState full = recording("Solo");
  full.takes.back().markers.assign(511, Marker{0, "m"});
  EXPECT_EQ(text(delta_for(full, cmd::Marker{"Verse"})), "nothing");
  full.takes.back().markers.emplace_back(0, "m");
  EXPECT_EQ(text(delta_for(full, cmd::Marker{"Verse"})), "refused: a take holds up to 512 markers");
}

TEST(CheckRecorderTest, SetMarkers) {
  const auto at = [](std::uint64_t frame) { return Marker{frame, "m"}; };
  // One marker over the limit and exactly at it; all sit at frame 0, so the end of the take plays
  // no part.
  const std::vector<Marker> too_many(513, Marker{0, "m"});
  const std::vector<Marker> most(512, Marker{0, "m"});
  // 1.5 s at 48 kHz is 72000 frames; 1024 more are allowed.
  expect_cases(console(),
               {
                   {cmd::SetMarkers{"Nowhere", {}}, "refused: Nowhere is no longer there"},
                   {cmd::SetMarkers{"solo", {}}, "refused: solo is no longer there"},
                   {cmd::SetMarkers{"Day1", {}}, "refused: Day1 isn't a take that can be read"},
                   {cmd::SetMarkers{"Bad", {}}, "refused: Bad isn't a take that can be read"},
                   {cmd::SetMarkers{"Solo", too_many}, "refused: a take holds up to 512 markers"},
                   {cmd::SetMarkers{"Solo", most}, "nothing"},
                   {cmd::SetMarkers{"Solo", {{0, std::string(65, 'm')}}},
                    "refused: a marker name is up to 64 characters"},
                   {cmd::SetMarkers{"Open", {at(1'000'000'000)}}, "nothing"},
                   {cmd::SetMarkers{"Solo", {at(0), at(73024)}}, "nothing"},
                   {cmd::SetMarkers{"Solo", {at(0), at(73025)}},
                    "refused: a marker past the end of the take"},
                   {cmd::AskPeaks{"Nowhere"}, "refused: Nowhere is no longer there"},
                   {cmd::AskPeaks{"Day1"}, "nothing"},
               });
}

TEST(CheckRecorderTest, TakesAndFolders) {
  expect_cases(
      console(),
      {
          {cmd::NewTakeFolder{"day1"}, "refused: day1 already exists"},
          {cmd::NewTakeFolder{"Day1/Take A/Sub"}, "refused: Day1/Take A is a take, not a folder"},
          {cmd::NewTakeFolder{"a/b/c/d/e/f/g/h"}, "refused: folders go up to 8 deep"},
          {cmd::NewTakeFolder{" Day1/New "}, "nothing"},
          {cmd::DeleteTake{"Nowhere"}, "refused: Nowhere is no longer there"},
          {cmd::DeleteTake{"Bad"},
           "refused: its " + std::string(kTakeSidecarFile) + " can't be read: it stays"},
          {cmd::DeleteTake{"Solo"}, "nothing"},
          {cmd::DeleteTake{"Day1"}, "refused: only an empty folder can be deleted"},
          {cmd::DeleteTake{"Empty"}, "nothing"},
          {cmd::RenameTake{"Nowhere", "Else"}, "refused: Nowhere is no longer there"},
          {cmd::RenameTake{"Day1", "day1"}, "nothing"},
          {cmd::RenameTake{"Solo", "DAY1"}, "refused: DAY1 already exists"},
          {cmd::RenameTake{"Day1", "Day1/Sub"}, "refused: a folder can't go inside itself"},
          {cmd::RenameTake{"Solo", "Day1/Take A/Solo"},
           "refused: Day1/Take A is a take, not a folder"},
          // The new path fits, but a folder there would leave no room below it.
          {cmd::RenameTake{"Day1", "a/b/c/d/e/f/g/Day1"}, "refused: folders go up to 8 deep"},
          {cmd::RenameTake{"Day1", "a/b/c/d/e/f/Day1"}, "nothing"},
          {cmd::RenameTake{"Solo", "a/b/c/d/e/f/g/Solo"}, "nothing"},
          {cmd::RenameTake{"Day1", "Days"}, "nothing"},
      });
  // What moves along with a folder must fit too.
  MixerState nested = console();
  // Day1 itself would fit at level 7 and its take at level 8, but the folder Day1/Sub lands at
  // level 8 and has no room for a take below it. Without this row the same rename passes in the
  // table above.
  nested.takes.push_back(TakeInfo::of_folder("Day1/Sub"));
  EXPECT_EQ(text(delta_for(nested, cmd::RenameTake{"Day1", "a/b/c/d/e/f/Day1"})),
            "refused: folders go up to 8 deep");
  // A take in use can be neither deleted nor renamed, nor can a folder holding it.
  expect_cases(
      playing("Day1/Take A"),
      {
          {cmd::DeleteTake{"day1/take a"}, "refused: that take is playing: stop it first"},
          {cmd::DeleteTake{"Day1"}, "refused: that take is playing: stop it first"},
          {cmd::RenameTake{"Day1", "Days"}, "refused: that take is playing: stop it first"},
      });
  // The folder is refused because of the take recording inside it, and the take itself can't even
  // be renamed within its own folder.
  expect_cases(recording("Day1/Take A"),
               {
                   {cmd::DeleteTake{"Day1"}, "refused: that take is recording: stop it first"},
                   {cmd::RenameTake{"Day1/Take A", "Day1/B"},
                    "refused: that take is recording: stop it first"},
               });
}

// Names and paths compare ignoring case beyond ASCII too (É and é, Ä and ä).
TEST(CheckRecorderTest, CaseIsIgnoredInEveryScript) {
  // The same rules as for plain ASCII names: a new folder or a new name collides with an entry
  // that differs only in case, but an entry may change the case of its own name.
  MixerState s = console();
  s.takes.push_back(TakeInfo::of_folder("Été"));
  s.takes.push_back(take("Été/Prise Ä"));
  s.takes.push_back(take("Øst"));
  expect_cases(s, {
                      {cmd::NewTakeFolder{"ÉTÉ"}, "refused: ÉTÉ already exists"},
                      {cmd::RenameTake{"Solo", "øST"}, "refused: øST already exists"},
                      {cmd::RenameTake{"Øst", "øst"}, "nothing"},
                      {cmd::NewTakeFolder{"été/prise ä/Sub"},
                       "refused: Été/Prise Ä is a take, not a folder"},
                  });
  // The added take is now the one in use, so deleting or renaming is refused for it and for the
  // folder above it, also when the command spells the path in another case.
  s.recorder = recorder::Recording{"Été/Prise Ä", "", {}};
  expect_cases(s, {
                      {cmd::DeleteTake{"ÉTÉ"}, "refused: that take is recording: stop it first"},
                      {cmd::RenameTake{"Été", "Sommer"},
                       "refused: that take is recording: stop it first"},
                      {cmd::DeleteTake{"été/PRISE ä"},
                       "refused: that take is recording: stop it first"},
                  });
}

TEST(CheckRecorderTest, Playback) {
  // Wraps the list in an optional, so that tracks({}) means a list that is set but empty, which is
  // refused, and std::nullopt means no list, which passes.
  const auto tracks = [](std::vector<std::uint16_t> t) { return std::optional{std::move(t)}; };
  MixerState closed = console();
  closed.device_state = DeviceState{};
  expect_cases(console(),
               {
                   {cmd::Play{"Nowhere", {}}, "refused: Nowhere is no longer there"},
                   {cmd::Play{"Day1", {}}, "refused: Day1 isn't a take that can be read"},
                   {cmd::Play{"Bad", {}}, "refused: Bad isn't a take that can be read"},
                   {cmd::Play{"Open", {}}, "refused: that take is still recording"},
                   {cmd::Play{"Solo", std::nullopt}, "nothing"},
                   {cmd::Play{"Solo", tracks({})}, "refused: no track picked"},
                   {cmd::Play{"Solo", tracks({3})}, "refused: the take has no such track"},
                   {cmd::Play{"Solo", tracks({0, 0})}, "refused: a track picked twice"},
                   {cmd::Play{"Solo", tracks({0, 0, 5})}, "refused: the take has no such track"},
                   {cmd::Play{"Solo", tracks({2, 0})}, "nothing"},
                   {cmd::SetPlayTrack{0, true}, "refused: nothing is playing"},
               });
  // The row for Solo is not marked open in this state, so the refusal rests on the recorder's take
  // name alone.
  EXPECT_EQ(text(delta_for(recording("Solo"), cmd::Play{"Solo", {}})),
            "refused: that take is still recording");
  // Track 9 does not exist either, but the closed device is reported first.
  EXPECT_EQ(text(delta_for(closed, cmd::Play{"Solo", tracks({9})})),
            "refused: no audio device is open");
  // Tracks 0 and 2 are playing: 1 is refused although the take has it, and 2 is matched by its
  // index in the take.
  expect_cases(playing("Solo"),
               {
                   {cmd::SetPlayTrack{1, true}, "refused: that track isn't playing"},
                   {cmd::SetPlayTrack{2, true}, "nothing"},
               });
}

// An entry may leave its port unset, but its track must still exist and be an input, so {3,
// nullopt} and {1, nullopt} are both refused. The device id passes at 256 bytes and is refused at
// 257.
TEST(CheckRecorderTest, RemapTracks) {
  const auto remap = [](std::string take, TrackMap map) {
    return cmd::RemapTracks{std::move(take), std::move(map)};
  };
  const HwPort in = port("clock", 3);
  expect_cases(
      console(),
      {
          {remap("Nowhere", {}), "refused: Nowhere is no longer there"},
          {remap("Empty", {}), "refused: Empty isn't a take that can be read"},
          {remap("Bad", {}), "refused: Bad isn't a take that can be read"},
          {remap("Open", {}), "refused: that take is still recording"},
          {remap("Solo", {}), "nothing"},
          {remap("Solo", {{3, std::nullopt}}), "refused: the take has no such track"},
          {remap("Solo", {{0, in}, {1, std::nullopt}}),
           "refused: Out 1 isn't an input, it plays nowhere"},
          {remap("Solo", {{0, port("clock", 3, Width::Stereo)}}),
           "refused: a track plays into one input"},
          {remap("Solo", {{0, port(std::string(257, 'd'), 0)}}),
           "refused: that device id is too long"},
          {remap("Solo", {{0, port(std::string(256, 'd'), 0)}, {2, std::nullopt}}), "nothing"},
      });
  // Even an empty map is refused for the take that is playing, while another take can be remapped
  // during playback.
  EXPECT_EQ(text(delta_for(playing("Solo"), remap("Solo", {}))),
            "refused: stop the playback first");
  EXPECT_EQ(text(delta_for(playing("Day1/Take A"), remap("Solo", {{0, in}}))), "nothing");
}

// Take paths from clients are cleaned before anything is looked up; names that are only
// looked up in the listing reach nothing that is not listed.
TEST(CheckRecorderTest, ClientPathsNeverLeaveTheRecordingsFolder) {
  // Each path comes with the reason the cleaner gives. The one with a zero byte is put together
  // from std::string parts, because a plain literal would end at that byte when turned into a
  // string.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/etc", kBadName},
      {"..", kBadName},
      {"Day1/../../x", kBadName},
      {"a//b", kBadName},
      {"a\\b", kBadName},
      {"a"s + '\0' + "b", kBadName},
      {"a/b/c/d/e/f/g/h/i", "folders go up to 8 deep"},
      {"Day1/CON", "CON is a reserved name on Windows"},
  };
  const MixerState s = console();
  for (const auto& [path, why] : paths) {
    // Both sides of a rename are here. The other side is Solo, a valid path, so the refusal has to
    // come from the path under test.
    const std::vector<Command> cleaned = {
        cmd::StartRecording{path},     cmd::NewTakeFolder{path},      cmd::DeleteTake{path},
        cmd::RenameTake{path, "Solo"}, cmd::RenameTake{"Solo", path},
    };
    for (const auto& c : cleaned)
      EXPECT_EQ(text(delta_for(s, c)), "refused: " + why) << serde::to_json(c);
    // These commands look the name up exactly as it was sent, so a path that is not listed comes
    // back unchanged in the "no longer there" text.
    const std::vector<Command> listed = {
        cmd::SetMarkers{path, {}},
        cmd::AskPeaks{path},
        cmd::Play{path, {}},
        cmd::RemapTracks{path, {}},
    };
    for (const auto& c : listed)
      EXPECT_EQ(text(delta_for(s, c)), "refused: " + path + " is no longer there")
          << serde::to_json(c);
  }
  // Kept out of the loop because StartRecording takes an empty folder, while a new folder needs a
  // name.
  EXPECT_EQ(text(delta_for(s, cmd::NewTakeFolder{""})), "refused: " + kBadName);
}

}  // namespace
}  // namespace proto
