// Take records: the sidecar's text form against its golden file, the reading rules of the
// sidecar, listing entries and tracks in both notations, and the listing helpers.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "src/proto/records/sessions/take.hpp"
#include "platform/testing/source_dir.hpp"

namespace {

using proto::HwPort;
using proto::Take;
using proto::TakeInfo;
using proto::TrackInfo;
using proto::Width;
namespace kind = proto::track_kind;

// Binary mode keeps the file's bytes as they are for an exact comparison. A file that can't be
// opened gives an empty string, so the caller has to check for that.
std::string slurp(const std::string& rel) {
  std::ifstream in(std::string(::platform::testing::source_dir()) + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Filled by position, so the order of TrackInfo's fields matters here. Two calls give equal
// records, which the comparison tests build on.
TrackInfo vocal() {
  return {"01 Stage In 1 - Vocal.wav",
          {"coreaudio:Stage", 0, Width::Mono},
          "Stage In 1",
          {"Vocal"},
          144,
          kind::Input{},
          std::nullopt};
}

// The shared sample take. Its three tracks cover an input, an output and a strip, with and without
// a port to play to. Any change here also changes the text expected from the golden file.
Take friday() {
  Take t;
  t.name = "2026-03-14 20-05-09 Friday show";
  t.session = "Tour/Friday show";
  t.started = "2026-03-14 20:05:09";
  t.rate = 48000;
  t.block = 64;
  t.float_ = true;
  t.tracks = {vocal(),
              {"02 Main Out.wav",
               {"coreaudio:Stage", 4, Width::Mono},
               "Main Out",
               {},
               240,
               kind::Output{},
               std::nullopt},
              {"03 Drums L.wav",
               {"", 0, Width::Mono},
               "Drums L",
               {"Drums"},
               288,
               kind::Strip{{12}},
               HwPort{"aoip:2", 6, Width::Stereo}}};
  // Added out of frame order, with two at 96000, so that both the sorting and the order among
  // equal frames can be seen.
  t.add_marker(96000, "Verse \"one\"");
  t.add_marker(48000, "Intro");
  t.add_marker(96000, "Verse two");
  // Has to be set before the gap: add_gap records the gap at the current length, 480000, and then
  // extends the take by 1200 to 481200 frames.
  t.frames = 480000;
  t.add_gap(1200);
  t.open = true;
  return t;
}

// The golden file ends in a newline that to_text doesn't write, hence the added one. The take that
// was read back is compared through its text, so a field that is lost in reading shows up as a
// difference there.
TEST(Take, SidecarMatchesGoldenAndReadsBack) {
  const std::string golden = slurp("testdata/take/take.txt");
  ASSERT_FALSE(golden.empty());
  const auto text = serde::to_text(friday());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text + "\n", golden);
  const auto back = serde::from_text<Take>(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*serde::to_text(*back), *text);
}

// By frame the order is 48000, 96000, 96000; the two at 96000 stay as they were added, "one"
// before "two".
TEST(Take, MarkersKeepFrameOrderThenArrivalAndStopAt512) {
  const Take t = friday();
  ASSERT_EQ(t.markers.size(), 3u);
  EXPECT_EQ(t.markers[0].second, "Intro");
  EXPECT_EQ(t.markers[1].second, "Verse \"one\"");
  EXPECT_EQ(t.markers[2].second, "Verse two");
  EXPECT_EQ(t.frames, 481200u);
  EXPECT_EQ(t.dropped, 1200u);
  EXPECT_EQ(t.gaps, (std::vector<proto::Gap>{{480000, 1200}}));

  Take full;
  // Markers on the same frame are not merged: 512 of them fit on frame 0. The next one returns
  // false and leaves the list as it was.
  for (int i = 0; i < 512; ++i) EXPECT_TRUE(full.add_marker(0, "m"));
  EXPECT_FALSE(full.add_marker(0, "one too many"));
  EXPECT_EQ(full.markers.size(), 512u);
}

// A sidecar may leave out fields, which then take their defaults, and may hold unknown ones, but a
// field given twice is an error.
TEST(Take, SidecarReadingRules) {
  auto only_name = serde::from_text<Take>(R"((name: "x"))");
  ASSERT_TRUE(only_name) << only_name.error();
  EXPECT_EQ(only_name->name, "x");
  EXPECT_FALSE(only_name->open);
  EXPECT_FALSE(only_name->session);
  EXPECT_EQ(only_name->frames, 0u);
  EXPECT_TRUE(only_name->tracks.empty());

  // The unknown value is a list with a tuple inside. The reader must skip it whole to find `open`
  // behind it.
  auto extra = serde::from_text<Take>(R"((name: "x", colour: [1, (2, 3)], open: true))");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_TRUE(extra->open);

  auto twice = serde::from_text<Take>("(rate: 1, rate: 2)");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field named `rate`"), std::string::npos) << twice.error();
}

// `base` lacks `seconds` and the two flags. The flags may be absent and read as false, while a
// missing `seconds` refuses the entry.
TEST(TakeInfo, JsonReadingRules) {
  const std::string base =
      R"("name":"Live/t","started":"s","tracks":[],"bytes":0,"open":false,"rate":48000,)"
      R"("markers":[[10,"m"]])";
  auto no_flags = serde::from_json<TakeInfo>("{" + base + R"(,"seconds":2.5})");
  ASSERT_TRUE(no_flags) << no_flags.error();
  EXPECT_FALSE(no_flags->folder);
  EXPECT_FALSE(no_flags->off);
  EXPECT_EQ(no_flags->markers, (std::vector<proto::Marker>{{10, "m"}}));

  auto no_seconds = serde::from_json<TakeInfo>("{" + base + "}");
  ASSERT_FALSE(no_seconds);
  EXPECT_NE(no_seconds.error().find("missing field `seconds`"), std::string::npos);

  EXPECT_FALSE(serde::from_json<TakeInfo>("[1]"));
  auto wrong = serde::from_json<TakeInfo>("7");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct TakeInfo"), std::string::npos) << wrong.error();
}

// `base` leaves out `kind` and `plays_to`: the first falls back to Input, the second to no port,
// just as an explicit null does.
TEST(TrackInfo, KindAndPlaysToReading) {
  const std::string base =
      R"("file":"a.wav","origin":{"device":"d","channel":1,"width":"Mono"},"label":"l",)"
      R"("strips":[],"in_latency":0)";
  auto bare = serde::from_json<TrackInfo>("{" + base + "}");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->kind, proto::TrackKind{kind::Input{}});
  EXPECT_FALSE(bare->plays_to);
  auto null_port = serde::from_json<TrackInfo>("{" + base + R"(,"plays_to":null})");
  ASSERT_TRUE(null_port);
  EXPECT_EQ(*null_port, *bare);

  // A strip track carries its number, so it is an object; Input and Output are bare strings.
  // "Strip" alone is refused because the number is missing.
  EXPECT_EQ(serde::from_json<proto::TrackKind>(R"({"Strip":12})").value(),
            proto::TrackKind{kind::Strip{{12}}});
  EXPECT_EQ(serde::from_json<proto::TrackKind>(R"("Output")").value(),
            proto::TrackKind{kind::Output{}});
  EXPECT_FALSE(serde::from_json<proto::TrackKind>(R"("Strip")"));
  auto unknown = serde::from_json<proto::TrackKind>(R"("Bus")");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("`Input`, `Output`"), std::string::npos) << unknown.error();

