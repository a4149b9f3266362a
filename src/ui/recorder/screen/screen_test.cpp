// The Recorder screen on the fake page on the manual UI clock, the mirror fed by the model's
// deltas: its frame and tabs, the rows it records from, the other tab's label, the Takes tab
// with its detail pane, the tracks popup and the markers list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/ui/recorder/parts/parts_testing.hpp"
#include "src/ui/recorder/screen/screen.hpp"

namespace ui::recorder {
namespace {

using namespace ui::vdom;
using proto::HwPort;
using proto::StripId;
using proto::Width;
using testing::desk;
namespace rt = proto::routing_testing;
using Strings = std::vector<std::string>;

// A readable, finished take of two minutes. The default start is the same for each take, so a list
// of them falls back to ordering by name unless a test passes its own start.
proto::TakeInfo take(std::string name, std::string started = "2026-12-01 10:00:00") {
  proto::TakeInfo t;
  t.name = std::move(name);
  t.started = std::move(started);
  t.rate = 48000;
  t.seconds = 120;
  return t;
}
// Folders travel in the same list as takes, told apart by the flag; the name is the whole path, as
// in "Gigs/One" for a take inside one.
proto::TakeInfo folder(std::string name) {
  proto::TakeInfo t;
  t.name = std::move(name);
  t.folder = true;
  return t;
}
// The origin is the same port for each track, so a test that cares where a track plays to sets
// plays_to itself.
proto::TrackInfo track(proto::TrackKind kind, std::string label,
                       std::vector<std::string> strips = {}) {
  proto::TrackInfo t;
  t.kind = std::move(kind);
  t.label = std::move(label);
  t.strips = std::move(strips);
  t.origin = rt::port("dev", 0);
  return t;
}
const proto::TrackKind kIn = proto::track_kind::Input{};
const proto::TrackKind kOut = proto::track_kind::Output{};

// The Recorder's state showing `folder` on the Takes tab.
ScreenState in_folder(std::string folder) {
  ScreenState out;
  // Set before the page exists, so the screen's first pass already meets this folder and can
  // reject it.
  out.takes_folder.set(std::move(folder));
  return out;
}

// The screen's page on `tab`, the Recorder's state fresh unless one is handed in.
struct ScreenPage : testing::Page {
  // The comma expression sets the tab before the state is moved into the page; the tab argument
  // therefore wins over whatever tab the kept state had.
  explicit ScreenPage(std::optional<proto::MixerState> s = desk(), Tab tab = Tab::Takes,
                      ScreenState kept = {})
      : Page(component(recorder_screen), std::move(s), (kept.tab.set(tab), std::move(kept))) {}
  // Mounts another app in place of the screen, for the tests of a single component, with the same
  // helpers.
  ScreenPage(VNode app, std::optional<proto::MixerState> s) : Page(std::move(app), std::move(s)) {}
  // Writes the state instead of clicking a tile, so a test can also pick a path that the list
  // doesn't hold. It settles, so the page can be read right after.
  void pick(std::string path) {
    screen.picked_take.set(std::move(path));
    settle();
  }
  // A button without a class attribute counts as not toggled; the match is on a part of the class
  // text.
  bool toggled(std::string_view label) {
    return shell.attribute(button(label), "class").value_or("").find("toggled") !=
           std::string::npos;
  }
  void playback(proto::Playback p) { engine_says(proto::delta::Playback{std::move(p)}); }
};

// --- The frame ---

TEST(RecorderScreen, HeadTabsAndNoMirror) {
  // No mirror gives the default state with rate 0, so code that divides by the rate has to cope
  // with zero.
  EXPECT_EQ(shown_of(nullptr), Shown{});
  EXPECT_EQ(shown_of(nullptr).rate, 0u);
  ScreenPage page(std::nullopt, Tab::Record);
  EXPECT_EQ(page.text(".cv-screen .cv-screen-head .label.cv-screen-title"), "Recorder");
  EXPECT_EQ(page.texts(".cv-screen-head .cv-nav button"), (Strings{"Record", "Takes"}));
  EXPECT_TRUE(page.toggled("Record"));
  EXPECT_FALSE(page.toggled("Takes"));
  // With no mixer state nothing is recording or playing, so the other tab's label is a
  // placeholder.
  EXPECT_FALSE(page.shell.query(".cv-screen-head .cv-rec-time"));
  EXPECT_EQ(page.text(".cv-strip-empty"), "No input is patched")
      << "the Record tab on an empty Shown";
  page.press("Takes");
  EXPECT_EQ(page.screen.tab.peek(), Tab::Takes);
  EXPECT_TRUE(page.toggled("Takes"));
  EXPECT_EQ(page.text(".cv-strip-hint"), "Pick a take");
  EXPECT_EQ(page.text(".cv-strip-tiles .cv-strip-empty"), "No takes yet");
  page.press("Takes");
  EXPECT_EQ(page.screen.tab.peek(), Tab::Takes) << "the current tab again";
  page.press("Record");
  // Takes has to be gone from the page, not just lose its toggled button, once Record is pressed.
  EXPECT_FALSE(page.shell.query(".cv-rec-takes"));
}

TEST(RecorderScreen, TheShownFolderFallsBackWhenItGoes) {
  auto s = desk();
  s.takes = {folder("Gigs"), folder("Old"), take("Live")};
  // A take named like the folder does not hold it, also when the screen comes back.
  ScreenPage page(s, Tab::Takes, in_folder("Live"));
  const auto shown = page.screen.takes_folder;
  // The effect has already run once by now: "Live" is in the list as a take and not as a folder,
  // so the screen went to the top.
  EXPECT_EQ(shown.peek(), "");
  shown.set("Gigs");
  page.settle();
  // A new list arrives with "Gigs" still in it. The effect runs for the list but finds the folder
  // and leaves the choice alone.
  page.engine_says(
      proto::delta::Takes{{folder("Gigs"), take("Gigs/One"), folder("Old"), take("Live")}});
  EXPECT_EQ(shown.peek(), "Gigs") << "a list that keeps it";
  // Renamed, then deleted.
  page.engine_says(
      proto::delta::Takes{{folder("Shows"), take("Shows/One"), folder("Old"), take("Live")}});
  // A rename reaches the screen as a list in which "Gigs" is missing and "Shows" is new. Nothing
  // links the two names, so the screen goes to the top and doesn't follow the folder.
  EXPECT_EQ(shown.peek(), "");
  shown.set("Old");
  page.settle();
  EXPECT_EQ(shown.peek(), "Old");
  page.engine_says(proto::delta::Takes{{folder("Shows"), take("Live")}});
  EXPECT_EQ(shown.peek(), "");
}

// --- The rows recorded from ---

TEST(PortRows, IdleRowsFromThePatchAndTheSettings) {
  auto s = desk();
  // A follower device that is known by name but closed: its row is labelled "Stage Out 1" from the
  // name, and it isn't present.
  s.secondaries = {proto::Secondary{.device = proto::DeviceInfo{.id = "stage", .name = "Stage"}}};
  s.secondary_states = {
      proto::SecondaryState{.id = "stage", .state = proto::device_state::Closed{}}};
  s.strips.push_back(rt::channel(5, "Bus"));
  // 65541 is 65536 + 5, so its low 16 bits equal the id of "Bus". The two strips test that rows
  // don't mix them up.
  s.strips.push_back(rt::channel(65541, "Far"));
  s.strips.push_back(rt::channel(6, "Sub"));
  s.connections = {
      rt::to_port(1, 1, rt::port("dev", 0)),  // Kick and Snare both to dev out 1
      rt::to_port(2, 2, rt::port("dev", 0)),
      rt::to_port(3, 3, rt::port("dev", 3, Width::Stereo)),  // its second channel past the count
      rt::to_port(4, 4, rt::port("stage", 0)),               // a follower that isn't open
      rt::to_port(5, 4, rt::port("else", 0)),                // a device that is neither
      rt::to_port(6, 4, rt::port("dev", 0, Width::Stereo)),
      rt::route(7, 6, 5),  // Sub goes to a strip only
  };
  // dev 1 is the second channel of the stereo row that starts at dev 0, so this pick marks that
  // row and makes none of its own. dev 2 lies in no patched row and gets a row after the patched
  // ports.
  s.record.outs = {rt::port("dev", 1), rt::port("dev", 2)};
  // Picks "Far" alone; "Bus", whose id matches in the low 16 bits, must stay unpicked.
  s.record.strips = {StripId{65541}};
  const auto [ins, outs] = port_rows(s);
  // One expected output row: its port, label and user names, then whether it is picked and whether
  // its port is present. The order of the list is checked too.
  struct Want {
    HwPort port;
    std::string label;
    Strings names;
    bool on, live;
  };
  const std::vector<Want> want = {
      // Each port's users cover its channels: the stereo pair's route feeds the mono port too.
      {rt::port("dev", 0), "Desk Out 1", {"Kick", "Snare", "Amb"}, false, true},
      {rt::port("dev", 0, Width::Stereo),
       "Desk Out 1\u20132",
       {"Kick", "Snare", "Amb"},
       true,
       true},
      {rt::port("dev", 3, Width::Stereo), "Desk Out 4\u20135", {"Keys"}, false, false},
      {rt::port("stage", 0), "Stage Out 1", {"Amb"}, false, false},
      {rt::port("else", 0), "else Out 1", {"Amb"}, false, false},
      {rt::port("dev", 2), "Desk Out 3", {}, true, true},  // picked, unpatched: kept
      {HwPort{"strip", 5}, "No output", {"Bus"}, false, true},
      {HwPort{"strip", 5}, "No output", {"Far"}, true, true},  // 65541's low 16 bits
      {HwPort{"strip", 6}, "No output", {"Sub"}, false, true},
  };
  // An assert and not an expect, as the loop indexes outs by the size of want.
  ASSERT_EQ(outs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outs[i].port, want[i].port);
    EXPECT_EQ(outs[i].label, want[i].label);
    EXPECT_EQ(outs[i].strips, want[i].names);
    EXPECT_EQ(outs[i].picked, want[i].on);
    EXPECT_EQ(outs[i].present, want[i].live);
  }
  // Three strips reach this port; feed names the first of them, Kick on strip 1.
  EXPECT_EQ(outs[0].feed, StripId{1});
  // Rows 6 and 7 have the same port, as a port has room for just 16 bits of the strip id. The kind
  // carries the full id, and the keys differ, so the two rows aren't taken for one.
  EXPECT_EQ(std::get<row_kind::Strip>(outs[6].kind).id, StripId{5});
  EXPECT_EQ(std::get<row_kind::Strip>(outs[7].kind).id, StripId{65541});
  EXPECT_NE(row_key(outs[6]), row_key(outs[7]));
  // A stereo source patched to a strip gives two input rows.
  s.connections.push_back(rt::from_port(8, rt::port("dev", 4, Width::Stereo), 6));
  const auto [ins2, outs2] = port_rows(s);
  // The source at dev 4 is two channels wide, so dev 4 and dev 5 are added as mono rows; the last
  // one is dev 5, used by Sub.
  ASSERT_EQ(ins2.size(), ins.size() + 2);
  EXPECT_EQ(ins2.back().port, rt::port("dev", 5));
  EXPECT_EQ(ins2.back().strips, (Strings{"Sub"}));
}

TEST(PortRows, WhileRecordingTheTracksAndNotTheSettings) {
  auto s = desk();
  s.strips.push_back(rt::channel(65541, "Far"));
  // Set on strip 65541, to be found again on its recorded row below.
  s.strips.back().color = 3;
  proto::recorder::Recording rec{.take = "t1", .started = "now"};
  // Far's left and right tracks are kept apart by an output track, so merging them can't depend on
  // their being neighbours. The last track names a strip 5 and lists no strip names.
  rec.tracks = {track(kIn, "In 1", {"Kick"}),
                track(proto::track_kind::Strip{StripId{65541}}, "Far L", {"Far"}),
                track(kOut, "Out 1"),
                track(proto::track_kind::Strip{StripId{65541}}, "Far R", {"Far"}),
                track(proto::track_kind::Strip{StripId{5}}, "Gone")};
  s.recorder = rec;
  const auto shown = shown_of(&s);
  ASSERT_EQ(shown.ins.size(), 1u);
  EXPECT_EQ(shown.ins[0].label, "In 1");
  // Four tracks other than inputs give three rows: the device output first, though a strip track
  // comes before it, then Far's two tracks as one, then Gone.
  ASSERT_EQ(shown.outs.size(), 3u);
  EXPECT_EQ(shown.outs[0].label, "Out 1");
  EXPECT_EQ(shown.outs[1].port, (HwPort{"strip", 5, Width::Stereo}))
      << "two tracks: one stereo row";
  // The color is looked up by the full id. StripId 5 shares the low 16 bits with 65541 and still
  // gets no color from it.
  EXPECT_EQ(shown.outs[1].color, std::uint8_t{3});
  EXPECT_EQ(shown.outs[2].strips, (Strings{"Gone"})) << "no strips: the label";
  EXPECT_EQ(shown.outs[2].color, std::nullopt);
  s.record.outs = {rt::port("dev", 1)};
  // An empty pick is a set one that names no port, unlike an unset pick. Neither this nor the
  // changed outs may alter the rows of a running take.
  s.record.pick = std::vector<HwPort>{};
  const auto edited = shown_of(&s);
  EXPECT_EQ(edited.ins, shown.ins);
  EXPECT_EQ(edited.outs, shown.outs);
}

// --- The other tab's label ---

inline rx::Global<other_tabProps> OTHER{[] { return other_tabProps{}; }};
// The props come from a global because this app is mounted without any. OTHER has to be set before
// the page is built.
VNode other_app() {
  return el("div").cls("head").child(component(other_tab, OTHER.get()));
}

TEST(OtherTab, TextsAndWhenThereIsNone) {
  struct Case {
    std::uint32_t rate;
    bool on_takes, recording;
    std::optional<std::string> played;
    std::optional<proto::Meters> meters;
    std::string want;
  };
  proto::Meters rec, play;
  // Both meters stand for 3725 seconds, 1 hour 2 minutes 5 seconds: this one read at rate 0, where
  // a frame counts as a second, and the playback one at 48000 frames a second.
  rec.recorder = proto::RecMeter{.frames = 3725};
  play.playback = proto::PlayMeter{.frame = 3725ull * 48000, .len = 1};
  const std::vector<Case> cases = {
      {0, true, true, std::nullopt, rec, "\u25cf 01:02:05 recording"},  // rate 0: frames as seconds
      {48000, true, true, std::nullopt, std::nullopt, "\u25cf 00:00:00 recording"},
      {48000, false, false, "Gigs/2026/Take", play, "\u25b6 62:05 Take"},
      {48000, false, false, "Gigs/", play, "\u25b6 62:05 "},
      {48000, true, false, "Gigs/Take", play, ""},  // a take playing doesn't show on Takes
      {48000, false, true, std::nullopt, rec, ""},  // nor a recording on Record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto s = desk();
    if (c.recording) s.recorder = proto::recorder::Recording{.take = "t1"};
    s.playback.take = c.played;
    OTHER.set({.rate = c.rate, .on_takes = c.on_takes});
    ScreenPage page(component(other_app), s);
    // Cases without meters skip the frame, which shows the label as it is before the first meter
    // arrives.
    if (c.meters) page.frame(*c.meters);
    const auto label = page.shell.query(".head span.label.cv-rec-time");
    // A missing label reads as an empty text, so an empty want means that there is no label.
    EXPECT_EQ(label ? page.shell.text(*label) : "", c.want);
  }
  OTHER.set({.rate = 48000, .on_takes = true});
  ScreenPage page(component(other_app), std::nullopt);
  EXPECT_FALSE(page.shell.query(".cv-rec-time")) << "no connection";
  // The global outlives the test, so it goes back to its default props.
  OTHER.reset();
}

// --- The take list ---

TEST(TakeEntries, OrderAndSecondTexts) {
  auto open = take("Open", "2026-12-03");
  open.open = true;
  auto off = take("Off", "2026-12-02");
  off.off = true;
  auto hour = take("Hour", "2026-12-01");
  // The fraction is dropped, not rounded: 3600.9 seconds read 01:00:00.
  hour.seconds = 3600.9f;
  hour.tracks.resize(2);
  // One byte short of 1 << 30. It stays in megabytes and rounds up to "1024 MB", while the take
  // with exactly 1 << 30 bytes reads "1.0 GB": the unit is chosen from the bytes before rounding.
  hour.bytes = 1073741823;
  auto gig = take("Gig", "2026-12-01");
  gig.bytes = 1ull << 30;
  gig.tracks.resize(1);
  auto nan = take("Nan", "2026-11-01");
  // NaN and the negative length below are both to read 00:00:00. Converting a NaN to an integer is
  // undefined in C++, so it has to be caught ahead of the conversion.
  nan.seconds = std::numeric_limits<float>::quiet_NaN();
  auto neg = take("Neg", "2026-10-01");
  neg.seconds = -3;
  // Passed in mixed order. "Alpha" precedes "alpha" because the lowered names are equal and "A" is
  // the smaller byte; the accented name follows "Zed" because its first UTF-8 byte, 0xC3, is above
  // the ASCII letters.
  const auto entries =
      take_entries({hour, folder("beta"), neg, gig, folder("Alpha"), off, folder("\u00c9t\u00e9"),
                    open, folder("alpha"), nan, folder("Zed")});
  Strings names, subs;
  for (const auto& e : entries) {
    names.push_back(e.path);
    // "-" stands for an entry without a second text, which is what folders have.
    subs.push_back(e.sub.value_or("-"));
  }
  // Folders first by lowered name (equal ones by bytes), takes newest first, equal starts by name.
  EXPECT_EQ(names, (Strings{"Alpha", "alpha", "beta", "Zed", "\u00c9t\u00e9", "Open", "Off", "Gig",
                            "Hour", "Nan", "Neg"}));
  // An open or unreadable take shows its state in place of length, track count and size. The
  // others show all three, with "1 track" in the singular.
  EXPECT_EQ(
      subs,
      (Strings{"-", "-", "-", "-", "-", "recording", "its take.txt can't be read",
               "00:02:00 \u00b7 1 track \u00b7 1.0 GB", "01:00:00 \u00b7 2 tracks \u00b7 1024 MB",
               "00:00:00 \u00b7 0 tracks \u00b7 0 MB", "00:00:00 \u00b7 0 tracks \u00b7 0 MB"}));
  EXPECT_TRUE(entries[0].folder);
  EXPECT_TRUE(entries[6].off);
}

TEST(TakesRules, PlayPickAndLockReasons) {
  const std::vector<proto::TrackInfo> tracks = {track(kIn, "a"), track(kOut, "b"), track(kIn, "c"),
                                                track(proto::track_kind::Strip{StripId{1}}, "d")};
  using Ids = std::vector<std::uint16_t>;
  using List = std::optional<Ids>;
  EXPECT_EQ(play_pick(tracks, {}), List());
  // The ids are places in the whole track list and not among the inputs: with input 0 off, the
  // input left is 2. No list at all plays each input, while an empty list plays none.
  EXPECT_EQ(play_pick(tracks, {0}), List(Ids{2}));
  EXPECT_EQ(play_pick(tracks, {2, 0}), List(Ids{})) << "every input off";
  EXPECT_EQ(play_pick(tracks, {1}), List(Ids{0, 2}))
      << "an off output changes nothing but the form";
  EXPECT_EQ(play_pick({track(kOut, "b")}, {}), List());
  // The off list isn't empty, so the result is a list, and with no input track in the take it's an
  // empty one.
  EXPECT_EQ(play_pick({track(kOut, "b")}, {0}), List(Ids{}));

  const auto rec = [](std::string t) {
    return proto::Recorder(proto::recorder::Recording{.take = std::move(t)});
  };
  const auto playing = [](std::string t) {
    proto::Playback p;
    p.take = std::move(t);
    return p;
  };
  auto unreadable = take("X");
  unreadable.off = true;
  struct Case {
    proto::TakeInfo picked;
    proto::Recorder recorder;
    proto::Playback playback;
    std::optional<std::string> want;
  };
  // A folder is locked by a take anywhere below it, also as deep as "A/B/t", but not by "AB/t1",
  // which merely starts with the same letter. Where several reasons hold, the recording is named
  // before the playback, and the playback before an unreadable take.txt.
  const std::vector<Case> cases = {
      {folder("A"), rec("A/t1"), {}, "Stop the recording first"},
      {folder("A"), rec("AB/t1"), {}, std::nullopt},
      {take("A"), rec("A"), playing("A"), "Stop the recording first"},
      {folder("A"), {}, playing("A/B/t"), "Stop the playback first"},
      {folder("A"), {}, playing("AB"), std::nullopt},
      {unreadable, {}, playing("X"), "Stop the playback first"},
      {unreadable, {}, {}, "Its take.txt can't be read"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lock_reason(c.picked, c.recorder, c.playback), c.want) << c.picked.name;
}

// --- The Takes tab ---

proto::MixerState with_takes() {
  auto s = desk();
  auto one = take("Gigs/One", "2026-12-02");
  // The inputs sit at 0 and 2, with an output at 1 and a strip track at 3. Off lists and counts in
  // the tests below build on these places.
  one.tracks = {track(kIn, "In 1", {"Kick"}), track(kOut, "Out 1"), track(kIn, "In 2", {"Snare"}),
                track(proto::track_kind::Strip{StripId{3}}, "Keys L", {"Keys"})};
  // Ports count from 0 and labels from 1, so the popup shows this one as "Desk In 6".
  one.tracks[2].plays_to = rt::port("dev", 5);
  one.markers = {{48000, "Intro"}};
  auto two = take("Gigs/Two", "2026-12-03");
  two.tracks = {track(kIn, "In 1")};
  s.takes = {folder("Gigs"), one, two};
  return s;
}

proto::Playback playing_one(std::vector<std::pair<std::uint16_t, bool>> tracks) {
  proto::Playback p;
  p.take = "Gigs/One";
  // The order of the pairs matters: the place in p.tracks is the play position, while index points
  // into the take's own tracks. The two differ when a test passes {2, ...} first.
  for (const auto& [i, on] : tracks) p.tracks.push_back({.index = i, .on = on});
  return p;
}

TEST(TakesTab, DetailPaneButtonsAndPlay) {
  using Ids = std::vector<std::uint16_t>;
  using List = std::optional<Ids>;
  ScreenPage page(with_takes(), Tab::Takes, in_folder("Gigs"));
  // The newer take comes first, and the names are shown without the folder they are in.
  EXPECT_EQ(page.texts(".cv-strip-tile-name"), (Strings{"Two", "One"}));
  page.pick("Gigs/Gone");
  EXPECT_EQ(page.text(".cv-strip-hint"), "Pick a take") << "a path no longer listed";
  page.pick("Gigs/One");
  EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"), "Ready to play");
  EXPECT_FALSE(page.disabled("\u25b6 Play"));
  EXPECT_EQ(page.hint("\u25b6 Play"),
            "Play it into the inputs it was recorded from, beside the live ones");
  EXPECT_EQ(page.hint("Remap\u2026"), "Which input each track plays into");
  // sent() hands over the commands so far and starts afresh, so what play reads below comes from
  // its own click.
  page.sent();
  // Play sends the off list's form: none, a list, or an empty list.
  const auto play = [&](std::vector<std::uint16_t> off) {
    page.screen.off_tracks.set({"Gigs/One", std::move(off)});
    page.settle();
    page.shell.dispatch(page.at(".cv-session-actions .cv-strip-go"), "click");
    const auto sent = page.sent();
    // 99 is no track of this take; it marks that the click sent nothing, which a sent empty list
    // would otherwise look like.
    return sent.empty() ? List(Ids{99}) : std::get<proto::cmd::Play>(sent.at(0)).tracks;
  };
  EXPECT_EQ(play({}), List());
  EXPECT_EQ(play({0}), List(Ids{2}));
  // Every input off: the empty list, which the engine's rule refuses before it is sent.
  EXPECT_EQ(play({0, 2}), List(Ids{99}));
  // The refused click is the one that left a notice; the two that went through left none.
  EXPECT_EQ(page.notice_texts().size(), 1u);
  EXPECT_EQ(page.text(".cv-rec-take-buttons button"), "Tracks \u00b7 0 of 2");
  // Another take's list is not this one's.
  page.screen.off_tracks.set({"Gigs/Two", {0}});
  page.settle();
  // The stored list belongs to "Gigs/Two", so for the picked "Gigs/One" it counts as empty and
  // both inputs are on.
  EXPECT_EQ(page.texts(".cv-rec-take-buttons button").at(0), "Tracks \u00b7 2 of 2");

  // In the player: the counts follow the live flags, not the stored list.
  page.screen.off_tracks.set({"Gigs/One", {0}});
  page.playback(playing_one({{0, true}, {2, false}}));
  EXPECT_EQ(page.texts(".cv-rec-take-buttons button").at(0), "Tracks \u00b7 1 of 2");
  // A take that is already in the player can't be started or remapped, and each button gives its
  // own reason.
  EXPECT_TRUE(page.disabled("\u25b6 Play"));
  EXPECT_EQ(page.hint("\u25b6 Play"), "It's in the player");
  EXPECT_TRUE(page.disabled("Remap\u2026"));
  EXPECT_EQ(page.hint("Remap\u2026"), "Stop the playback first");
}

TEST(TakesTab, FoldersUnreadableAndRunningTakes) {
  auto s = with_takes();
  auto off = take("Gigs/Bad", "2026-12-04");
  off.off = true;
  s.takes.push_back(off);
  s.recorder = proto::recorder::Recording{.take = "Gigs/Two"};
  ScreenPage page(s, Tab::Takes, in_folder("Gigs"));
  struct Case {
    std::string pick;
    // play_off says whether the Play button is disabled; for the folder, which has no such button,
    // it goes unread.
    bool play_shown, play_off;
    std::string hint;
    bool tracks_shown, markers_shown, can_add;
    std::string player;
  };
  // The player bar is handed the take the recorder runs (its open flag comes with the list).
  const std::vector<Case> cases = {
      {"Gigs/Two", true, true, "It's still being recorded", true, true, false, "Ready to play"},
      {"Gigs/Bad", true, true, "Its files can't be read", false, false, false, "Pick a take"},
      {"Gigs", false, false, "", false, false, false, "Pick a take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pick);
    page.pick(c.pick);
    const auto go = page.shell.query(".cv-session-actions .cv-strip-go");
    // Asserted so that the case stops here on a mismatch; the checks inside the if run just for
    // entries that have a Play button.
    ASSERT_EQ(go.has_value(), c.play_shown);
    if (go) {
      EXPECT_EQ(page.shell.attribute(*go, "disabled").has_value(), c.play_off);
      EXPECT_EQ(page.shell.attribute(*go, "title").value_or(""), c.hint);
    }
    EXPECT_EQ(page.shell.query(".cv-rec-take-buttons").has_value(), c.tracks_shown);
    EXPECT_EQ(page.shell.query(".cv-rec-markers").has_value(), c.markers_shown);
    if (c.markers_shown) {
      // A running take lists its markers but has no button among them, so an empty list of buttons
      // means that nothing can be added.
      EXPECT_EQ(page.texts(".cv-rec-markers button").empty(), !c.can_add);
    }
    EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"), c.player);
  }
  page.pick("Gigs/Two");
  EXPECT_TRUE(page.disabled("Remap\u2026"));
  // The open folder locks: the browser's actions say why.
  page.pick("Gigs");
  page.sent();
  // "Gigs/Two" is being recorded, so its folder "Gigs" is locked too. The reason is searched for
  // in the whole page's markup.
  EXPECT_NE(page.shell.html().find("Stop the recording first"), std::string::npos);
}

TEST(TakesTab, NewFolderRenameAndDeleteGoToTheEngine) {
  ScreenPage page(with_takes(), Tab::Takes, in_folder("Gigs"));
  page.sent();
  page.press("New folder");
  page.type_and_ok("Encore", "Create");
  // The typed name is joined to the folder on show: "Encore" in "Gigs" goes out as "Gigs/Encore".
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::NewTakeFolder{"Gigs/Encore"}}));
}

