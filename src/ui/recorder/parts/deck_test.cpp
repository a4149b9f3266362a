// The record deck, the Record tab and the status tag on the fake page, the mirror fed by the
// model's deltas and the meters by frames.
#include <gtest/gtest.h>

#include <functional>

#include "src/ui/app/texts/pick.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/parts_testing.hpp"

namespace ui::recorder {
namespace {

using namespace ui::vdom;
using testing::desk;
using testing::Page;
namespace rt = proto::routing_testing;
using proto::HwPort;
using proto::Width;

// Props of the mounted deck, held outside the component so that a test can change them with
// DECK.update while the page stays up.
inline rx::Global<record_deckProps> DECK{[] { return record_deckProps{}; }};
// Reading DECK with get() inside the component subscribes it, so a later update renders the deck
// again in place and its hook state survives.
VNode deck_app() {
  return component(record_deck, DECK.get());
}
// Unlike the deck, the tab gets what it shows from the mirror, so these tests drive it with engine
// deltas and not with props.
VNode tab_app() {
  return component(record_tab, use_shown().get());
}
VNode nav_app() {
  return component(record_nav, record_navProps{.on_page = true});
}

// The comma expression sets DECK before the base class gets the component, so the first render
// already sees the given props. As DECK is shared, two of these pages must not be alive at once;
// tests that need two put the first in its own scope.
struct DeckPage : Page {
  explicit DeckPage(record_deckProps p, std::optional<proto::MixerState> s = desk(),
                    ScreenState kept = {})
      : Page((DECK.set(std::move(p)), component(deck_app)), std::move(s), std::move(kept)) {}
  // This body runs before the Page base is destroyed; without the reset, one test's props would
  // stay in the global for the next.
  ~DeckPage() { DECK.reset(); }
};

// The default name matches the take "t1" that the marker tests list, so that recorder and take
// list speak of the same recording.
proto::recorder::Recording recording(std::string take = "t1") {
  return proto::recorder::Recording{.take = std::move(take), .started = "now", .tracks = {}};
}

// Sizes come from rate times bytes per sample times tracks times 3600, in units of 1024. One
// 24-bit track at 48 kHz is 48000 * 3 * 3600 = 518400000 bytes, or 494 MB; as float it takes 4
// bytes a sample, or 659 MB. Three float tracks make 2073600000 bytes, shown as 1.9 GB.
TEST(RecordDeck, FiguresAndHints) {
  proto::RecordSettings float_ = {};
  float_.float_ = true;
  // The time left is a dash when there are no tracks, when the free space is absent and when it is
  // the largest 64-bit value. Exactly 2 GiB free gives 0 h 0 min, since that much is held back
  // from the estimate.
  struct Case {
    record_deckProps props;
    const char* line;
    const char* left;
    const char* hint;
    bool rec_disabled;
  } cases[] = {
      {{.free = 1ull << 40, .tracks = 0, .rate = 48000},
       "0 tracks \u00b7 0 MB per hour",
       "\u2014",
       "Tick something to record",
       true},
      {{.free = 1ull << 40, .tracks = 0, .rate = 48000, .ticked = true},
       "0 tracks \u00b7 0 MB per hour",
       "\u2014",
       "What's ticked is on a device that isn't open",
       true},
      {{.free = 1ull << 31, .tracks = 1, .rate = 48000},
       "1 track \u00b7 494 MB per hour",
       "0 h 0 min left",
       "Record what's ticked here",
       false},
      {{.free = {}, .settings = float_, .tracks = 1, .rate = 48000},
       "1 track \u00b7 659 MB per hour",
       "\u2014",
       "Record what's ticked here",
       false},
      {{.free = ~0ull, .settings = float_, .tracks = 3, .rate = 48000},
       "3 tracks \u00b7 1.9 GB per hour",
       "\u2014",
       "Record what's ticked here",
       false},
      // A rate of 0 counts as 1 Hz: 3 bytes a second, 2 GiB plus 10800 bytes is one hour.
      {{.free = (1ull << 31) + 10800, .tracks = 1, .rate = 0},
       "1 track \u00b7 0 MB per hour",
       "1 h 0 min left",
       "Record what's ticked here",
       false},
  };
  // A new page for each case, so no hook state or meter reading carries over from the case before.
  for (const auto& c : cases) {
    DeckPage page(c.props);
    EXPECT_EQ(page.text(".cv-pick-field.readonly .cv-tile-caption"), c.line);
    EXPECT_EQ(page.text(".cv-pick-field.readonly .cv-pick-value"), c.left);
    EXPECT_EQ(page.hint("\u25cf Record"), c.hint);
    EXPECT_EQ(page.disabled("\u25cf Record"), c.rec_disabled);
    EXPECT_EQ(page.text(".cv-rec-clock"), "00:00:00");
    EXPECT_TRUE(page.disabled("Marker"));
    EXPECT_EQ(page.text(".cv-opens .cv-pick-value"), "The top folder");
  }
}

// The screen state is handed over by value, yet the test reads the tab change from its own copy:
// copies of a signal share one value. The second page therefore also starts with the folder
// "Gigs/May".
TEST(RecordDeck, StartStopAndTheClock) {
  auto s = desk();
  ScreenState screen;
  screen.takes_folder.set("Gigs/May");
  {
    DeckPage page({.tracks = 2, .rate = 48000}, s, screen);
    EXPECT_EQ(page.text(".cv-opens .cv-pick-value"), "Gigs / May");
    page.press("\u25cf Record");
    // sent() also empties the list, so each check covers just the commands since the last call.
    EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::StartRecording{"Gigs/May"}}));
    page.click(".cv-opens");
    EXPECT_EQ(screen.tab.peek(), Tab::Takes);
  }
  // A frame that came before the deck turned to recording still shows.
  s.recorder = recording();
  DeckPage page({.tracks = 2, .rate = 48000}, s, screen);
  page.rec_frame(48000ull * 3);
  // The props turn to recording only after the frame for 3 seconds has arrived, and no further
  // frame comes before the clock is read.
  DECK.update([](auto& p) { p.recording = true; });
  page.settle();
  EXPECT_EQ(page.text(".cv-rec-clock.on"), "00:00:03");
  EXPECT_FALSE(page.shell.query(".cv-opens")) << "no Into field while recording";
  // The clock follows the meter downwards too; it doesn't hold the highest time seen.
  page.rec_frame(0);
  EXPECT_EQ(page.text(".cv-rec-clock.on"), "00:00:00");
  // 360000 seconds are 100 hours: the hours grow to a third digit and don't wrap at 24 or 100.
  page.rec_frame(48000ull * 360000);
  EXPECT_EQ(page.text(".cv-rec-clock"), "100:00:00");
  // 725 seconds read as 00:12:05, which the stop question below repeats; the second argument is
  // the count of lost frames behind the warning.
  page.rec_frame(48000ull * 725, 17);
  EXPECT_EQ(page.text(".label.warn"), "17 frames lost to a slow disk");
  page.press("\u25a0 Stop");
  EXPECT_TRUE(page.sent().empty()) << "asks first";
  const auto& a = page.engine->alerts.current().peek();
  EXPECT_EQ(a.title, "Stop recording?");
  EXPECT_EQ(a.content, "00:12:05 recorded");
  EXPECT_EQ(a.yes, "Stop");
  page.answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(page.sent().empty());
  // Cancel has closed the first question, so Stop has to be pressed again to get a new one to
  // answer.
  page.press("\u25a0 Stop");
  page.answer(alert::AlertResult::Yes);
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::StopRecording{}}));
}

