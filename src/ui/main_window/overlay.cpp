#include "src/ui/main_window/overlay.hpp"

#include "shared-ui/src/app_styles.hpp"
#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "shared-ui/src/events/events.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/inserts/settings_popup.hpp"
#include "src/ui/lock/lock_screen.hpp"
#include "src/ui/main_window/root_parts.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"
#include "src/ui/touch/page.hpp"
#include "src/ui/touch_menu/touch_menu.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::overlay {

using namespace ui::vdom;
using app::window::Window;
using app::window::WindowHandle;

app::window::WindowSpec overlay_spec() {
  return {
      .title = "Corvalune",
      .resizable = false,
      .minimizable = false,
      .visible = false,
      .transparent = true,
      .decorations = false,
      .focused = false,
      .shadow = false,
      .head = main_window::head() + "<style>html,body{background:transparent !important}</style>"};
}

bool dialog_or_menu_open(const alert::AlertStore& alerts, const connection::Engine& engine,
                         const std::optional<std::pair<proto::StripId, std::uint8_t>>& embedded) {
  if (alerts.visible().get()) return true;
  if (engine.start_locked.get()) return true;
  if (const auto& menu = engine.plugin_menu.get();
      menu && embedded && embedded->first == menu->strip && embedded->second == menu->slot)
    return true;
  return engine.insert_settings.get().has_value();
}

void frame_like(Window& overlay, Window& main) {
  const auto target = main.content_rect();
  if (!target) return;
  if (overlay.frame() == target) return;
  overlay.set_frame(*target);
}

rx::ReadSignal<bool> use_overlay(const alert::AlertStore& alerts,
                                 const settings::SettingsStore& settings,
                                 const connection::Engine& engine,
                                 rx::Signal<std::optional<touch::KbRequest>> keyboard) {
  Root* root = &current_root();
  const WindowHandle* window = try_use_context<WindowHandle>();
  auto opened = use_signal(false);
  use_hook<bool>([&] {
    app::window::MAIN() = app::window::MainWindowRef{window ? *window : nullptr, root};
    return true;
  });
  // Scripts must not reach a root that is gone.
  use_drop([root] {
    if (app::window::MAIN().root == root) app::window::MAIN() = {};
  });
  // open_overlay_window: right after the main window's first render.
  use_effect([window, alerts, settings, engine, keyboard, opened] {
    if (!window || !*window) return;
    overlay_windowProps props{alerts, settings, engine, keyboard};
    const bool asked = (*window)->open_window(overlay_spec(), component(overlay_window, props),
                                              [opened](WindowHandle) { opened.set(true); });
    if (!asked) rx::log(rx::Level::Info, "overlay: this shell has no overlay window");
  });
  return opened;
}

namespace {

// The hints taken down by the time the main page last drew before the overlay showed.
std::uint64_t drawn_down = 0;

task::Task<void> main_page_drawn(Root* root) {
  auto ch = root->eval_channel(
      "requestAnimationFrame(() => requestAnimationFrame(() => channel.send(1)));");
  // Run from the overlay's scope: the main root may be gone by the time this ends.
  struct Close {
    Root* root;
    std::uint32_t id;
    ~Close() {
      if (app::window::MAIN().root == root) root->close_channel(id);
    }
  } close{root, ch.id};
  (void)co_await ch.messages.recv();
}

task::Task<void> at_most(std::chrono::milliseconds d) {
  co_await task::sleep(d);
}

// show_or_hide_overlay: after the effect, outside its tracking.
task::Task<void> show_or_hide_overlay(bool wanted, WindowHandle overlay, rx::Signal<bool> shown,
                                      alert::AlertStore alerts, connection::Engine engine) {
  if (!overlay) co_return;
  auto main = app::window::MAIN().window;
  const auto embedded = plugin_area::embedded();
  bool dialog = rx::untracked([&] { return dialog_or_menu_open(alerts, engine, embedded); });
  // A press that asks took its button's hint down: the main page draws it gone first, so the
  // question never comes up beside a hint whose button was pressed.
  Root* main_root = app::window::MAIN().root;
  if (wanted && dialog && !shown.peek() && main_root &&
      shared_ui::components::tooltip::TAKEN_DOWN != drawn_down && !(main && main->recovering())) {
    drawn_down = shared_ui::components::tooltip::TAKEN_DOWN;
    std::vector<task::Task<void>> first;
    first.push_back(main_page_drawn(main_root));
    first.push_back(at_most(std::chrono::milliseconds(250)));
    (void)co_await task::when_any(std::move(first));
    dialog =
        rx::untracked([&] { return dialog_or_menu_open(alerts, engine, plugin_area::embedded()); });
    if (!dialog) co_return;
  }
  if (wanted && dialog) {
    // Showing it focused brings the application forward too (an embedded editor's menu
    // may come up while another application is in front).
    if (main) {
      frame_like(*overlay, *main);
      main->set_input_enabled(!engine.start_locked.peek());
    }
    overlay->make_key_and_front();
    shown.set(true);
    app::window::OVERLAY_SHOWN = true;
    rx::log(rx::Level::Info, std::string("overlay: shown for a dialog or menu on_screen=") +
                                 (overlay->visible() ? "true" : "false"));
  } else if (wanted) {
    if (main) {
      frame_like(*overlay, *main);
      main->set_input_enabled(true);
    }
    overlay->order_front();
    shown.set(true);
    app::window::OVERLAY_SHOWN = true;
    rx::log(rx::Level::Info, std::string("overlay: shown for the keyboard on_screen=") +
                                 (overlay->visible() ? "true" : "false"));
  } else {
    if (!shown.peek()) co_return;
    app::window::OVERLAY_SHOWN = false;
    overlay->hide();
    shown.set(false);
    rx::log(rx::Level::Info, "overlay: hidden");
    if (main) {
      main->set_input_enabled(true);
      main->make_key_and_front();
    }
  }
}

// The overlay's page takes every Escape it is sent: WebKitGTK hands a key its page left unhandled
// back to the window, and when the Escape closed what the overlay showed, the window is hidden by
// then and GTK drops the key, which leaves WebKit holding the next key pressed in the overlay as
// that one coming back. The next question's Escape reached only the window, not its page, so the
// question stayed up and the click meant for the console beside it cancelled it instead.
constexpr const char* kTakeEscape =
    "if (!window._cvTakesEscape) { window._cvTakesEscape = true; window.addEventListener("
    "'keydown', (e) => { if (e.key === 'Escape') e.preventDefault(); }, true); }";

std::string theme_statement(bool dark) {
  return std::string("document.body.className = ") + (dark ? "\"dark \"" : "\"light \"") + ";";
}

}  // namespace