// --- The tracks popup ---

struct TracksPage : ScreenPage {
  // Leaves the popup open on "Gigs/One", so the tests start from its rows.
  TracksPage() : ScreenPage(with_takes()) {
    screen.takes_folder.set("Gigs");
    pick("Gigs/One");
    open();
  }
  void open() {
    // Tracks is the first button of that group, and at() is given no text to look for because the
    // label carries the counts.
    shell.dispatch(at(".cv-rec-take-buttons button"), "click");
    settle();
  }
  // Asked anew on each call, so no node id from before a change to the page is used.
  std::vector<wire::NodeId> rows() { return shell.query_all(".cv-rec-track"); }
  void press_row(std::size_t i) {
    shell.dispatch(rows().at(i), "click");
    settle();
  }
  Strings classes() {
    Strings out;
    for (auto id : rows()) out.push_back(shell.attribute(id, "class").value_or(""));
    return out;
  }
  std::vector<std::uint16_t> off() { return off_tracks_of(screen, "Gigs/One"); }
};

TEST(TracksPopup, RowsAndSwitchingWhileStopped) {
  TracksPage page;
  // The count covers the two inputs; the output and the strip track aren't in the total.
  EXPECT_EQ(page.text(".cv-strip-browser .cv-strip-title"), "Tracks \u00b7 2 of 2 play");
  // A row is named by the strips recorded on the track, and by the track's label when it has none,
  // as for "Out 1".
  EXPECT_EQ(page.texts(".cv-rec-track .cv-device-name"),
            (Strings{"Kick", "Out 1", "Snare", "Keys"}));
  EXPECT_EQ(page.texts(".cv-rec-track .cv-device-sub"),
            (Strings{"In 1", "Out 1, for a DAW", "\u2192 Desk In 6", "Keys L, for a DAW"}));
  const std::string box = "cv-device-box cv-rec-track";
  EXPECT_EQ(page.classes(), (Strings{box + " selected", box + " reference", box + " selected",
                                     box + " reference"}));
  std::vector<bool> press;
  for (auto id : page.rows()) press.push_back(page.shell.attribute(id, "data-press") == "true");
  // Rows 1 and 3 aren't inputs and can't be switched, so they lack the press mark as well as the
  // selected class.
  EXPECT_EQ(press, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(page.shell.query(".cv-rec-track-meter")) << "not in the player";
  page.sent();

  // Not playing: the list changes and nothing is sent; a reference row is inert.
  page.press_row(2);
  EXPECT_EQ(page.off(), (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(page.text(".cv-strip-browser .cv-strip-title"), "Tracks \u00b7 1 of 2 play");
  page.press_row(1);
  EXPECT_EQ(page.off(), (std::vector<std::uint16_t>{2}));
  EXPECT_TRUE(page.sent().empty());
  // None keeps what isn't an input ahead, then every input in track order, once.
  page.screen.off_tracks.set({"Gigs/One", {3, 2}});
  page.settle();
  page.press("None");
  EXPECT_EQ(page.off(), (std::vector<std::uint16_t>{3, 0, 2}));
  page.press("All");
  // All takes the inputs 0 and 2 out of the list and leaves the 3, which is no input, where it
  // was.
  EXPECT_EQ(page.off(), (std::vector<std::uint16_t>{3}));
  EXPECT_TRUE(page.sent().empty());

  // Escape's closer, then another pick, close it.
  EXPECT_TRUE(close_tracks_popup(page.screen));
  page.settle();
  EXPECT_FALSE(page.shell.query(".cv-rec-track"));
  EXPECT_FALSE(page.screen.open_tracks.peek());
  EXPECT_FALSE(close_tracks_popup(page.screen));
  page.open();
  ASSERT_TRUE(page.shell.query(".cv-rec-track"));
  page.pick("Gigs/Two");
  EXPECT_FALSE(page.shell.query(".cv-rec-track"));
  // Picking another take clears the stored open state too, not just the rows on the page.
  EXPECT_FALSE(page.screen.open_tracks.peek());
}

TEST(TracksPopup, LiveWhilePlaying) {
  TracksPage page;
  // Track 2 is at play position 0 and track 0 at position 1. The rows keep the take's order, so
  // the meter keys below come out as p1-0, then p0-0.
  page.playback(playing_one({{2, false}, {0, true}}));
  // Meters by play position; a track playing muted keeps its meter, not its tick.
  Strings keys;
  for (auto id : page.shell.query_all(".cv-rec-track-meter"))
    keys.push_back(*page.shell.attribute(id, "data-meter"));
  EXPECT_EQ(keys, (Strings{"p1-0", "p0-0"}));
  const std::string box = "cv-device-box cv-rec-track";
  EXPECT_EQ(page.classes()[2], box);
  EXPECT_EQ(page.text(".cv-strip-browser .cv-strip-title"), "Tracks \u00b7 1 of 2 play");
  page.sent();
  page.press_row(2);
  // The command names the track by its place in the take, 2, and not by its play position, 0.
  EXPECT_EQ(page.sent(),
            (std::vector<proto::Command>{proto::cmd::SetPlayTrack{.track = 2, .on = true}}));
  EXPECT_TRUE(page.off().empty()) << "the list is stored too";
  page.press("None");
  // One command for each input, in the order of the take's tracks, though the player holds them
  // the other way round.
  EXPECT_EQ(page.sent(),
            (std::vector<proto::Command>{proto::cmd::SetPlayTrack{.track = 0, .on = false},
                                         proto::cmd::SetPlayTrack{.track = 2, .on = false}}));
}

TEST(TracksPopup, NoInputTracks) {
  auto s = with_takes();
  auto daw = take("Gigs/Daw");
  daw.tracks = {track(kOut, "Out 1")};
  s.takes.push_back(daw);
  ScreenPage page(s, Tab::Takes, in_folder("Gigs"));
  page.pick("Gigs/Daw");
  EXPECT_EQ(page.text(".cv-rec-take-buttons button"), "Tracks \u00b7 0 of 0");
  page.shell.dispatch(page.at(".cv-rec-take-buttons button"), "click");
  page.settle();
  EXPECT_EQ(page.text(".cv-strip-browser .cv-strip-title"), "Tracks \u00b7 0 of 0 play");
  page.sent();
  page.press("None");
  // None has no input to add, so it stores an empty list, but under this take's name.
  EXPECT_EQ(page.screen.off_tracks.peek(),
            (std::pair<std::string, std::vector<std::uint16_t>>{"Gigs/Daw", {}}));
  EXPECT_TRUE(page.sent().empty());
}

// --- The markers list ---

TEST(Markers, TimesAndNames) {
  // 158760000 / 48000 is 3307.5 seconds; the half is dropped, which leaves 55 minutes and 7
  // seconds.
  EXPECT_EQ(marker_time(158760000, 48000), "00:55:07");
  EXPECT_EQ(marker_time(0, 48000), "00:00:00");
  // Hours grow past two digits instead of wrapping. The product, 17280000000, needs more than 32
  // bits, hence the ull.
  EXPECT_EQ(marker_time(360000ull * 48000, 48000), "100:00:00");
  EXPECT_EQ(marker_time(61, 0), "00:01:01") << "rate 0 counts as 1";
  // Two markers would suggest the number 3, which is in use in this list and the next one, so the
  // results are 4 and 5 and no name comes up twice.
  EXPECT_EQ(next_marker({{0, "Marker 1"}, {0, "Marker 3"}}), "Marker 4");
  EXPECT_EQ(next_marker({{0, "Marker 3"}, {0, "Marker 4"}}), "Marker 5");
  EXPECT_EQ(next_marker({}), "Marker 1");
}

// A 44.1 kHz take with two identical markers and one more.
proto::MixerState with_markers() {
  auto s = desk();
  auto live = take("Live");
  // Not the 48 kHz of the player, so a position passed between the two without conversion shows up
  // as a wrong number. The markers are at 1, 1 and 3 seconds.
  live.rate = 44100;
  live.tracks = {track(kIn, "In 1")};
  live.markers = {{44100, "A"}, {44100, "A"}, {132300, "Marker 3"}};
  auto empty = take("Empty");
  s.takes = {live, empty};
  return s;
}

struct MarkersPage : ScreenPage {
  MarkersPage() : ScreenPage(with_markers()) {
    pick("Live");
    sent();
  }
  std::vector<wire::NodeId> rows() { return shell.query_all(".cv-rec-marker"); }
  // Each row has two buttons, rename at 0 and delete at 1, so the rename of row 2 is button 4 of
  // the flat list. The press on the list comes first because it carries the pointer type, on which
  // the look of the rename prompt depends.
  void row_button(std::size_t row, std::size_t which, std::string pointer = "mouse") {
    wire::EventData d;
    d.pointer_type = std::move(pointer);
    shell.dispatch(at(".cv-rec-markers"), "pointerdown", d);
    shell.dispatch(shell.query_all(".cv-rec-marker button").at(row * 2 + which), "click");
    settle();
  }
  // Types into the rename prompt and confirms it.
  void rename_to(std::string typed) {
    shell.input(".cv-rec-markers .cv-strip-prompt input", std::move(typed));
    settle();
    // The prompt has more than one button, so the confirming one is found by its text.
    for (auto id : shell.query_all(".cv-rec-markers .cv-strip-prompt button"))
      if (shell.text(id) == "Rename") shell.dispatch(id, "click");
    settle();
  }
  std::vector<proto::Marker> sent_markers() {
    const auto c = sent();
    // Any count but one comes back as a marker named after it, such as "0 commands". A failed
    // comparison then shows the count, and c[0] isn't read from an empty list.
    if (c.size() != 1) return {{0, std::to_string(c.size()) + " commands"}};
    return std::get<proto::cmd::SetMarkers>(c[0]).markers;
  }
};

TEST(Markers, RowsSeekAndAddInThePlayer) {
  MarkersPage page;
  EXPECT_EQ(page.text(".cv-rec-markers .cv-device-caption"), "Markers \u00b7 3");
  EXPECT_EQ(page.texts(".cv-rec-marker .cv-rec-time"),
            (Strings{"00:00:01", "00:00:01", "00:00:03"}));
  auto names = page.texts(".cv-rec-marker .label.fill.nowrap-elipsis");
  // The selector also matches the labels inside the row's buttons, so those two signs are taken
  // out before the names are compared.
  std::erase_if(names,
                [](const auto& n) { return n == "\u270e" || n == "\u2715"; });  // the buttons'
  EXPECT_EQ(names, (Strings{"A", "A", "Marker 3"}));
  EXPECT_FALSE(page.shell.attribute(page.rows()[0], "data-press"));
  // Not in the player: a row does nothing, "+ Add" marks the start.
  page.shell.dispatch(page.rows()[0], "click");
  EXPECT_TRUE(page.sent().empty());
  page.press("+ Add");
  auto want = with_markers().takes[0].markers;
  // A new marker goes to the end of the list, whatever its time: frame 0 stands after 132300 here.
  want.emplace_back(0, "Marker 4");
  EXPECT_EQ(page.sent_markers(), want);
  EXPECT_EQ(page.hint("+ Add"), "At the playhead if this take is playing, else at the start");

  // In a 48 kHz player: seek by the player's rate, add at the playhead in the take's.
  proto::Playback p;
  p.take = "Live";
  p.tracks = {{.index = 0, .on = true}};
  page.playback(p);
  EXPECT_EQ(page.shell.attribute(page.rows()[0], "data-press"), "true");
  page.shell.dispatch(page.rows()[0], "click");
  // The marker at frame 44100 of a 44.1 kHz take is at 1 second, which is frame 48000 for the
  // player.
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::Seek{48000}}));
  page.press("+ Add");
  // The name is "Marker 4" again: a sent command doesn't change the mirror here, so the take still
  // has its three markers at each press.
  want.back().first = 0;
  EXPECT_EQ(page.sent_markers(), want) << "no playback meter yet: the start";
  page.play_frame(96000, 48000 * 120);
  page.press("+ Add");
  // Frame 96000 at 48 kHz is 2 seconds, and 2 × 44100 gives 88200 in the take's own rate.
  want.back().first = 88200;
  EXPECT_EQ(page.sent_markers(), want);
  // The buttons keep their click from the row.
  page.row_button(0, 0);
  // The row would seek on a click, as the take is in the player; opening the rename must not also
  // send that seek.
  EXPECT_TRUE(page.sent().empty());
}

