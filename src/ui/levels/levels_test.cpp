// The levels page through the root's own navigation on the fake page, the mirror fed by the
// fake link: the input and output columns for tables of states, the tab buttons, the output
// watch on the manual clock, and a page that stays still while only levels move.
#include <gtest/gtest.h>

#include <functional>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/levels/levels.hpp"
#include "src/ui/main_window/desk_fixture.hpp"

namespace ui::main_window {
namespace {

using namespace std::chrono_literals;
namespace ct = proto::check_testing;
using proto::HwPort;
using proto::Width;

// The bridges as text: "<label>: <col>; <col> | <label>: ..." where a column reads
// "<number> <word/word> [<data-meter>,...] {<title>}" and " +<colour classes>" when coloured;
// or "empty: <text>" (with " + <bridges>" should both show).
std::string bridges(const shell::FakeShell& page) {
  std::string out;
  // The sentence is read first and does not end the function, so a page showing it together with
  // blocks gives a text that matches neither form.
  if (const auto empty = page.query(".cv-strip-empty")) out = "empty: " + page.text(*empty);
  const auto list = page.query(".cv-bridges");
  // meter_bridge renders this element even without groups, so the marker means that no bridge is
  // mounted at all, and no expected text contains it.
  if (!list) return out + " (no cv-bridges)";
  for (const auto bridge : page.children(*list)) {
    if (!out.empty()) out += out.starts_with("empty") ? " + " : " | ";
    // Follows the order meter_bridge builds: child 0 is the label, child 1 the columns. `at`
    // throws if the structure changes, where an index would read out of bounds.
    const auto parts = page.children(bridge);
    out += page.text(parts.at(0)) + ":";
    bool first = true;
    for (const auto col : page.children(parts.at(1))) {
      out += first ? " " : "; ";
      first = false;
      // Within a column, child 0 holds the meter bars, 1 the number and 2 the name.
      const auto bits = page.children(col);
      out += page.text(bits.at(1)) + " ";
      std::string ws;
      // The slash shows where one span ends and the next begins: "Lead Vox" reads "Lead/Vox". A
      // blank name leaves nothing between the two spaces, as in "2  [c2-0]".
      for (const auto w : page.children(bits.at(2))) ws += (ws.empty() ? "" : "/") + page.text(w);
      out += ws + " [";
      std::string keys;
      // One key per bar, so a stereo column reads "c2-0,c2-1" and a mono one "c1-0".
      for (const auto bar : page.children(bits.at(0)))
        keys += (keys.empty() ? "" : ",") + page.attribute(bar, "data-meter").value_or("?");
      out += keys + "] {" + page.attribute(col, "title").value_or("") + "}";
      const auto cls = page.attribute(col, "class").value_or("");
      // Drops the base class and the space after it, leaving for example "has-color
      // group-color-5".
      if (cls != "cv-bridge-col") out += " +" + cls.substr(std::string("cv-bridge-col ").size());
    }
  }
  return out;
}

// The buttons are found by position, Inputs first. A failed ASSERT leaves this helper but not the
// test that called it.
void tab_click(shell::FakeShell& page, settings::LevelsTab tab) {
  const auto buttons = page.query_all(".cv-seg button");
  ASSERT_EQ(buttons.size(), 2u);
  page.dispatch(buttons[tab == settings::LevelsTab::Inputs ? 0 : 1], "click");
}

// `state` is the test's own model of the engine's console. The helpers below edit it alone; the
// page sees a change when the test connects with it, pushes it or goes through command().
struct Levels : Desk {
  proto::MixerState state = base();

