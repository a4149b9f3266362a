// The player bar and the take waveform on the fake page: the mirror fed by the model's deltas,
// the player meter by frames, the local clock on the manual UI clock.
#include <gtest/gtest.h>

#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/parts_testing.hpp"

namespace ui::recorder {
namespace {

using namespace ui::vdom;
using testing::desk;
using testing::Page;

constexpr std::uint64_t kRate = 48000;
// Seconds to frames at kRate, cut to a whole frame.
constexpr std::uint64_t s_(double secs) {
  return static_cast<std::uint64_t>(secs * kRate);
}

// Props for the bar under test. bar_app reads them through this global, as the page takes a
// component without props of its own.
inline rx::Global<player_barProps> BAR{[] { return player_barProps{}; }};
VNode bar_app() {
  return component(player_bar, BAR.get());
}

proto::TakeInfo take(std::string name) {
  proto::TakeInfo t;
  t.name = std::move(name);
  t.rate = kRate;
  t.seconds = 120;
  t.markers = {{s_(10), "Intro"}, {s_(60), "Solo"}};
  return t;
}

// The comma expression sets BAR before the base class constructor mounts bar_app, so the first
// render already has the props under test.
struct BarPage : Page {
  explicit BarPage(player_barProps p, proto::MixerState s = state())
      : Page((BAR.set(std::move(p)), component(bar_app)), std::move(s)) {}
  // BAR outlives the page, so it goes back to default props here and the next test doesn't inherit
  // these.
  ~BarPage() { BAR.reset(); }
  // "Gigs/Two" and "Two" share their last part, so a test can tell the full name in a command from
  // the short one on display.
  static proto::MixerState state() {
    auto s = desk();
    s.takes = {take("Gigs/One"), take("Gigs/Two"), take("Two")};
    s.playback.take = "Gigs/One";
    return s;
  }
  static player_barProps playing(bool paused = false) {
    return {
        .playing = "Gigs/One", .paused = paused, .playing_info = take("Gigs/One"), .rate = kRate};
  }
  // Returns whatever was sent, not just seeks, so comparing it with a single Seek also shows that
  // no other command went out.
  std::vector<proto::Command> seeks() { return sent(); }
  void go_to(std::string typed) {
    click(".cv-rec-clock");
    type_and_ok(std::move(typed), "Go");
  }
  std::string played_width() {
    return shell.attribute(at(".cv-wave-played"), "style").value_or("");
  }
  // "?" marks a missing attribute, as an empty value has a meaning of its own: the waveform isn't
  // running.
  std::string started_at() {
    return shell.attribute(at(".cv-wave"), "data-started-at").value_or("?");
  }
};

std::vector<proto::Command> seek(std::uint64_t frame) {
  return {proto::cmd::Seek{frame}};
}

// With no take at all the six buttons are disabled, the clock doesn't open the prompt and no
// command leaves. With a picked take the name shown is its last part, while the peaks are asked
// for under the full path.
TEST(PlayerBar, NothingPickedOrReady) {
  {
    BarPage page({.rate = kRate});
    EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-name"), "");
    EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"), "Pick a take");
    EXPECT_EQ(page.text(".cv-rec-clock"), "00:00:00");
    EXPECT_FALSE(page.shell.attribute(page.at(".cv-rec-clock"), "title"));
    for (const char* b :
         {"\u25c2 Marker", "\u221210 s", "\u25b6 Play", "\u25a0 Stop", "+10 s", "Marker \u25b8"})
      EXPECT_TRUE(page.disabled(b)) << b;
    page.click(".cv-rec-clock");
    EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));
    EXPECT_TRUE(page.sent().empty()) << "no AskPeaks for an empty name";
  }
  BarPage page(
      {.picked = take("Gigs/Two"), .tracks = std::vector<std::uint16_t>{0, 2}, .rate = kRate});
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::AskPeaks{"Gigs/Two"}}));
  EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-name"), "Two");
  EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"), "Ready to play");
  EXPECT_FALSE(page.shell.query(".cv-wave-none")) << "no answer yet: no text";
  EXPECT_EQ(page.shell.attribute(page.at(".cv-wave"), "class"), "cv-wave") << "not in the player";
  EXPECT_FALSE(page.shell.query(".cv-wave-head"));
}