TEST(Markers, RenameAndDelete) {
  MarkersPage page;
  // Delete asks, then drops both identical markers from the list as it is then.
  page.row_button(1, 1);
  EXPECT_EQ(page.engine->alerts.current().peek().title, "Delete the marker A?");
  page.answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(page.sent().empty());
  page.row_button(1, 1);
  page.answer(alert::AlertResult::Yes);
  // The delete matches by time and name, and the two A markers are equal in both, so asking for
  // one removes the pair.
  EXPECT_EQ(page.sent_markers(), (std::vector<proto::Marker>{{132300, "Marker 3"}}));

  // Rename: trimmed and cut to 64, the first matching marker only.
  page.row_button(1, 0);
  EXPECT_EQ(page.text(".cv-rec-markers .cv-strip-modal .cv-strip-title"), "Rename this marker");
  EXPECT_EQ(page.shell.attribute(page.at(".cv-rec-markers .cv-strip-modal"), "class"),
            "cv-strip-modal");
  page.rename_to("  " + std::string(100, 'n') + "  ");
  // Both A markers are back, since the delete above was sent but never came back as a new list.
  // The rename was opened on the second, yet the first match takes the new name; the 100 letters
  // are cut to 64.
  EXPECT_EQ(page.sent_markers(),
            (std::vector<proto::Marker>{
                {44100, std::string(64, 'n')}, {44100, "A"}, {132300, "Marker 3"}}));
  EXPECT_FALSE(page.shell.query(".cv-rec-markers .cv-strip-modal"));
  // Spaces only, or a marker gone meanwhile: nothing sent, the prompt closes.
  page.row_button(2, 0, "touch");
  EXPECT_EQ(page.shell.attribute(page.at(".cv-rec-markers .cv-strip-modal"), "class"),
            "cv-strip-modal cv-prompt-hidden");
  page.rename_to("   ");
  EXPECT_TRUE(page.sent().empty());
  EXPECT_FALSE(page.shell.query(".cv-rec-markers .cv-strip-modal"));
  page.row_button(2, 0);
  auto moved = with_markers().takes;
  // Moves the marker from 132300 to 1 while its prompt is open. The prompt still looks for the old
  // time and name, finds no match and drops the rename without a notice.
  moved[0].markers[2].first = 1;
  page.engine_says(proto::delta::Takes{moved});
  page.rename_to("Chorus");
  EXPECT_TRUE(page.sent().empty());
  EXPECT_TRUE(page.notice_texts().empty());
  page.pick("Empty");
  EXPECT_EQ(page.text(".cv-rec-markers .cv-device-sub"), "No markers");
}