  static proto::MixerState base() {
    auto s = ct::fresh();
    s.devices = {{"desk", "Desk"}, {"box", "Box"}};
    return s;
  }
  // Strips are appended, so tests reach them through `state.strips` by the order of these calls,
  // not by id.
  void add(std::uint32_t id, std::string name, std::optional<std::uint8_t> color = {}) {
    auto s = ct::strip(id, std::move(name));
    s.color = color;
    state.strips.push_back(std::move(s));
  }
  // Without a slot the route feeds its strip whichever slot is chosen.
  void input(std::uint32_t id, HwPort port, std::uint32_t strip,
             std::optional<proto::InputSlot> slot = {}) {
    auto c = ct::from_port(id, std::move(port), strip);
    c.slot = slot;
    state.connections.push_back(std::move(c));
  }
  void output(std::uint32_t id, std::uint32_t strip, HwPort port) {
    state.connections.push_back(ct::to_port(id, strip, std::move(port)));
  }
  // Opens the Layout view from the top bar, then its Levels tab.
  void open_levels() {
    // The view has to settle before the next lookup, since the Levels button is searched for in
    // what this click renders.
    shell.click("button.cv-view-layout");
    settle();
    // Chosen by its text, so the order of the navigation buttons does not matter.
    for (const auto b : shell.query_all(".cv-screen-head .cv-nav button"))
      if (shell.text(b) == "Levels") shell.dispatch(b, "click");
    settle();
  }
  // The Levels tab, then the page's own tab from its buttons.
  void show(settings::LevelsTab tab) {
    open_levels();
    tab_click(shell, tab);
    settle();
  }
  std::string page() const { return bridges(shell); }
  // Carries a command out as the engine would, feeding the mirror its delta.
  void command(const proto::Command& c) {
    // Worked out against the state before the command; the same delta then goes to the model and
    // to the page's mirror, which keeps the two equal.
    auto o = proto::delta_for(state, c);
    // Without a delta the helper returns here, before the model or the mirror is touched.
    ASSERT_TRUE(o.has_delta()) << ct::text(o);
    proto::apply(state, o.delta());
    engine_conn->delta(o.delta());
    settle();
  }
  std::size_t watches() {
    std::size_t n = 0;
    // Adds 1 for each match and then empties the whole list, other commands included, so each call
    // counts what was sent since the last one.
    for (const auto& c : engine_conn->sent)
      n += std::holds_alternative<proto::cmd::WatchOutputs>(c);
    engine_conn->sent.clear();
    return n;
  }
};

using Setup = std::function<void(Levels&)>;
// `want` is written in the notation of bridges() and compared whole.
struct Case {
  const char* what;
  Setup setup;
  std::string want;
};

// The first case starts the root and opens the tab; the later ones push their state to that same
// page. Each of them therefore also checks the change from the previous case's columns to its own.
void run_cases(Levels& t, settings::LevelsTab tab, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to the base state, so no strip, alias or route carries over from the case before.
    t.state = Levels::base();
    c.setup(t);
    if (!t.root) {
      t.start_connected(t.state);
      t.show(tab);
    } else {
      t.push(t.state);
    }
    EXPECT_EQ(t.page(), c.want);
  }
}

TEST_F(Levels, NoStateShowsOnlyTheEmptySentenceOnEitherTab) {
  // Started without a connection, so the mirror holds no state and both column functions take
  // their early return.
  start();
  show(settings::LevelsTab::Inputs);
  EXPECT_EQ(page(), "empty: No inputs are patched");
  show(settings::LevelsTab::Outputs);
  EXPECT_EQ(page(), "empty: No outputs are patched");
}

TEST_F(Levels, InputColumns) {
  using proto::InputSlot;
  run_cases(
      *this, settings::LevelsTab::Inputs,
      {
          {"no route from an input into a strip",
           [](Levels& t) {
             t.add(1, "Kick");
             // This route has an input port but no strip, and the next one a strip but as its
             // source; a column needs the port as source and the strip as destination.
             t.state.connections.push_back(
                 ct::port_to_port(1, ct::port("desk", 0), ct::port("desk", 1)));
             t.output(2, 1, ct::port("desk", 0));
           },
           "empty: No inputs are patched"},
          {"slot rules under the console's Primary slot; a route switched off still shows",
           [](Levels& t) {
             t.add(1, "Kick");
             t.add(2, "Snare");
             // Index 1 is Snare. Its own mode wins over the console's Primary slot.
             t.state.strips[1].slot_mode = proto::SlotMode::Secondary;
             // Kick follows the console: route 1 has no slot and 2 is Primary, so both show, and 3
             // is left out. Snare listens to Secondary: 4 shows, 5 does not, and 6 shows for want
             // of a slot.
             t.input(1, ct::port("desk", 0), 1);
             t.input(2, ct::port("desk", 1), 1, InputSlot::Primary);
             t.input(3, ct::port("desk", 2), 1, InputSlot::Secondary);
             t.input(4, ct::port("desk", 3), 2, InputSlot::Secondary);
             t.input(5, ct::port("desk", 4), 2, InputSlot::Primary);
             t.input(6, ct::port("desk", 5), 2);
             // `back()` is route 6, added just above. It is still expected because live_inputs
             // does not read `on`.
             t.state.connections.back().on = false;
           },
           "No template: 1 Kick [c1-0] {1 Kick \u00b7 Desk In 1}; 1 Kick [c2-0] {1 Kick \u00b7 "
           "Desk In 2}; "
           "2 Snare [c4-0] {2 Snare \u00b7 Desk In 4}; 2 Snare [c6-0] {2 Snare \u00b7 Desk In 6}"},
          {"positions count strips without inputs; a strip outside the console order never shows",
           [](Levels& t) {
             t.add(1, "A");
             t.add(2, "B");
             t.add(3, "Lead Vox");
             // A send strip is not part of the channel order, so route 3 below is gathered under
             // strip 4 and then not looked up.
             t.state.strips.push_back(proto::routing_testing::send_strip(4, 3));
             t.input(1, ct::port("desk", 0), 3);
             // Channel 1 in stereo covers inputs 2 and 3, hence two bars and "In 2–3" in the
             // title.
             t.input(2, ct::port("desk", 1, Width::Stereo), 3);
             t.input(3, ct::port("desk", 3), 4);
           },
           "No template: 3 Lead/Vox [c1-0] {3 Lead Vox \u00b7 Desk In 1}; "
           "3 Lead/Vox [c2-0,c2-1] {3 Lead Vox \u00b7 Desk In 2\u20133}"},
          {"a template's strips, then the strips of none or of a missing template",
           [](Levels& t) {
             proto::Template tpl;
             tpl.id = 4;
             tpl.name = "Drums";
             t.state.templates.push_back(tpl);
             t.add(1, "Kick");
             t.add(2, "Snare");
             t.add(3, "Bass");
             t.add(5, "Keys");
             t.state.strips[0].template_ = 4;
             t.state.strips[1].template_ = 4;
             // No template has id 9, so Keys falls back to the key "none" and joins Bass in one
             // block.
             t.state.strips[3].template_ = 9;
             // The strip id is looked up because the ids skip 4: the fourth strip has id 5, yet
             // its column reads 4, its place in the order.
             for (std::uint32_t i = 0; i < 4; ++i)
               t.input(i + 1, ct::port("desk", static_cast<std::uint16_t>(i)),
                       t.state.strips[i].id.value);
           },
           "Drums: 1 Kick [c1-0] {1 Kick \u00b7 Desk In 1}; 2 Snare [c2-0] {2 Snare \u00b7 Desk In "
           "2} | "
           "No template: 3 Bass [c3-0] {3 Bass \u00b7 Desk In 3}; 4 Keys [c4-0] {4 Keys \u00b7 "
           "Desk In 4}"},
          {"words between runs of blanks; no word spans for a blank name; the strip's colour",
           [](Levels& t) {
             // The no-break space counts as white, so it and the blanks around it make one gap.
             // The title keeps the name as typed, which gives three spaces after the number.
             t.add(1, "  Lead \u00a0 Vox ", 5);
             t.add(2, " \t ");
             t.input(1, ct::port("desk", 0), 1);
             t.input(2, ct::port("desk", 1), 2);
           },
           "No template: 1 Lead/Vox [c1-0] {1   Lead \u00a0 Vox  \u00b7 Desk In 1} +has-color "
           "group-color-5; "
           "2  [c2-0] {2  \t  \u00b7 Desk In 2}"},
      });
}

TEST(LevelsWords, AnIllFormedByteStaysInItsWord) {
  // FF cannot start a character, and E2 82 is a sequence cut short. Each such byte is taken singly
  // into the current word, and decoding picks up again at U+3000, which is white and splits.
  EXPECT_EQ(levels::words("a\xFF b\xE2\x82\u3000c"),
            (std::vector<std::string>{"a\xFF", "b\xE2\x82", "c"}));
}

TEST_F(Levels, TheConsolesInputSlotSwapsTheFollowingStripsRoutes) {
  // The strip keeps its default slot mode and so follows the console.
  add(1, "Kick");
  input(1, ct::port("desk", 0), 1, proto::InputSlot::Primary);
  input(2, ct::port("desk", 1), 1, proto::InputSlot::Secondary);
  start_connected(state);
  show(settings::LevelsTab::Inputs);
  EXPECT_EQ(page(), "No template: 1 Kick [c1-0] {1 Kick \u00b7 Desk In 1}");
  // No route is edited: the new slot alone takes route 1 out of the live set and puts route 2 in.
  command(proto::cmd::SetInputSlot{proto::InputSlot::Secondary});
  EXPECT_EQ(page(), "No template: 1 Kick [c2-0] {1 Kick \u00b7 Desk In 2}");
}

TEST_F(Levels, OutputColumns) {
  run_cases(
      *this, settings::LevelsTab::Outputs,
      {
          {"inputs straight to outputs and strips into strips give no column",
           [](Levels& t) {
             t.add(1, "Kick");
             t.add(2, "Bus");
             // The first route does not start at a strip, the second does not end at a port, and
             // the third does neither, so outputs() skips all three.
             t.state.connections.push_back(
                 ct::port_to_port(1, ct::port("desk", 0), ct::port("desk", 1)));
             t.state.connections.push_back(ct::route(2, 1, 2));
             t.input(3, ct::port("desk", 0), 1);
           },
           "empty: No outputs are patched"},
          {"a stereo pair without alias; an alias run 9-16, and a stereo port leaving it joins its "
           "device's block",
           [](Levels& t) {
             t.add(1, "Mix", 2);
             t.state.aliases.push_back(
                 {7, "desk", "Stage", std::nullopt, proto::AliasRange{9, 16}});
             // Outputs 5 and 6 lie below the run 9 to 16, so the device itself gives label and
             // number.
             t.output(1, 1, ct::port("desk", 4, Width::Stereo));
             // Output 11 lies in the run and is its third: 10 + 2 - 9 = 3.
             t.output(2, 1, ct::port("desk", 10));
             // Outputs 16 and 17 pass the run's end. The row sorts after channel 10 but joins the
             // Desk block that channel 4 opened, so it is expected before Stage.
             t.output(3, 1, ct::port("desk", 15, Width::Stereo));
           },
           "Desk: 5\u20136 Mix [odesk:4-0,odesk:4-1] {Desk Out 5\u20136 \u00b7 Mix} +has-color "
           "group-color-2; "
           "16\u201317 Mix [odesk:15-0,odesk:15-1] {Desk Out 16\u201317 \u00b7 Mix} +has-color "
           "group-color-2 | "
           "Stage: 3 Mix [odesk:10-0] {Stage Out 3 \u00b7 Mix} +has-color group-color-2"},
          {"a send strip shows its owner's name and colour, its own name ending the title",
           [](Levels& t) {
             t.add(1, "Vox", 3);
             auto send = proto::routing_testing::send_strip(2, 1);
             send.name = "Vox Mon";
             t.state.strips.push_back(send);
             // Strip 2 is the source and gives the title its ending; strip 1, which it sends for,
             // gives name and colour.
             t.output(1, 2, ct::port("desk", 0));
             t.output(2, 9, ct::port("desk", 1));  // no such strip
           },
           "Desk: 1 Vox [odesk:0-0] {Desk Out 1 \u00b7 Vox Mon} +has-color group-color-3"},
          {"clock, then followers in order, then others by id; an alias keeps its rows together; "
           "a shared name gets its ordinal, an unnamed device its id",
           [](Levels& t) {
             t.add(1, "A");
             // `m` and `f` share a name, so their labels become "Desk 1" and "Desk 2". They alone
             // have a rank; `gone`, `x` and `z` follow in the order of their ids.
             t.state.device = proto::DeviceInfo{"m", "Desk"};
             t.state.secondaries = {{{"f", "Desk"}}};
             t.state.devices = {{"m", "Desk"}, {"f", "Desk"}, {"x", "Spare"}};
             t.state.aliases.push_back({3, "z", "Far", std::nullopt, proto::AliasRange{1, 2}});
             // The run is output 2 alone, numbered 1 + 2 - 2 = 1. It lies between channels 0 and 2
             // of `m`, which still share the block "Desk 1".
             t.state.aliases.push_back({4, "m", "Near", std::nullopt, proto::AliasRange{2, 2}});
             // Added before channel 0 of the same device, so the expected order comes from the
             // sort and not from the routes.
             t.output(1, 1, ct::port("z", 1));
             t.output(2, 1, ct::port("x", 0));
             t.output(3, 1, ct::port("f", 0));
             t.output(4, 1, ct::port("m", 2));
             t.output(5, 1, ct::port("z", 0));
             t.output(6, 1, ct::port("m", 1));
             t.output(7, 1, ct::port("m", 0));
             // No device record and no alias knows this id, so the id itself is the label.
             t.output(8, 1, ct::port("gone", 0));
           },
           "Desk 1: 1 A [om:0-0] {Desk 1 Out 1 \u00b7 A}; 3 A [om:2-0] {Desk 1 Out 3 \u00b7 A} | "
           "Near: 1 A [om:1-0] {Near Out 1 \u00b7 A} | Desk 2: 1 A [of:0-0] {Desk 2 Out 1 \u00b7 "
           "A} | "
           "gone: 1 A [ogone:0-0] {gone Out 1 \u00b7 A} | Spare: 1 A [ox:0-0] {Spare Out 1 \u00b7 "
           "A} | "
           "Far: 1 A [oz:0-0] {Far Out 1 \u00b7 A}; 2 A [oz:1-0] {Far Out 2 \u00b7 A}"},
      });
}

TEST_F(Levels, TwoStripsOnOnePortGiveTwoColumnsWithOneKeyAndBothStay) {
  add(1, "Kick");
  add(2, "Snare");
  output(1, 1, ct::port("desk", 0));
  output(2, 2, ct::port("desk", 0));
  start_connected(state);
  show(settings::LevelsTab::Outputs);
  EXPECT_EQ(page(),
            "Desk: 1 Kick [odesk:0-0] {Desk Out 1 \u00b7 Kick}; 1 Snare [odesk:0-0] {Desk Out 1 "
            "\u00b7 Snare}");
  // Renamed through the engine's own delta: both columns follow, neither is lost.
  auto tom = state.strips[1];
  // A copy is renamed: the model must keep the old name until command() has worked out the delta
  // and applied it.
  tom.name = "Tom";
  command(proto::cmd::SetStrip{tom});
  EXPECT_EQ(page(),
            "Desk: 1 Kick [odesk:0-0] {Desk Out 1 \u00b7 Kick}; 1 Tom [odesk:0-0] {Desk Out 1 "
            "\u00b7 Tom}");
  // Shows that the two columns really shared a key, so the checks above did cover that case. It is
  // a lower bound because the message may come with more than one render.
  EXPECT_GE(logged("ui: duplicate keys among the children of <div>"), 1u);
}

TEST_F(Levels, TheGroupKeysAndAStripNamedAsMarkupShownLiterally) {
  add(1, "<img src=x onerror=alert(1)>");
  proto::Template tpl;
  tpl.id = 4;
  tpl.name = "Drums";
  state.templates.push_back(tpl);
  state.strips[0].template_ = 4;
  input(1, ct::port("desk", 0), 1);
  // Called directly, because the group keys do not appear in the text that bridges() gives.
  const auto groups = levels::inputs(state, levels::live_inputs(state));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, "t4");
  state.aliases.push_back({7, "desk", "Stage", std::nullopt, proto::AliasRange{1, 8}});
  output(2, 1, ct::port("desk", 0));
  output(3, 1, ct::port("box", 0));
  const auto outs = levels::outputs(state);
  ASSERT_EQ(outs.size(), 2u);
  // Neither device has a rank here, so the ids decide and "box" comes before "desk", although its
  // route was added last.
  EXPECT_EQ(outs[0].key, "dbox");
  EXPECT_EQ(outs[1].key, "a7");
  start_connected(state);
  show(settings::LevelsTab::Inputs);
  // The name splits at its blanks, so the first span holds "<img" as plain text. The next check
  // makes sure that no element was made of it.
  EXPECT_EQ(shell.text(*shell.query(".cv-bridge-name span")), "<img");
  EXPECT_FALSE(shell.query(".cv-bridges img"));
}