VNode modal_blocker() {
  auto& alerts = use_context<alert::AlertStore>();
  // A question is held to the rule of what opens over its opener: a double click on what asked
  // does not answer it, and one with Cancel is cancelled by a mouse click begun and ended
  // beside it.
  auto backdrop =
      widgets::use_backdrop_close([alerts] { alerts.answer(alert::AlertResult::Cancel); });
  if (!alerts.visible().get()) return placeholder();
  const auto& a = alerts.current().get();
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  // Standard buttons with their text and a click, nothing else.
  const auto button = [&](std::string label, alert::AlertResult r) {
    return component(default_button, default_buttonProps{.text = std::move(label),
                                                         .onclick = [alerts, r](const Event&) {
                                                           alerts.answer(r);
                                                         }});
  };
  // Always in this order, whatever order the caller set them in.
  auto actions = el("div").cls("horizontal end alert-actions");
  if (a.no) {
    auto wrap = el("div");
    if (a.cancel) wrap.cls("alert-button-no");
    actions.child(std::move(wrap).child(button(*a.no, alert::AlertResult::No)));
  }
  if (a.third) actions.child(el("div").child(button(*a.third, alert::AlertResult::Third)));
  if (a.cancel) actions.child(button("Cancel", alert::AlertResult::Cancel));
  if (!a.yes.empty()) actions.child(button(a.yes, alert::AlertResult::Yes));
  auto card = el("div")
                  .cls("alert-card vertical")
                  .child(el("div").cls("alert-title label").child(text(a.title)));
  if (a.content)
    card.child(el("div")
                   .cls("alert-content label")
                   .style("white-space", "pre-line")
                   .child(text(*a.content)));
  card.child(std::move(actions));
  backdrop.closes = a.cancel;
  return backdrop.on(el("div").cls("alert-background").child(backdrop.card(std::move(card))));
}