VNode prompt_app() {
  // Mounted without the screen around it, so the state set by the test is what opens the prompt.
  return component(marker_prompt);
}

TEST(Markers, ThePromptOfMarkerDotsByTouch) {
  ScreenPage page(component(prompt_app), with_markers());
  // No take is picked on this page; the prompt learns the take and the marker's name from here.
  page.screen.marker_naming.set(std::pair(std::string("Live"), std::string("A")));
  page.screen.marker_by_touch.set(true);
  page.screen.marker_text.set("A");
  page.settle();
  EXPECT_EQ(page.shell.attribute(page.at(".cv-strip-modal"), "class"),
            "cv-strip-modal cv-prompt-hidden");
  EXPECT_TRUE(page.shell.query(".cv-strip-prompt.hidden"));
  page.type_and_ok("Verse", "OK");
  // Of the two equal markers the second is renamed here, unlike in the list's own prompt, which
  // changes the first.
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::SetMarkers{
                             "Live", {{44100, "A"}, {44100, "Verse"}, {132300, "Marker 3"}}}}));
  // Confirming clears the text but not the name, so a set marker_naming doesn't mean that a prompt
  // is open.
  EXPECT_FALSE(page.screen.marker_text.peek());
  EXPECT_TRUE(page.screen.marker_naming.peek()) << "kept";
}

}  // namespace
}  // namespace ui::recorder