TEST(PlayerBar, MarkersJumpsAndTexts) {
  BarPage page(BarPage::playing());
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::AskPeaks{"Gigs/One"}}));
  // At 61 s the last marker is "Solo" at 60 s, one second in, with 59 s left of 120 and nothing
  // further ahead, so the button for the next marker is disabled.
  page.play_frame(s_(61), s_(120));
  EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"), "Solo \u00b7 0:01 in");
  EXPECT_EQ(page.texts(".cv-rec-player-head .cv-device-sub"),
            (std::vector<std::string>{"Solo \u00b7 0:01 in", "\u221200:00:59"}));
  EXPECT_EQ(page.text(".cv-rec-clock"), "00:01:01");
  EXPECT_TRUE(page.disabled("Marker \u25b8"));
  page.press("\u25c2 Marker");
  EXPECT_EQ(page.seeks(), seek(s_(10))) << "60 s is under 2 s behind";
  // At 5 s no marker lies behind, so stepping back goes to the start.
  page.play_frame(s_(5), s_(120));
  EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"), "Before the first marker");
  page.press("\u25c2 Marker");
  EXPECT_EQ(page.seeks(), seek(0));
  // No new frame has come since the seek to 0, and presses go by the meter, which still says 5 s;
  // the next marker from there is at 10 s.
  page.press("Marker \u25b8");
  EXPECT_EQ(page.seeks(), seek(s_(10)));
  // Three seconds in, ten seconds back stops at 0 instead of wrapping below it.
  page.play_frame(s_(3), s_(120));
  page.press("\u221210 s");
  EXPECT_EQ(page.seeks(), seek(0));
  // 115 s plus 10 s would be 125 s, so the seek is capped at the length of 120 s.
  page.play_frame(s_(115), s_(120));
  page.press("+10 s");
  EXPECT_EQ(page.seeks(), seek(s_(120)));
  page.press("\u275a\u275a Pause");
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::Pause{true}}));
}

// A playing take without markers: "◂ Marker" stays offered and goes to the start, as its hint
// says, under "Before the first marker"; nothing lies after.
TEST(PlayerBar, ATakeWithoutMarkersStepsBackToItsStart) {
  auto p = BarPage::playing();
  p.playing_info->markers.clear();
  BarPage page(std::move(p));
  (void)page.sent();
  page.play_frame(s_(30), s_(120));
  EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"), "Before the first marker");
  EXPECT_FALSE(page.disabled("\u25c2 Marker"));
  EXPECT_TRUE(page.disabled("Marker \u25b8"));
  page.press("\u25c2 Marker");
  EXPECT_EQ(page.seeks(), seek(0));
}

TEST(PlayerBar, TypedTimes) {
  BarPage page(BarPage::playing());
  page.sent();
  // A length of 300 s leaves room for the typed times below, so that only the huge one is capped.
  page.play_frame(s_(20), s_(300));
  page.click(".cv-rec-clock");
  EXPECT_EQ(page.text(".cv-strip-modal .cv-strip-title"), "Go to (h:mm:ss, or mm:ss)");
  page.press("Cancel");
  // Four spellings of 90 seconds: a bare number is seconds, and a dot separates as a colon does.
  for (const char* t : {"90", "1:30", "0:01:30", "1.30"}) {
    page.go_to(t);
    EXPECT_EQ(page.seeks(), seek(s_(90))) << t;
  }
  // Seconds above 59 are accepted and added up: 60 + 75 = 135.
  page.go_to("1:75");
  EXPECT_EQ(page.seeks(), seek(s_(135)));
  page.go_to("12345678901234567890");  // 20 digits within u64: the frames saturate, capped at L
  EXPECT_EQ(page.seeks(), seek(s_(300)));
  // Too many parts, no text, and a number beyond 64 bits. Each is refused with a notice quoting
  // the text, sends no seek, and closes the prompt all the same.
  for (std::string t : {"1:2:3:4", "", "99999999999999999999"}) {
    page.go_to(t);
    EXPECT_TRUE(page.seeks().empty()) << t;
    EXPECT_EQ(page.notice_texts().back(), t + " isn't a time")
        << ::testing::PrintToString(page.notice_texts());
    EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));
  }
}