VNode overlay_window(const overlay_windowProps& props) {
  Root* root = &current_root();
  const auto generation = main_window::use_page_generation();
  use_context_provider<alert::AlertStore>([&] { return props.alerts; });
  use_context_provider<settings::SettingsStore>([&] { return props.settings; });
  use_context_provider<connection::Engine>([&] { return props.engine; });
  use_context_provider<keyboard::FieldCommands>([] {
    return keyboard::FieldCommands{write_and_press, cancel_field};
  });
  use_context_provider<shared_ui::components::tooltip::TooltipState::Store>(
      [] { return shared_ui::components::tooltip::TooltipState::Store{}; });
  const WindowHandle* own = try_use_context<WindowHandle>();
  const WindowHandle window = own ? *own : nullptr;
  use_hook<bool>([&] {
    // The shell opened it undecorated, kept above, not focused; only the cell is ours.
    app::window::OVERLAY() = window;
    // Hints taken down before it was there were drawn gone long since.
    drawn_down = shared_ui::components::tooltip::TAKEN_DOWN;
    return true;
  });
  const auto alerts = props.alerts;
  const auto settings = props.settings;
  const auto engine = props.engine;
  const auto keyboard = props.keyboard;
  // overlay_theme.
  use_effect([root, generation, settings] {
    (void)generation.get();
    root->eval(theme_statement(settings.field<&settings::Settings::dark_mode>().get()));
  });
  // overlay_escape.
  use_effect([root, generation] {
    (void)generation.get();
    root->eval(kTakeEscape);
  });
  // overlay_keydown.
  shared_ui::events::use_window_events([alerts, engine](shared_ui::events::WindowEvent e) {
    if (e.type != "keydown") return;
    if (engine.start_locked.peek()) return;
    if (!engine.plugin_menu.peek()) {
      if (alerts.consume_keydown_when_modal(e.key)) return;
      // An open pick list first, then the insert settings.
      if (e.code == "Escape" && !app::texts::close_device_pick())
        (void)edit::close_insert_settings(engine.insert_settings);
    } else if (e.code == "Escape") {
      // The plug-in menu answered with no pick; the plug-in hears it as a dismissal.
      touch_menu::answer(engine, std::nullopt);
    }
  });
  // Fingers on the overlay play into its page.
  touch::use_overlay_touch(touch::use_touch_page(generation, keyboard));
  auto shown = use_signal(false);
  // A question drawn while the window is still hidden waits its 300 ms from the window's showing.
  use_context_provider<widgets::WindowShown>([shown] { return widgets::WindowShown{shown}; });
  const auto recovery = main_window::use_recovery_tick();
  // overlay_visibility.
  use_effect([generation, alerts, engine, keyboard, shown, window] {
    (void)generation.get();
    if (alerts.visible().get() || engine.start_locked.get()) {
      if (keyboard.peek()) keyboard.set(std::nullopt);
      if (engine.plugin_menu.peek()) touch_menu::answer(engine, std::nullopt);
    }
    const bool wanted =
        dialog_or_menu_open(alerts, engine, plugin_area::embedded()) || keyboard.get().has_value();
    task::spawn(show_or_hide_overlay(wanted, window, shown, alerts, engine));
  });
  (void)recovery.get();
  if (window && window->recovering()) {
    app::window::OVERLAY_SHOWN = false;
    window->hide();
    // Nothing covers the main window now: it must not stay deaf.
    if (const auto& main = app::window::MAIN().window) main->set_input_enabled(true);
    return placeholder();
  }
  std::vector<VNode> layers;
  layers.push_back(component(shared_ui::components::tooltip::global_tooltip));
  layers.push_back(component(edit::insert_settings_host));
  layers.push_back(component(keyboard::touch_keyboard, keyboard::touch_keyboardProps{keyboard}));
  layers.push_back(component(touch_menu::touch_menu, touch_menu::touch_menuProps{engine}));
  layers.push_back(component(modal_blocker));
  layers.push_back(component(lock::lock_screen));
  return fragment(std::move(layers));
}

namespace {

std::string digits_of(std::string_view id) {
  std::string out;
  for (char c : id)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string json_string(std::string_view text) {
  return serde::to_json(std::string(text));
}

void eval_in_main(std::string script) {
  if (auto* root = app::window::MAIN().root) root->eval(std::move(script));
}

}  // namespace

std::string write_and_press_script(std::string_view id, std::string_view text, std::string_view key,
                                   bool shift, std::string_view after) {
  const std::string sel = json_string("[data-cv-kb=\"" + digits_of(id) + "\"]");
  const std::string k = json_string(key);
  return "(() => { const el = document.querySelector(" + sel +
         "); if (!el) return; const text = " + json_string(text) +
         "; if (el.type !== 'number' && el.setRangeText) el.setRangeText(text, 0, "
         "el.value.length, 'end'); else el.value = text; el.dispatchEvent(new "
         "InputEvent('input', {bubbles: true, inputType: 'insertText', data: text})); "
         "el.dispatchEvent(new Event('change', {bubbles: true})); el.dispatchEvent(new "
         "KeyboardEvent('keydown', {key: " +
         k + ", code: " + k + ", shiftKey: " + (shift ? "true" : "false") + ", bubbles: true})); " +
         std::string(after) + " })();";
}

std::string cancel_field_script(std::string_view id) {
  const std::string sel = json_string("[data-cv-kb=\"" + digits_of(id) + "\"]");
  return "(() => { const el = document.querySelector(" + sel +
         "); if (!el) return; el.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', "
         "code: 'Escape', bubbles: true})); " +
         std::string(kBlur) + " })();";
}

void write_and_press(std::string_view id, std::string_view text, std::string_view key, bool shift,
                     std::string_view after) {
  eval_in_main(write_and_press_script(id, text, key, shift, after));
}

void cancel_field(std::string_view id) {
  eval_in_main(cancel_field_script(id));
}

}  // namespace ui::overlay

namespace ui::lock {

bool blocking(const connection::Engine& engine) {
  const auto& overlay = app::window::OVERLAY();
  // Without an overlay window (a browser) the main page shows the lock card itself.
  if (engine.start_locked.peek() && (!overlay || overlay->visible())) return true;
  if (!std::holds_alternative<connection::link::Connected>(engine.link.peek())) return false;
  const auto& s = engine.state.peek();
  return s && s->benchmark.run.has_value();
}

}  // namespace ui::lock
