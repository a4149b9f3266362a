// The layer bar and the side bar on the fake page against a mirror fed real deltas.
#include "src/ui/console/desk/bars.hpp"

#include <gtest/gtest.h>

#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/console/desk/desk_testing.hpp"

namespace ui::console {
namespace {

using proto::StripId;
using testing::laid_out;

// A name counts as blank when it holds only white space, including the no-break space and the
// ideographic space. "Drums " keeps its trailing space, which shows that the trimming serves the
// test for blankness and not the caption.
TEST(LayerCaptions, BlankNamesAndTheShownLayer) {
  auto s = laid_out(5, 0);
  s.layers[0].name = "Drums ";
  s.layers[2].name = "   ";
  s.layers[3].name = "\u00a0";
  s.layers[4].name = "\u3000";
  // Layer 9 is past the five layers and is clamped to index 4. The next checks cover an index in
  // range, an empty list and no state at all.
  EXPECT_EQ(layer_captions(s, 9), (std::pair<std::uint16_t, std::vector<std::string>>{
                                      4, {"Drums ", "Layer 2", "Layer 3", "Layer 4", "Layer 5"}}));
  EXPECT_EQ(layer_captions(s, 1).first, 1);
  s.layers.clear();
  EXPECT_EQ(layer_captions(s, 5).first, 0);
  EXPECT_EQ(layer_captions(std::nullopt, 5),
            (std::pair<std::uint16_t, std::vector<std::string>>{0, {}}));
}

// Opens a desk with three layers and a control strip, 30, whose only member is the first strip.
// That gives the spill test a real group to spill.
struct Bars : testing::ConsoleDesk {
  void SetUp() override {
    ConsoleDesk::SetUp();
    auto s = laid_out(3, 20);
    s.strips.push_back(proto::routing_testing::control(30, proto::Group{}, "VCA"));
    s.strips[0].groups = {StripId{30}};
    open(s);
  }
  std::vector<std::string> layer_buttons() { return side_texts(".cv-layer-list button"); }
  std::vector<std::string> lit() { return side_texts(".cv-layer-list button.toggled"); }
  // Counts how often the scroll script was handed to the page, which tells a run on mount from one
  // on each render.
  std::size_t scrolls() {
    std::size_t n = 0;
    for (const auto& s : side.scripts()) n += s == LAYER_LIST_SCRIPT;
    return n;
  }
};

// Covers the button order, the lit half and what a click stores, with a layer and half that are
// not the defaults.
TEST_F(Bars, LayerButtonsInEightFaderMode) {
  store().field<&settings::Settings::eight_faders>().set(true);
  store().field<&settings::Settings::layer>().set(1);
  store().field<&settings::Settings::half>().set(settings::Strips::Last8);
  // The second argument mounts the bar as on the console page; the tests that leave it out get the
  // bar as shown elsewhere.
  mount(vdom::component(layer_bar), true);
  EXPECT_EQ(layer_buttons(), (std::vector<std::string>{"Layer 3 9\u201316", "Layer 3 1\u20138",
                                                       "Layer 2 9\u201316", "Layer 2 1\u20138",
                                                       "Layer 1 9\u201316", "Layer 1 1\u20138"}));
  EXPECT_EQ(lit(), std::vector<std::string>{"Layer 2 9\u201316"});
  // Buttons are listed from the top layer down, so index 5 of six is "Layer 1 1–8". The click must
  // store both the layer and the half.
  side_click(".cv-layer-list button", 5);
  EXPECT_EQ(store().peek().layer, 0);
  EXPECT_EQ(store().peek().half, settings::Strips::First8);
  EXPECT_EQ(lit(), std::vector<std::string>{"Layer 1 1\u20138"});
  EXPECT_EQ(scrolls(), 1u);  // once per mount, not per render
}

TEST_F(Bars, ASpillLightsNoLayerAndAClickEndsIt) {
  // Set although eight-fader mode is off. The whole-layer button must light all the same, and the
  // value must survive the clicks below.
  store().field<&settings::Settings::half>().set(settings::Strips::Last8);
  mount(vdom::component(layer_bar), true);
  EXPECT_EQ(layer_buttons(), (std::vector<std::string>{"Layer 3", "Layer 2", "Layer 1"}));
  EXPECT_EQ(lit(), std::vector<std::string>{"Layer 1"});
  values->modes.spill.set(StripId{1});  // not a control strip: no spill
  settle();
  EXPECT_EQ(lit(), std::vector<std::string>{"Layer 1"});
  // Strip 30 is a control strip, so this time the same signal does spill and the lit button goes
  // dark.
  values->modes.spill.set(StripId{30});
  settle();
  EXPECT_TRUE(lit().empty());
  // Of three buttons, index 2 is layer 1, which is already the stored layer. Only the end of the
  // spill can light it again.
  side_click(".cv-layer-list button", 2);  // the current layer
  EXPECT_EQ(values->modes.spill.peek(), std::nullopt);
  EXPECT_EQ(lit(), std::vector<std::string>{"Layer 1"});
  EXPECT_EQ(store().peek().half, settings::Strips::Last8);  // no half without eight faders
  // The top button is the last layer, so index 0 stores layer 2.
  side_click(".cv-layer-list button", 0);
  EXPECT_EQ(store().peek().layer, 2);
}

TEST_F(Bars, HeadLinkSurfaceAndViews) {
  mount(vdom::component(layer_bar), true);
  EXPECT_EQ(side_attrs(".cv-layers", "class"), std::vector<std::string>{"cv-layers"});
  // The hint of the link button ends up as its title attribute, which is why it is listed along
  // with the view titles.
  EXPECT_EQ(side_attrs(".cv-layer-head button", "title"),
            (std::vector<std::string>{
                "Off, the surfaces stay on the layer they show while this screen moves to another",
                "Standard", "Long faders", "Outputs", "Stock strip"}));
  // Index 0 is the link button, so the views start at 1 and Outputs, clicked next, is 3.
  EXPECT_EQ(side_attrs(".cv-layer-head button", "class")[1], "button horizontal fill toggled");
  side_click(".cv-layer-head button", 3);
  EXPECT_EQ(store().peek().home_view, proto::HomeView::Outputs);
  EXPECT_EQ(side_attrs(".cv-layer-head button", "class")[3], "button horizontal fill toggled");
  // The first click turns linking off, so it starts out on. The second click shows that the
  // handler reads the current value each time.
  side_click(".cv-layer-head button", 0);
  EXPECT_FALSE(values->modes.linked.peek());
  side_click(".cv-layer-head button", 0);
  EXPECT_TRUE(values->modes.linked.peek());
  values->layout.locking.set(true);
  settle();
  EXPECT_EQ(side_attrs(".cv-layers", "class"), std::vector<std::string>{"cv-layers cv-above-dim"});
  // Locking is still on here, yet the reorder class stands alone: reorder mode returns before the
  // locking class is looked at.
  values->reordering.on.set(true);
  settle();
  EXPECT_EQ(side_attrs(".cv-layers", "class"), std::vector<std::string>{"cv-layers reordering"});
  EXPECT_TRUE(side.query_all(".cv-layer-list").empty());
  // Elsewhere than the console page only "Link Surface" heads the bar.
  values->reordering.on.set(false);
  remount(vdom::component(layer_bar));
  EXPECT_EQ(side_texts(".cv-layer-head button"), std::vector<std::string>{"Link Surface"});
}

// A layer name is free text from the state and must reach the page as characters, not as markup.
TEST_F(Bars, LayerNamesStayText) {
  auto s = state;
  s.layers[1].name = "<img src=x onerror=alert(1)>";
  push(s);
  mount(vdom::component(layer_bar));
  // With three layers, index 1 is the middle one counted from either end, so the reversed order
  // does not matter here.
  EXPECT_EQ(layer_buttons()[1], "<img src=x onerror=alert(1)>");
  // Other images on the page are allowed; only one with the source taken from the layer name would
  // mean that the name was parsed.
  for (auto n : side.query_all("img"))
    EXPECT_NE(side.attribute(n, "src"), std::optional<std::string>("x"));
}

// Compares the whole markup of each icon. The expected strings list attributes alphabetically, x1
// x2 y1 y2, although the code sets them in another order.
TEST_F(Bars, ViewIcons) {
  struct Case {
    proto::HomeView view;
    const char* svg;
  };
  // Builds one channel of the icon. A top of 0 stands for a view without a fader and leaves out
  // both track and cap.
  const auto col = [](int x, std::vector<int> rows, int top, int cap) {
    std::string g = "<g>";
    for (int y : rows)
      g += "<line x1=\"" + std::to_string(x) + "\" x2=\"" + std::to_string(x + 8) + "\" y1=\"" +
           std::to_string(y) + "\" y2=\"" + std::to_string(y) + "\"></line>";
    if (top)
      g += "<line x1=\"" + std::to_string(x + 4) + "\" x2=\"" + std::to_string(x + 4) + "\" y1=\"" +
           std::to_string(top) + "\" y2=\"30\"></line><line class=\"cap\" x1=\"" +
           std::to_string(x + 1) + "\" x2=\"" + std::to_string(x + 7) + "\" y1=\"" +
           std::to_string(cap) + "\" y2=\"" + std::to_string(cap) + "\"></line>";
    return g + "</g>";
  };
  const auto icon = [&](std::string pre, std::vector<int> rows, int top, int cap) {
    std::string out = "<svg class=\"cv-view-icon\" viewBox=\"0 0 44 32\">" + pre;
    for (int x : {0, 12, 24, 36}) out += col(x, rows, top, cap);
    return out + "</svg>";
  };
  const std::pair<proto::HomeView, std::string> cases[] = {
      {proto::HomeView::Standard, icon("", {4, 9, 14}, 18, 22)},
      {proto::HomeView::Faders, icon("", {4}, 8, 14)},
      {proto::HomeView::Outputs, icon("", {4, 9, 14, 19, 24, 29}, 0, 0)},
      {proto::HomeView::Stock,
       icon("<rect height=\"16\" width=\"42\" x=\"1\" y=\"1\"></rect>"
            "<path d=\"M 4 12 C 12 12 14 5 20 5 C 26 5 28 14 40 9\"></path>",
            {22, 26, 30}, 0, 0)},
  };
  for (const auto& [view, want] : cases) {
    remount(vdom::component(view_icon, view_iconProps{view}));
    auto html = side.html();
    // Removes each " ns=svg" mark, seven characters with its leading space, which the page's
    // output carries and the expected strings do not.
    for (std::size_t at; (at = html.find(" ns=svg")) != std::string::npos;) html.erase(at, 7);
    EXPECT_NE(html.find(want), std::string::npos) << html;
  }
}

// Follows one stored mode across a click, a remount away from the console and the switch to the
// tab where the block disappears.
TEST_F(Bars, SideBar) {
  store().field<&settings::Settings::rotary_mode>().set(proto::RotaryMode::Send);
  mount(vdom::component(side_bar), true);
  EXPECT_EQ(side_attrs(".cv-rotary-modes", "class"), std::vector<std::string>{"cv-rotary-modes"});
  EXPECT_EQ(side_texts(".cv-rotary-modes button.toggled"), std::vector<std::string>{"Send"});
  side_click(".cv-rotary-modes button", 1);
  EXPECT_EQ(store().peek().rotary_mode, proto::RotaryMode::Gain);
  // Mounted without the console flag, the block is still there and still lights the stored mode,
  // only with the class that marks it unseen.
  remount(vdom::component(side_bar));
  EXPECT_EQ(side_attrs(".cv-rotary-modes", "class"),
            std::vector<std::string>{"cv-rotary-modes unseen"});
  EXPECT_EQ(side_texts(".cv-rotary-modes button.toggled"), std::vector<std::string>{"Gain"});
  // Both settings are needed: the Soft Controls tab counts only while the Layout view is open.
  store().field<&settings::Settings::view>().set(settings::View::Layout);
  store().field<&settings::Settings::layout_tab>().set(settings::LayoutTab::SoftControls);
  settle();
  EXPECT_TRUE(side.query_all(".cv-rotary-modes").empty());
}

}  // namespace
}  // namespace ui::console
