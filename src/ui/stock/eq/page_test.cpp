// The EQ page alone on a side page and on the Edit screen, on the manual UI clock, the mirror
// fed the engine's own deltas for what it sends.
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/graph.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::stock {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
namespace params = strip_dsp::params;
using params::BandKind;
using params::Direction;
namespace rt = proto::routing_testing;
using app::console::edit_strip;
using vdom::wire::EventData;

// A strip name that would become an element if it were put into the page unescaped.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

// Drives the page through DOM events alone and judges it by its markup and by the strips it sends.
// Handlers and effects run in settle, so the helpers call it after each event.
struct EqPage : section::testing::EditDesk {
  shell::FakeShell& page = side;

  // Opens a desk of two strips with the first one's EQ on; set can change that EQ before the page
  // first sees it, which matters for the first pick.
  void mount(const std::function<void(params::Eq&)>& set = {}, std::uint32_t id = 1) {
    auto s = proto::check_testing::fresh();
    auto kick = rt::channel(1, "Kick");
    kick.section.eq.on = true;
    if (set) set(kick.section.eq);
    s.strips = {kick, rt::channel(2, "Snare")};
    // Ids 1 and 2 are taken by the strips above.
    s.next_id = 3;
    open(s);
    remount(id);
  }
  void remount(std::uint32_t id = 1) {
    mount_side(vdom::component(eq_page, eq_pageProps{StripId{id}}),
               [this](vdom::Root& r) { r.scope().provide(values->engine); });
    settle();
  }
  // Throws when there is no such node, so a wrong selector ends the test with its name instead of
  // reading past the list.
  shell::NodeId at(const std::string& sel, std::size_t i = 0) {
    const auto all = page.query_all(sel);
    if (i >= all.size()) throw std::runtime_error("no " + sel);
    return all[i];
  }
  // The placeholder tells a missing attribute from an empty one.
  std::string attr(const std::string& sel, const std::string& name, std::size_t i = 0) {
    return page.attribute(at(sel, i), name).value_or("<none>");
  }
  std::vector<std::string> attrs(const std::string& sel, const std::string& name) {
    return ui::shell::testing::attrs(page, sel, name);
  }
  std::vector<std::string> texts(const std::string& sel) {
    return ui::shell::testing::texts(page, sel);
  }
  // Matches the start of the button's text, because the sub label follows the name. It returns
  // right after the click, as the render may have replaced the nodes in the list.
  void pick(const std::string& label) {
    for (auto n : page.query_all(".cv-eq-picks button"))
      if (page.text(n).rfind(label, 0) == 0) {
        page.dispatch(n, "click");
        settle();
        return;
      }
    throw std::runtime_error("no pick " + label);
  }
  // The low cut's button comes first, so band index i is button i + 1.
  void pick_band(std::size_t i) {
    page.dispatch(at(".cv-eq-picks button", i + 1), "click");
    settle();
  }
  params::Eq eq() { return mirror(1).section.eq; }
  // The EQs of the whole strips sent since the last look, carried out by the engine.
  std::vector<params::Eq> sent_eqs() {
    // Looking also empties the record, so a test that wants only later edits calls this or sent()
    // first and drops the result.
    std::vector<params::Eq> out;
    for (const auto& s : set_strips()) out.push_back(s.section.eq);
    return out;
  }
  // A mouse drag of a handle by (dx, dy) in one move.
  void mouse_drag(shell::NodeId handle, double dx, double dy, bool release = true) {
    EventData d;
    d.client_x = 100;
    d.client_y = 100;
    page.dispatch(handle, "mousedown", d);
    settle();
    EventData m;
    // Tells the page that the main button is still held during the move.
    m.buttons = 1;
    m.client_x = 100 + dx;
    m.client_y = 100 + dy;
    // The overlay is there only while a drag is on, so at() throws here if the press did not start
    // one.
    page.dispatch(at(".cv-drag-overlay"), "mousemove", m);
    settle();
    // Without the release the drag stays open, for checks on what holds in the middle of it.
    if (release) {
      page.dispatch(at(".cv-drag-overlay"), "mouseup");
      settle();
    }
  }
  EventData touch(std::int32_t id, double x, double y) {
    EventData d;
    d.pointer_type = "touch";
    d.pointer_id = id;
    d.client_x = x;
    d.client_y = y;
    return d;
  }
  // Touches go to the plot itself, not to a handle, so they reach the pinch without starting a
  // band drag.
  void finger(const std::string& event, std::int32_t id, double x, double y = 0) {
    page.dispatch(at(".cv-plot"), event, touch(id, x, y));
    settle();
  }
  // Gives one value for each strip sent, so comparing the whole list also checks how many edits
  // went out.
  std::vector<double> sent_q(std::size_t band) {
    std::vector<double> out;
    for (const auto& e : sent_eqs()) out.push_back(e.bands[band].q);
    return out;
  }
};

// --- the graph ----------------------------------------------------------------------------

TEST_F(EqPage, TheGridLabelsAndHandlesOfTheGraph) {
  mount([](params::Eq& e) {
    // The fields are on, kind, frequency, gain, Q and dynamics. The notch below has a gain of 9 on
    // purpose, to show that its handle ignores it.
    e.bands[0] = {true, BandKind::LowShelf, 120, 12, 0.7, {}};
    e.bands[2] = {true, BandKind::Notch, 350, 9, 4, {}};
  });
  // The five zeros are the vertical lines. The nine others are 3 dB apart on a height of 1000 with
  // 0 dB at 500: +12 sits at 500 - 450 = 50, and each 3 dB takes 112.5.
  EXPECT_EQ(attrs(".cv-grid line.grid", "y1"),
            (std::vector<std::string>{"0", "0", "0", "0", "0", "49.999999999999986",
                                      "162.50000000000003", "275", "387.5", "500", "612.5", "725",
                                      "837.4999999999999", "950"}));
  // Three decades from 20 Hz fill a width of 1000: 50 Hz is at 1000 * log10(2.5) / 3 = 132.6. The
  // others are 200, 500, 2000 and 5000 Hz.
  EXPECT_EQ(
      attrs(".cv-grid line.grid", "x1"),
      (std::vector<std::string>{"132.64666955734586", "333.3333333333333", "465.98000289067926",
                                "666.6666666666666", "799.3133362240125", "0", "0", "0", "0", "0",
                                "0", "0", "0", "0"}));
  // The axis lines stand at 100 Hz, 1 kHz and 10 kHz; the last one runs across and starts at 0.
  EXPECT_EQ(attrs(".cv-grid line.axis", "x1"),
            (std::vector<std::string>{"232.99000144533963", "566.3233347786729",
                                      "899.6566681120063", "0"}));
  EXPECT_EQ(texts(".cv-graph-label.y"),
            (std::vector<std::string>{"+12", "+9", "+6", "+3", "0", "\u22123", "\u22126", "\u22129",
                                      "\u221212"}));
  const auto x = attrs(".cv-graph-label.x", "style");
  EXPECT_EQ(x.front(), "left:0%");
  EXPECT_EQ(x.back(), "left:100%");
  // A shelf at +12 sits at +6 dB's height; a notch on the 0 dB line whatever its gain.
  EXPECT_EQ(attr(".cv-handle.coloured", "style", 0).substr(0, 28), "--band:var(--cv-band-1);left");
  // 50 - 45 * 6 / 12 = 27.5 percent from the top, from half the shelf's gain.
  EXPECT_NE(attr(".cv-handle.coloured", "style", 0).find(";top:27.500000000000004%"),
            std::string::npos)
      << attr(".cv-handle.coloured", "style", 0);
  EXPECT_NE(attr(".cv-handle.coloured", "style", 2).find(";top:50%"), std::string::npos);
  // The shelf is picked (listen absent): its value label sits at the handle.
  EXPECT_EQ(page.text(at(".cv-graph-value")), "120 Hz \u00b7 +12.0 dB \u00b7 Q 0.70");
  EXPECT_EQ(attr(".cv-graph-value", "class"), "cv-graph-value");
}

TEST_F(EqPage, TheRangeSwitchesTo18AndBackButNotDuringADrag) {
  // 12.5 is just over the 12 dB limit, so the page opens on the larger range.
  mount([](params::Eq& e) { e.bands[4] = {true, BandKind::Bell, 1000, 12.5, 1, {}}; });
  EXPECT_EQ(texts(".cv-graph-label.y"),
            (std::vector<std::string>{"+18", "+12", "+6", "+3", "0", "\u22123", "\u22126",
                                      "\u221212", "\u221218"}));
  // At 18 dB each dB takes 25 units, so +12 is at 200 and +3 at 425.
  EXPECT_EQ(
      attrs(".cv-grid line.grid", "y1"),
      (std::vector<std::string>{"0", "0", "0", "0", "0", "50.00000000000004", "199.99999999999994",
                                "350", "425", "500", "575", "650", "800", "950"}));
  // Dragging band 5 down to +11: still ±18 while the drag lasts, ±12 once it ends.
  pick_band(4);
  // 12.5 pixels per dB on the larger range. Moving down 1.5 dB takes the gain from 12.5 to 11,
  // which alone would fit the smaller range.
  const double px_per_db = 500 * 0.45 / 18;
  mouse_drag(at(".cv-handle.coloured", 4), 0, 1.5 * px_per_db, false);
  EXPECT_EQ(page.text(at(".cv-graph-label.y")), "+18");
  EXPECT_EQ(sent_eqs().back().bands[4].gain_db, 11);
  page.dispatch(at(".cv-drag-overlay"), "mouseup");
  settle();
  // No gain changed on the release; only the end of the drag lets the range fall back.
  EXPECT_EQ(page.text(at(".cv-graph-label.y")), "+12");
}

TEST_F(EqPage, DynamicBellHandlesMeterAndReadout) {
  // Listening to band index 3 makes it the first pick, so its range handle and meters show without
  // a click.
  mount([](params::Eq& e) {
    e.bands[3] = {true, BandKind::Bell, 600, -3, 1, {}};
    e.bands[3].dynamic.on = true;
    e.bands[3].dynamic.range_db = 6;
    e.bands[3].dynamic.threshold_db = -20;
    e.listen = 3;
  });
  // −3 dB with a 6 dB cut: R at −9 dB.
  EXPECT_EQ(attr(".cv-handle.most", "class"), "cv-handle cut most");
  // The handle sits at the gain plus the full swing, -3 - 6 = -9 dB, which is 50 + 45 * 9 / 12 =
  // 83.75 percent from the top.
  EXPECT_EQ(attr(".cv-handle.most", "style"),
            "left:" + shared_ui::shortest(x_of(600) * 100) +
                "%;top:" + shared_ui::shortest((0.5 + 0.45 * 9 / 12) * 100) + "%");
  // The meter names carry the strip's id and the picked band's index, here 1 and 3.
  EXPECT_EQ(attr(".cv-level", "data-meter"), "q1_3-0");
  // The threshold of -20 dB marks a third of the way down.
  EXPECT_EQ(attr(".cv-level-mark", "style"), "top:33.33333333333333%");
  EXPECT_EQ(attr(".cv-graph-in", "data-input-level"), "q1_3-0");
  EXPECT_TRUE(page.query_all(".cv-graph-label.rta").empty());
  EXPECT_EQ(attr(".cv-gr-track", "data-meter"), "e1_3-0");
  EXPECT_EQ(attr(".cv-curves g[data-meter]", "data-meter"), "e1_3-0");
  // A band picked near the top puts its label below the handle.
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) {
    s.section.eq.bands[3].gain_db = 11;
    s.section.eq.bands[3].dynamic.on = false;
  });
  // Hands the engine's change back to the mirror; until then the page still shows the old EQ.
  echo();
  // Near the top, at +11 dB, a label above the handle has little room. The range handle is hidden,
  // not removed, once the dynamics are off, and the frequency labels tagged rta return.
  EXPECT_EQ(attr(".cv-graph-value", "class"), "cv-graph-value below");
  EXPECT_EQ(attr(".cv-handle.most", "class"), "cv-handle cut most hidden");
  EXPECT_EQ(attr(".cv-gr-track", "data-meter"), "e1_3-0");
  EXPECT_FALSE(page.query_all(".cv-graph-label.rta").empty());
}

