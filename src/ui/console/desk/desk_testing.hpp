#pragma once
// The console's pieces on the console alone on the fake page (the Edit and Layout screens in
// its place on their views) with the stores the root hands it, the mirror fed the engine's own
// deltas; a piece alone goes on the side page with the same stores.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/console/desk/console.hpp"
#include "src/ui/console/page.hpp"
#include "src/ui/edit/screen.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/layout_screen/testing/layout_screen_desk.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::console::testing {

namespace rt = proto::routing_testing;

// `layers` layers; strip n (1-based) a named plain channel "Sn" standing at place n − 1.
inline proto::MixerState laid_out(std::size_t layers, std::size_t strips) {
  auto s = proto::check_testing::fresh();
  s.layers.resize(layers);
  for (std::uint32_t n = 1; n <= strips; ++n) {
    s.strips.push_back(rt::channel(n, "S" + std::to_string(n)));
    const auto at = app::console::slot_at(n - 1);
    if (at.first >= s.layers.size()) continue;
    auto& slots = s.layers[at.first].slots;
    if (slots.size() <= at.second) slots.resize(std::size_t{at.second} + 1);
    slots[at.second] = proto::StripId{n};
  }
  s.next_id = static_cast<std::uint32_t>(strips) + 1;
  return s;
}

// The nodes `selector` finds inside `node`, in page order.
inline std::vector<shell::NodeId> inside(const shell::FakeShell& page, shell::NodeId node,
                                         const std::string& selector) {
  std::vector<shell::NodeId> out;
  for (auto id : page.query_all(selector))
    for (auto up = std::optional(id); up; up = page.parent_of(*up))
      if (*up == node) {
        out.push_back(id);
        break;
      }
  return out;
}

// The console page's columns, in slot order.
inline std::vector<shell::NodeId> console_columns(const shell::FakeShell& page) {
  const auto strips = page.query(".cv-console-main .cv-strips");
  return strips ? page.children(*strips) : std::vector<shell::NodeId>{};
}

// What the side page shows: a version (a new one mounts afresh) and the app.
struct Shown {
  struct App {
    int version = 0;
    std::shared_ptr<vdom::VNode> node;
    bool console_page = false;
  };
  rx::Signal<App> app{App{}};
};
inline vdom::VNode shown_app() {
  const auto app = vdom::use_context<Shown>().app.get();
  return app.node ? *app.node : vdom::placeholder();
}
// As on the console page, whose RotaryRow tells the bars where they stand.
inline vdom::VNode console_app() {
  vdom::use_context_provider<RotaryRow>(
      [] { return RotaryRow{rx::Signal<std::optional<double>>{std::nullopt}}; });
  return shown_app();
}
inline vdom::VNode side_host() {
  const auto app = vdom::use_context<Shown>().app.get();
  return vdom::el("div")
      .cls("cv-test-host")
      .child((app.console_page ? vdom::component(console_app) : vdom::component(shown_app))
                 .with_key(std::to_string(app.version)));
}

struct ConsoleValues : layout_screen::testing::LayoutValues {
  using LayoutValues::LayoutValues;
  recorder::ScreenState rec_screen;
  void provide(rx::Scope& s) const {
    LayoutValues::provide(s);
    s.provide(rec_screen);
  }
};

// The screen of the view: the console, the Edit screen or the Layout screen.
inline vdom::VNode console_views() {
  const auto& store = vdom::use_context<settings::SettingsStore>();
  switch (store.field<&settings::Settings::view>().get()) {
    case settings::View::Edit:
      return vdom::component(edit::edit_view);
    case settings::View::Layout:
      return vdom::component(layout_screen::layout_screen);
    default:
      return vdom::el("div").cls("cv-page").child(vdom::component(console));
  }
}

struct ConsoleDesk : section::testing::EditDeskOn<app::testing::ScreenDesk<ConsoleValues>> {
  vdom::VNode screen() override { return vdom::component(console_views); }
  Shown shown;
  const settings::SettingsStore& store() { return values->settings; }
  // `app` afresh on the side page with the root's stores.
  void mount(vdom::VNode app, bool console_page = false) {
    const int version = shown.app.peek().version + 1;
    shown.app.set(Shown::App{version, std::make_shared<vdom::VNode>(std::move(app)), console_page});
    if (side_root) return settle();
    mount_side(vdom::component(side_host), [this](vdom::Root& r) {
      values->provide(r.scope());
      r.scope().provide(shown);
    });
  }
  void remount(vdom::VNode app, bool console_page = false) { mount(std::move(app), console_page); }
  // The element children of the first node `selector` finds.
  std::vector<shell::NodeId> kids(const std::string& selector) {
    const auto at = side.query(selector);
    return at ? side.children(*at) : std::vector<shell::NodeId>{};
  }
  std::vector<std::string> kid_classes(const std::string& selector) {
    std::vector<std::string> out;
    for (auto id : kids(selector)) out.push_back(side.attribute(id, "class").value_or("<none>"));
    return out;
  }
  void kid_click(const std::string& selector, std::size_t nth) {
    const auto all = kids(selector);
    ASSERT_GT(all.size(), nth) << selector;
    side.dispatch(all[nth], "click");
    settle();
  }
  std::vector<std::string> side_texts(const std::string& selector) {
    return ui::shell::testing::texts(side, selector);
  }
  std::vector<std::string> side_attrs(const std::string& selector, const std::string& attr) {
    return ui::shell::testing::attrs(side, selector, attr);
  }
  void side_click(const std::string& selector, std::size_t nth = 0) {
    const auto all = side.query_all(selector);
    ASSERT_GT(all.size(), nth) << selector;
    side.dispatch(all[nth], "click");
    settle();
  }
  std::vector<std::string> notice_texts() {
    std::vector<std::string> out;
    for (const auto& n : values->notices.list().peek()) out.push_back(n.text);
    return out;
  }
};

}  // namespace ui::console::testing
