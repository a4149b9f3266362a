#include "src/ui/main_window/main_window.hpp"
#include "src/ui/benchmark/benchmark.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "shared-ui/src/app_styles.hpp"
#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/dropdown/dropdown.hpp"
#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "shared-ui/src/events/events.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/settings/saver.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/app/scenes/partial_open.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/order_mode.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/app/window/display.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/bottom_bar/bottom_bar.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/desk/bars.hpp"
#include "src/ui/console/desk/console.hpp"
#include "src/ui/controller/root.hpp"
#include "src/ui/edit/screen.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/input_page/page/page.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/inserts/settings_popup.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/levels/levels.hpp"
#include "src/ui/lock/lock_screen.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/ui/main_window/root_parts.hpp"
#include "src/ui/main_window/touch_env.hpp"
#include "src/ui/main_window/update_offer.hpp"
#include "src/ui/match_gain/match_gain.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/notices/notifications.hpp"
#include "src/ui/permissions/permissions.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/screen/screen.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/settings_screen/settings_screen.hpp"
#include "src/ui/settings_screen/solo_bus.hpp"
#include "src/ui/soft/page.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/ui/top_bar/top_bar.hpp"
#include "src/ui/top_bar/top_clock.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/rx/log.hpp"

namespace ui::main_window {

using namespace ui::vdom;
using namespace std::chrono_literals;
using shared_ui::components::dropdown::OpenState;
using shared_ui::components::tooltip::TooltipState;

const char* const READINESS_SCRIPT =
    "const ready = () =>\n"
    "/\\b(dark|light)\\b/.test(document.body.className)\n"
    "&& [...document.querySelectorAll('link[rel=stylesheet]')].every(l => l.sheet);\n"
    "const poll = () =>\n"
    "{ if (ready()) channel.send(true); else setTimeout(poll, 16); };\n"
    "poll();";

std::string head() {
  return shared_ui::app_styles::head_links() + "<link rel=\"stylesheet\" href=\"" +
         THEME_CSS.url() + "\"><link rel=\"stylesheet\" href=\"" + APP_CSS.url() +
         "\"><link rel=\"stylesheet\" href=\"" + LEVELS_CSS.url() +
         "\"><link rel=\"stylesheet\" href=\"" + CONSOLE_CSS.url() +
         "\"><link rel=\"stylesheet\" href=\"" + INPUTS_CSS.url() +
         "\"><link rel=\"stylesheet\" href=\"" + PERF_CSS.url() +
         "\"><link rel=\"stylesheet\" href=\"" + STRIP_CSS.url() +
         "\"><link rel=\"stylesheet\" href=\"" + STOCK_CSS.url() +
         "\"><link rel=\"stylesheet\" href=\"" + AUTOMIX_CSS.url() + "\">";
}

std::vector<Menu> menu_bar() {
  return {
      {"Corvalune", {{"app_quit", "Quit Corvalune", "<Primary>q"}}},
      {"File",
       {{"file_new", "New Session", "<Primary>n"},
        {},
        {"file_save", "Save Session", "<Primary>s"},
        {"file_save_as", "Save Session As...", "<Primary><Shift>s"}}},
      {"Edit",
       {{"edit_undo", "Undo", "<Primary>z", "Undo"},
        {"edit_redo", "Redo", "<Primary><Shift>z", "Redo"},
        {},
        {"edit_cut", "Cut", "<Primary>x", "Cut"},
        {"edit_copy", "Copy", "<Primary>c", "Copy"},
        {"edit_paste", "Paste", "<Primary>v", "Paste"},
        {"edit_select_all", "Select All", "<Primary>a", "SelectAll"}}},
      {"Engine",
       {{"engine_start", "Start Engine", ""},
        {"engine_restart", "Restart Engine", ""},
        {"engine_stop", "Stop Engine", ""}}},
      {"Help",
       {{"help_check_updates", "Check for Updates...", ""},
        {},
        {"help_open_logs", "Open Logs Folder", ""},
        {"help_open_sessions", "Open Sessions Folder", ""}}},
  };
}

namespace {

// Shown and focused once the page is styled, at the latest 1.5 s after the start.
task::Task<void> reveal_window_when_styled(Root* root, app::window::WindowHandle window) {
  auto ch = root->eval_channel(READINESS_SCRIPT);
  ChannelLease lease(root, ch.id);
  auto wait_ready = [](task::Receiver<std::string>& r) -> task::Task<void> {
    (void)co_await r.recv();
  };
  auto deadline = []() -> task::Task<void> { co_await task::sleep(1500ms); };
  std::vector<task::Task<void>> both;
  both.push_back(wait_ready(ch.messages));
  both.push_back(deadline());
  (void)co_await task::when_any(std::move(both));
  if (window) window->reveal();
}

void end_process(const Quit* quit, int code) {
  // The units end their sessions when the console quits.
  controller::xtouch_ext::bye_all();
  settings::flush();
  if (quit && quit->exit) quit->exit(code);
}

// The quit question; the window stays open while it is up.
bool ask_quit(const connection::Engine& engine, const alert::AlertStore& alerts, const Quit* quit,
              const app::window::WindowHandle& window, rx::Scope* scope) {
  if (window && window->recovering()) {
    // The page cannot show a question while it is coming back.
    end_process(quit, 0);
    return false;
  }
  engine.start_locked.set(false);
  // The question comes to the front, also when the quit came from elsewhere.
  if (window) window->make_key_and_front();
  const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.peek());
  alert::Alert a;
  a.title = "Quit Corvalune";
  a.cancel = true;
  if (connected) {
    a.content = "The engine can keep passing audio after this window closes. Shut it down too?";
    a.yes = "Leave Running";
    a.no = "Shut Down Engine";
  } else {
    a.yes = "Quit";
  }
  std::weak_ptr<app::window::Window> weak = window;
  alerts.show(a, [engine, quit, scope, weak](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes) {
      end_process(quit, 0);
    } else if (r == alert::AlertResult::No) {
      auto ack = std::make_shared<task::OnceReceiver<connection::Ack>>(engine.stop_and_wait());
      auto wait = [](std::shared_ptr<task::OnceReceiver<connection::Ack>> stopped,
                     const Quit* q) -> task::Task<void> {
        auto acked =
            [](std::shared_ptr<task::OnceReceiver<connection::Ack>> once) -> task::Task<void> {
          (void)co_await once->recv();
        };
        auto limit = []() -> task::Task<void> { co_await task::sleep(4s); };
        std::vector<task::Task<void>> both;
        both.push_back(acked(stopped));
        both.push_back(limit());
        (void)co_await task::when_any(std::move(both));
        end_process(q, 0);
      };
      task::spawn(*scope, wait(ack, quit));
    } else if (auto w = weak.lock()) {
      // Cancelled, the console goes on: a session's end held for the question goes on too.
      w->hold_system_quit(false);
    }
  });
  return false;
}