  TrackInfo a = vocal();
  TrackInfo b = vocal();
  // Both hold the same alternative, so only the number inside can make them differ.
  a.kind = kind::Strip{{1}};
  b.kind = kind::Strip{{2}};
  EXPECT_NE(a, b);
  EXPECT_EQ(vocal(), vocal());
}

// 96000 frames at a rate of 48000 make 2 seconds. The track list is taken over unchanged.
TEST(TakeInfo, ListingEntries) {
  Take t = friday();
  t.frames = 96000;
  const TakeInfo e = TakeInfo::of_take("Live/t", t, 4096);
  EXPECT_FALSE(e.off);
  EXPECT_EQ(e.seconds, 2.0f);
  EXPECT_EQ(e.tracks, t.tracks);
  EXPECT_EQ(e.bytes, 4096u);
  EXPECT_TRUE(e.open);
  // A rate of 0 must not divide by zero: the length comes out as if the rate were 1, so 96000
  // frames give 96000 seconds.
  t.rate = 0;
  EXPECT_EQ(TakeInfo::of_take("t", t, 0).seconds, 96000.0f);

  // One bad file name, here on the second track, turns the whole entry into the unreadable one:
  // size and tracks are dropped too, as the comparison shows.
  for (const char* bad : {"../x.wav", "a:b.wav", "x.wv", ".wav", "a\\b.wav"}) {
    Take odd = friday();
    odd.tracks[1].file = bad;
    const TakeInfo off = TakeInfo::of_take("Live/t", odd, 4096);
    EXPECT_TRUE(off.off) << bad;
    EXPECT_EQ(off, TakeInfo::of_unreadable("Live/t")) << bad;
  }
  EXPECT_TRUE(proto::track_file_ok("voice.WAV"));
  // The length of 7 is needed to get the NUL into the string; without it the text would end after
  // "a".
  EXPECT_FALSE(proto::track_file_ok(std::string("a\0b.wav", 7)));

  const TakeInfo folder = TakeInfo::of_folder("Live");
  EXPECT_TRUE(folder.folder);
  EXPECT_FALSE(folder.off);
  EXPECT_TRUE(folder.started.empty());
  EXPECT_EQ(folder.seconds, 0.0f);
  EXPECT_TRUE(folder.tracks.empty() && folder.markers.empty());
}

// Covers the three ways an entry is made. The sample take lasts 481200 / 48000 = 10.025 seconds,
// which a float can't hold exactly, so both notations must write enough digits to give back the
// same float.
TEST(TakeInfo, RoundTripsInBothNotations) {
  const std::vector<TakeInfo> list = {TakeInfo::of_folder("Live"),
                                      TakeInfo::of_take("Live/t", friday(), 123),
                                      TakeInfo::of_unreadable("Live/u")};
  const auto json = serde::from_json<std::vector<TakeInfo>>(serde::to_json(list));
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(*json, list);
  const auto text = serde::from_text<std::vector<TakeInfo>>(*serde::to_text(list));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, list);
}

}  // namespace