TEST_F(EqPage, ShapeShowsItsHandlesAndHidesTheOthers) {
  mount([](params::Eq& e) { e.bands[1].on = true; });
  // Handles that do not belong to the pick stay mounted with a class, so they are counted by it.
  // The match is on the end of the class list, so hidden has to come last.
  const auto hidden = [&](const std::string& sel) {
    std::size_t n = 0;
    for (const auto& c : attrs(sel, "class")) n += c.ends_with(" hidden");
    return n;
  };
  EXPECT_EQ(hidden(".cv-handle.knee"), 4u);
  EXPECT_EQ(hidden(".cv-handle.gain"), 5u);
  EXPECT_EQ(hidden(".cv-handle.coloured"), 0u);
  EXPECT_TRUE(page.query_all(".knee-line").empty());
  EXPECT_TRUE(page.query_all("path.shape").empty());
  // The pick swaps the two groups: the nine band handles and both cuts hide while the knees and
  // gains show.
  pick("Shape");
  EXPECT_EQ(hidden(".cv-handle.knee"), 0u);
  EXPECT_EQ(hidden(".cv-handle.gain"), 0u);
  EXPECT_EQ(hidden(".cv-handle.coloured"), 9u);
  EXPECT_EQ(hidden(".cv-handle.low") + hidden(".cv-handle.high"), 2u);
  EXPECT_EQ(page.query_all(".knee-line").size(), 4u);
  EXPECT_EQ(attr("path.shape", "class"), "shape picked");
  EXPECT_TRUE(page.query_all("path.band.coloured").empty());
  // The handles are the same nodes: their grips keep their identity.
  EXPECT_EQ(page.query_all(".cv-handle").size(), 2u + 9 + 1 + 5 + 4);
}