// The system's own quit (the desktop session ending). With the engine stopping, or none
// connected to ask about (the question would offer only Quit), the window ends at once;
// otherwise the quit question, the session's end held until it is answered.
void system_quit(const connection::Engine& engine, const Quit* quit,
                 const app::window::WindowHandle& window) {
  const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.peek());
  if (connection::ENGINE_STOPPING.load(std::memory_order_acquire) || !connected) {
    rx::log(rx::Level::Info, "quit: asked by the system with the engine stopped or stopping");
    end_process(quit, 0);
    return;
  }
  rx::log(rx::Level::Info, "quit: asked by the system (logout, shutdown): the quit dialog");
  if (!window) return;
  window->hold_system_quit(true);
  window->close_request();
}

const char* view_name(settings::View v) {
  switch (v) {
    case settings::View::Console:
      return "Console";
    case settings::View::Edit:
      return "Edit";
    case settings::View::Layout:
      return "Layout";
    case settings::View::Sessions:
      return "Sessions";
    case settings::View::Settings:
      return "Settings";
    case settings::View::Recorder:
      return "Recorder";
  }
  return "";
}

VNode page_view() {
  auto& settings = use_context<settings::SettingsStore>();
  const auto view = settings.field<&settings::Settings::view>().get();
  return el("div")
      .cls("cv-page")
      .attr("data-cv-view", view_name(view))
      .child(component(console::console));
}

}  // namespace

