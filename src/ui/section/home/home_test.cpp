// The stock home alone on a page of its own, sharing a connected root's stores, the mirror
// fed the engine's own deltas.
#include "src/ui/section/home/home.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::section {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
using strip_dsp::params::Stage;
namespace sec = settings::section;
namespace rt = proto::routing_testing;
namespace cmd = proto::cmd;

// Five strips, for the different ways home_strip can go: 1 is an ordinary channel, 2 a send of 1,
// 3 a control strip, 4 a template's editing strip and 5 a send whose owner 99 doesn't exist.
// next_id is one above the highest id.
proto::MixerState home_state() {
  auto s = proto::check_testing::fresh();
  auto kick = rt::channel(1, "Kick");
  // The EQ starts on and the gate stays off; the tool button test needs both, to switch one off
  // and the other on.
  kick.section.eq.on = true;
  auto editor = rt::channel(4, "Editor");
  editor.edits = 3;
  s.strips = {kick, rt::send_strip(2, 1), rt::control(3, proto::Group{}, "Drums"), editor,
              rt::send_strip(5, 99)};
  s.next_id = 6;
  return s;
}

TEST(HomeStrip, WhichStripIsShown) {
  const std::optional<proto::MixerState> s = home_state();
  using Slot = std::optional<std::pair<std::uint16_t, std::uint8_t>>;
  struct Case {
    Slot empty;
    std::optional<StripId> selected;
    std::optional<proto::MixerState> state;
    std::optional<StripId> shown;
  };
  // Each row after the first two breaks one condition while the others hold; 42 is an id no strip
  // has.
  const Case cases[] = {
      {{}, StripId{1}, s, StripId{1}},
      {{}, StripId{2}, s, StripId{1}},  // a send strip shows its owner's pages
      {Slot{{0, 2}}, StripId{1}, s, std::nullopt},
      {{}, std::nullopt, s, std::nullopt},
      {{}, StripId{1}, std::nullopt, std::nullopt},
      {{}, StripId{3}, s, std::nullopt},  // a control strip
      {{}, StripId{4}, s, std::nullopt},  // a template's editing strip
      {{}, StripId{5}, s, std::nullopt},  // its owner is gone
      {{}, StripId{42}, s, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(home_strip(c.empty, c.selected, c.state), c.shown)
        << (c.selected ? c.selected->value : 0);
}

// Mounts stock_home by itself in `side` while the root runs in `shell`. Both read the same
// settings, so what is done in one shows in the other.
struct StockHome : testing::EditDesk {
  void SetUp() override {
    EditDesk::SetUp();
    open(home_state());
    store().select_strip(StripId{1});
    settle();
    // The root's stores, but copy and swap modes of the test's own.
    mount_side(vdom::component(stock_home), [this](vdom::Root& r) {
      values->provide(r.scope());
      r.scope().provide(copy);
      r.scope().provide(swap);
    });
  }
  app::stores::CopyMode copy;
  app::stores::SwapMode swap;
  const settings::SettingsStore& store() { return values->settings; }
  // The toggled class sits on the inner button, not on the cv-layer-button wrapper, hence the
  // longer selector.
  std::vector<std::string> toggled() {
    std::vector<std::string> out;
    for (auto n : side.query_all(".cv-stock-home-picks .cv-layer-button button"))
      if (side.attribute(n, "class").value_or("").find("toggled") != std::string::npos)
        out.push_back(side.text(n));
    return out;
  }
  // Returns the wrapper, which takes the double click; the button that takes the click is its
  // first child.
  std::optional<shell::NodeId> pick(const std::string& label) {
    for (auto n : side.query_all(".cv-stock-home-picks .cv-layer-button"))
      if (side.text(n) == label) return n;
    return std::nullopt;
  }
  // Unless exactly one panel exists, the count comes back in angle brackets, so a failed
  // comparison tells how many there were.
  std::string panel() {
    const auto n = side.query_all(".cv-stock-home .cv-editor");
    return n.size() == 1 ? side.attribute(n[0], "class").value_or("")
                         : "<" + std::to_string(n.size()) + ">";
  }
  // Dereferences the query, so the view must be mounted; its root element is there in the empty
  // and inert states too.
  std::string root_class() {
    return side.attribute(*side.query(".cv-stock-home"), "class").value_or("");
  }
};

// After each click the stored page, the lit pick, the panel's classes and the page inside must
// agree, and the watches sent show that a stage's editor was mounted anew.
TEST_F(StockHome, PicksChooseThePageInPlace) {
  std::vector<std::string> labels;
  for (auto n : side.query_all(".cv-stock-home-picks .cv-layer-button"))
    labels.push_back(side.text(n));
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Input", "Gate", "EQ", "Comp", "De-ess", "Sat", "Outputs"}));
  // The default home page is the EQ.
  EXPECT_EQ(toggled(), std::vector<std::string>{"EQ"});
  EXPECT_EQ(panel(), "cv-editor content-panel");
  EXPECT_EQ(side.query_all(".cv-stock .cv-eq-picks").size(), 1u);

  struct Case {
    const char* label;
    settings::Section section;
    const char* panel;
    const char* page;  // a selector of the page shown
  };
  // The order matters: a stage follows a stage (De-ess, Comp), then come two sections without one,
  // then Gate, so both kinds of change are covered and the last row leaves a stage watched.
  const Case cases[] = {
      {"De-ess", sec::Stage{Stage::DeEsser}, "cv-editor content-panel",
       "[data-cv-page=\"deess_page\"]"},
      {"Comp", sec::Stage{Stage::Comp}, "cv-editor content-panel", "[data-cv-page=\"comp_page\"]"},
      {"Outputs", sec::Output{}, "cv-editor content-panel cv-stock-outputs",
       ".cv-stock-outputs .cv-flat-pane"},
      {"Input", sec::Input{}, "cv-editor content-panel cv-stock-input", ".cv-input-patch"},
      {"Gate", sec::Stage{Stage::Gate}, "cv-editor content-panel", "[data-cv-page=\"gate_page\"]"},
  };
  // Reading the watches uses them up, so this drops those sent by the mount and each later read
  // holds only what came after it.
  watches();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto p = pick(c.label);
    ASSERT_TRUE(p);
    side.dispatch(side.children(*p).at(0), "click");
    settle();
    EXPECT_EQ(store().peek().home_page, c.section);
    EXPECT_EQ(toggled(), std::vector<std::string>{c.label});
    EXPECT_EQ(panel(), c.panel);
    EXPECT_EQ(side.query_all(c.page).size(), 1u);
    const auto w = watches();
    if (const auto* st = std::get_if<sec::Stage>(&c.section))
      EXPECT_EQ(w, (std::vector<cmd::WatchStage>{{StripId{1}, st->stage}}))
          << "a fresh watch at once";
    else
      EXPECT_TRUE(w.empty());
  }
  // Only the gate's watch remains.
  wait(1s);
  // The gate's watch is sent again within the second; its being alone shows that the pages left
  // earlier stopped theirs.
  EXPECT_EQ(watches(), (std::vector<cmd::WatchStage>{{StripId{1}, Stage::Gate}}));

  // A settings file may hold a section no pick has: the input page in the plain panel.
  store().field<&settings::Settings::home_page>().set(sec::Automix{});
  settle();
  EXPECT_TRUE(toggled().empty());
  EXPECT_EQ(panel(), "cv-editor content-panel");
  EXPECT_EQ(side.query_all(".cv-input-patch").size(), 1u);
}

TEST_F(StockHome, ADoubleTapOpensTheEditScreenThere) {
  store().select_strip(StripId{2});  // a send strip: its owner's pages
  settle();
  const auto p = pick("EQ");
  ASSERT_TRUE(p);
  // A click comes before the double click, as in a browser, so home_page is written before edit()
  // runs.
  side.dispatch(side.children(*p).at(0), "click");
  side.dispatch(*p, "dblclick");
  settle();
  const auto s = store().peek();
  EXPECT_EQ(s.view, settings::View::Edit);
  // The owner, not the send, becomes the selection, because edit() gets the strip shown.
  EXPECT_EQ(s.selected_strip, std::optional<StripId>(StripId{1}));
  EXPECT_EQ(s.section, settings::Section{sec::Stage{Stage::Eq}});
  // The Edit screen shows the strip's EQ with its head.
  EXPECT_EQ(shell.query_all(".cv-insert-bar").size(), 1u);
}

TEST_F(StockHome, NoStripInertModesAndTheToolButton) {
  EXPECT_EQ(root_class(), "cv-stock-home");
  copy.source.set(app::stores::CopySource{{StripId{1}, proto::StripParts{}}});
  settle();
  EXPECT_EQ(root_class(), "cv-stock-home cv-inert");
  EXPECT_TRUE(pick("EQ")) << "the picks stay";
  // Either mode alone must make the view inert, so copy is cleared before swap is set.
  copy.source.set(std::nullopt);
  swap.source.set(app::stores::SwapSource{{StripId{1}, 0, 0}});
  settle();
  EXPECT_EQ(root_class(), "cv-stock-home cv-inert");
  swap.source.set(std::nullopt);
  settle();

  // The power button lights with the shown stage and switches only its section.
  const auto tool = [&] { return *side.query(".cv-stock-tools button"); };
  // tool() queries afresh on each call, so no node id is kept across a redraw.
  EXPECT_EQ(side.attribute(tool(), "class"), "button toggled");
  EXPECT_EQ(side.attribute(tool(), "title"), "Enabled");
  side.dispatch(tool(), "click");
  settle();
  auto c = set_strips();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].section.eq.on);
  // The command holds the whole section, so the gate is compared with the mirror to show that it
  // went along unchanged.
  EXPECT_EQ(c[0].section.gate, mirror(1).section.gate);
  EXPECT_EQ(side.attribute(tool(), "class"), "button");
  side.dispatch(side.children(*pick("Gate")).at(0), "click");
  settle();
  side.dispatch(tool(), "click");
  settle();
  c = set_strips();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].section.gate.on);
  EXPECT_EQ(side.attribute(tool(), "class"), "button toggled");
  // Outputs: no stage, the button is disabled.
  side.dispatch(side.children(*pick("Outputs")).at(0), "click");
  settle();
  EXPECT_TRUE(side.attribute(tool(), "disabled").has_value());
  side.dispatch(tool(), "click");
  EXPECT_TRUE(set_strips().empty());

  // A control strip and no selection at all end in the same empty view. The field is set directly,
  // without select_strip.
  for (const auto& sel : {std::optional<StripId>{StripId{3}}, std::optional<StripId>{}}) {
    store().field<&settings::Settings::selected_strip>().set(sel);
    settle();
    EXPECT_EQ(side.query_all(".cv-stock-home .cv-strip-empty").size(), 1u);
    EXPECT_EQ(side.text(*side.query(".cv-strip-empty")), "Pick a strip");
    EXPECT_TRUE(side.query_all(".cv-stock-home-picks").empty());
  }
}

}  // namespace
}  // namespace ui::section