// --- picks and listen ---------------------------------------------------------------------

TEST_F(EqPage, PickButtonsAndTheFirstPick) {
  // Sets a listen of 10 so that the first pick comes from the listen rather than from the default
  // band.
  mount([](params::Eq& e) {
    e.bands[5] = {true, BandKind::Bell, 2000, 6, 1, {}};
    e.low_cut.on = true;
    e.low_cut.hz = 80;
    e.listen = 10;
  });
  // The order is low cut, nine bands, high cut, air, shape. The low cut keeps its default
  // Butterworth 24, as only its switch and frequency are set.
  EXPECT_EQ(texts(".cv-eq-picks .cv-band-sub"),
            (std::vector<std::string>{"80 \u00b7 BW 24", "off", "off", "off", "off", "off",
                                      "2k \u00b7 +6.0", "off", "off", "off", "off", "off", "off"}));
  EXPECT_EQ(attr(".cv-eq-picks button", "class", 0), "button horizontal cv-band");
  EXPECT_EQ(attr(".cv-eq-picks button", "class", 1), "button horizontal cv-band off coloured");
  EXPECT_EQ(attr(".cv-eq-picks button", "style", 1), "--band:var(--cv-band-1);");
  EXPECT_EQ(attr(".cv-eq-picks button", "style", 0), "");
  // listen 10: the high cut is picked and its bank shown.
  EXPECT_EQ(attr(".cv-eq-picks button", "class", 10), "button horizontal cv-band off toggled");
  EXPECT_EQ(page.text(at(".cv-pot-group-caption")), "High cut");
  EXPECT_EQ(attr(".cv-handle.high", "class"), "cv-handle cut high off selected");
  // A cut has no band meter, so the column gets 9 in place of a band index.
  EXPECT_EQ(attr(".cv-gr-track", "data-meter"), "e1_9-0");
  // The air's distance in whole metres, halves away from zero.
  for (const auto& [m, sub] : {std::pair{2.5, "3 m"}, {3.5, "4 m"}, {0.4, "0 m"}}) {
    // Mounts afresh for each distance, so that no state of the last one is left.
    mount([m](params::Eq& e) {
      e.atmos.on = true;
      e.atmos.distance_m = m;
    });
    // The air is the last entry but one; the shape comes after it.
    EXPECT_EQ(texts(".cv-eq-picks .cv-band-sub").end()[-2], sub) << m;
  }
}