// Two markers share a name on purpose: a default name is counted from the number of markers, and a
// rename has to choose between equal names. Three markers give "Marker 4" first.
TEST(RecordDeck, NamedMarkers) {
  auto s = desk();
  s.recorder = recording();
  proto::TakeInfo take;
  take.name = "t1";
  take.rate = 48000;
  take.open = true;
  take.markers = {{48000, "Marker 1"}, {96000, "Marker 2"}, {144000, "Marker 2"}};
  s.takes = {take};
  // Marker… that the pre-check refuses (the mirror says idle) opens no prompt.
  {
    // The props say recording while the mirror, a plain desk(), says idle. The press goes by the
    // mirror, so neither the command nor the prompt comes.
    DeckPage page({.take = take, .tracks = 1, .rate = 48000, .recording = true}, desk());
    page.press("Marker\u2026");
    EXPECT_TRUE(page.sent().empty());
    EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));
  }
  DeckPage page({.take = take, .tracks = 1, .rate = 48000, .recording = true}, s);
  EXPECT_EQ(page.text(".cv-rec-markers .cv-device-caption"), "Markers \u00b7 3");
  EXPECT_EQ(page.texts(".cv-rec-marker .cv-rec-time"),
            (std::vector<std::string>{"00:00:01", "00:00:02", "00:00:03"}));
  page.press("Marker");
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::Marker{"Marker 4"}}));
  EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));
  // The deck names "Marker 2" here: the later of the two gets the typed name, cut to 64.
  auto named = take;
  named.markers[1].second = "Marker 3";
  named.markers[2].second = "Marker 4";
  // Only the props change; the mirror still lists the old names. Three markers suggest "Marker 4",
  // but the props now have one of that name, so the next free number is 5. Counting from the
  // mirror would have given 4 again.
  DECK.update([&](auto& p) { p.take = named; });
  page.settle();
  page.press("Marker\u2026");
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::Marker{"Marker 5"}}));
  ASSERT_TRUE(page.shell.query(".cv-strip-prompt"));
  EXPECT_EQ(page.text(".cv-strip-modal .cv-strip-title"), "Name this marker");
  // The engine listed it under the default name twice (an old one and the new one).
  proto::TakeInfo listed = take;
  // "Marker 5" stands at both ends with another marker between, so a rename that took the first
  // match would change index 0 and fail the check on index 2.
  listed.markers = {{48000, "Marker 5"}, {96000, "Keep"}, {192000, "Marker 5"}};
  page.engine_says(proto::delta::Takes{{listed}});
  // The outer spaces go first and the cut comes after: 70 letters are left after trimming and 64
  // of them stay.
  page.type_and_ok("  " + std::string(70, 'x') + " ", "OK");
  auto renamed = listed.markers;
  renamed[2].second = std::string(64, 'x');
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::SetMarkers{"t1", renamed}}));
  EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));
  // Spaces only rename nothing; a marker gone meanwhile gives a notice.
  page.press("Marker\u2026");
  // Takes away the Marker command that the press itself sent, so that the check after OK sees only
  // what the prompt sends.
  page.sent();
  page.type_and_ok("   ", "OK");
  EXPECT_TRUE(page.sent().empty());
  page.press("Marker\u2026");
  page.sent();
  // This list has no "Marker 5", while the open prompt still holds that name as the one to rename.
  page.engine_says(proto::delta::Takes{{take}});
  page.type_and_ok("Chorus", "OK");
  EXPECT_TRUE(page.sent().empty());
  EXPECT_EQ(page.notice_texts().back(), "Marker 5 isn't there to rename");
  // The shared list's delete works while the take records.
  page.press("\u2715");
  EXPECT_TRUE(page.sent().empty()) << "asks first";
  page.answer(alert::AlertResult::Yes);
  // The remaining markers bear the mirror's names, "Marker 2" twice, and not the "Marker 3" and
  // "Marker 4" of the props: the list is read from the mirror when the question is answered.
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::SetMarkers{
                             "t1", {{96000, "Marker 2"}, {144000, "Marker 2"}}}}));
}

