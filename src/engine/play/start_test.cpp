// Opening a take for playback: what refuses it, and the play tracks and player it starts with.

#include <gtest/gtest.h>

#include <fstream>

#include "src/engine/play/feed.hpp"
#include "src/engine/play/testing/play.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/recording.hpp"
#include "src/proto/check/check_recorder.hpp"

namespace engine::play {
namespace {

using test::Config;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // the next read. Opening it this way truncates, so nothing of an earlier, longer file remains.
  std::ofstream(p, std::ios::binary) << text;
}

// Rewrites the sidecar of the take in `folder` after `change`.
void rewrite(const fs::path& folder, const std::function<void(proto::Take&)>& change) {
  // A failed ASSERT here returns from this helper only: the calling test goes on with the sidecar
  // unchanged.
  auto take = record::read_take(folder);
  ASSERT_TRUE(take);
  change(*take);
  auto text = record::sidecar_text(*take);
  ASSERT_TRUE(text);
  put(folder / proto::kTakeSidecarFile, *text);
}

// Three tracks: inputs "Vox" and "Gtr" around an output "Main L".
proto::Take mixed_take() {
  proto::Take t = test::take_of(3, 48000);
  t.tracks[0].label = "Vox";
  t.tracks[1].label = "Main L";
  t.tracks[1].kind = proto::track_kind::Output{};
  t.tracks[2].label = "Gtr";
  // Recorded from channel 2 but sent to channel 7, so a test can tell the two origins apart.
  t.tracks[2].plays_to = test::input_track("", 7).origin;
  return t;
}

TEST(PlayStart, Refusals) {
  using List = std::optional<std::vector<std::uint16_t>>;
  // An empty `spoil` leaves the take intact, so the list alone causes the refusal; a `list` of {}
  // is no list at all, not an empty one.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    List list;
    std::string reason;
  };
  const std::string gone = "its folder is gone, or its take.txt can't be read";
  const Case cases[] = {
      {"folder gone", [](const fs::path& f) { fs::remove_all(f); }, {}, gone},
      {"sidecar unreadable",
       [](const fs::path& f) { put(f / proto::kTakeSidecarFile, "{ not a take"); },
       {},
       gone},
      {"still recording",
       [](const fs::path& f) { rewrite(f, [](proto::Take& t) { t.open = true; }); },
       {},
       "it is still recording"},
      {"no rate",
       [](const fs::path& f) { rewrite(f, [](proto::Take& t) { t.rate = 0; }); },
       {},
       "no rate in its sidecar"},
      {"listed track out of range", {}, List{{0, 3}}, "the take has no such track"},
      {"output listed among inputs", {}, List{{0, 1, 2}}, "Main L isn't playable, it's for a DAW"},
      {"outputs only",
       [](const fs::path& f) {
         // Track 1 is an output already, so changing 0 and 2 leaves no input; the strip shows that
         // this kind counts as an output here too.
         rewrite(f, [](proto::Take& t) {
           t.tracks[0].kind = proto::track_kind::Output{};
           t.tracks[2].kind = proto::track_kind::Strip{proto::StripId{4}};
         });
       },
       {},
       "it holds only outputs, for a DAW"},
      {"on-track missing",
       [](const fs::path& f) { fs::remove(f / "t3.wav"); },
       {},
       "t3.wav: No such file or directory (os error 2)"},
      {"on-track not a take's file", [](const fs::path& f) { put(f / "t1.wav", "RIFF"); },
       List{{0}}, "t1.wav: not a take's file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so one case's damage can't reach the next.
    Config cfg;
    ASSERT_TRUE(cfg.write("t", mixed_take(), 100, [](std::size_t, std::uint64_t) { return 0.1f; }));
    if (c.spoil) c.spoil(cfg.folder("t"));
    auto f = Feed::open(cfg.folder("t"), "t", c.list, 48000);
    // Must come before `error()`, which may only be read when there is no value.
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), c.reason);
  }
}

TEST(PlayStart, PlayTracksAndTheFreshPlayer) {
  Config cfg;
  ASSERT_TRUE(cfg.write("t", mixed_take(), 4410, [](std::size_t, std::uint64_t) { return 0.1f; }));
  // Only the sidecar changes, the samples stay: 4410 frames at 44100 are 0.1 s, which is 4800
  // frames at the 48000 asked for below.
  rewrite(cfg.folder("t"), [](proto::Take& t) { t.rate = 44100; });
  {
    auto f = Feed::open(cfg.folder("t"), "t", std::vector<std::uint16_t>{2}, 48000);
    ASSERT_TRUE(f) << f.error();
    // Asserted, not expected, because the next lines index both entries.
    ASSERT_EQ(f->tracks.size(), 2u);  // the output track never plays
    EXPECT_EQ(f->tracks[0], (proto::PlayTrack{0, false, test::input_track("", 0).origin, "Vox"}));
    EXPECT_EQ(f->tracks[1], (proto::PlayTrack{2, true, test::input_track("", 7).origin, "Gtr"}));
    Player& P = *f->player;
    EXPECT_EQ(P.rate(), 48000u);
    EXPECT_EQ(P.capacity(), 48000u);  // one second
    EXPECT_EQ(P.length.load(), 4800u);
    // The player counts play tracks, not the take's: 0 is "Vox", and 1 is "Gtr", the take's track
    // 2.
    EXPECT_FALSE(P.on(0).load());
    EXPECT_EQ(P.gain(0).load(), 0.0f);
    EXPECT_TRUE(P.on(1).load());
    EXPECT_EQ(P.gain(1).load(), 1.0f);
    EXPECT_FALSE(P.paused.load());
    EXPECT_EQ(P.fade.load(), 0.0f);
    // From 0 to 1 in steps of 1/240 takes 240 frames, 5 ms at 48000.
    EXPECT_FLOAT_EQ(P.fade_step.load(), 1.0f / 240.0f);
  }
  {  // an empty list: every track off and nothing to play, so the owner ends it at once
    // Unlike no list, which leaves the inputs on, as the missing t3.wav case above shows.
    auto f = Feed::open(cfg.folder("t"), "t", std::vector<std::uint16_t>{}, 48000);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->frames, 0u);
    EXPECT_EQ(f->player->length.load(), 0u);
    EXPECT_TRUE(f->fill());
    EXPECT_EQ(f->player->written.load(), 0u);
  }
}

TEST(PlayStart, TakeNamesStayBelowRecordings) {
  const fs::path cfg = "/cfg";
  EXPECT_EQ(take_folder(cfg, "Live/take 1"), fs::path("/cfg/recordings/Live/take 1"));
  // An absolute path would replace the base when joined to it, and "a/../../x" goes down one
  // folder and up two, ending at /cfg/x.
  for (const char* bad : {"", "/etc", "../x", "a/../../x"})
    EXPECT_FALSE(take_folder(cfg, bad)) << bad;
}

}  // namespace
}  // namespace engine::play