TEST(PlayerBar, SeekHoldAndClockOrigin) {
  // Paused: the waveform shows the seek's target for 400 ms, the clock the meter's.
  {
    BarPage page(BarPage::playing(true));
    page.sent();
    // 30 s of 120 s is a quarter; the seek to 60 s then shows a half at once, while the clock text
    // stays with the meter.
    page.play_frame(s_(30), s_(120));
    EXPECT_EQ(page.played_width(), "width: 25%");
    page.go_to("60");
    EXPECT_EQ(page.seeks(), seek(s_(60)));
    EXPECT_EQ(page.played_width(), "width: 50%");
    EXPECT_EQ(page.text(".cv-rec-clock"), "00:00:30");
    // One millisecond before the deadline, a frame with the old position still doesn't pull the
    // waveform back.
    page.loop.advance(std::chrono::milliseconds(399));
    page.play_frame(s_(30), s_(120));
    EXPECT_EQ(page.played_width(), "width: 50%");
    // The hold ends at exactly 400 ms, with no further frame: the timer posted by the seek makes
    // the memo look again.
    page.loop.advance(std::chrono::milliseconds(1));
    page.settle();
    EXPECT_EQ(page.played_width(), "width: 25%");
  }
  // Playing: the origin follows the meter only past 150 ms of drift.
  BarPage page(BarPage::playing());
  const std::int64_t wall = page.loop.wall_ms();
  page.play_frame(s_(10), s_(120));
  // At 10 s, frame 0 lies 10000 ms before the current wall clock.
  EXPECT_EQ(page.started_at(), std::to_string(wall - 10000));
  EXPECT_EQ(page.shell.attribute(page.at(".cv-wave"), "data-duration"), "120000");
  page.loop.advance(std::chrono::seconds(1));
  // One second on, the meter lags by exactly 150 ms: 10850 ms played gives an origin of wall -
  // 9850, which is 150 away from the kept one and not more, so nothing moves.
  page.play_frame(s_(11) - kRate * 150 / 1000, s_(120));
  EXPECT_EQ(page.started_at(), std::to_string(wall - 10000));
  // One millisecond more of lag passes the limit, and the origin takes over the full difference of
  // 151.
  page.play_frame(s_(11) - kRate * 151 / 1000, s_(120));
  EXPECT_EQ(page.started_at(), std::to_string(wall - 10000 + 151));
  page.engine_says(proto::delta::Playback{proto::Playback{.take = "Gigs/One", .paused = true}});
}

// Playback goes on for a take that is no longer listed. Without its info there are no markers or
// flags and no name to ask peaks for, yet Stop still works.
TEST(PlayerBar, FolderGone) {
  auto p = BarPage::playing();
  p.playing_info.reset();
  BarPage page(p);
  page.play_frame(s_(61), s_(120));
  EXPECT_EQ(page.text(".cv-rec-player-what .cv-device-sub"),
            "Its folder has gone: it plays until Stop");
  EXPECT_TRUE(page.disabled("Marker \u25b8"));
  EXPECT_EQ(page.shell.query_all(".cv-wave-flag").size(), 0u);
  EXPECT_TRUE(page.sent().empty()) << "no take shown, no peaks asked";
  page.press("\u25a0 Stop");
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::StopPlayback{}}));
}

