// The listen route, button and cell against the mirror of a connected engine, without the root.
#include "src/ui/stock/listen.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/connection/testing/stores_desk.hpp"

namespace ui::stock {
namespace {

using namespace ui::vdom;
using proto::StripId;
namespace rt = proto::routing_testing;

// Four strips, one for each outcome: named and unnamed buses, an index past the end, no bus at
// all, and a strip fed by solo. Two names are markup, to show that they come out as plain text.
proto::MixerState desk() {
  auto s = proto::check_testing::fresh();
  s.solo.name = "Mon";
  s.solo_buses.resize(2);
  s.solo_buses[0].name = "Phones";
  auto a = rt::channel(1, "A");
  // 0 is the main bus "Mon" and 2 is solo_buses[1], which has no name, hence "Mon · Solo 3".
  a.solo_to = {0, 2};
  auto b = rt::channel(2, "B");
  // Only indexes 0 to 2 exist here, so 5 falls back to its number, "Solo 6".
  b.solo_to = {5};
  auto c = rt::channel(3, "C");
  c.solo_to = {};
  auto d = rt::channel(4, "<img src=x onerror=alert(1)>");
  d.solo_to = {1};
  s.strips = {a, b, c, d};
  // Strip 4 is fed by a solo bus and sends to one: the loop note wins.
  s.connections.push_back(rt::from_solo(1, 0, proto::dest::Strip{StripId{4}}));
  s.solo_buses[0].name = "<img src=x onerror=alert(1)>";
  return s;
}

TEST(ListenRoute, NamesAndNotes) {
  const std::optional<proto::MixerState> s = desk();
  struct Case {
    std::uint32_t strip;
    std::optional<ListenRoute> route;
  };
  // Strip 4 keeps its route beside the loop note. Strip 9 is not on the desk, so it has no route
  // at all, unlike strip 3, whose route exists but is empty.
  const Case cases[] = {
      {1, ListenRoute{"Mon \u00b7 Solo 3", ""}},
      {2, ListenRoute{"Solo 6", ""}},
      {3, ListenRoute{"", kListenNoBus}},
      {4, ListenRoute{"<img src=x onerror=alert(1)>", kListenLoops}},
      {9, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(listen_route(s, StripId{c.strip}), c.route) << c.strip;
  EXPECT_EQ(listen_route(std::nullopt, StripId{1}), std::nullopt);
}

// Plays the parent: the signals feed the props, and a press is counted without changing
// `listening`.
struct CellParent {
  rx::Signal<std::uint32_t> strip{1u};
  rx::Signal<bool> listening{false};
  int toggles = 0;
};
CellParent* g_cell = nullptr;

// Keyed by the strip, so another strip mounts a fresh cell. The route memo captures its strip when
// it is created and would otherwise go on showing the first one.
VNode cell_app() {
  return component(listen_cell, listen_buttonProps{.strip = StripId{g_cell->strip.get()},
                                                   .listening = g_cell->listening.get(),
                                                   .on_toggle = [] { ++g_cell->toggles; }})
      .with_key(std::to_string(g_cell->strip.get()));
}

struct ListenCell : connection::testing::StoresDesk {
  CellParent parent;
  // g_cell must be set before mounting, because cell_app reads it in its first render. The engine
  // is provided on the root's scope, where the route hook looks it up.
  void SetUp() override {
    StoresDesk::SetUp();
    g_cell = &parent;
    open(desk());
    mount_side(component(cell_app), [this](vdom::Root& r) { r.scope().provide(values->engine); });
  }
  std::string plays() { return side.text(*side.query(".cv-stock-cell .cv-pick-value")); }
  std::string attr(const std::string& a) {
    return side.attribute(*side.query("button"), a).value_or("<none>");
  }
  void show(std::uint32_t strip, bool listening) {
    parent.strip.set(strip);
    parent.listening.set(listening);
    settle();
  }
};

TEST_F(ListenCell, ShowsTheRouteAndKeepsAnImpossibleListenSwitchableOff) {
  struct Case {
    std::uint32_t strip;
    bool listening;
    const char* plays;
    const char* hint;
    bool disabled;
  };
  // Strip 3 appears twice with the same note: disabled while off, enabled while listening. Strip 9
  // has no route, which gives the dash with the ordinary hint and an enabled button.
  const Case cases[] = {
      {1, false, "Mon \u00b7 Solo 3", kListenHint, false},
      {2, true, "Solo 6", kListenHint, false},
      {3, false, "\u2014", kListenNoBus, true},
      {3, true, "\u2014", kListenNoBus, false},
      {4, false, "<img src=x onerror=alert(1)>", kListenLoops, true},
      {9, false, "\u2014", kListenHint, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strip);
    show(c.strip, c.listening);
    EXPECT_EQ(plays(), c.plays);
    EXPECT_EQ(attr("title"), c.hint);
    EXPECT_EQ(side.attribute(*side.query("button"), "disabled").has_value(), c.disabled);
    EXPECT_EQ(attr("class").find("toggled") != std::string::npos, c.listening);
    EXPECT_EQ(side.text(*side.query(".cv-tile-caption")), "Plays on");
  }
  // The markup names reach the page as text and as a title, so no img element may exist.
  for (auto n : side.query_all("img")) ADD_FAILURE() << "markup from a name: " << n;
  show(1, false);
  side.click("button");
  settle();
  EXPECT_EQ(parent.toggles, 1);
}

}  // namespace
}  // namespace ui::stock
