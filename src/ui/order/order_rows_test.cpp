/*
 * Drives the mounted order list with pointer events and checks what comes out: row classes and
 * transforms, the scripts sent to the page, and the SetStrip commands sent to the engine. A
 * typical test mounts a mixer state with list, presses, moves and releases, then waits out the
 * settling time. Reading scripts or sent commands also uses them up, so a test reads once to clear
 * them and again to see what the next step caused. Rows count from 0: in the default order 0 to 4
 * are stages, 5 to 9 the insert slots and 10 the fader.
 */
#include "src/ui/order/order_rows.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/order/order_testing.hpp"

namespace ui::order {
namespace {

using testing::delay;
using testing::OrderDesk;
using S = Stage;
namespace rt = proto::routing_testing;

// A state with a single channel, id 1, whose first two slots are filled. The edit runs before the
// strip is copied into the state, so it can change any field of it; next_id stays above the id in
// use.
proto::MixerState kick(std::function<void(proto::Strip&)> edit = {}) {
  auto s = proto::check_testing::fresh();
  auto k = rt::channel(1, "Kick");
  k.inserts = {delay(1), delay(2)};
  if (edit) edit(k);
  s.strips.push_back(k);
  s.next_id = 2;
  return s;
}

struct OrderList : OrderDesk {
  // The list's id, as the scripts name it.
  std::string id() { return side.attribute(at(".cv-order"), "id").value_or(""); }
  // Commands of other kinds are dropped here, so an empty result means that no strip was sent, not
  // that nothing was.
  std::vector<proto::Strip> set_strips_sent() {
    std::vector<proto::Strip> out;
    for (const auto& c : sent())
      if (const auto* s = std::get_if<proto::cmd::SetStrip>(&c)) out.push_back(s->strip);
    return out;
  }
  // Gives the row index of the marker, none without one. A second marker fails the test, since a
  // single index could not show it.
  std::optional<std::size_t> tap_at() {
    const auto rows = side.query_all(".cv-order-row");
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (side.text(rows[i]).find("TAP") != std::string::npos) {
        EXPECT_FALSE(at) << "a second TAP";
        at = i;
      }
    return at;
  }
};

TEST_F(OrderList, BadgesNamesAndTheTapMarker) {
  // The mode changes the label of the gate row to Expander, while its badge stays G.
  list(kick([](proto::Strip& k) { k.section.gate.mode = strip_dsp::params::GateMode::Expander; }));
  EXPECT_EQ(texts(".cv-order-row .cv-insert-no"),
            (std::vector<std::string>{"G", "E", "C", "D", "S", "1", "2", "3", "4", "5", "A"}));
  EXPECT_EQ(texts(".cv-order-row .label"),
            (std::vector<std::string>{"Expander", "EQ", "Compressor", "De-esser", "Saturation",
                                      "Test delay", "Test delay", "", "", "", "Automix"}));
  EXPECT_EQ(row_classes()[5], "cv-order-row slot");
  EXPECT_EQ(row_classes()[10], "cv-order-row fader");
  EXPECT_TRUE(side.query(".cv-order-row.fader .cv-order-top"));
  EXPECT_EQ(texts(".cv-order-row.fader .cv-line-caption"), std::vector<std::string>{"Fader"});
  EXPECT_EQ(side.query_all(".cv-order-ghosts .cv-order-ghost").size(), 6u);
  EXPECT_EQ(side.attribute(at(".cv-order-handle"), "title"), "Drag to move the plugins as a block");

  struct Case {
    const char* what;
    proto::Tap tap;
    std::optional<Order> order;
    bool send;
    std::optional<std::size_t> row;
  };
  // Here the slots take rows 3 to 7, which puts De-esser on row 8 and Fader on row 9. The marker
  // before the fader thus belongs on row 8, a stage row.
  const Order fader_after_deesser{S::Gate,    S::Eq,    S::Comp, S::Inserts,
                                  S::DeEsser, S::Fader, S::Sat};
  const Order fader_first{S::Fader, S::Gate, S::Eq, S::Comp, S::DeEsser, S::Sat, S::Inserts};
  // With the default order the last slot is row 9. AfterInsert{7} lies past the five slots and
  // ends there too, as do both taps at the fader's input; AfterAutomix marks the fader row itself,
  // 10.
  const Case cases[] = {
      {"after insert 7 is slot 5", proto::tap::AfterInsert{7}, {}, false, 9},
      {"pre fader after the inserts", proto::tap::PreFader{}, {}, false, 9},
      {"pre fader after a stage", proto::tap::PreFader{}, fader_after_deesser, false, 8},
      {"pre fader with the fader first", proto::tap::PreFader{}, fader_first, false, std::nullopt},
      {"input", proto::tap::Input{}, {}, false, std::nullopt},
      {"after a stage", proto::tap::AfterStage{S::Comp}, {}, false, 2},
      {"after the fader stage", proto::tap::AfterStage{S::Fader}, {}, false, 9},
      {"after automix", proto::tap::AfterAutomix{}, {}, false, 10},
      {"a send strip", proto::tap::AfterAutomix{}, {}, true, std::nullopt},
  };
  // The states go one after another to the same mounted list, so the marker also has to leave the
  // row of the case before.
  for (const auto& c : cases) {
    auto s = kick([&](proto::Strip& k) {
      k.send_tap = c.tap;
      if (c.order) k.order = *c.order;
      // The same tap gives row 10 on an ordinary strip, so the missing marker here comes from the
      // strip being a send.
      if (c.send) k.send_of = proto::StripId{1};
    });
    push(s);
    EXPECT_EQ(tap_at(), c.row) << c.what;
    EXPECT_EQ(side.query_all(".cv-order-row.fader").size(), c.send ? 0u : 1u) << c.what;
  }
}

TEST_F(OrderList, APressLiftsItsRowsWithinTheirBounds) {
  list(kick());
  struct Case {
    const char* what;
    std::optional<std::size_t> pressed;
    std::string lift;  // low, first, high, last
    std::size_t first, last;
    const char* handle;
  };
  // The lift numbers are the lowest row allowed, the first lifted, the highest allowed and the
  // last lifted. Row 6 is a slot and is held to 5 to 9, while a stage may travel over 0 to 10. No
  // pressed row means the plugins handle, which lifts rows 5 to 9 together.
  const Case cases[] = {
      {"a stage", 2, "0, 2, 10, 2", 2, 2, "translateY(0px)"},
      {"a slot stays within the slots", 6, "5, 6, 9, 6", 6, 6, "translateY(0px)"},
      {"the plugins handle lifts the five slots", std::nullopt, "0, 5, 10, 9", 5, 9,
       "translateY(var(--cv-lift, 0px))"},
  };
  for (const auto& c : cases) {
    (void)scripts();
    press(c.pressed);
    const auto sent = scripts();
    const auto lift = "window._cvOrder.lift('" + id() + "', " + c.lift + ", 1, ";
    // Only the start of the call is compared; the arguments after the pointer id are left open.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [&](const std::string& s) { return s.starts_with(lift); }))
        << c.what << ": " << ::testing::PrintToString(sent);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string& s) {
      return s == "window._cvOrder.capture('" + id() + "', 1)";
    })) << c.what;
    const auto classes = row_classes();
    for (std::size_t i = 0; i < classes.size(); ++i)
      EXPECT_EQ(classes[i].ends_with(" lifted"), i >= c.first && i <= c.last)
          << c.what << " row " << i;
    // The handle follows the lift variable just when the whole block is dragged; for a single row
    // it stays at 0.
    EXPECT_EQ(side.style(at(".cv-order-handle"), "transform"), c.handle) << c.what;
    EXPECT_EQ(side.attribute(at(".cv-order-handle"), "class"),
              c.pressed ? "cv-order-handle" : "cv-order-handle lifted");
    EXPECT_EQ(list_class(), "cv-order dragging");
    // The cancel and the wait bring the list back to rest, so that the next case presses an idle
    // list.
    side.dispatch(at(".cv-order"), "pointercancel", pointer(0));
    wait(std::chrono::milliseconds(130));
    EXPECT_EQ(list_class(), "cv-order") << c.what;
  }
  // A touch press lifts without a capture.
  (void)scripts();
  press(2, 4, "touch");
  for (const auto& s : scripts()) EXPECT_FALSE(s.starts_with("window._cvOrder.capture")) << s;
}