// The depth change starts from the mirror's settings, not the props' stale ones.
TEST(RecordDeck, DepthPickKeepsTheMirrorsSettings) {
  auto s = desk();
  // The mirror has a pick that the props' default settings lack. Starting from the props would
  // send the new depth without this pick and so lose it.
  s.record.pick = std::vector<HwPort>{rt::port("dev", 0)};
  DeckPage page({.tracks = 1, .rate = 48000}, s);
  EXPECT_EQ(page.text(".cv-pick button"), "24-bit");
  page.click(".cv-pick button");
  const auto items = page.shell.query_all(".cv-session-menu button");
  ASSERT_EQ(items.size(), 2u);
  page.shell.dispatch(items[1], "click");
  page.settle();
  auto want = s.record;
  want.float_ = true;
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::SetRecordSettings{want}}));
  // This state is reached through a free function and doesn't belong to the page, so it is put
  // back by hand for the tests that follow.
  app::texts::OPEN_PICK().reset();
}

// Walks the three outcomes in turn: a pick that is present but empty gives a notice, the default
// settings start a take in the Takes tab's folder, and a running recording brings the stop
// question.
TEST(RecordPress, StopStartOrNothingTicked) {
  auto s = desk();
  s.record.pick = std::vector<HwPort>{};
  // The key's handler is called directly with the engine and screen state; the mounted component
  // has no part in the press.
  Page page(component(nav_app), s);
  record_press(*page.engine, page.screen);
  EXPECT_TRUE(page.sent().empty());
  EXPECT_EQ(page.notice_texts(), (std::vector<std::string>{"Nothing is ticked to record"}));
  page.engine_applies(proto::cmd::SetRecordSettings{proto::RecordSettings{}});
  page.screen.takes_folder.set("a");
  record_press(*page.engine, page.screen);
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::StartRecording{"a"}}));
  page.engine_says(proto::delta::Recorder{recording()});
  page.rec_frame(48000 * 5);
  record_press(*page.engine, page.screen);
  EXPECT_EQ(page.engine->alerts.current().peek().content, "00:00:05 recorded");
  page.answer(alert::AlertResult::Yes);
  EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::StopRecording{}}));
}