TEST_F(Levels, TabButtonsWriteTheTabAndSaveAlsoWhenUnchanged) {
  start_connected(state);
  open_levels();
  ASSERT_TRUE(shell.query("button.cv-view-layout.toggled"));
  const auto buttons = shell.query_all(".cv-seg button");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(shell.text(buttons[0]), "Inputs");
  EXPECT_EQ(shell.text(buttons[1]), "Outputs");
  // Compared whole, runs of blanks included, so any change to the shared button's class string
  // shows up here.
  EXPECT_EQ(shell.attribute(buttons[0], "class"), "button horizontal toggled   fill ");
  EXPECT_EQ(shell.attribute(buttons[1], "class"), "button horizontal    fill ");

  // The page's own store, its saver counted, on a page of its own beside the root's.
  std::vector<settings::Settings> saves;
  // Each save lands in `saves` with the settings as they were then, which lets the test check both
  // the number of saves and the tab written.
  settings::SettingsStore store({}, [&](const settings::Settings& s) { saves.push_back(s); });
  struct Side {
    static vdom::VNode app() {
      // The bridges look up both the engine and the topology in their context. The engine comes
      // from the scope filled at mounting; the topology has to be made here, above levels_page.
      const auto& engine = vdom::use_context<connection::Engine>();
      const auto topology = app::console::use_topology(engine.keyed);
      vdom::use_context_provider<app::console::Topology>(
          [&] { return app::console::Topology{topology}; });
      return vdom::component(levels::levels_page);
    }
  };
  mount_side(vdom::component(Side::app), [&](vdom::Root& r) {
    r.scope().provide(values->engine);
    r.scope().provide(store);
  });
  // Reset after mounting, so that the count below holds the click's renders and not the first one.
  side_root->reset_stats();
  tab_click(side, settings::LevelsTab::Inputs);
  settle();
  // An ASSERT rather than an EXPECT, because the next line reads the first entry.
  ASSERT_EQ(saves.size(), 1u) << "the tab shown, clicked again";
  EXPECT_EQ(saves[0].levels_tab, settings::LevelsTab::Inputs);
  EXPECT_GE(side_root->stats().renders, 1u) << "its readers are told";
  tab_click(side, settings::LevelsTab::Outputs);
  settle();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[1].levels_tab, settings::LevelsTab::Outputs);
  // Exactly one button is toggled and it is the second, so the first has lost its mark.
  EXPECT_EQ(side.query_all(".cv-seg button.toggled"),
            std::vector{side.query_all(".cv-seg button")[1]});
  EXPECT_EQ(bridges(side), "empty: No outputs are patched");
}