TEST_F(EqPage, TheListenFollowsThePickOnlyWhileListening) {
  mount([](params::Eq& e) { e.listen = 3; });
  EXPECT_TRUE(sent().empty()) << "the first pick is the listened band";
  pick_band(5);
  // One click, one edit: the effect writes the new band into the listen that was already on.
  auto eqs = sent_eqs();
  ASSERT_EQ(eqs.size(), 1u);
  EXPECT_EQ(eqs[0].listen, std::optional<std::uint8_t>(5));
  // The air cannot be listened to, so the engine keeps band 5 while the page shows the air bank.
  pick("Air");
  EXPECT_TRUE(sent().empty());
  pick("High cut");
  eqs = sent_eqs();
  ASSERT_EQ(eqs.size(), 1u);
  EXPECT_EQ(eqs[0].listen, std::optional<std::uint8_t>(10));
  // A delta from elsewhere moving the listen sends nothing back (no ping-pong).
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.section.eq.listen = 2; });
  // The pick is still the high cut while the mirror now says 2. The effect follows the pick alone,
  // so this must not wake it.
  echo();
  // Gives a late or delayed answer time to show up before the check.
  wait(1s);
  EXPECT_TRUE(sent().empty());
  // The value from elsewhere stands; the page did not write its own pick over it.
  EXPECT_EQ(eq().listen, std::optional<std::uint8_t>(2));
  // Not listening: a pick sends nothing.
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.section.eq.listen.reset(); });
  echo();
  pick_band(7);
  EXPECT_TRUE(sent().empty());
}

// --- the handles' edits -------------------------------------------------------------------

TEST_F(EqPage, BandHandleDragsSwitchOnAndSpareANotchsGain) {
  // The notch starts with a gain of 5, so a drag that touched it would show.
  mount([](params::Eq& e) { e.bands[6] = {true, BandKind::Notch, 2900, 5, 4, {}}; });
  // Band 5 (1 kHz, off) to 2 kHz and +4 dB: on, 2000, +4.
  mouse_drag(at(".cv-handle.coloured", 4), 1000 * std::log10(2) / 3, -4 * 500 * 0.45 / 12);
  // On a plot 1000 pixels wide an octave is about 100.3 pixels, and 4 dB at 18.75 pixels each is
  // 75 upwards. Only the last edit is compared, as a drag may send several.
  auto eqs = sent_eqs();
  ASSERT_FALSE(eqs.empty());
  EXPECT_EQ(eqs.back().bands[4].hz, 2000);
  EXPECT_EQ(eqs.back().bands[4].gain_db, 4);
  EXPECT_TRUE(eqs.back().bands[4].on);
  EXPECT_EQ(attr(".cv-eq-picks button", "class", 5), "button horizontal cv-band toggled coloured")
      << "the press picked the band";
  // The notch moves across only.
  mouse_drag(at(".cv-handle.coloured", 6), -50, -100);
  eqs = sent_eqs();
  ASSERT_FALSE(eqs.empty());
  // 50 pixels to the left is 0.15 of a decade, which lowers the frequency; the 100 pixels upwards
  // must leave the gain at 5.
  EXPECT_LT(eqs.back().bands[6].hz, 2900);
  EXPECT_EQ(eqs.back().bands[6].gain_db, 5);
  // A shelf moves its gain twice as fast: 1 dB's pixels give 2 dB.
  mouse_drag(at(".cv-handle.coloured", 0), 0, -500 * 0.45 / 12);
  eqs = sent_eqs();
  ASSERT_FALSE(eqs.empty());
  // The handle shows half a shelf's gain, so it stays under the pointer only if the gain moves by
  // double.
  EXPECT_EQ(eqs.back().bands[0].gain_db, 2);
}

TEST_F(EqPage, ADoublePressResetsTheWholeBand) {
  mount([](params::Eq& e) {
    // Gain, Q, frequency and dynamics all differ from the defaults, so a reset of just some fields
    // would fail the comparison below.
    e.bands[8] = {true, BandKind::Bell, 3000, -4, 3, {}};
    e.bands[8].dynamic.on = true;
  });
  const auto handle = at(".cv-handle.coloured", 8);
  EventData d;
  page.dispatch(handle, "mousedown", d);
  settle();
  page.dispatch(at(".cv-drag-overlay"), "mouseup");
  settle();
  // Short enough for the second press to count as a double one.
  wait(100ms);
  // Looks the handle up again, since the first press may have rendered the page anew.
  page.dispatch(at(".cv-handle.coloured", 8), "mousedown", d);
  settle();
  const auto eqs = sent_eqs();
  // The first press and release without a move sent nothing; the one edit is the reset.
  ASSERT_EQ(eqs.size(), 1u);
  EXPECT_EQ(eqs[0].bands[8], params::Eq{}.bands[8]);
}

TEST_F(EqPage, CutAndRangeHandles) {
  mount([](params::Eq& e) {
    // A high cut that is on limits the low cut, and the dynamic bell further down gives the range
    // handle something to move.
    e.high_cut = {true, 11000, params::CutKind::Butterworth, 12};
    e.bands[2] = {true, BandKind::Bell, 350, 0, 1, {}};
    e.bands[2].dynamic.on = true;
    e.bands[2].dynamic.direction = Direction::CutWhenLoud;
    e.bands[2].dynamic.range_db = 6;
    e.listen = 2;
  });
  // The low cut off: a move switches it on, its top at the high cut ÷ 1.1.
  mouse_drag(at(".cv-handle.low"), 2000, 0);
  auto eqs = sent_eqs();
  ASSERT_FALSE(eqs.empty());
  EXPECT_TRUE(eqs.back().low_cut.on);
  // 2000 pixels is twice the plot's width, so the result is the bound itself, 11000 / 1.1, and not
  // the pointer's frequency.
  EXPECT_EQ(eqs.back().low_cut.hz, 10000);
  EXPECT_EQ(attr(".cv-handle.low", "class"), "cv-handle cut low selected");
  // Picking the low cut moved the listen to 9; back to band 3 and its range handle: down
  // deepens the cut, −0.2 boosts by 0.5.
  pick_band(2);
  // Drops the edit that moved the listen back to band index 2, so only the drag's edits are read
  // next.
  sent();
  const double px_per_db = 500 * 0.45 / 12;
  mouse_drag(at(".cv-handle.most"), 0, -6.2 * px_per_db);
  eqs = sent_eqs();
  ASSERT_FALSE(eqs.empty());
  // The handle starts at -6 dB and goes up 6.2, to 0.2 above the gain. range_handle raises that to
  // its minimum of 0.5 and turns the cut into a boost, keeping the loud side.
  EXPECT_EQ(eqs.back().bands[2].dynamic.range_db, 0.5);
  EXPECT_EQ(eqs.back().bands[2].dynamic.direction, Direction::BoostWhenLoud);
  EXPECT_TRUE(eqs.back().bands[2].dynamic.on);
  // A pick change drops a range drag under way.
  mouse_drag(at(".cv-handle.most"), 0, 30, false);
  // Makes sure the drag is really under way, or its absence after the pick would prove nothing.
  ASSERT_FALSE(page.query_all(".cv-drag-overlay").empty());
  sent();
  pick("Air");
  EXPECT_TRUE(page.query_all(".cv-drag-overlay").empty());
}