TEST(TakeWave, SeekOnReleaseOnlyAndCapture) {
  BarPage page(BarPage::playing());
  // The rectangle is set after the mount has already measured, so the pointerenter below is needed
  // to have the new one read.
  page.shell.set_rect(".cv-wave", {.x = 100, .y = 0, .width = 200, .height = 50});
  page.shell.dispatch(page.at(".cv-wave"), "pointerenter");
  page.settle();
  // Discards the request for peaks made at mount, so the checks below see only what the pointer
  // causes.
  page.sent();
  page.play_frame(s_(10), s_(120));
  auto at = [](double x, std::string type) {
    wire::EventData d;
    d.client_x = x;
    d.pointer_type = std::move(type);
    d.pointer_id = 7;
    return d;
  };
  // With the left edge at 100 and a width of 200, the press at 150 is fraction 0.25 and the move
  // to 250 is 0.75.
  page.shell.dispatch(page.at(".cv-wave"), "pointerdown", at(150, "mouse"));
  page.shell.dispatch(page.at(".cv-wave"), "pointermove", at(250, "mouse"));
  page.settle();
  EXPECT_TRUE(page.sent().empty()) << "moves only draw";
  // While it drags the page-side program is let go and the styles follow the pointer.
  EXPECT_EQ(page.started_at(), "");
  EXPECT_EQ(page.played_width(), "width: 75%");
  EXPECT_EQ(page.shell.attribute(page.at(".cv-wave-head"), "style"), "left: 75%");
  page.shell.dispatch(page.at(".cv-wave"), "pointerup", at(400, "mouse"));
  page.settle();
  EXPECT_EQ(page.seeks(), seek(s_(120))) << "beyond the right edge is fraction 1";
  // A touch press seeks too; a cancel doesn't.
  page.shell.dispatch(page.at(".cv-wave"), "pointerdown", at(150, "touch"));
  // Fraction 0.25 of 120 s is 30 s. The press and release come without a move between them, so a
  // plain tap seeks as well.
  page.shell.dispatch(page.at(".cv-wave"), "pointerup", at(150, "touch"));
  page.settle();
  EXPECT_EQ(page.seeks(), seek(s_(30)));
  // The cancel drops the drag, so the pointerup after it finds none and sends nothing.
  page.shell.dispatch(page.at(".cv-wave"), "pointerdown", at(150, "mouse"));
  page.shell.dispatch(page.at(".cv-wave"), "pointercancel", at(150, "mouse"));
  page.shell.dispatch(page.at(".cv-wave"), "pointerup", at(150, "mouse"));
  page.settle();
  EXPECT_TRUE(page.seeks().empty());
  // The capture is the pressed waveform's, taken in the page at the press.
  for (const auto& script : page.shell.scripts())
    EXPECT_EQ(script.find("querySelector('.cv-wave')"), std::string::npos);
  // Once the drag is over the origin is back and the explicit widths are gone, as the position is
  // again derived from the clock.
  EXPECT_EQ(page.shell.attribute(page.at(".cv-wave"), "class"), "cv-wave seek");
  EXPECT_NE(page.started_at(), "") << "running again";
  EXPECT_EQ(page.played_width(), "");
  EXPECT_EQ(page.shell.attribute(page.at(".cv-wave-head"), "style"), "");
}

// The waveform of a take that is merely picked doesn't seek: a press starts no drag, so the
// release has nothing to send.
TEST(TakeWave, PressWhileNothingPlays) {
  BarPage page({.picked = take("Two"), .rate = kRate});
  page.shell.set_rect(".cv-wave", {.x = 0, .y = 0, .width = 100, .height = 50});
  page.sent();
  wire::EventData d;
  d.client_x = 50;
  d.pointer_type = "mouse";
  page.shell.dispatch(page.at(".cv-wave"), "pointerdown", d);
  page.shell.dispatch(page.at(".cv-wave"), "pointerup", d);
  page.settle();
  EXPECT_TRUE(page.sent().empty());
}

