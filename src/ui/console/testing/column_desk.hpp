#pragma once
// The column page beside the console alone on the fake page, with the stores the root hands
// them, on the manual UI clock: the mirror is fed the engine's own deltas for what the controls
// send, and the link's fake connection records every command.

#include <string>
#include <utility>
#include <vector>

#include "src/ui/app/testing/screen_desk.hpp"
#include "src/ui/console/desk/console.hpp"
#include "src/ui/console/testing/column_page.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::console::testing {

// The stores of the root's the console's columns read beside the app tier's.
struct ColumnValues : app::testing::WindowStores {
  using WindowStores::WindowStores;
  soft::Controls soft_controls;
  recorder::ScreenState rec_screen;
  strip_files::MenuState strip_menu;
  void provide(rx::Scope& s) const {
    WindowStores::provide(s);
    s.provide(soft_controls);
    s.provide(rec_screen);
    s.provide(strip_menu);
  }
};

struct ColumnDesk : section::testing::EditDeskOn<app::testing::ScreenDesk<ColumnValues>> {
  using Desk = section::testing::EditDeskOn<app::testing::ScreenDesk<ColumnValues>>;
  vdom::VNode screen() override { return vdom::component(console::console); }
  void TearDown() override {
    side_root.reset();
    PAGE_SHOWS.reset();
    Desk::TearDown();
  }
  // Connected with `s`; the page shows `strips`. The console stays on the Console view, which
  // keeps the console's modes.
  void open_page(proto::MixerState s, std::vector<std::uint32_t> strips) {
    open(std::move(s));
    show(std::move(strips));
    side.set_rect(".cv-fader", {0, 0, 40, 240});
    side.set_rect(".cv-fader-cap", {0, 0, 40, 40});
    mount_side(vdom::component(column_page), [this](vdom::Root& r) { values->provide(r.scope()); });
  }
  void show(std::vector<std::uint32_t> strips, proto::HomeView view = proto::HomeView::Standard,
            bool expanded = false) {
    PageShows p{{}, view, expanded};
    for (auto id : strips) p.strips.push_back(proto::StripId{id});
    PAGE_SHOWS.set(std::move(p));
    settle();
  }
  // The column of the strip, for selectors under it.
  static std::string col(std::uint32_t id) {
    return "[data-cv-strip=\"" + std::to_string(id) + "\"] ";
  }
  vdom::wire::NodeId at(const std::string& selector) {
    const auto n = side.query(selector);
    EXPECT_TRUE(n) << selector;
    return n.value_or(0);
  }
  std::string cls(const std::string& selector) {
    return side.attribute(at(selector), "class").value_or("<none>");
  }
  std::string txt(const std::string& selector) { return side.text(at(selector)); }
  std::vector<std::string> texts(const std::string& selector) {
    return ui::shell::testing::texts(side, selector);
  }
  void click(const std::string& selector) {
    side.dispatch(at(selector), "click");
    settle();
  }
  static vdom::wire::EventData mouse(double y, std::uint16_t buttons = 1) {
    vdom::wire::EventData d;
    d.client_y = y;
    d.buttons = buttons;
    d.pointer_type = "mouse";
    return d;
  }
  static vdom::wire::EventData touch(std::int32_t id, double y) {
    vdom::wire::EventData d;
    d.client_y = y;
    d.pointer_id = id;
    d.pointer_type = "touch";
    return d;
  }
  // A mouse drag of the strip's fader through each y, from y0; released unless `hold`.
  void mouse_drag(const std::string& fader, double y0, std::vector<double> ys, bool hold = false) {
    side.dispatch(at(fader), "mousedown", mouse(y0));
    settle();
    for (double y : ys) {
      side.dispatch(at(".cv-drag-overlay"), "mousemove", mouse(y));
      settle();
    }
    if (!hold) mouse_up(ys.empty() ? y0 : ys.back());
  }
  void mouse_up(double y) {
    side.dispatch(at(".cv-drag-overlay"), "mouseup", mouse(y, 0));
    settle();
  }
};

}  // namespace ui::console::testing