TEST(EqOps, RangeHandleAndBankRange) {
  struct Case {
    double v;
    Direction from;
    double range;
    Direction to;
  };
  // Each case is the value, the direction before, and the range and direction expected. Between
  // them they cover both clamps, rounding each way, and the sign flipping the direction on the
  // loud and quiet sides.
  for (const auto& c : {Case{0.2, Direction::CutWhenLoud, 0.5, Direction::CutWhenLoud},
                        Case{-25, Direction::CutWhenLoud, 18, Direction::BoostWhenLoud},
                        Case{6.04, Direction::BoostWhenLoud, 6.0, Direction::CutWhenLoud},
                        Case{7.26, Direction::CutWhenLoud, 7.3, Direction::CutWhenLoud},
                        Case{3, Direction::BoostWhenQuiet, 3.0, Direction::CutWhenQuiet},
                        Case{-0.2, Direction::CutWhenQuiet, 0.5, Direction::BoostWhenQuiet}}) {
    params::Band b;
    b.dynamic.direction = c.from;
    eq_ops::range_handle(b, c.v);
    EXPECT_EQ(b.dynamic.range_db, c.range) << c.v;
    EXPECT_EQ(b.dynamic.direction, c.to) << c.v;
    EXPECT_FALSE(b.dynamic.on) << "the switch is untouched";
  }
  params::Band b;
  eq_ops::bank_range(b, 6);
  EXPECT_TRUE(b.dynamic.on);
  EXPECT_EQ(b.dynamic.range_db, 6);
  // The default direction is on the loud side, and a positive value turns it into a boost.
  EXPECT_EQ(b.dynamic.direction, Direction::BoostWhenLoud);
  b.dynamic.direction = Direction::BoostWhenQuiet;
  eq_ops::bank_range(b, -3);
  EXPECT_EQ(b.dynamic.range_db, 3);
  EXPECT_EQ(b.dynamic.direction, Direction::CutWhenQuiet);
  // Zero clears the switch alone; the range of 3 and the direction from the last call have to
  // survive it.
  eq_ops::bank_range(b, 0);
  EXPECT_FALSE(b.dynamic.on);
  EXPECT_EQ(b.dynamic.range_db, 3);
  EXPECT_EQ(b.dynamic.direction, Direction::CutWhenQuiet);
}

TEST(EqOps, PlotRangeCutBoundsAndKnees) {
  params::Eq e;
  e.bands[4] = {true, BandKind::Bell, 1000, 12.5, 1, {}};
  EXPECT_EQ(plot_range(e, 12, false), 18);
  e.bands[4].gain_db = 11;
  // The same 11 dB gives 12 or 18 depending on the range before and on the drag: a drag holds 18
  // but never brings it about.
  EXPECT_EQ(plot_range(e, 18, false), 12);
  EXPECT_EQ(plot_range(e, 18, true), 18);
  EXPECT_EQ(plot_range(e, 12, true), 12);
  e.bands[4].gain_db = 6;
  e.bands[4].dynamic = {.on = true, .range_db = 7, .direction = Direction::BoostWhenQuiet};
  // 6 + 7 = 13 dB goes over the limit although the gain at rest does not; as a cut the swing ends
  // at -1.
  EXPECT_EQ(plot_range(e, 12, false), 18);
  e.bands[4].dynamic.direction = Direction::CutWhenLoud;
  EXPECT_EQ(plot_range(e, 12, false), 12);
  e.bands[4] = {true, BandKind::Notch, 1000, 15, 1, {}};
  EXPECT_EQ(plot_range(e, 12, false), 12) << "a notch counts as 0 dB";
  e.bands[4] = {false, BandKind::Bell, 1000, 15, 1, {}};
  EXPECT_EQ(plot_range(e, 12, false), 12) << "an off band counts not";

  params::Eq c;
  c.high_cut = {true, 11000, params::CutKind::Butterworth, 12};
  EXPECT_EQ(cut_bounds(c).lc_max, 10000);
  c.high_cut.on = false;
  // With the high cut off, the low cut is limited by the top of the audible range, 20000 Hz, with
  // the same factor.
  EXPECT_EQ(cut_bounds(c).lc_max, 20000 / 1.1);
  c.low_cut = {true, 100, params::CutKind::Butterworth, 24};
  EXPECT_NEAR(cut_bounds(c).hc_min, 110, 1e-9);
  EXPECT_EQ(cut_bounds(c).hc_max, 20000);
  c.low_cut.on = false;
  EXPECT_EQ(cut_bounds(c).hc_min, 22);

  const params::Shaping s;
  const auto [lo, hi] = knee_bounds(s, 1);
  // The default neighbours are 62 and 1000 Hz, so the bounds are 62 * 1.05 = 65.1 and 1000 / 1.05
  // = 952.38.
  EXPECT_NEAR(lo, 65.1, 1e-9);
  EXPECT_NEAR(hi, 952.38095238, 1e-6);
  // The outer knees have no neighbour on one side and reach the plain ends without the 5 percent
  // gap.
  EXPECT_EQ(knee_bounds(s, 0).first, 20);
  EXPECT_EQ(knee_bounds(s, 3).second, 20000);
  params::Shaping crowded;
  crowded.hz = {1000, 1000, 1000, 1000};
  // The lower bound wins: 1050 is already above 1000 / 1.05, so the upper one is set just past it.
  EXPECT_EQ(knee_bounds(crowded, 1).second, 1050 * 1.001);
}