TEST(TakeWave, Outline) {
  // 10 peaks over 4 px: columns over 0–1, 2–4, 5–6, 7–9, each its range's smallest byte.
  const std::vector<std::uint8_t> ten = {30, 10, 50, 40, 45, 70, 60, 90, 100, 80};
  const auto four = wave_outline(ten, 4);
  EXPECT_EQ(four.first, 4u);
  // A width above the number of bytes leaves them ungrouped, so the four minima passed directly
  // must give the same points.
  EXPECT_EQ(four.second, wave_outline({10, 40, 60, 80}, 100).second);
  EXPECT_EQ(wave_outline({5, 6, 7}, 100).first, 3u);
  // Widths that can't be a column count, here a negative one and NaN, fall back to one column per
  // byte.
  EXPECT_EQ(wave_outline({5, 6, 7}, -3).first, 3u);
  EXPECT_EQ(wave_outline({5, 6, 7}, std::nan("")).first, 3u);
  // The loudest byte is 120, just at the limit, so there is no outline at all.
  EXPECT_EQ(wave_outline({120, 200, 130}, 100), (std::pair<std::size_t, std::string>(0, "")));
  EXPECT_EQ(wave_outline({}, 100).first, 0u);
  // A single byte is its own loudest, so its amplitude is 1: 1 - 0.7 above the middle line and 1 +
  // 0.7 below.
  EXPECT_EQ(wave_outline({10}, 0).second, "0,0.300 1,1 0,1.700 ");
  // Bytes 10, 50, 90: amplitudes 1, 0.1, 0.01.
  EXPECT_EQ(wave_outline({10, 50, 90}, 0).second,
            "0,0.300 1,0.930 2,0.993 3,1 2,1.007 1,1.070 0,1.700 ");
  // Steps of 10 give amplitudes 1, 0.562 and 0.316, hence 0.606 and 0.779 on the upper edge.
  EXPECT_EQ(wave_outline({0, 10, 20}, 0).second,
            "0,0.300 1,0.606 2,0.779 3,1 2,1.221 1,1.394 0,1.700 ");
  // 1000 bytes at 250.7 px: 250 columns of 4, each its group's smallest; 3 bytes at 2 px.
  std::vector<std::uint8_t> thousand(1000, 100);
  // The last byte of each group of four is 0 to 6 and the others are 100, so each group's smallest
  // value sits at its end and would be lost if a column took its first byte.
  for (std::size_t i = 0; i < 1000; i += 4) thousand[i + 3] = static_cast<std::uint8_t>(i % 7);
  std::vector<std::uint8_t> groups;
  for (std::size_t i = 0; i < 1000; i += 4) groups.push_back(thousand[i + 3]);
  EXPECT_EQ(wave_outline(thousand, 250.7), wave_outline(groups, 0));
  // The two ranges are uneven: the first holds 30 alone, the second 20 and 10, of which 10
  // remains.
  EXPECT_EQ(wave_outline({30, 20, 10}, 2), wave_outline({30, 10}, 0));
}

TEST(TakeWave, FlagLabelsAndStyleNumbers) {
  const std::vector<std::pair<double, std::string>> two = {
      {0.1, "Intro 01"}, {0.12, "Verse 01"}, {0.3, "Out"}};
  // At 500 px the first name starts at 50 and takes 8 * 6.5 + 10, up to 112. The second would
  // start at 60 and is blanked; the third, at 150, fits.
  EXPECT_EQ(flag_labels(two, 500), (std::vector<std::string>{"Intro 01", "", "Out"}));
  // At width 0 all names start at 0, so just the first is shown.
  EXPECT_EQ(flag_labels(two, 0), (std::vector<std::string>{"Intro 01", "", ""}))
      << "before a measurement";
  EXPECT_EQ(style_number(50), "50");
  // The number is printed with as many digits as are needed to read back the same double, so this
  // and the next line, a third worked out in two orders, differ at the end.
  EXPECT_EQ(style_number(100.0 / 3), "33.333333333333336");
  EXPECT_EQ(style_number(1.0 / 3 * 100), "33.33333333333333");
  EXPECT_EQ(style_number(12.5), "12.5");
}

