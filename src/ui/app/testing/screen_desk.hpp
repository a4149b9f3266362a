#pragma once
// A screen alone on the fake page, with what the main window's root hands it but without the
// root: the window-wide stores (the engine handle over a link no process answers, the settings
// loaded from a temporary HOME, the app tier's stores), the window's handle, the platform, the
// tooltip and dropdown layers. A desk names its screen (`screen()`), adds its screens' own stores
// in `Values` and runs in `hooks()` the root's hooks its screens rely on. The same members as the
// root's desk (main_window/desk_fixture.hpp), so a screen's helpers stand on either.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shared-ui/src/components/dropdown/dropdown.hpp"
#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "src/settings/saver.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/app/scenes/partial_open.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/stores/controller_status.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/order_mode.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/save_as.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/testing/recording_window.hpp"
#include "src/ui/app/window/display.hpp"
#include "src/ui/app/window/trust.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/testing/stores_desk.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/hooks.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::app::testing {

// The stores the root makes for every screen, of the app tier and below, by the root's names.
struct WindowStores {
  WindowStores(connection::Engine e, settings::SettingsStore s)
      : engine(std::move(e)),
        settings(std::move(s)),
        alerts(engine.alerts),
        notices(engine.notices) {}
  connection::Engine engine;
  settings::SettingsStore settings;
  alert::AlertStore alerts;
  notices::Notices notices;
  shared_ui::components::dropdown::OpenState dropdown{std::nullopt};
  shared_ui::components::tooltip::TooltipState::Store tooltip;
  stores::CopyMode copy;
  stores::SwapMode swap;
  stores::SaveAs save_as;
  stores::EmptySlotOpen empty_slot;
  console::Modes modes;
  strip::SendFromHome send_home;
  console::Gestures gestures;
  console::JustDone done;
  stores::LayoutModes layout;
  stores::Reordering reordering;
  strip::Popups input_popups;
  stores::StripFilter strip_filter;
  file_browser::MovePopup move_popup;
  stores::UnitStatus units;
  scenes::Scenes scenes;
  stores::OrderMode order;
  stores::TopMenus menus;
  scenes::PartialOpen partial;
  // Worked out by the stand-in for the root at its first render, as the root's hooks do.
  console::Topology topology;
  scenes::NextScene next_scene;

  // What the root provides its screens; the tooltip's store only the desk's own page gets, as
  // the root's page does.
  void provide(rx::Scope& s) const {
    s.provide(engine);
    s.provide(settings);
    s.provide(alerts);
    s.provide(notices);
    s.provide(dropdown);
    s.provide(copy);
    s.provide(swap);
    s.provide(save_as);
    s.provide(empty_slot);
    s.provide(modes);
    s.provide(send_home);
    s.provide(gestures);
    s.provide(done);
    s.provide(layout);
    s.provide(reordering);
    s.provide(input_popups);
    s.provide(strip_filter);
    s.provide(move_popup);
    s.provide(units);
    s.provide(scenes);
    s.provide(order);
    s.provide(menus);
    s.provide(partial);
    if (!(topology.memo == decltype(topology.memo){})) s.provide(topology);
    if (!(next_scene.label == decltype(next_scene.label){})) s.provide(next_scene);
  }
};

// `Values` is WindowStores or a struct built on it with the stores of the desk's screens
// (constructed as WindowStores is, its `provide` providing them too).
template <class Values>
struct ScreenDesk : connection::testing::SideDesk<ScreenDesk<Values>> {
  std::string home;
  shell::FakeShell shell;
  std::shared_ptr<window::RecordingWindow> window = std::make_shared<window::RecordingWindow>();
  platform::RecordingPlatform platform_rec;
  // The platform the screen gets (a test may hand in a real one).
  platform::Platform* platform_used = &platform_rec;
  std::unique_ptr<rx::Scope> owner;
  std::unique_ptr<vdom::Root> root;
  std::optional<Values> values;
  std::vector<std::string> log;
  // The root's window events are not there: no channel.
  std::uint32_t window_channel = 0;