TEST_F(Levels, OutputsAreWatchedEverySecondOnlyWhileTheOutputsTabShows) {
  start_connected(state);
  (void)watches();
  show(settings::LevelsTab::Outputs);
  EXPECT_EQ(watches(), 1u) << "at once";
  // One millisecond short of the period; the step after it completes the second, which pins the
  // interval from both sides.
  loop.advance(999ms);
  settle();
  EXPECT_EQ(watches(), 0u);
  loop.advance(1ms);
  settle();
  EXPECT_EQ(watches(), 1u);
  // A single jump over three periods must still send three requests, one for each sleep that ends
  // within it.
  loop.advance(3s);
  settle();
  EXPECT_EQ(watches(), 3u);
  show(settings::LevelsTab::Inputs);
  // The clock has stood still since the last count, so a request here could come from the tab
  // change itself or from a watch still running.
  loop.advance(5s);
  settle();
  EXPECT_EQ(watches(), 0u) << "the Inputs tab";
  // Mounting the bridge again sends one request at once. That is the one counted after the change
  // of view; the five seconds that follow must add none.
  show(settings::LevelsTab::Outputs);
  shell.click("button.cv-view-console");
  settle();
  EXPECT_EQ(watches(), 1u);
  loop.advance(5s);
  settle();
  EXPECT_EQ(watches(), 0u) << "another view";
}

