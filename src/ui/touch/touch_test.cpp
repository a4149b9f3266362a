// The touch task on the manual clock: who gets a finger, click counts, the mapping onto the
// display, the cancelling lifts (off the display, silence, lock), one send per receiver and
// frame; and the page hooks: the reports, installing once per page, the receive retry.
#include "src/ui/touch/touch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "src/ui/fader/widget_page.hpp"
#include "src/ui/touch/page.hpp"
#include "src/uikit/vdom/hooks.hpp"
#include "src/uikit/vdom/root.hpp"

namespace ui::touch {
namespace {

using namespace std::chrono_literals;
using fader::testing::WidgetPage;
using touch_hid::frames::Contact;
using touch_hid::frames::Frame;

// Writes each call down as text, so a test can compare order and arguments in one list. A lift
// sets pending to checks_to_restore and a check takes one off; with the default of 0 the pointer
// is never waiting to be given back.
struct RecordingMouse final : MousePlayer {
  std::vector<std::string> calls;
  // Checks left before the pointer is given back after a lift.
  int checks_to_restore = 0;
  int pending = 0;
  void play(const MouseFinger& f, task::TimePoint) override {
    calls.push_back(fmt::format("play {} {} {} {} {} {}", f.at.x, f.at.y, f.down, f.clicks,
                                f.window.value_or(0), f.cancel));
    if (!f.down) pending = checks_to_restore;
  }
  void close_popup() override { calls.push_back("close_popup"); }
  bool restoring() const override { return pending > 0; }
  void check(task::TimePoint) override {
    calls.push_back("check");
    --pending;
  }
};

// The console's side as the task reads it, and what reached each receiver.
struct Desk {
  bool windowed = false, on_display = true, overlay = false, locked = false, modal = false;
  bool trusted = false;
  std::optional<Insert> embedded;
  // Equal ids put the finger over the main window. Tests set under to 9 for a window of another
  // process.
  std::optional<std::uint64_t> under = 5, main = 5;
  std::optional<ScreenFrame> screen = ScreenFrame{0, 0, 1000, 800};
  std::pair<float, float> offset{0, 0};
  std::shared_ptr<RecordingMouse> mouse;
  // On the default display of 1000 by 800, a contact at (0.5, 0.5) is screen point (500, 400) and
  // page point (400, 350), the numbers most tests expect.
  double page_dx = 100, page_dy = 50;
  bool page_point = true;  // the page point can be worked out
  std::vector<std::string> page, overlay_sends;
  std::vector<proto::cmd::TouchEditor> editor;
  int keys = 0;