TEST_F(OrderList, ADragSlidesTheRowsAndLandsWithOneStrip) {
  list(kick());
  press(0);
  move(OrderDesk::y_of(1));
  move(OrderDesk::y_of(2));
  auto t = transforms();
  // The dragged row takes its offset from a variable that the page sets, while the rows it passes
  // get fixed offsets: Gate over Comp moves EQ and Compressor up one row of 20 px.
  EXPECT_EQ(t[0], "translateY(var(--cv-lift, 0px))");
  EXPECT_EQ(t[1], "translateY(-20px)");
  EXPECT_EQ(t[2], "translateY(-20px)");
  EXPECT_EQ(t[3], "translateY(0px)");
  // Another finger changes nothing: no lift, no target, no release.
  (void)scripts();
  // Pointer 1 owns the drag, so a press, move and release of pointer 2 must leave the transforms
  // and the class as they were.
  side.dispatch(row(4), "pointerdown", pointer(OrderDesk::y_of(4), 2, "touch"));
  settle();
  move(OrderDesk::y_of(8), 2);
  up(OrderDesk::y_of(8), 2);
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(transforms(), t);
  EXPECT_EQ(list_class(), "cv-order dragging");

  up(OrderDesk::y_of(2));
  const auto strips = set_strips_sent();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].order,
            (Order{S::Eq, S::Comp, S::Gate, S::DeEsser, S::Sat, S::Inserts, S::Fader}));
  // 40 is where the lifted row comes to rest: Gate lands two rows down, 20 px each.
  EXPECT_EQ(scripts(), std::vector<std::string>{"window.__cvOrderEnd?.(); window._cvOrder?.end('" +
                                                id() + "', 40)"});
  EXPECT_EQ(list_class(), "cv-order dragging settling");
  // While settling, moves and releases are ignored and the dropped layout stays.
  move(OrderDesk::y_of(4));
  up(OrderDesk::y_of(4));
  // The strip of the real drop was taken by the read above, so anything found here would come from
  // the second release.
  EXPECT_TRUE(set_strips_sent().empty());
  EXPECT_EQ(transforms(), t);
}