// The stop question's time goes on with the recording while it is up, asked from the deck or by
// the record key, and stops following once it is answered: the frames are the meters the engine
// sends, on the manual UI clock.
TEST(StopQuestion, FollowsTheRecordingWhileItIsUp) {
  // The name goes into the failure messages, since both ways of asking run through the same
  // checks.
  struct Case {
    const char* from;
    std::function<void(Page&)> ask;
  };
  const Case cases[] = {
      {"the deck's Stop", [](Page& page) { page.press("\u25a0 Stop"); }},
      {"the record key", [](Page& page) { record_press(*page.engine, page.screen); }},
  };
  for (const auto& c : cases) {
    auto s = desk();
    s.recorder = recording();
    DeckPage page({.tracks = 2, .rate = 48000, .recording = true}, s);
    // Reads the alert anew on each call, so the checks see changes made while the question is up;
    // the fallback text makes missing content readable in a failure.
    const auto shown = [&] {
      return page.engine->alerts.current().peek().content.value_or("<no content>");
    };
    page.rec_frame(48000ull * 4);
    c.ask(page);
    EXPECT_EQ(shown(), "00:00:04 recorded") << c.from;
    // The extra 100 frames are less than a second and must be cut off, not rounded up.
    page.rec_frame(48000ull * 6 + 100);
    EXPECT_EQ(shown(), "00:00:06 recorded") << c.from;
    EXPECT_EQ(page.text(".cv-rec-clock.on"), "00:00:06") << c.from << ": the deck reads the same";
    // A frame without the recorder's part keeps the time shown.
    page.frame(proto::Meters{});
    EXPECT_EQ(shown(), "00:00:06 recorded") << c.from;
    page.rec_frame(48000ull * 7);
    EXPECT_EQ(shown(), "00:00:07 recorded") << c.from;
    page.answer(alert::AlertResult::Yes);
    EXPECT_EQ(page.sent(), (std::vector<proto::Command>{proto::cmd::StopRecording{}})) << c.from;
    // Answered, it follows no more: the next question keeps its own words.
    alert::ask(page.engine->alerts, "Another", std::string("its words"), "OK", [] {});
    // A follower left over from the stop question would write "00:00:09 recorded" over the other
    // question's text here.
    page.rec_frame(48000ull * 9);
    EXPECT_EQ(shown(), "its words") << c.from;
    page.answer(alert::AlertResult::Cancel);
  }
}