TEST_F(Levels, LevelsAndMeterFramesChangeNothingOnThePage) {
  add(1, "Kick");
  input(1, ct::port("desk", 0), 1);
  output(2, 1, ct::port("desk", 0));
  // Already changed: the top bar's name has no mark to gain.
  state.session.dirty = true;
  start_connected(state);
  for (const auto tab : {settings::LevelsTab::Inputs, settings::LevelsTab::Outputs}) {
    show(tab);
    // Taken once the tab has settled, so patches from opening it do not count.
    const auto patches = shell.patches();
    // Changes a level in the console state itself, not in a meter frame, so it checks that the
    // memos do not depend on levels.
    command(proto::cmd::SetLevels{proto::StripId{1}, -12.0f, std::nullopt, 0.5f});
    // Reset after the command: the frames must cause no render at all, while the command is held
    // to causing no patch.
    root->reset_stats();
    for (int i = 0; i < 100; ++i) {
      proto::Meters m;
      // The frames carry values for the very routes on show, one in each tab, so they are not
      // ignored for want of a matching column.
      m.connections = {{proto::ConnId{1}, {0.5f, 0.25f}}};
      m.outputs = {{"desk", {0.5f}}};
      engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
      settle();
    }
    EXPECT_EQ(shell.patches(), patches) << "tab " << static_cast<int>(tab);
    EXPECT_EQ(root->stats().renders, 0u) << "frames render nothing";
  }
}

}  // namespace
}  // namespace ui::main_window