TEST_F(OrderList, DropsThatReturnTheRows) {
  struct Case {
    const char* what;
    std::function<void(OrderList&)> act;
  };
  // Each case ends its drag with no strip to send. The order of the cases matters: the last one
  // pushes a changed strip that stays in the state, so a case added after it would start from that
  // order.
  const Case cases[] = {
      {"no 10 px of travel",
       [](OrderList& d) {
         // 9 px is one short of the travel that starts a drag.
         d.press(0);
         d.move(OrderDesk::y_of(0) + 9);
         d.up(OrderDesk::y_of(0) + 9);
       }},
      {"back on its own place",
       [](OrderList& d) {
         // This drag did start, but at 3 px the row's own place (offset 0) is nearer than the next
         // one (offset 20), so the drop changes nothing.
         d.press(0);
         d.move(OrderDesk::y_of(2));
         d.move(OrderDesk::y_of(0) + 3);
         d.up(OrderDesk::y_of(0) + 3);
       }},
      {"a cancel after a long drag",
       [](OrderList& d) {
         d.drag(0, 4, true);
         d.side.dispatch(d.at(".cv-order"), "pointercancel", pointer(OrderDesk::y_of(4)));
         d.settle();
       }},
      {"the mouse leaves the list",
       [](OrderList& d) {
         // The leave carries the id of the owning pointer, so the touch type alone keeps the drag
         // alive. The same event from a mouse, sent next, ends it.
         d.drag(0, 4, true);
         // A finger leaving is no release.
         d.side.dispatch(d.at(".cv-order"), "pointerleave",
                         pointer(OrderDesk::y_of(4), 1, "touch"));
         d.settle();
         EXPECT_EQ(d.list_class(), "cv-order dragging");
         d.side.dispatch(d.at(".cv-order"), "pointerleave", pointer(OrderDesk::y_of(4)));
         d.settle();
       }},
      {"the order changed elsewhere meanwhile",
       [](OrderList& d) {
         // The drag holds positions, and after the push position 0 names Eq instead of Gate. A
         // release that still landed would move the wrong stage.
         d.drag(0, 4, true);
         d.push(kick([](proto::Strip& k) {
           k.order = {S::Eq, S::Gate, S::Comp, S::DeEsser, S::Sat, S::Inserts, S::Fader};
         }));
         d.up(OrderDesk::y_of(4));
       }},
  };
  list(kick());
  for (const auto& c : cases) {
    (void)scripts();
    c.act(*this);
    EXPECT_TRUE(set_strips_sent().empty()) << c.what;
    const auto sent = scripts();
    ASSERT_FALSE(sent.empty()) << c.what;
    // The end script must come last, and its offset 0 sends the lifted row back to where it was.
    EXPECT_EQ(sent.back(), "window.__cvOrderEnd?.(); window._cvOrder?.end('" + id() + "', 0)")
        << c.what;
    EXPECT_EQ(list_class(), "cv-order dragging settling") << c.what;
    for (const auto& t : transforms())
      EXPECT_TRUE(t == "translateY(0px)" || t.find("--cv-lift") != std::string::npos) << c.what;
    wait(std::chrono::milliseconds(130));
    EXPECT_EQ(list_class(), "cv-order") << c.what;
  }
}