namespace {

// What the Escape cascade can close: the root's stores that hold something open.
struct OpenStates {
  connection::Engine engine;
  settings::SettingsStore settings;
  OpenState dropdown;
  file_browser::OpenPrompt prompt;
  benchmark::SetupPopup bench_setup;
  inputs_popup::InputsOf inputs_of;
  app::strip::Popups input_popups;
  settings_screen::FollowPick follow_pick;
  settings_screen::AddDevice add_device;
  recorder::ScreenState rec_screen;
  file_browser::MovePopup move_popup;
  strip_files::MenuState strip_menu;
  edit::CopyPopups copy_popups;
  templates::LookPopup look;
  app::stores::LayoutModes layout;
  app::stores::Reordering reordering;
  app::scenes::PartialOpen partial;
  app::stores::TopMenus menus;
  app::stores::CopyMode copy;
  app::stores::SwapMode swap;
  app::stores::OrderMode order;
  app::strip::SendFromHome send_home;
};

// The Escape cascade: closes the first thing that is open, one level per press.
void close_one(const OpenStates& o) {
  // The send strip shown in the Edit view, noted before anything closes.
  std::optional<proto::StripId> send_of;
  if (o.settings.field<&settings::Settings::view>().peek() == settings::View::Edit)
    if (const auto sel = o.settings.field<&settings::Settings::selected_strip>().peek())
      if (const proto::Strip* s = o.engine.keyed->find(*sel)) send_of = s->send_of;
  if (o.dropdown.peek()) return o.dropdown.set(std::nullopt);
  // A name prompt stands over whatever it names in (a move popup's browser too).
  if (file_browser::close_name_prompt(o.prompt)) return;
  // The popups of the screens that exist so far.
  if (app::texts::close_device_pick()) return;
  if (benchmark::close_setup_popup(o.bench_setup)) return;
  if (inputs_popup::close_inputs_popup(o.inputs_of)) return;
  if (app::strip::close_patch(o.input_popups)) return;
  if (app::strip::close_routes(o.input_popups)) return;
  if (app::strip::close_other_inputs(o.input_popups)) return;
  if (stock::close_key_picker()) return;
  if (settings_screen::close_follow_picker(o.follow_pick)) return;
  if (settings_screen::close_add_device(o.add_device)) return;
  if (recorder::close_remap_popup(o.rec_screen)) return;
  if (recorder::close_outs_picker(o.rec_screen)) return;
  if (recorder::close_tracks_popup(o.rec_screen)) return;
  if (file_browser::close_move_popup(o.move_popup)) return;
  if (strip_files::close_strip_popup(o.strip_menu)) return;
  if (edit::close_copy_name(o.copy_popups)) return;
  if (edit::close_copy_template(o.copy_popups)) return;
  // An insert's settings open inside the template editor close before the editor.
  if (edit::close_insert_settings(o.engine.insert_settings)) return;
  if (templates::close_template_editor(o.settings, o.look)) return;
  if (layout_screen::close_strips_modes(o.layout, o.reordering)) return;
  if (o.partial.open.peek()) return o.partial.open.set(std::nullopt);
  for (const auto* flag : {&o.menus.session, &o.menus.clock, &o.menus.notices})
    if (flag->peek()) return flag->set(false);
  if (o.copy.source.peek()) return o.copy.source.set(std::nullopt);
  if (o.swap.source.peek()) return o.swap.source.set(std::nullopt);
  if (o.order.on.peek()) return o.order.on.set(false);
  if (send_of) {
    const auto& st = o.engine.state.peek();
    app::strip::close_send_strip(o.settings, o.send_home, *send_of, st ? &*st : nullptr);
  }
}

// The layer bar and side bar around a screen.
VNode console_wrapper(VNode screen) {
  return el("div")
      .cls("cv-console")
      .child(component(console::layer_bar))
      .child(std::move(screen))
      .child(component(console::side_bar));
}
}  // namespace