TEST(EqOps, TextsOfTheBanksChoices) {
  params::Cut c;
  for (const auto& [t, kind, slope] : std::vector<std::tuple<std::string, params::CutKind, int>>{
           {"LR 48", params::CutKind::LinkwitzRiley, 48},
           {"BW 12", params::CutKind::Butterworth, 12},
           {"LR", params::CutKind::Butterworth, 24},
           {"XX 300", params::CutKind::Butterworth, 24},
           {"LR +36", params::CutKind::LinkwitzRiley, 36}}) {
    // Starts each case from values that a fallback would not leave, so a cut_choice that skipped a
    // field would be seen. In "XX 300" the slope is over 255 and falls back to 24.
    c.kind = params::CutKind::LinkwitzRiley;
    c.slope = 6;
    eq_ops::cut_choice(c, t);
    EXPECT_EQ(c.kind, kind) << t;
    EXPECT_EQ(c.slope, slope) << t;
  }
  // The fallback of 12 differs from the value read, so a refused text cannot pass for a good one.
  EXPECT_EQ(eq_ops::read_slope("+6", 12), 6);
  EXPECT_EQ(eq_ops::read_slope("", 12), 12);
  EXPECT_EQ(eq_ops::read_slope("+", 12), 12);
  EXPECT_EQ(eq_ops::read_slope("256", 12), 12);
  EXPECT_EQ(eq_ops::kind_of("Lo shelf"), BandKind::LowShelf);
  EXPECT_EQ(eq_ops::kind_of(""), BandKind::Bell);
  EXPECT_EQ(eq_ops::read_distance(" 120 "), std::optional<double>(120));
  EXPECT_EQ(eq_ops::read_distance("301"), std::nullopt);
  EXPECT_EQ(eq_ops::read_distance("-1"), std::nullopt);
  // Both ends of 0 to 300 belong to the range, so zero is a distance and not a missing value.
  EXPECT_EQ(eq_ops::read_distance("0"), std::optional<double>(0));
}

// --- the banks ----------------------------------------------------------------------------

TEST_F(EqPage, BandBankEditsLooksAndHints) {
  mount([](params::Eq& e) { e.bands[0].on = true; });
  EXPECT_EQ(texts(".cv-pot-group-caption"), (std::vector<std::string>{"Band 1", "Dynamic"}));
  // A shelf: Range, Threshold … Release with the off look, Above and Below disabled.
  EXPECT_EQ(page.query_all(".cv-rotary.off").size(), 5u);
  // Compares the whole text and searches again on each call, because a press may render the
  // buttons anew.
  const auto button_of = [&](const std::string& label) {
    for (auto n : page.query_all(".cv-stock-pots button"))
      if (page.text(n) == label) return n;
    throw std::runtime_error("no " + label);
  };
  EXPECT_TRUE(page.attribute(button_of("Above"), "disabled"));
  EXPECT_EQ(page.attribute(button_of("Above"), "title"), std::optional<std::string>("Bells only"));
  pick_band(3);
  // The reason given changes with the state: a shelf cannot have dynamics at all, while a bell
  // needs them switched on.
  EXPECT_EQ(page.attribute(button_of("Below"), "title"),
            std::optional<std::string>("Turn Dynamic on first"));
  // The On button twice: two commands, the band as it was.
  page.dispatch(button_of("On"), "click");
  settle();
  // Each look empties the record, so index 0 is the edit of the press just made; at() throws if
  // there was none.
  EXPECT_TRUE(sent_eqs().at(0).bands[3].on);
  page.dispatch(button_of("On"), "click");
  settle();
  EXPECT_FALSE(sent_eqs().at(0).bands[3].on);
  // Dynamic on through the model, then Below on a CutWhenLoud band: CutWhenQuiet; again: the same.
  edit_strip(engine(), StripId{1},
             [](proto::Strip& s) { s.section.eq.bands[3].dynamic.on = true; });
  echo();
  EXPECT_EQ(page.attribute(button_of("Below"), "title"),
            std::optional<std::string>("Moves while the band is under the threshold"));
  page.dispatch(button_of("Below"), "click");
  settle();
  // Below moves the direction to the quiet side and keeps it a cut. The second press computes the
  // same band, so nothing goes out.
  EXPECT_EQ(sent_eqs().at(0).bands[3].dynamic.direction, Direction::CutWhenQuiet);
  page.dispatch(button_of("Below"), "click");
  settle();
  EXPECT_TRUE(sent().empty()) << "nothing changed";
}

TEST(EqOps, TheListenCellsToggle) {
  params::Eq e;
  eq_ops::toggle_listen(e, 2);
  EXPECT_EQ(e.listen, std::optional<std::uint8_t>(2));
  // The second index is another one than the first, yet the listen is cleared rather than moved.
  eq_ops::toggle_listen(e, 9);
  EXPECT_EQ(e.listen, std::nullopt) << "a press while listening to anything turns it off";
}