// Kick, Snare and Tom in the control strip Drums, which gangs slot 1.
proto::MixerState drums() {
  auto s = kick([](proto::Strip& k) { k.groups = {proto::StripId{10}}; });
  proto::Group g;
  // Index 0 is slot 1, the one slot the members share.
  g.slots[0] = true;
  s.strips.push_back(rt::control(10, g, "Drums"));
  auto snare = rt::channel(2, "Snare");
  // Snare has a plugin in the shared slot and Tom has none; the question names both.
  snare.inserts = {delay(1)};
  snare.groups = {proto::StripId{10}};
  auto tom = rt::channel(3, "Tom");
  tom.groups = {proto::StripId{10}};
  s.strips.push_back(snare);
  s.strips.push_back(tom);
  s.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}};
  // Above 10, the highest id in use, which the control strip has.
  s.next_id = 11;
  return s;
}

TEST_F(OrderList, SharedSlotsAskFirstAndChangeAllSendsTheDrop) {
  list(drums());
  // Swaps slots 1 and 2 of Kick. Slot 1 is shared, so the release asks instead of sending.
  drag(5, 6);
  EXPECT_TRUE(set_strips_sent().empty());
  const auto a = shown_alert();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Change the shared slots of Snare, Tom too?");
  EXPECT_EQ(a->content,
            "Slots shared through Drums: its members' plugins there become this strip's, with its "
            "settings.");
  EXPECT_EQ(a->yes, "Change all");
  // The list comes to rest while the question is still open; the answer alone decides whether the
  // strip is sent.
  wait(std::chrono::milliseconds(130));
  EXPECT_EQ(list_class(), "cv-order");
  answer(alert::AlertResult::Yes);
  const auto strips = set_strips_sent();
  ASSERT_EQ(strips.size(), 1u);
  // Two inserts went in and five come out: the drop fills up the empty slots before it moves
  // anything.
  EXPECT_EQ(strips[0].inserts,
            (proto::Inserts{delay(2), delay(1), std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(OrderList, ChangeAllAfterTheSlotsChangedSendsNothing) {
  list(drums());
  drag(5, 6);
  ASSERT_TRUE(shown_alert());
  auto s = drums();
  // Between the question and the answer the slots get other content. Sending the strip made at the
  // drop would overwrite it, so the answer gives a notice and no command.
  s.strips[0].inserts = {delay(3)};
  push(s);
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(set_strips_sent().empty());
  const auto& notices = values->engine.notices.list().peek();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().text, "The slots changed meanwhile: drag again");
}

TEST_F(OrderList, AStageMoveNeverAsks) {
  list(drums());
  // The same gang as above, but the move changes the order and leaves the inserts alone, so there
  // is nothing shared to ask about.
  drag(std::nullopt, 0);  // the plugins block to the top
  EXPECT_FALSE(shown_alert());
  const auto strips = set_strips_sent();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].order[0], S::Inserts);
}

TEST_F(OrderList, TheInsertPageFollowsItsPlugin) {
  list(kick());
  // The section counts slots from 1. Dragging row 5 to row 8 takes the first slot to the fourth
  // and moves the three between up by one, so the plugin on the open page goes from slot 2 to slot
  // 1 and the page goes with it.
  values->settings.edit(proto::StripId{1}, settings::section::Insert{2});
  settle();
  drag(5, 8);
  ASSERT_EQ(set_strips_sent().size(), 1u);
  EXPECT_EQ(values->settings.field<&settings::Settings::section>().peek(),
            settings::Section{settings::section::Insert{1}});
  EXPECT_EQ(values->settings.field<&settings::Settings::selected_strip>().peek(),
            proto::StripId{1});
}

TEST_F(OrderList, SettlesWhenTheMirrorHasTheDropOrAfterHalfASecond) {
  list(kick());
  drag(0, 2);
  wait(std::chrono::milliseconds(20));
  // The engine's answer arrives 20 ms after the drop, yet the settling runs its full 130 ms: 20 +
  // 109 is still short by one.
  ASSERT_EQ(echo().size(), 1u);
  // The dropped layout stays until the settle ends.
  EXPECT_EQ(texts(".cv-order-row .label")[0], "Gate");
  wait(std::chrono::milliseconds(109));
  EXPECT_EQ(list_class(), "cv-order dragging settling");
  wait(std::chrono::milliseconds(1));
  EXPECT_EQ(list_class(), "cv-order");
  // The new order and the zero offsets have to appear together. With the new order under the old
  // offsets, the rows would be shown moved twice.
  EXPECT_EQ(texts(".cv-order-row .label")[0], "EQ");
  for (const auto& t : transforms()) EXPECT_EQ(t, "translateY(0px)");

  // No answer from the engine: 130 ms and then 500 ms more.
  drag(0, 2);
  ASSERT_EQ(set_strips_sent().size(), 1u);
  // This time echo is not called, so the mirror never gets the drop; 629 is one short of 130 +
  // 500.
  wait(std::chrono::milliseconds(629));
  EXPECT_EQ(list_class(), "cv-order dragging settling");
  wait(std::chrono::milliseconds(1));
  EXPECT_EQ(list_class(), "cv-order");
}

// A loaded page answers the rows' measurement late: the moves and the release that came
// before it still land the drop once it is in.
TEST_F(OrderList, ADragOnAPageSlowToMeasureLandsOnceTheRowsAreMeasured) {
  list(kick());
  // Holds back the answer to the measurement, so the moves and the release below arrive while the
  // list has no tops or heights to find a target with.
  side.hold_rects();
  press(0);
  move(OrderDesk::y_of(1));
  move(OrderDesk::y_of(2));
  up(OrderDesk::y_of(2));
  // The pointer's leave after the release, once the capture ends, is not a cancel.
  side.dispatch(at(".cv-order"), "pointerleave", pointer(OrderDesk::y_of(2)));
  settle();
  // The release is kept, not lost: the class still says dragging, and nothing is sent until the
  // rows are measured.
  EXPECT_TRUE(set_strips_sent().empty());
  EXPECT_EQ(list_class(), "cv-order dragging");
  // Now the kept pointer position gives the target and the kept release lands it, with the same
  // order as on a fast page.
  side.release_rects();
  settle();
  const auto strips = set_strips_sent();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].order,
            (Order{S::Eq, S::Comp, S::Gate, S::DeEsser, S::Sat, S::Inserts, S::Fader}));
  EXPECT_EQ(list_class(), "cv-order dragging settling");
}

TEST_F(OrderList, AReloadMidDragEndsTheDrag) {
  list(kick());
  side.ready(1);
  settle();
  // The functions go to a page once.
  press(0);
  side.dispatch(at(".cv-order"), "pointercancel", pointer(0));
  wait(std::chrono::milliseconds(130));
  (void)scripts();
  press(0);
  // The first press already gave this page the functions, so a second press must lift without
  // defining them again.
  for (const auto& s : scripts()) EXPECT_FALSE(s.starts_with("window._cvOrder = ")) << s;
  move(OrderDesk::y_of(2));
  move(OrderDesk::y_of(2));
  EXPECT_EQ(list_class(), "cv-order dragging");
  side.reload();
  settle();
  // The drag ends at once, without the 130 ms of settling that a cancel goes through.
  EXPECT_EQ(list_class(), "cv-order");
  // The new page gets the functions again before its first lift.
  (void)scripts();
  press(0);
  const auto sent = scripts();
  ASSERT_GE(sent.size(), 2u);
  // The definition has to be the first script, as the lift that follows calls into it.
  EXPECT_TRUE(sent[0].starts_with("window._cvOrder = "));
}

}  // namespace
}  // namespace ui::order