  // The callbacks read this desk when called, so a test can change a field between frames, and the
  // desk must outlive the tracker. windowed and mouse are copied here and must be set before.
  Env env() {
    Env e;
    e.windowed = windowed;
    e.on_display = [this] { return on_display; };
    e.screen = [this] { return screen; };
    e.offset = [this] { return offset; };
    e.overlay_visible = [this] { return overlay; };
    e.locked = [this] { return locked; };
    e.modal = [this] { return modal; };
    e.embedded = [this] { return embedded; };
    e.window_under = [this](double, double) { return under; };
    e.main_window = [this] { return main; };
    e.trusted = [this] { return trusted; };
    // The window's content starts page_dx right and page_dy down on the display.
    e.to_page = [this](double x, double y) -> std::optional<std::pair<double, double>> {
      if (!page_point) return std::nullopt;
      return std::pair{x - page_dx, y - page_dy};
    };
    e.mouse = mouse;
    e.page = [this](std::string s) { page.push_back(std::move(s)); };
    e.overlay = [this](std::string s) { overlay_sends.push_back(std::move(s)); };
    e.editor = [this](proto::cmd::TouchEditor c) { editor.push_back(std::move(c)); };
    e.ensure_key = [this] { ++keys; };
    return e;
  }
};

// Without mm the frame carries no size, and the mapping is then expected to add no parallax shift.
Frame frame(std::vector<Contact> contacts, std::optional<std::pair<float, float>> mm = {}) {
  return Frame{std::move(contacts), mm};
}

// Drives a Tracker directly on the manual clock. No reader, queue or timer runs, so idle happens
// just where a test calls it, and start must come before the first feed.
struct TrackerTest : ::testing::Test {
  task::ManualLoop loop;
  Desk desk;
  std::vector<std::string> logged;
  std::unique_ptr<Tracker> tracker;
  void SetUp() override {
    task::set_loop(&loop);
    rx::set_log_sink([this](rx::Level, std::string_view t) { logged.emplace_back(t); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is taken out before the fixture goes.
    rx::set_log_sink({});
    task::set_loop(nullptr);
  }
  // A new tracker starts with no fingers, no remembered press and nothing logged; the one it
  // replaces sends no lifts.
  void start() { tracker = std::make_unique<Tracker>(desk.env(), loop.now()); }
  void feed(std::vector<Contact> c, std::optional<std::pair<float, float>> mm = {}) {
    tracker->item(frame(std::move(c), mm), loop.now());
  }
  // Down and lift fall on the same clock time, so the gap between two taps is whatever the test
  // advances between them.
  void tap(std::uint32_t id, float x, float y) {
    feed({{id, x, y, true}});
    feed({{id, x, y, false}});
  }
};

TEST_F(TrackerTest, EachFingerGoesToOneReceiverChosenAtItsDown) {
  struct Case {
    const char* name;
    bool overlay, locked, other_window, trusted_with_player, editor, modal;
    const char* receiver;
  };
  // The rows follow the order of the checks in choose. The overlay row also sets the lock, the
  // trusted player and the editor, which shows that it wins over all of them.
  const Case cases[] = {
      {"overlay shown", true, true, true, true, true, false, "overlay"},
      {"locked", false, true, true, true, true, false, "page"},
      {"main window", false, false, false, true, true, false, "page"},
      {"other window, trusted, a player", false, false, true, true, true, false, "mouse"},
      {"embedded editor", false, false, true, false, true, false, "editor"},
      {"embedded editor under a modal alert", false, false, true, false, true, true, "page"},
      {"other window, nothing to give it to", false, false, true, false, false, false, "page"},
  };
  for (const auto& c : cases) {
    desk = Desk{};
    desk.overlay = c.overlay;
    desk.locked = c.locked;
    desk.under = c.other_window ? 9 : 5;
    desk.trusted = c.trusted_with_player;
    if (c.trusted_with_player) desk.mouse = std::make_shared<RecordingMouse>();
    if (c.editor) desk.embedded = Insert{proto::StripId{4}, 2};
    desk.modal = c.modal;
    // Started after the desk is filled in, since env copies the mouse pointer.
    start();
    // The lock is taken with the first message, which it discards.
    if (c.locked) feed({});
    feed({{1, 0.5f, 0.5f, true}});
    feed({{1, 0.5f, 0.5f, false}});
    // The order matters, as one finger can leave traces at several receivers. A pointer finger
    // also sends hints to the editor and a page finger sends it an outside contact, so the editor
    // is looked at last. A page finger may also record close_popup, so the mouse counts only if
    // its last call is a play.
    const std::string got =
        !desk.overlay_sends.empty() ? "overlay"
        : desk.mouse && !desk.mouse->calls.empty() && desk.mouse->calls.back().starts_with("play")
            ? "mouse"
        : !desk.page.empty()   ? "page"
        : !desk.editor.empty() ? "editor"
                               : "none";
    EXPECT_EQ(got, c.receiver) << c.name;
  }
}

TEST_F(TrackerTest, PageFingersMakeTheWindowKeyAndTellTheEmbeddedEditor) {
  desk.embedded = Insert{proto::StripId{4}, 2};
  start();
  feed({{1, 0.5f, 0.5f, true}, {2, 0.25f, 0.25f, true}});
  // One page send with both, in frame order; one command with both outside contacts.
  ASSERT_EQ(desk.page.size(), 1u);
  // Finger 2 at (0.25, 0.25) is screen point (250, 200); taking off (100, 50) gives page point
  // (150, 150).
  EXPECT_EQ(desk.page[0], "[[1,true,400,350,false],[2,true,150,150,false]]");
  ASSERT_EQ(desk.editor.size(), 1u);
  EXPECT_EQ(desk.editor[0].strip, proto::StripId{4});
  ASSERT_EQ(desk.editor[0].contacts.size(), 2u);
  // The editor gets the screen point (500, 400), not the page point, with one click and the
  // outside flag set.
  EXPECT_EQ(desk.editor[0].contacts[0],
            (proto::TouchContact{1, true, 500, 400, 1, true, false, false}));
  // Two fingers landing in one frame ask for the key window once.
  EXPECT_EQ(desk.keys, 1);
  feed({{1, 0.5f, 0.5f, false}, {2, 0.25f, 0.25f, true}});
  EXPECT_EQ(desk.page.back(), "[[1,false,400,350,false],[2,true,150,150,false]]");
  EXPECT_EQ(desk.editor.size(), 1u);  // only a new finger tells the editor
}

TEST_F(TrackerTest, EditorTapsCountOneTwoOne) {
  desk.under = 9;
  desk.embedded = Insert{proto::StripId{4}, 2};
  start();
  std::vector<int> counts;
  for (int i = 0; i < 3; ++i) {
    tap(10 + i, 0.5f, 0.5f);
    counts.push_back(desk.editor.back().contacts[0].clicks);
    loop.advance(100ms);
  }
  // The second tap comes 100 ms after the first and counts 2, which clears the remembered press,
  // so the third starts over at 1.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 1}));
  // Too late, then too far: single taps.
  loop.advance(300ms);
  tap(20, 0.5f, 0.5f);
  // Exactly 300 ms after the last press is already too late, as the limit itself is excluded.
  loop.advance(300ms);
  tap(21, 0.5f, 0.5f);
  EXPECT_EQ(desk.editor.back().contacts[0].clicks, 1);
  // 25 of the display's 1000 points to the right at the same clock time: in time, but past the 20
  // point limit.
  tap(22, 0.5f + 25.0f / 1000, 0.5f);
  EXPECT_EQ(desk.editor.back().contacts[0].clicks, 1);
  // Taps on the page are no presses.
  desk.under = 5;
  tap(23, 0.5f, 0.5f);
  desk.under = 9;
  // Same place and time as finger 22, so it counts 2. Had the page tap at 0.5 been remembered,
  // this press would be 25 points away and count 1.
  tap(24, 0.5f + 25.0f / 1000, 0.5f);
  EXPECT_EQ(desk.editor.back().contacts[0].clicks, 2);
  EXPECT_EQ(desk.page.size(), 2u);
}

TEST_F(TrackerTest, OneFingerDrivesThePointerAndPageFingersClosePopupsOnlyWithAnEditorOpen) {
  desk.under = 9;
  desk.trusted = true;
  desk.mouse = std::make_shared<RecordingMouse>();
  start();
  feed({{1, 0.5f, 0.5f, true}});
  // Finger 2 lands far more than 20 points from finger 1, so its press counts 1 and its later
  // plays carry that 1.
  feed({{1, 0.5f, 0.5f, true}, {2, 0.25f, 0.25f, true}});
  feed({{1, 0.5f, 0.5f, false}, {2, 0.25f, 0.25f, true}});
  feed({{2, 0.25f, 0.25f, true}});
  // The second finger moves nothing until the first lifts, then takes the pointer (in the
  // frame of the lift, after it).
  EXPECT_EQ(desk.mouse->calls,
            (std::vector<std::string>{"play 500 400 true 1 9 false", "play 500 400 true 1 9 false",
                                      "play 500 400 false 1 9 false", "play 250 200 true 1 9 false",
                                      "play 250 200 true 1 9 false"}));
  feed({{2, 0.25f, 0.25f, false}});

  bool open = false;
  desk.under = 5;
  desk.mouse->calls.clear();
  // The desk's env leaves editor_open null, which counts as open, so the test sets its own to
  // cover the closed case.
  auto env = desk.env();
  env.editor_open = [&] { return open; };
  tracker = std::make_unique<Tracker>(std::move(env), loop.now());
  tap(3, 0.5f, 0.5f);
  // The finger belongs to the page, so it isn't played, and with no editor open there is no pop-up
  // to close.
  EXPECT_TRUE(desk.mouse->calls.empty());
  open = true;
  tap(4, 0.5f, 0.5f);
  // One call for the whole tap: the down closes pop-ups, the lift doesn't.
  EXPECT_EQ(desk.mouse->calls, (std::vector<std::string>{"close_popup"}));
}

// The last page entry's point.
std::pair<double, double> point(const std::string& sent) {
  // An entry reads [id, down, x, y, cancel], hence indices 2 and 3.
  const auto v = nlohmann::json::parse(sent);
  return {v.back()[2].get<double>(), v.back()[3].get<double>()};
}

TEST_F(TrackerTest, ContactsMapOntoTheDisplayWithinItsEdges) {
  // An origin away from zero shows that it is added in: 1920 + 0.25 · 1920 = 2400 across and 0.75
  // · 1080 = 810 down.
  desk.screen = ScreenFrame{1920, 0, 1920, 1080};
  // With no window offset, the page points sent equal the screen points.
  desk.page_dx = desk.page_dy = 0;
  struct Case {
    float cx, cy;
    std::optional<std::pair<float, float>> mm;
    std::pair<float, float> offset;
    double x, y;
  };
  const Case cases[] = {
      {0.25f, 0.75f, {}, {0, 0}, 2400, 810},
      {0.25f, 0.75f, {}, {2, -3}, 2402, 807},
      // The parallax terms at the centre: 1920 · −0.92 / 100 and 1080 · −1.17 / 100 (mm).
      {0.5f, 0.5f, std::pair{100.0f, 100.0f}, {0, 0}, 2862.336, 527.364},
      // The edges: at most x + w − 1 across, within the display's rows down.
      {1, 1, {}, {0, 0}, 3839, 1079},
      {0, 0, {}, {-5, -5}, 1920, 0},
      {1, 1, {}, {40, 40}, 3839, 1079},
  };
  // For the parallax row the centre (2880, 540) moves by -17.664 and -12.636, giving 2862.336 and
  // 527.364.
  for (const auto& c : cases) {
    desk.offset = c.offset;
    start();
    feed({{1, c.cx, c.cy, true}}, c.mm);
    const auto [x, y] = point(desk.page.back());
    EXPECT_NEAR(x, c.x, 1e-4) << c.cx << "," << c.cy;
    EXPECT_NEAR(y, c.y, 1e-4) << c.cx << "," << c.cy;
  }
  // Once for each of the six cases, because a new tracker has logged no rectangle yet.
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "touch: mapped onto the display at [1920, 0, 1920, 1080] (points)"),
            6);
}

TEST_F(TrackerTest, OffItsDisplayNothingIsDeliveredAndFingersLiftWithCancel) {
  desk.windowed = true;
  start();
  feed({{1, 0.5f, 0.5f, true}});
  feed({{1, 0.5f, 0.5f, false}});
  EXPECT_TRUE(desk.page.empty());
  // Two dropped frames give one line: a tracker starts out as if on its display and logs changes
  // only.
  EXPECT_EQ(
      logged,
      (std::vector<std::string>{"touch: the window isn't on its chosen display: touches dropped"}));
  // Fixed-display mode: the window leaves its display with a finger down.
  desk = Desk{};
  logged.clear();
  start();
  feed({{1, 0.5f, 0.5f, true}});
  desk.on_display = false;
  // Finger 1 is cancelled at its held point, and finger 2, which lands in the same frame, is
  // dropped without a trace.
  feed({{1, 0.5f, 0.5f, true}, {2, 0.1f, 0.1f, true}});
  EXPECT_EQ(desk.page.back(), "[[1,false,400,350,true]]");
  desk.on_display = true;
  feed({{1, 0.5f, 0.5f, false}});
  EXPECT_EQ(desk.page.size(), 2u);  // a lift of a finger no longer held reaches nobody
  EXPECT_EQ(logged.back(), "touch: the window is on its chosen display again");
}

TEST_F(TrackerTest, WithoutAPagePointAFingerIsSkippedAndItsLiftComesAtItsLastPoint) {
  start();
  feed({{1, 0.5f, 0.5f, true}});
  desk.page_point = false;
  // The skipped move leaves finger 1 held at (400, 350), which is where its lift is reported
  // below. Finger 2 isn't taken into the table, so its lift reaches nobody.
  feed({{1, 0.6f, 0.5f, true}, {2, 0.2f, 0.2f, true}});
  EXPECT_EQ(desk.page.size(), 1u) << "a move without a page point, a new finger without one";
  feed({{1, 0.6f, 0.5f, false}, {2, 0.2f, 0.2f, false}});
  ASSERT_EQ(desk.page.size(), 2u);
  EXPECT_EQ(desk.page.back(), "[[1,false,400,350,false]]");
  EXPECT_FALSE(tracker->watching());
  loop.advance(300ms);
  tracker->idle(loop.now());
  EXPECT_EQ(desk.page.size(), 2u) << "no finger left to lift at the silence";
}

TEST_F(TrackerTest, LockingLiftsThePageFingersAndTheNextGoesToTheOverlay) {
  start();
  feed({{1, 0.5f, 0.5f, true}});
  desk.locked = true;
  desk.overlay = true;
  // The message of the pass that took the lock is discarded.
  EXPECT_FALSE(tracker->item(frame({{1, 0.6f, 0.5f, true}}), loop.now()));
  // The old point, not 0.6 across: the discarded frame was never mapped.
  EXPECT_EQ(desk.page.back(), "[[1,false,400,350,true]]");
  // The console is still locked, but the latch is set, so this item gets through, and choose looks
  // at the overlay before the lock.
  feed({{2, 0.5f, 0.5f, true}});
  EXPECT_EQ(desk.overlay_sends, (std::vector<std::string>{"[[2,true,400,350,false]]"}));
  // The down and its cancelling lift; the overlay's finger added nothing to the page.
  EXPECT_EQ(desk.page.size(), 2u);
}

TEST_F(TrackerTest, AnOpenFailureIsLoggedInHex) {
  start();
  // -13 as an unsigned 32-bit number is 4294967283, or 0xfffffff3.
  tracker->item(std::int32_t{-13}, loop.now());
  EXPECT_EQ(logged,
            (std::vector<std::string>{"touch: opening the HID manager failed: 0xfffffff3"}));
}

// use_touch on the fake page: the frames through the reader's stream to the task.
Desk* g_desk = nullptr;
// The component and its reader capture nothing, so a test points these globals at its own locals
// before it creates the page.
touch_hid::Send* g_send = nullptr;

vdom::VNode touch_app() {
  use_touch(g_desk->env(), false, [](touch_hid::Send send) {
    *g_send = std::move(send);
    // Any live object will do as the reader's handle; the test sends the frames itself.
    return std::make_shared<int>(0);
  });
  return vdom::el("div");
}

TEST(UseTouch, SilenceWithFingersDownLiftsThemOnceWithAWarning) {
  Desk desk;
  touch_hid::Send send;
  g_desk = &desk;
  g_send = &send;
  WidgetPage page(vdom::component(touch_app));
  send(frame({{1, 0.5f, 0.5f, true}, {2, 0.25f, 0.25f, true}}));
  page.settle();
  ASSERT_EQ(desk.page.size(), 1u);
  EXPECT_EQ(page.loop.timers_pending(), 1u);
  // Looks fall at 30, 60 … 240 ms, and the last is still short of the 250 ms limit. The one at 270
  // ms lifts both fingers in a single send.
  page.loop.advance(240ms);
  EXPECT_EQ(desk.page.size(), 1u);
  page.loop.advance(30ms);
  ASSERT_EQ(desk.page.size(), 2u);
  EXPECT_EQ(desk.page[1], "[[1,false,400,350,true],[2,false,150,150,true]]");
  EXPECT_EQ(page.logged, (std::vector<std::string>{
                             "touch: mapped onto the display at [0, 0, 1000, 800] (points)",
                             "touch: no frame for 270ms with 2 finger(s) down: lifted"}));
  // The lift emptied the table, so a further second brings no second lift.
  page.loop.advance(1s);
  EXPECT_EQ(desk.page.size(), 2u);
  EXPECT_EQ(page.loop.timers_pending(), 0u);  // no fingers: the task waits without a clock
}

TEST(UseTouch, EachFrameStartsTheThirtyMillisecondWaitAfresh) {
  Desk desk;
  touch_hid::Send send;
  g_desk = &desk;
  g_send = &send;
  WidgetPage page(vdom::component(touch_app));
  send(frame({{1, 0.5f, 0.5f, true}}));
  page.settle();
  // The timer armed by the first frame is due at 30 ms. The frame at 20 ms cancels it, and the new
  // one is due at 50.
  page.loop.advance(20ms);
  send(frame({{1, 0.5f, 0.5f, true}}));
  page.settle();
  // Looks at 50, 80 … 260 ms: the last frame is 240 ms old at the last of them.
  page.loop.advance(250ms);
  EXPECT_EQ(desk.page.size(), 2u) << "still down";
  // The clock reaches 290 ms, where the look finds the last frame 270 ms old.
  page.loop.advance(20ms);
  ASSERT_EQ(desk.page.size(), 3u);
  EXPECT_EQ(page.logged.back(), "touch: no frame for 270ms with 1 finger(s) down: lifted");
}

TEST(UseTouch, APendingRestoreKeepsTheTaskCheckingUntilThePointerIsBack) {
  Desk desk;
  desk.under = 9;
  desk.trusted = true;
  desk.mouse = std::make_shared<RecordingMouse>();
  // After the lift, restoring stays true for three checks.
  desk.mouse->checks_to_restore = 3;
  touch_hid::Send send;
  g_desk = &desk;
  g_send = &send;
  WidgetPage page(vdom::component(touch_app));
  send(frame({{1, 0.5f, 0.5f, true}}));
  page.settle();
  send(frame({{1, 0.5f, 0.5f, false}}));
  page.settle();
  // The lift's own message adds no check: item looks for a pending restore before it plays the
  // frame that starts one.
  ASSERT_EQ(desk.mouse->calls.size(), 2u);
  // The table is empty by now, so the pending restore alone keeps the 30 ms looks going, one check
  // for each.
  for (int i = 0; i < 3; ++i) page.loop.advance(30ms);
  EXPECT_EQ(desk.mouse->calls,
            (std::vector<std::string>{"play 500 400 true 1 9 false", "play 500 400 false 1 9 false",
                                      "check", "check", "check"}));
  // The third check ended the restore, so no further timer was armed.
  page.loop.advance(1s);
  EXPECT_EQ(desk.mouse->calls.size(), 5u);
  EXPECT_EQ(page.loop.timers_pending(), 0u);
}

TEST(UseTouch, OnWaylandNoReaderStarts) {
  Desk desk;
  bool started = false;
  g_desk = &desk;
  // A lambda without captures can use a static but not the local flag, so the flag is reached
  // through this pointer.
  static bool* s_started = nullptr;
  s_started = &started;
  WidgetPage page(vdom::component([] {
    use_touch(g_desk->env(), true, [](touch_hid::Send) {
      *s_started = true;
      return std::shared_ptr<void>{};
    });
    return vdom::el("div");
  }));
  // The hook holds a null Running here, so the touch task returns at once and the drop has nothing
  // to undo.
  EXPECT_FALSE(started);
  EXPECT_EQ(page.logged, (std::vector<std::string>{"touch: screen positions need an X11 session"}));
}

TEST(TouchReports, ReadAsLinesRequestsAndWithdrawals) {
  struct Case {
    const char* json;
    Report want;
  };
  // The edges of the parsing: letters drop out of a token, which stops at 12 digits; a max of 5000
  // becomes 1000 while -1 leaves it unset; a kb that isn't a string makes no request; withdrawal
  // and request may come together.
  const Case cases[] = {
      {R"("snapped 12 pt from cv-strip")", {"snapped 12 pt from cv-strip", false, {}}},
      {R"({"kb":"12a3","value":"","mode":"numeric","max":5000})",
       {{}, false, KbRequest{.token = "123", .max = 1000, .numeric = true}}},
      {R"({"kbHide":true,"kb":"7","value":"Kick","label":"Name","next":true,"mode":"text","max":-1})",
       {{}, true, KbRequest{.token = "7", .value = "Kick", .label = "Name", .next = true}}},
      {R"({"kb":7})", {}},
      {R"({"kb":"1234567890123456"})", {{}, false, KbRequest{.token = "123456789012"}}},
      {"[1,2]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_report(c.json), c.want) << c.json;
}

// use_touch_page on the fake page.
rx::Signal<std::optional<KbRequest>>* g_keyboard = nullptr;
// page_app stores the hook's result here when it renders, which lets a test read the current
// player.
rx::ReadSignal<Player>* g_player = nullptr;
rx::Signal<std::uint32_t>* g_generation = nullptr;

vdom::VNode page_app() {
  *g_player = use_touch_page(*g_generation, *g_keyboard);
  return vdom::el("div");
}

struct PageHooks : ::testing::Test {
  rx::Signal<std::optional<KbRequest>> keyboard{std::nullopt};
  rx::ReadSignal<Player> player;
  rx::Signal<std::uint32_t> generation{0u};
  std::unique_ptr<WidgetPage> page;
  void SetUp() override {
    g_generation = &generation;
    g_keyboard = &keyboard;
    g_player = &player;
    // Comes last, because the first render already reads the three globals.
    page = std::make_unique<WidgetPage>(vdom::component(page_app));
  }
  // Looks for a line that installer_script adds, so a script counts once per install; the
  // comparison adds 0 or 1.
  std::size_t installs() const {
    std::size_t n = 0;
    for (const auto& s : page->shell.scripts())
      n += s.find("window._cvTouchReport = ") != std::string::npos;
    return n;
  }
};

TEST_F(PageHooks, InstalledOncePerPageAndReportsReadBack) {
  // From 0 to 1 is the first page becoming ready: the effect notes the number and keeps the
  // channel.
  generation.set(1);
  page->settle();
  EXPECT_EQ(installs(), 1u);  // the first page's Ready finds it installed
  const auto first = player.peek().channel;
  page->shell.channel_message(first, R"({"kb":"1","value":"Kick"})");
  page->settle();
  EXPECT_EQ(keyboard.peek(), (KbRequest{.token = "1", .value = "Kick"}));
  page->shell.channel_message(first, R"({"kbHide":true})");
  // A bare JSON string is a log line; it leaves the keyboard as the withdrawal before it set it.
  page->shell.channel_message(first, R"("frame failed: TypeError")");
  page->settle();
  EXPECT_EQ(keyboard.peek(), std::nullopt);
  EXPECT_EQ(page->logged.back(), "touch: frame failed: TypeError");
  // Two new pages before the effect runs: one install, for the newest.
  generation.set(2);
  generation.set(3);
  page->settle();
  EXPECT_EQ(installs(), 2u);
  const auto second = player.peek().channel;
  // A new install opens a channel of its own, and play succeeds because the signal already holds
  // that one.
  EXPECT_NE(second, first);
  EXPECT_TRUE(play(player.peek(), "[[1,true,5,5,false]]"));
  EXPECT_EQ(page->shell.channel_sends().back().channel, second);
  // The old channel's receive failed; after 500 ms the new one is read.
  page->loop.advance(500ms);
  page->shell.channel_message(second, R"("snapped 6 pt from cv-strip")");
  page->settle();
  EXPECT_EQ(page->logged.back(), "touch: snapped 6 pt from cv-strip");
}

}  // namespace
}  // namespace ui::touch