  // The screen, as the root would show it.
  virtual vdom::VNode screen() = 0;
  // The root's hooks the screen relies on, run in the stand-in for the root.
  virtual void hooks(const Values&) {}

  void SetUp() override {
    char t[] = "/tmp/cv-desk-XXXXXX";
    home = mkdtemp(t);
    setenv("HOME", home.c_str(), 1);
    rx::bind_ui_thread();
    task::set_loop(&this->loop);
    reset_globals();
    rx::set_log_sink([this](rx::Level, std::string_view text) { log.emplace_back(text); });
    owner = std::make_unique<rx::Scope>();
  }
  // The stores over a link no engine answers yet, and the screen mounted.
  void start() {
    auto engine = connection::make_engine(*owner, notices::Notices{}, alert::AlertStore(*owner),
                                          this->fake_link());
    values.emplace(engine, settings::SettingsStore(settings::Settings::load()));
    root = std::make_unique<vdom::Root>(vdom::component(stand_in), shell.sink(), &this->loop);
    shell.connect(*root);
    values->provide(root->scope());
    root->scope().provide(values->tooltip);
    root->scope().provide(window::WindowHandle(window));
    root->scope().provide(platform_used);
    root->scope().provide(Mounted{this});
    root->mount();
    settle();
  }
  void TearDown() override {
    this->side_root.reset();
    window->close_child();
    root.reset();
    values.reset();
    owner.reset();
    this->loop.run_ready();
    EXPECT_TRUE(settings::flush(std::chrono::seconds(60))) << "the settings saver did not answer";
    reset_globals();
    task::set_loop(nullptr);
    rx::set_log_sink({});
    std::filesystem::remove_all(home);
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      this->loop.run_ready();
      if (root) root->flush();
      if (window->child_root) window->child_root->flush();
      if (this->side_root) this->side_root->flush();
    }
  }
  // A button's hint, as the window's tooltip shows it on a mouse hover.
  std::string hint(vdom::wire::NodeId id) {
    vdom::wire::EventData mouse;
    mouse.pointer_type = "mouse";
    shell.dispatch(id, "pointerenter", mouse);
    settle();
    const auto tip = shell.query(".tooltip");
    std::string out = tip ? shell.text(*tip) : "<no tooltip>";
    shell.dispatch(id, "pointerleave", mouse);
    settle();
    return out;
  }
  // Hands a side page the stores the screen gets.
  void provide_values(rx::Scope& s) const { values->provide(s); }
  void find_window_channel() {}
  std::size_t logged(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& l : log) n += l == text;
    return n;
  }

 private:
  struct Mounted {
    ScreenDesk* desk;
  };
  static void reset_globals() {
    window::ON_CHOSEN_DISPLAY = false;
    window::forget_trust();
  }
  // In the root's place: the stores it works out by hooks, the desk's hooks, the tooltip and
  // dropdown layers and the screen.
  static vdom::VNode stand_in() {
    auto* desk = vdom::use_context<Mounted>().desk;
    auto& v = *desk->values;
    v.topology = console::Topology{console::use_topology(v.engine.keyed)};
    vdom::use_context_provider<console::Topology>([&] { return v.topology; });
    v.next_scene = scenes::NextScene{scenes::use_next_scene(v.scenes)};
    vdom::use_context_provider<scenes::NextScene>([&] { return v.next_scene; });
    desk->hooks(v);
    return vdom::el("div")
        .cls("cv-container")
        .child(vdom::component(shared_ui::components::tooltip::global_tooltip))
        .child(vdom::component(shared_ui::components::dropdown::global_dropdown))
        .child(vdom::el("div").cls("cv-main").child(desk->screen()));
  }
};

}  // namespace ui::app::testing