TEST(TakeWave, CoverageNoneAndFlags) {
  auto two = take("Two");
  two.seconds = 60;
  // Of 60 s, 6 s is 10% and 7.2 s is 12%. At 500 px the names would start at 50 and 60, too close
  // for both, so the second flag stays without text.
  two.markers = {{kRate * 6, "Intro 01"}, {s_(7.2), "Verse 01"}};
  BarPage page({.picked = two, .rate = kRate});
  page.shell.set_rect(".cv-wave", {.x = 0, .y = 0, .width = 500, .height = 50});
  page.shell.dispatch(page.at(".cv-wave"), "pointerenter");
  page.settle();
  const auto shapes = [&] {
    std::vector<std::string> out;
    for (auto id : page.shell.query_all(".cv-wave-shape"))
      out.push_back(*page.shell.attribute(id, "style"));
    return out;
  };
  EXPECT_EQ(shapes(), (std::vector<std::string>{"width: 0%", "width: 0px"}))
      << "no answer: no coverage";
  // Peaks for 30 s of the 60 s take: half the width for the outline, and 250 of 500 px for the
  // copy in the played part.
  page.engine->take_peaks.set(
      {connection::TakePeaks{.take = "Two", .points = {10, 20}, .seconds = 30}});
  page.settle();
  EXPECT_EQ(shapes(), (std::vector<std::string>{"width: 50%", "width: 250px"}));
  EXPECT_EQ(page.texts(".cv-wave-flag"), (std::vector<std::string>{"Intro 01", ""}));
  std::vector<std::string> lefts;
  for (auto id : page.shell.query_all(".cv-wave-flag"))
    lefts.push_back(*page.shell.attribute(id, "style"));
  EXPECT_EQ(lefts, (std::vector<std::string>{"left: 10%", "left: 12%"}));
  EXPECT_FALSE(page.shell.query(".cv-wave-none"));
  // A quiet take: no outline, no text; an answer without points: the text.
  page.engine->take_peaks.set(
      {connection::TakePeaks{.take = "Two", .points = {120, 130}, .seconds = 30}});
  page.settle();
  EXPECT_EQ(page.shell.attribute(page.at("polygon"), "points"), "");
  EXPECT_FALSE(page.shell.query(".cv-wave-none"));
  // An entry without points differs from no entry: here the answer has come and holds nothing, so
  // the text appears.
  page.engine->take_peaks.set({connection::TakePeaks{.take = "Two", .points = {}, .seconds = 0}});
  page.settle();
  EXPECT_EQ(page.text(".cv-wave-none"), "No waveform yet");
}

TEST(TakeWave, OutlineFollowsPeaksAndWidth) {
  BarPage page({.picked = take("Two"), .rate = kRate});
  page.shell.set_rect(".cv-wave", {.x = 0, .y = 0, .width = 2, .height = 50});
  page.shell.dispatch(page.at(".cv-wave"), "pointerenter");
  page.settle();
  // The width of 2 was measured before these peaks arrive, so four bytes fold into two columns
  // with minima 10 and 30.
  page.engine->take_peaks.set({connection::TakePeaks{.take = "Two", .points = {10, 20, 30, 40}}});
  page.settle();
  EXPECT_EQ(page.shell.attribute(page.at(".cv-wave-shape"), "viewBox"), "0 0 2 2");
  EXPECT_EQ(page.shell.attribute(page.at("polygon"), "points"), wave_outline({10, 30}, 0).second);
}

// Frames that change no shown text patch nothing, with the Record tab and the player up.
VNode both_app() {
  return el("div").child(component(record_tab, use_shown().get())).child(component(bar_app));
}
// Sends recorder and playback positions together and counts the operations applied to the page,
// which must not grow while the shown seconds stay the same.
TEST(RecorderParts, AFrameShowingNothingNewPatchesNothing) {
  auto s = BarPage::state();
  s.recorder = proto::recorder::Recording{.take = "Gigs/One", .started = "now", .tracks = {}};
  BAR.set(BarPage::playing());
  Page page(component(both_app), s);
  auto frame = [&](std::uint64_t f) {
    proto::Meters m;
    m.recorder = proto::RecMeter{.frames = f, .free_bytes = 1ull << 40};
    m.playback = proto::PlayMeter{.frame = f, .len = s_(120)};
    page.frame(m);
  };
  frame(s_(20.2));
  const auto ops = page.shell.ops_applied();
  // The clock advances by the same 300 ms as the position from 20.2 s to 20.5 s. Were it left
  // standing, the origin would drift past its tolerance and cause a patch.
  page.loop.advance(std::chrono::milliseconds(300));
  frame(s_(20.5));
  EXPECT_EQ(page.shell.ops_applied(), ops);
  page.loop.advance(std::chrono::milliseconds(500));
  // At 21 s the clock text and the time since the marker change, so now there must be patches;
  // this shows that the count above does react.
  frame(s_(21));
  EXPECT_GT(page.shell.ops_applied(), ops);
  // This test uses Page directly, so it has to reset the global props that BarPage would otherwise
  // put back.
  BAR.reset();
}

}  // namespace
}  // namespace ui::recorder