TEST_F(EqPage, CutShapeAndAirBanks) {
  mount();
  // Opens the caption's list and clicks the option with exactly this text; the options are
  // searched for after settle, once the menu is drawn.
  const auto choose = [&](const std::string& caption, const std::string& label) {
    const auto sel = pick_sel(caption);
    page.dispatch(at(sel + " button"), "click");
    settle();
    for (auto id : page.query_all(sel + " .cv-session-menu button"))
      if (page.text(id) == label) {
        page.dispatch(id, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no option " << label << " in " << caption;
  };
  pick("High cut");
  // Off and not listening: the frequency knob has the off look.
  EXPECT_EQ(page.query_all(".cv-stock-pots .cv-rotary.off").size(), 1u);
  choose("Slope", "LR 36");
  auto eqs = sent_eqs();
  ASSERT_EQ(eqs.size(), 1u);
  EXPECT_EQ(eqs[0].high_cut.kind, params::CutKind::LinkwitzRiley);
  EXPECT_EQ(eqs[0].high_cut.slope, 36);
  // Choosing a slope writes the kind and the slope but leaves the switch, so a cut can be set up
  // while it is off.
  EXPECT_FALSE(eqs[0].high_cut.on);

  pick("Shape");
  EXPECT_EQ(texts(".cv-pot-group-caption"), (std::vector<std::string>{"Shape", "Gains", "Knees"}));
  // Knee 1's box emptied reports no value: nothing changes. Its slope "6 dB" writes 6.
  page.dispatch(at(".cv-stock-pots .cv-typed-field"), "click");
  settle();
  // An emptied field has no number to read, so it must not be written as zero.
  page.input(".cv-stock-pots .cv-typed-field input", "");
  settle();
  EXPECT_TRUE(sent().empty());
  EventData esc;
  esc.key = "Escape";
  page.dispatch(at(".cv-stock-pots .cv-typed-field input"), "keydown", esc);
  settle();
  // Drops whatever closing the field sent, so the next count covers the slope choice alone.
  sent();
  choose("Slope", "6 dB");
  eqs = sent_eqs();
  ASSERT_EQ(eqs.size(), 1u);
  EXPECT_EQ(eqs[0].shaping.slope[0], 6);
  EXPECT_FALSE(eqs[0].shaping.on) << "the bank does not switch the shaping on";

  pick("Air");
  // Shows the desk's temperature and humidity as whole numbers; they are read only in this bank.
  EXPECT_EQ(page.text(at(".cv-stock-pots .cv-pick-field.readonly .cv-pick-value")),
            "20 \u00b0C \u00b7 50 %");
  page.dispatch(at(".cv-stock-pots .cv-typed-field"), "click");
  settle();
  // The blanks are trimmed before the number is read, and the value goes out while it is typed,
  // without Enter.
  page.input(".cv-stock-pots .cv-typed-field input", " 120 ");
  settle();
  EXPECT_EQ(sent_eqs().at(0).atmos.distance_m, 120);
  // One value past each end of 0 to 300; read_distance refuses both, so the 120 already sent
  // stays.
  for (const char* t : {"301", "-1"}) {
    page.input(".cv-stock-pots .cv-typed-field input", t);
    settle();
    EXPECT_TRUE(sent().empty()) << t;
  }
  page.dispatch(at(".cv-stock-pots .cv-typed-field input"), "keydown", esc);
  settle();
  // Escape takes back what typing had already sent, so an edit goes out with the distance from
  // before, the default 30.
  EXPECT_EQ(sent_eqs().at(0).atmos.distance_m, 30);
  choose("Strength", "70 %");
  EXPECT_EQ(sent_eqs().at(0).atmos.strength_pct, 70);

  // Every bank's list opens upwards, as the dynamics pages' do, whatever room is below.
  const struct {
    const char* item;
    const char* caption;
  } lists[] = {{"", "Kind"}, {"Low cut", "Slope"}, {"Shape", "Slope"}, {"Air", "Strength"}};
  for (const auto& l : lists) {
    SCOPED_TRACE(std::string(l.item) + " " + l.caption);
    // An empty item stands for the first band, whose button is picked by index.
    if (*l.item)
      pick(l.item);
    else
      pick_band(0);
    const auto sel = pick_sel(l.caption);
    page.dispatch(at(sel + " button"), "click");
    settle();
    EXPECT_EQ(page.query_all(sel + " .popup-button-content.open-up").size(), 1u);
    // Closes the list again, so that it does not stay open into the next round.
    page.dispatch(at(sel + " button"), "click");
    settle();
  }
}

// --- the pinch ----------------------------------------------------------------------------

TEST_F(EqPage, TwoFingersPinchThePickedBandsQ) {
  mount([](params::Eq& e) { e.bands[4] = {true, BandKind::Bell, 1000, 3, 1, {}}; });
  pick_band(4);
  // Drops anything the pick sent, so the checks below see the pinch alone.
  sent();
  finger("pointerdown", 1, 0);
  finger("pointerdown", 2, 100);
  // A spread of 5 pixels is too little to count as a pinch; the 9 of the next move is enough.
  finger("pointermove", 2, 105);
  EXPECT_TRUE(sent().empty());
  finger("pointermove", 2, 109);
  EXPECT_TRUE(sent().empty()) << "engaging sends nothing";
  // The distance at the engaging move, 109, is the reference, not the 100 at the touch. 218 is
  // twice that, so Q goes from 1 to 0.5.
  finger("pointermove", 2, 218);
  EXPECT_EQ(sent_q(4), (std::vector<double>{0.5}));
  // Back at the reference distance Q is exactly 1 again, as it comes from the starting value and
  // not step by step.
  finger("pointermove", 2, 109);
  EXPECT_EQ(sent_q(4), (std::vector<double>{1.0}));
  // A third finger changes nothing; lifting the second ends the pinch.
  finger("pointerdown", 3, 500);
  finger("pointermove", 2, 218);
  EXPECT_EQ(sent_q(4), (std::vector<double>{0.5}));
  finger("pointerup", 2, 218);
  // A lone finger left on the plot must not carry on the pinch.
  finger("pointermove", 1, -300);
  EXPECT_TRUE(sent().empty());
  finger("pointercancel", 3, 0);
  // The mouse is never tracked.
  EventData mouse;
  // The pointer type alone decides this; the id is a new one, so it cannot be mistaken for an
  // earlier finger.
  mouse.pointer_type = "mouse";
  mouse.pointer_id = 9;
  page.dispatch(at(".cv-plot"), "pointerdown", mouse);
  settle();
  EXPECT_TRUE(sent().empty());
}

TEST_F(EqPage, PinchLimitsAndNoPinchOnACut) {
  mount([](params::Eq& e) {
    e.bands[4] = {true, BandKind::Bell, 1000, 3, 2, {}};
    e.listen = 4;
  });
  finger("pointerdown", 1, 0);
  finger("pointerdown", 2, 190);
  // Engages at 200 pixels with Q 2. At 30 pixels 2 * 200 / 30 is about 13.3 and stops at 10; at
  // 2000 it would be 0.2 and stops at 0.3.
  finger("pointermove", 2, 200);
  finger("pointermove", 2, 30);
  EXPECT_EQ(sent_q(4), (std::vector<double>{10}));
  finger("pointermove", 2, 20);
  // The limited value equals the one already there, so no edit goes out although the finger moved.
  EXPECT_TRUE(sent().empty()) << "at the limit";
  finger("pointermove", 2, 2000);
  EXPECT_EQ(sent_q(4), (std::vector<double>{0.3}));
  finger("pointermove", 2, 3000);
  EXPECT_TRUE(sent().empty());
  // Cancelling a pinch finger ends the pinch like lifting it.
  finger("pointercancel", 1, 0);
  finger("pointermove", 2, 100);
  EXPECT_TRUE(sent().empty());
  // Lifts the remaining finger, so the next part starts with none on the plot.
  finger("pointerup", 2, 0);
  // The low cut picked: two fingers start no pinch.
  pick("Low cut");
  // The strip is listening, so picking the low cut moved the listen; that edit is dropped here.
  sent();
  finger("pointerdown", 1, 0);
  finger("pointerdown", 2, 100);
  finger("pointermove", 2, 300);
  EXPECT_TRUE(sent().empty());
}

TEST_F(EqPage, ASecondFingerEndsTheFirstFingersHandleDrag) {
  mount([](params::Eq& e) { e.bands[4] = {true, BandKind::Bell, 1000, 0, 1, {}}; });
  pick_band(4);
  const auto handle = at(".cv-handle.coloured", 4);
  page.dispatch(handle, "pointerdown", touch(1, 100, 100));
  settle();
  // A move up by 60 pixels, enough to change the gain and prove that the drag was on before the
  // second finger came.
  page.dispatch(handle, "pointermove", touch(1, 100, 40));
  settle();
  EXPECT_FALSE(sent_eqs().empty()) << "the finger drags the band";
  page.dispatch(at(".cv-plot"), "pointerdown", touch(2, 300, 100));
  settle();
  // The second finger ends the drag without an edit of its own, so the gain stays where the first
  // one left it.
  EXPECT_TRUE(sent().empty());
  page.dispatch(handle, "pointermove", touch(1, 100, 0));
  settle();
  EXPECT_TRUE(sent().empty()) << "the drag ended";
}

// --- caching and renders ------------------------------------------------------------------

TEST_F(EqPage, TheCurvesAreComputedOnlyWhenTheirInputsChange) {
  mount([](params::Eq& e) { e.bands[4] = {true, BandKind::Bell, 1000, 3, 1, {}}; });
  // The counter is read before and after and only the difference counts, since other tests in the
  // same process add to it.
  const auto before = EQ_PATHS_COMPUTED();
  // Leaves the renders of the mount out of the count.
  side_root->reset_stats();
  // Sixteen seconds of meter frames at 16 ms each; the level changes from frame to frame, so a
  // page that followed it would render.
  for (int i = 0; i < 1000; ++i) {
    proto::Meters m;
    m.sections = {{StripId{1}, proto::SectionMeter{.comp_db = -float(i % 7)}}};
    engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    loop.advance(16ms);
    settle();
  }
  EXPECT_EQ(side_root->stats().renders, 0u);
  // Another strip's change and this strip's name: no new curves.
  edit_strip(engine(), StripId{2}, [](proto::Strip& s) { s.section.eq.on = true; });
  // The name belongs to the very strip shown but not to its EQ, so the section value stays equal.
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.name = "Bass"; });
  echo();
  EXPECT_EQ(EQ_PATHS_COMPUTED(), before);
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.section.eq.bands[4].gain_db = 4; });
  echo();
  // The gain is part of the live EQ in the curves' key, so this one change computes them once.
  EXPECT_EQ(EQ_PATHS_COMPUTED(), before + 1);
}

TEST_F(EqPage, AHostileNameStaysTextOnTheEditScreen) {
  auto s = proto::check_testing::fresh();
  auto kick = rt::channel(1, kHostile);
  kick.section.eq.on = true;
  s.strips = {kick};
  s.next_id = 2;
  open(s);
  // Opens the EQ stage on the Edit screen, so here the page is reached through the app's own shell
  // rather than the side mount.
  values->settings.edit(StripId{1}, settings::section::Stage{params::Stage::Eq});
  settle();
  // Shows that the EQ page is really drawn; without it the check for an injected image could pass
  // on an empty screen.
  ASSERT_FALSE(shell.query_all(".cv-eq-picks").empty());
  expect_no_injected_image();
  // The name has to be present in escaped form, not merely absent as an element.
  EXPECT_NE(shell.html().find("&lt;img src=x"), std::string::npos);
}

}  // namespace
}  // namespace ui::stock
