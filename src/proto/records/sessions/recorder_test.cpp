// Recorder and player records: wire forms, the reading rules and refusal texts.

#include <gtest/gtest.h>

#include <string>

#include "src/proto/records/sessions/playback.hpp"
#include "src/proto/records/sessions/recorder.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace {

using proto::HwPort;
using proto::Playback;
using proto::PlayMeter;
using proto::RecMeter;
using proto::Recorder;
using proto::RecordSettings;
using proto::Width;

// Searches for a part of the refusal text, so the tests pin the telling words and not the whole
// message.
bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(RecordSettings, WireFormAndDefaults) {
  // The member is float_ because float is a keyword; the wire name has no underscore. An unset
  // pick is written as null, which keeps it apart from the empty list.
  EXPECT_EQ(serde::to_json(RecordSettings{}),
            R"({"float":false,"pick":null,"outs":[],"strips":[]})");
  // Every field may be absent here, and each one left out takes its default.
  EXPECT_EQ(serde::from_json<RecordSettings>("{}").value(), RecordSettings{});
  const auto f = serde::from_json<RecordSettings>(R"({"float":true})").value();
  EXPECT_TRUE(f.float_);
  EXPECT_FALSE(f.pick);
  // A present empty pick records no input; it is not the default.
  const auto empty = serde::from_json<RecordSettings>(R"({"pick":[]})").value();
  ASSERT_TRUE(empty.pick);
  EXPECT_TRUE(empty.pick->empty());
  EXPECT_NE(empty, RecordSettings{});
  // A repeated field is refused, so neither the first nor the last value wins silently.
  EXPECT_TRUE(has(proto::test::json_error<RecordSettings>(R"({"float":false,"float":true})"),
                  "duplicate field `float`"));
  EXPECT_TRUE(has(proto::test::json_error<RecordSettings>("7"), "struct RecordSettings"));
}

TEST(Recorder, VariantsAndRefusals) {
  EXPECT_EQ(serde::from_json<Recorder>(R"("Idle")").value(), Recorder{proto::recorder::Idle{}});
  // The bare name is enough for Idle only; Recording has fields and must bring them.
  EXPECT_TRUE(has(proto::test::json_error<Recorder>(R"("Recording")"), "expected struct variant"));
  EXPECT_TRUE(has(proto::test::json_error<Recorder>(R"({"Recording":5})"),
                  "struct variant Recorder::Recording"));
  // An empty track list is valid, as the form below shows, but it has to be written out.
  EXPECT_TRUE(has(proto::test::json_error<Recorder>(R"({"Recording":{"take":"t","started":"s"}})"),
                  "missing field `tracks`"));
  EXPECT_TRUE(has(proto::test::json_error<Recorder>(R"("Paused")"), "`Idle`, `Recording`"));
  const Recorder rec = proto::recorder::Recording{"Live/t", "2026-03-14 20:05:09", {}};
  EXPECT_EQ(serde::to_json(rec),
            R"({"Recording":{"take":"Live/t","started":"2026-03-14 20:05:09","tracks":[]}})");
  EXPECT_EQ(*serde::to_text(rec, serde::Layout::Compact),
            R"(Recording(take:"Live/t",started:"2026-03-14 20:05:09",tracks:[]))");
  // Reads back the default layout, while the check above pins the compact one, which has no spaces
  // after separators.
  EXPECT_EQ(serde::from_text<Recorder>(*serde::to_text(rec)).value(), rec);
}

TEST(Playback, ReadingRules) {
  EXPECT_EQ(serde::to_json(Playback{}), R"({"take":null,"tracks":[],"paused":false})");
  // The absent take reads as empty because it is optional. That does not extend to paused: its
  // initializer in the struct is no default for reading, so leaving it out is refused below.
  const auto p = serde::from_json<Playback>(R"({"tracks":[],"paused":true})").value();
  EXPECT_FALSE(p.take);
  EXPECT_TRUE(p.paused);
  EXPECT_TRUE(has(proto::test::json_error<Playback>(R"({"take":null,"tracks":[]})"),
                  "missing field `paused`"));
  EXPECT_TRUE(
      has(proto::test::json_error<proto::PlayTrack>(
              R"({"index":0,"on":true,"origin":{"device":"d","channel":0,"width":"Mono"}})"),
          "missing field `label`"));
  EXPECT_TRUE(has(proto::test::json_error<Playback>("[]"), "struct Playback"));

  Playback loaded;
  loaded.take = "Live/t";
  // The indexes 0 and 3 leave a gap on purpose: index is the position in the take's track list,
  // not in this vector, and must come back as written.
  loaded.tracks = {{0, true, HwPort{"d", 2, Width::Stereo}, "Stage In 3"},
                   {3, false, HwPort{"d", 5, Width::Mono}, "Stage In 6"}};
  EXPECT_EQ(serde::from_json<Playback>(serde::to_json(loaded)).value(), loaded);
  EXPECT_EQ(serde::from_text<Playback>(*serde::to_text(loaded)).value(), loaded);
}

TEST(Meters, WireFormsAndRequiredFields) {
  RecMeter rec;
  rec.frames = 48000;
  // free_bytes was never set, so its initial value, the largest 64-bit number, has to appear with
  // all digits.
  EXPECT_EQ(serde::to_json(rec),
            R"({"frames":48000,"dropped":0,"free_bytes":18446744073709551615})");
  EXPECT_EQ(serde::from_json<RecMeter>(serde::to_json(rec)).value(), rec);
  const PlayMeter play{96000, 480000, false, 0};
  EXPECT_EQ(serde::to_json(play), R"({"frame":96000,"len":480000,"paused":false,"underruns":0})");
  // The zero initializer of underruns serves new objects only; a message without the field is
  // refused. The same holds for free_bytes below.
  EXPECT_TRUE(has(proto::test::json_error<PlayMeter>(R"({"frame":1,"len":2,"paused":false})"),
                  "missing field `underruns`"));
  EXPECT_TRUE(has(proto::test::json_error<RecMeter>(R"({"frames":1,"dropped":2})"),
                  "missing field `free_bytes`"));
  EXPECT_TRUE(has(proto::test::json_error<PlayMeter>("true"), "struct PlayMeter"));
}

TEST(Player, NamesAreTheSixActions) {
  EXPECT_EQ(serde::from_json<proto::Player>(R"("MarkerBack")").value(), proto::Player::MarkerBack);
  // "Next" is only a part of MarkerNext, and names must match in full. The refusal lists the names
  // in declaration order, so reordering or renaming the enumerators fails here.
  const std::string r = proto::test::json_error<proto::Player>(R"("Next")");
  EXPECT_TRUE(has(r, "`PlayPause`, `Stop`, `Back`, `Forward`, `MarkerBack`, `MarkerNext`")) << r;
}

}  // namespace