// Auto shows the input on the closed device but doesn't count it: four names, three tracks. 3 *
// 48000 * 3 * 3600 = 1555200000 bytes an hour, or 1.4 GB.
TEST(RecordTab, RowsTracksAndPicks) {
  auto s = desk();
  Page page(component(tab_app), s);
  // Auto: four patched inputs, one on a device that isn't open.
  EXPECT_EQ(page.texts(".cv-device-grid .cv-device-name"),
            (std::vector<std::string>{"Kick", "Snare", "Keys", "Amb"}));
  EXPECT_EQ(page.text(".cv-pick-field.readonly .cv-tile-caption"),
            "3 tracks \u00b7 1.4 GB per hour");
  EXPECT_EQ(page.shell.query_all(".cv-seg .toggled").size(), 1u);
  EXPECT_EQ(page.hint("Auto"), "Every patched input");
  // Unticking in Auto turns to Manual with the other ticked inputs.
  page.shell.dispatch(page.shell.query_all(".cv-device-grid .cv-device-box")[1], "click");
  page.settle();
  auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  // Snare, at index 1, is the one clicked. The new pick holds ports 0 and 2 of the open device;
  // the input on the closed device is left out as well.
  const auto& manual = std::get<proto::cmd::SetRecordSettings>(sent[0]).settings;
  EXPECT_EQ(manual.pick, (std::vector<HwPort>{rt::port("dev", 0), rt::port("dev", 2)}));
  page.press("None");
  EXPECT_EQ(std::get<proto::cmd::SetRecordSettings>(page.sent().at(0)).settings.pick,
            std::optional(std::vector<HwPort>{}));
  // The stereo output picked counts two tracks.
  proto::RecordSettings outs;
  // Both ports of the pair are picked, so the three inputs of Auto become five tracks and the rate
  // grows to 2.4 GB an hour.
  outs.outs = {rt::port("dev", 0), rt::port("dev", 1)};
  page.engine_applies(proto::cmd::SetRecordSettings{outs});
  EXPECT_EQ(page.text(".cv-pick-field.readonly .cv-tile-caption"),
            "5 tracks \u00b7 2.4 GB per hour");
  EXPECT_EQ(page.texts(".cv-device-grid .cv-device-name").back(), "Keys") << "the output's box";
  // The pair has a single box, so one click removes both ports and leaves no outputs.
  page.shell.dispatch(page.shell.query_all(".cv-device-grid .cv-device-box").back(), "click");
  page.settle();
  EXPECT_TRUE(std::get<proto::cmd::SetRecordSettings>(page.sent().at(0)).settings.outs.empty());
  page.press("Strips\u2026");
  EXPECT_TRUE(page.screen.outs_picker.peek());
  EXPECT_TRUE(close_outs_picker(page.screen));
  // The second call finds nothing open and says so, which lets the caller pass Escape on to
  // something else.
  EXPECT_FALSE(close_outs_picker(page.screen));
}

TEST(RecordTab, NothingPatchedAndWhileRecording) {
  proto::MixerState bare;
  {
    Page page(component(tab_app), bare);
    EXPECT_EQ(page.text(".cv-strip-empty"), "No input is patched");
    EXPECT_TRUE(page.disabled("Strips\u2026"));
    EXPECT_EQ(page.hint("Strips\u2026"), "No strips or outputs to pick from");
  }
  auto s = desk();
  // The recorder names a take that the mirror's list doesn't have yet, a state in which the tab
  // must do without the marker section.
  s.recorder = recording("t9");
  Page page(component(tab_app), s);
  for (const char* b : {"Auto", "Manual", "All", "None", "Strips\u2026"})
    EXPECT_TRUE(page.disabled(b)) << b;
  EXPECT_EQ(page.hint("All"), "Not while recording");
  EXPECT_FALSE(page.shell.query(".cv-rec-markers")) << "the take isn't listed yet";
  proto::TakeInfo t;
  t.name = "t9";
  // Once the take is listed the section appears even without markers, with its text for an empty
  // list.
  page.engine_says(proto::delta::Takes{{t}});
  EXPECT_EQ(page.text(".cv-rec-markers .cv-device-sub"), "No markers");
}

TEST(RecordNav, States) {
  {
    // Without a mirror the button still has its label and still leads to the Recorder view.
    Page page(component(nav_app), std::nullopt);
    EXPECT_EQ(page.text("button"), "Record");
    page.press("Record");
    EXPECT_EQ(page.settings.field<&settings::Settings::view>().peek(), settings::View::Recorder);
  }
  auto s = desk();
  s.playback.take = "old";
  Page page(component(nav_app), s);
  // The position is 3 * 3600 + 2 = 10802 seconds. Playback is shown in minutes and seconds, so
  // that reads 180:02, where the recording clock would split off the hours.
  page.play_frame(48000ull * (3 * 3600 + 2), 48000ull * 4 * 3600);
  EXPECT_EQ(page.text("button"), "\u25b6 180:02");
  EXPECT_NE(page.shell.attribute(page.at("button"), "class")->find("cv-play-on"),
            std::string::npos);
  // Recording wins; a device that isn't open counts 48 kHz.
  page.engine_says(proto::delta::Recorder{recording()});
  // The last frame had only the player's part, so the recording clock starts from zero and doesn't
  // take over the playback position.
  EXPECT_EQ(page.text("button"), "\u25cf 00:00:00");
  page.engine_says(proto::delta::DeviceState{proto::device_state::Closed{}});
  proto::Meters m;
  // At the fallback rate, 48000 * 61 frames are 61 seconds, or 00:01:01.
  m.recorder = proto::RecMeter{.frames = 48000 * 61};
  page.frame(m);
  EXPECT_EQ(page.text("button"), "\u25cf 00:01:01");
}

}  // namespace
}  // namespace ui::recorder