void provide(rx::Scope& scope, const RootValues& v) {
  scope.provide(v.engine);
  scope.provide(v.settings);
  scope.provide(v.dropdown);
  scope.provide(v.alerts);
  scope.provide(v.notices);
  scope.provide(v.copy);
  scope.provide(v.swap);
  scope.provide(v.save_as);
  scope.provide(v.topology);
  scope.provide(v.next_scene);
  scope.provide(v.empty_slot);
  scope.provide(v.modes);
  scope.provide(v.copy_popups);
  scope.provide(v.bench_setup);
  scope.provide(v.send_home);
  scope.provide(v.gestures);
  scope.provide(v.done);
  scope.provide(v.layout);
  scope.provide(v.reordering);
  scope.provide(v.rec_screen);
  scope.provide(v.strip_menu);
  scope.provide(v.input_popups);
  scope.provide(v.strip_filter);
  scope.provide(v.soft_controls);
  scope.provide(v.inputs_of);
  scope.provide(v.move_popup);
  scope.provide(v.prompt);
  scope.provide(v.follow_pick);
  scope.provide(v.add_device);
  scope.provide(v.look);
  scope.provide(v.units);
  scope.provide(v.scenes);
  scope.provide(v.menus);
}

VNode main_window() {
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  // 1. The page generation first.
  const auto generation = use_page_generation();
  plugin_area::use_hand_hover(generation);
  // 2–6. The window-wide stores.
  auto& settings = use_context_provider<settings::SettingsStore>(
      [] { return settings::SettingsStore(settings::Settings::load()); });
  use_context_provider<TooltipState::Store>([] { return TooltipState::Store{}; });
  auto& dropdown = use_context_provider<OpenState>([] { return OpenState{std::nullopt}; });
  const auto cards_up = use_context_provider<widgets::CardsUp>([] { return widgets::CardsUp{}; });
  auto& notices = use_context_provider<notices::Notices>([] { return notices::Notices{}; });
  auto& alerts =
      use_context_provider<alert::AlertStore>([scope] { return alert::AlertStore(*scope); });
  // A fault in the loop's work (a posted task, a timer, an event handler) is shown with its
  // text, not only logged: a press that did nothing says why.
  use_hook<bool>([&] {
    task::set_fault_handler([notices](const std::string& text) {
      notices.offer(notices::kWarning, "Not done: " + text);
    });
    return true;
  });
  use_drop([] { task::set_fault_handler({}); });
  // 7. The engine link.
  const auto* link_options = try_use_context<EngineOptions>();
  connection::LinkOptions link = link_options ? link_options->options : connection::LinkOptions{};
  // Without it the loop drops every plug-in menu the engine relays.
  if (!link.embedded) link.embedded = [] { return plugin_area::embedded(); };
  auto engine_value = connection::use_engine(notices, alerts, std::move(link));
  auto& engine = use_context_provider<connection::Engine>([&] { return engine_value; });
  // 9. The shell's handle of this window, how the process ends, the platform.
  const app::window::WindowHandle* window_ptr = try_use_context<app::window::WindowHandle>();
  const app::window::WindowHandle window = window_ptr ? *window_ptr : nullptr;
  const Quit* quit = try_use_context<Quit>();
  platform::Platform* const* platform_ptr = try_use_context<platform::Platform*>();
  platform::Platform* const platform = platform_ptr ? *platform_ptr : nullptr;
  // 10. Fixed-display mode.
  app::window::use_fixed_display(settings, notices);
  // 11. start_reveal: once, after the first render.
  use_effect(
      [root, window, scope] { task::spawn(*scope, reveal_window_when_styled(root, window)); });
  // 12. theme_class: after every theme change and every new page generation.
  use_effect([root, generation, settings] {
    (void)generation.get();
    const bool dark = settings.field<&settings::Settings::dark_mode>().get();
    root->eval(std::string("document.body.className = ") + (dark ? "\"dark \"" : "\"light \"") +
               ";");
  });
  // 13–15. The stage order, strip copy and strip swap modes.
  auto& order =
      use_context_provider<app::stores::OrderMode>([] { return app::stores::OrderMode{}; });
  auto& copy = use_context_provider<app::stores::CopyMode>([] { return app::stores::CopyMode{}; });
  auto& swap = use_context_provider<app::stores::SwapMode>([] { return app::stores::SwapMode{}; });
  // How the Edit view's empty-slot panel was opened.
  auto& empty_slot =
      use_context_provider<app::stores::EmptySlotOpen>([] { return app::stores::EmptySlotOpen{}; });
  // 16. The console's modes: a spill, a send strip's sends, all faders, the surfaces' link.
  auto& modes = use_context_provider<app::console::Modes>([] { return app::console::Modes{}; });
  // The gestures across faders and the done mark the console's columns show.
  auto& gestures =
      use_context_provider<app::console::Gestures>([] { return app::console::Gestures{}; });
  auto& done =
      use_context_provider<app::console::JustDone>([] { return app::console::JustDone{}; });
  // The Input and Outputs pages' popups, and the strip filter the patching popups share.
  auto& input_popups =
      use_context_provider<app::strip::Popups>([] { return app::strip::Popups{}; });
  auto& strip_filter =
      use_context_provider<app::stores::StripFilter>([] { return app::stores::StripFilter{}; });
  // Which device's inputs popup is open.
  auto& inputs_of =
      use_context_provider<inputs_popup::InputsOf>([] { return inputs_popup::InputsOf{}; });
  // The file browsers' move popup.
  auto& move_popup =
      use_context_provider<file_browser::MovePopup>([] { return file_browser::MovePopup{}; });
  // The name prompt showing.
  auto& prompt =
      use_context_provider<file_browser::OpenPrompt>([] { return file_browser::OpenPrompt{}; });
  // The solo buses' follow picker, the Devices page's Add device panel and the template look
  // popup.
  auto& follow_pick = use_context_provider<settings_screen::FollowPick>(
      [] { return settings_screen::FollowPick{}; });
  auto& add_device =
      use_context_provider<settings_screen::AddDevice>([] { return settings_screen::AddDevice{}; });
  auto& look = use_context_provider<templates::LookPopup>([] { return templates::LookPopup{}; });
  // What the control surfaces last reported.
  auto& units =
      use_context_provider<app::stores::UnitStatus>([] { return app::stores::UnitStatus{}; });
  // Where scene stepping stands.
  auto& scenes = use_context_provider<app::scenes::Scenes>([] { return app::scenes::Scenes{}; });
  // The Strip page's copy popups.
  auto& copy_popups = use_context_provider<edit::CopyPopups>([] { return edit::CopyPopups{}; });
  // Where the send strip's popup was opened from.
  auto& send_home =
      use_context_provider<app::strip::SendFromHome>([] { return app::strip::SendFromHome{}; });
  // The Recorder screen's tab, Takes pick and popups.
  auto& rec_screen =
      use_context_provider<recorder::ScreenState>([] { return recorder::ScreenState{}; });
  // The strip files menu's popup, marks, folder, copy scope and the Layout list's picks.
  auto& strip_menu =
      use_context_provider<strip_files::MenuState>([] { return strip_files::MenuState{}; });
  // The Layout screen's modes and its layer reordering.
  auto& layout =
      use_context_provider<app::stores::LayoutModes>([] { return app::stores::LayoutModes{}; });
  auto& reordering =
      use_context_provider<app::stores::Reordering>([] { return app::stores::Reordering{}; });
  // The soft controls' holds, releases, picks and flip; the control surfaces act through them.
  auto& soft_controls = use_context_provider<soft::Controls>([] { return soft::Controls{}; });
  // 17. Modes that end with a spill or another page.
  use_page_mode_effects(settings, modes, copy, swap);
  soft::use_release_retry(engine, settings, modes, soft_controls);
  controller::use_controllers(settings, engine.start_locked, copy, swap);
  // 18. current_page.
  auto current_page = use_memo([settings]() -> Page {
    const auto view = settings.field<&settings::Settings::view>().get();
    return {view, settings.field<&settings::Settings::section>().get()};
  });
  // 19.
  use_state_mode_effects(settings, modes, engine, current_page, copy, swap, layout, soft_controls);
  // 20. The top bar's menus, the partial recall dialog, the on-screen keyboard's request.
  auto& menus = use_context_provider<app::stores::TopMenus>([] { return app::stores::TopMenus{}; });
  auto& partial =
      use_context_provider<app::scenes::PartialOpen>([] { return app::scenes::PartialOpen{}; });
  // The next scene, for the soft controls' GO.
  const auto next_scene = app::scenes::use_next_scene(scenes);
  use_context_provider<app::scenes::NextScene>([&] { return app::scenes::NextScene{next_scene}; });
  auto keyboard = use_signal(std::optional<touch::KbRequest>{});
  // 21.
  use_close_keyboard_on_reload(generation, keyboard);
  // 22. The overlay window and the notice feed.
  const auto overlay_open = overlay::use_overlay(alerts, settings, engine, keyboard);
  // The touch screen: the page program here, the touch task delivering to it.
  const auto touch_page = touch::use_touch_page(generation, keyboard);
  const touch::Reader* touch_reader = try_use_context<touch::Reader>();
  const touch::Mouse* touch_mouse = try_use_context<touch::Mouse>();
  touch::use_touch(touch_env(engine, settings, alerts, window, platform, touch_page,
                             touch_mouse ? *touch_mouse : nullptr),
                   platform && platform->wayland(), touch_reader ? *touch_reader : touch::Reader{});
  use_notice_feed(engine, notices);
  // 24. One quiet update check after start.
  update_offer::use_startup_checks(engine, alerts);
  // 25. The benchmark memos and the result popup.
  auto& bench_setup =
      use_context_provider<benchmark::SetupPopup>([] { return benchmark::SetupPopup{}; });
  const auto bench = use_bench_memos(engine, bench_setup);
  // 26. permissions_granted: the microphone needs no grant here; the accessibility trust is
  // asked without a prompt until it holds.
  auto permissions_granted = permissions::use_permissions_done();
  // 27. The meter feed.
  meter::use_meter_feed(engine, generation);
  match_gain::use_match_answers(engine, alerts, notices);
  // 28. The console topology; the console follows the selected strip; the quit hook.
  const auto topology = app::console::use_topology(engine.keyed);
  use_context_provider<app::console::Topology>([&] { return app::console::Topology{topology}; });
  use_follow_selected_strip(settings, modes, engine);
  use_hook<bool>([&] {
    if (window) {
      // The window keeps these handlers: they hold it weakly, or neither would ever go.
      std::weak_ptr<app::window::Window> weak = window;
      window->set_close_handler([engine, alerts, quit, weak, scope] {
        return ask_quit(engine, alerts, quit, weak.lock(), scope);
      });
      window->set_system_quit_handler(
          [engine, quit, weak] { system_quit(engine, quit, weak.lock()); });
    }
    return true;
  });
  // The General page's Check for Updates, as the menu's, but the page's own.
  use_context_provider<settings_screen::UpdateCheck>([&] {
    return settings_screen::UpdateCheck{[engine, alerts](rx::Scope& owner) {
      update_offer::check_for_updates(owner, engine, alerts, true);
    }};
  });
  // 29. Save As.
  auto& save_as = use_context_provider<app::stores::SaveAs>([] { return app::stores::SaveAs{}; });
  // 30. The menu handler and the window's keys.
  use_hook<bool>([&] {
    if (!window) return true;
    std::weak_ptr<app::window::Window> weak = window;
    window->set_menu_handler(
        [engine, alerts, weak, platform, save_as, scenes, scope](const std::string& id) {
          if (lock::blocking(engine)) return;
          if (id == "app_quit") {
            if (auto w = weak.lock()) w->close_request();
          } else if (id == "engine_start") {
            engine.start();
          } else if (id == "engine_restart") {
            top_bar::confirm_restart(engine, alerts);
          } else if (id == "engine_stop") {
            top_bar::confirm_stop(engine, alerts);
          } else if (id == "file_save_as") {
            save_as.open.set(true);
          } else if (id == "help_check_updates") {
            update_offer::check_for_updates(*scope, engine, alerts, true);
          } else if (id == "help_open_logs" || id == "help_open_sessions") {
            if (platform)
              if (auto dir = settings::Settings::file())
                (void)platform->open_folder(dir->parent_path() /
                                            (id == "help_open_logs" ? "logs" : "sessions"));
          } else if (id == "file_save") {
            sessions_screen::save(engine, save_as.open);
          } else if (id == "file_new") {
            sessions_screen::replace_session(engine, alerts, save_as.open, scenes,
                                             proto::cmd::NewSession{});
          }
        });
    return true;
  });
  // A running engine cannot be started again.
  use_effect([window, engine] {
    const bool running = std::holds_alternative<connection::link::Connected>(engine.link.get());
    if (window) window->set_menu_enabled("engine_start", !running);
  });
  const OpenStates open_states{.engine = engine,
                               .settings = settings,
                               .dropdown = dropdown,
                               .prompt = prompt,
                               .bench_setup = bench_setup,
                               .inputs_of = inputs_of,
                               .input_popups = input_popups,
                               .follow_pick = follow_pick,
                               .add_device = add_device,
                               .rec_screen = rec_screen,
                               .move_popup = move_popup,
                               .strip_menu = strip_menu,
                               .copy_popups = copy_popups,
                               .look = look,
                               .layout = layout,
                               .reordering = reordering,
                               .partial = partial,
                               .menus = menus,
                               .copy = copy,
                               .swap = swap,
                               .order = order,
                               .send_home = send_home};
  shared_ui::events::use_window_events([alerts, settings, engine, copy, swap, modes, open_states,
                                        cards_up](shared_ui::events::WindowEvent e) {
    if (e.type != "keydown") return;
    const bool blocking = lock::blocking(engine);
    if (blocking && engine.start_locked.peek()) return;
    if (alerts.consume_keydown_when_modal(e.key)) return;
    if (blocking) return;
    // A card up takes the keys: the page behind it hears only its Escape.
    if (cards_up.any() && e.code != "Escape") return;
    if (e.code == "KeyV" && e.ctrl && !e.typing) {
      settings.toggle_dark_mode();
    } else if (e.code == "Escape" && !e.typing) {
      close_one(open_states);
    } else if ((e.code == "ArrowLeft" || e.code == "ArrowRight") && !e.ctrl && !e.typing) {
      if (copy.source.peek() || swap.source.peek()) return;
      const auto view = settings.field<&settings::Settings::view>().peek();
      if (view != settings::View::Console && view != settings::View::Edit) return;
      const auto& state = engine.state.peek();
      if (!state) return;
      if (const auto to = neighbour_slot(e.code == "ArrowLeft" ? -1 : 1, settings, modes, *state)) {
        const auto& [layer, slot, strip] = *to;
        settings.select_at(strip, layer, slot);
      }
    }
  });
  // 31. The engine and device offers, then the send strip's colour.
  use_engine_offers(engine, alerts, permissions_granted);
  const auto send_color = use_send_strip_color(engine, modes);

  use_hook<bool>([&] {
    if (const auto* on = scope->find<OnRootValues>(); on && on->fn)
      on->fn(RootValues{engine,
                        settings,
                        dropdown,
                        alerts,
                        notices,
                        copy,
                        swap,
                        keyboard,
                        save_as,
                        permissions_granted,
                        app::console::Topology{topology},
                        app::scenes::NextScene{next_scene},
                        empty_slot,
                        modes,
                        copy_popups,
                        bench_setup,
                        send_home,
                        gestures,
                        done,
                        layout,
                        reordering,
                        rec_screen,
                        strip_menu,
                        input_popups,
                        strip_filter,
                        soft_controls,
                        inputs_of,
                        move_popup,
                        prompt,
                        follow_pick,
                        add_device,
                        look,
                        units,
                        scenes,
                        menus});
    return true;
  });

  const auto recovery = use_recovery_tick();

  // 32. The render.
  (void)recovery.get();
  const auto view = settings.field<&settings::Settings::view>().get();
  const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.get());
  std::string cls = "cv-container";
  if (!connected) cls += " offline";
  if (const auto& color = send_color.get()) {
    cls += " cv-mix-on";
    if (*color) cls += " group-color-" + std::to_string(static_cast<unsigned>(**color));
  }
  if (window && window->recovering()) return placeholder();
  const bool granted = permissions_granted.get();
  const bool blocked = alerts.visible().get() || engine.insert_settings.get().has_value() ||
                       engine.start_locked.get();
  const bool bench_running = bench.in_progress.get();
  const bool popup = bench_setup.open.get() && !bench.in_progress.get();
  VNode page = placeholder();
  if (granted && !bench.in_progress.get()) {
    switch (view) {
      case settings::View::Sessions:
        page = console_wrapper(component(sessions_screen::sessions_screen));
        break;
      case settings::View::Settings:
        page = console_wrapper(component(settings_screen::settings_screen));
        break;
      case settings::View::Recorder:
        page = console_wrapper(component(recorder::recorder_screen));
        break;
      case settings::View::Layout:
        page = el("div")
                   .cls("cv-page")
                   .attr("data-cv-view", "Layout")
                   .child(component(layout_screen::layout_screen));
        break;
      case settings::View::Edit:
        page = component(edit::edit_view);
        break;
      default:
        page = component(page_view);
    }
  }
  std::optional<VNode> stopping;
  if (engine.stopping.get())
    stopping = el("div")
                   .cls("cv-stopping")
                   .child(el("span").cls("label").child(
                       text(engine.restarting.get() ? "Restarting the engine\u2026"
                                                    : "Shutting down the engine\u2026")));
  const auto release = [engine, settings, modes, soft_controls](const Event& e) {
    // Every soft control this pointer holds down is let go, wherever it was lifted.
    if (e.data.pointer_id)
      soft::release_pointer(engine, settings, modes, soft_controls, *e.data.pointer_id);
  };
  auto container =
      el("div")
          .cls(cls)
          .on("pointerup", release)
          .on("pointercancel", release)
          .child(component(shared_ui::components::tooltip::global_tooltip))
          .child(component(shared_ui::components::dropdown::global_dropdown))
          .child(component(recorder::marker_prompt))
          .child(when(!granted, [] { return component(permissions::permissions_screen); }))
          .child(when(blocked,
                      [] {
                        return el("div")
                            .cls("cv-modal-blocker")
                            .on("mousedown", [](const Event&) {}, {.stop = true})
                            .on("click", [](const Event&) {}, {.stop = true});
                      }))
          .child(when(bench_running, [] { return component(benchmark::benchmark_screen); }))
          .child(when(popup,
                      [connected] {
                        return component(benchmark::benchmark_popup,
                                         benchmark::benchmark_popupProps{.connected = connected});
                      }))
          .child(component(top_bar::top_bar))
          .child(el("div").cls("cv-main").child(std::move(page)))
          .child(component(bottom_bar::bottom_bar))
          // The insert settings, the alert card and the lock screen are the overlay window's; a
          // shell without one shows them here.
          .child(when(!overlay_open.get(), [] { return component(edit::insert_settings_host); }))
          .child(when(!overlay_open.get(), [] { return component(overlay::modal_blocker); }))
          .child(when(bench.mute_all_on.get(), [] { return el("div").cls("cv-mute-all-edge"); }))
          .child(stopping ? std::move(*stopping) : placeholder());
  // Locked, nothing under the card takes a focus, a press or a key (a field focused before,
  // Tab and Enter, a window handed the focus back); the card itself lies beside it.
  if (engine.start_locked.get()) container.attr("inert", "");
  return fragment({std::move(container),
                   when(!overlay_open.get(), [] { return component(lock::lock_screen); })});
}

}  // namespace ui::main_window
