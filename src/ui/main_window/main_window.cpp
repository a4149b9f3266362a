#include "src/ui/main_window/main_window.hpp"

#include <chrono>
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
#include "src/ui/connection/engine.hpp"
#include "src/ui/platform/platform.hpp"
#include "src/ui/rx/log.hpp"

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
         THEME_CSS.url() + "\"><link rel=\"stylesheet\" href=\"" + APP_CSS.url() + "\">";
}

std::vector<Menu> menu_bar() {
  return {
      {"Corvalune", {{"app_quit", "Quit Corvalune", "<Primary>q"}}},
      {"File",
       {{"file_new", "New Session", "<Primary>n"},
        {},
        {"file_save", "Save Session", "<Primary>s"},
        {"file_save_as", "Save Session As...", "<Primary><Shift>s"}}},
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
task::Task<void> reveal_window_when_styled(Root* root, WindowHandle window) {
  auto ch = root->eval_channel(READINESS_SCRIPT);
  ChannelLease lease(root, ch.id);
  auto wait_ready = [](task::Receiver<std::string>& r) -> task::Task<void> { (void)co_await r.recv(); };
  auto deadline = []() -> task::Task<void> { co_await task::sleep(1500ms); };
  std::vector<task::Task<void>> both;
  both.push_back(wait_ready(ch.messages));
  both.push_back(deadline());
  (void)co_await task::when_any(std::move(both));
  if (window) window->reveal();
}

void end_process(const Quit* quit, int code) {
  settings::flush();
  if (quit && quit->exit) quit->exit(code);
}

// The quit question; the window stays open while it is up.
bool ask_quit(const connection::Engine& engine, const alert::AlertStore& alerts, const Quit* quit,
              const WindowHandle& window, rx::Scope* scope) {
  if (window && window->recovering()) {
    // The page cannot show a question while it is coming back.
    end_process(quit, 0);
    return false;
  }
  engine.start_locked.set(false);
  const bool connected =
      std::holds_alternative<connection::link::Connected>(engine.link.peek());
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
  alerts.show(a, [engine, quit, scope](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes) {
      end_process(quit, 0);
    } else if (r == alert::AlertResult::No) {
      auto ack = std::make_shared<task::OnceReceiver<connection::Ack>>(engine.stop_and_wait());
      auto wait = [](std::shared_ptr<task::OnceReceiver<connection::Ack>> a,
                     const Quit* q) -> task::Task<void> {
        auto acked = [](std::shared_ptr<task::OnceReceiver<connection::Ack>> r) -> task::Task<void> {
          (void)co_await r->recv();
        };
        auto limit = []() -> task::Task<void> { co_await task::sleep(4s); };
        std::vector<task::Task<void>> both;
        both.push_back(acked(a));
        both.push_back(limit());
        (void)co_await task::when_any(std::move(both));
        end_process(q, 0);
      };
      task::spawn(*scope, wait(ack, quit));
    }
  });
  return false;
}

VNode alert_layer() {
  auto& alerts = use_context<alert::AlertStore>();
  if (!alerts.visible().get()) return placeholder();
  const auto& a = alerts.current().get();
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  auto buttons = el("div").cls("cv-alert-buttons");
  if (a.cancel)
    buttons.child(component(default_button,
                            default_buttonProps{.text = "Cancel", .class_ = "cv-alert-cancel",
                                                .onclick = [alerts](const Event&) {
                                                  alerts.answer(alert::AlertResult::Cancel);
                                                }}));
  if (a.third)
    buttons.child(component(default_button,
                            default_buttonProps{.text = *a.third, .class_ = "cv-alert-third",
                                                .onclick = [alerts](const Event&) {
                                                  alerts.answer(alert::AlertResult::Third);
                                                }}));
  if (a.no)
    buttons.child(component(default_button,
                            default_buttonProps{.text = *a.no, .class_ = "cv-alert-no",
                                                .onclick = [alerts](const Event&) {
                                                  alerts.answer(alert::AlertResult::No);
                                                }}));
  buttons.child(component(default_button,
                          default_buttonProps{.text = a.yes, .class_ = "cv-alert-yes",
                                              .onclick = [alerts](const Event&) {
                                                alerts.answer(alert::AlertResult::Yes);
                                              }}));
  auto box = el("div").cls("cv-alert-box").child(el("div").cls("cv-alert-title").child(text(a.title)));
  if (a.content) box.child(el("div").cls("cv-alert-content").child(text(*a.content)));
  return el("div").cls("alert cv-alert").child(std::move(box).child(std::move(buttons)));
}

VNode notice_list() {
  auto& notices = use_context<notices::Notices>();
  const auto& list = notices.list().get();
  auto box = el("div").cls("cv-notices");
  // The newest few; the notices screen shows the whole list.
  const std::size_t from = list.size() > 5 ? list.size() - 5 : 0;
  for (std::size_t i = from; i < list.size(); ++i)
    box.child(el("div")
                  .with_key(std::to_string(list[i].seq))
                  .cls(list[i].level == notices::kInfo ? "cv-notice" : "cv-notice cv-warning")
                  .child(text(list[i].text)));
  return box;
}

VNode top_bar() {
  auto& engine = use_context<connection::Engine>();
  const auto& link = engine.link.get();
  const bool mirrored = engine.state.get().has_value();
  const std::string words = connection::link_text(link, mirrored);
  auto& settings = use_context<settings::SettingsStore>();
  const bool dark = settings.field<&settings::Settings::dark_mode>().get();
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  return el("div")
      .cls("cv-top-bar")
      .child(el("span").cls("cv-title").child(text("Corvalune")))
      .child(el("span").cls("cv-link-state").child(text(words)))
      .child(el("span").cls("fill"))
      .child(component(default_button,
                       default_buttonProps{.kind = shared_ui::components::button::ButtonType::Flat,
                                           .icon = dark ? shared_ui::icons::LIGHT_MODE
                                                        : shared_ui::icons::DARK_MODE,
                                           .hint = dark ? "Light theme" : "Dark theme",
                                           .class_ = "cv-theme",
                                           .onclick = [settings](const Event&) {
                                             settings.toggle_dark_mode();
                                           }}));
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
  auto& engine = use_context<connection::Engine>();
  const auto& state = engine.state.get();
  auto page = el("div").cls("cv-page").attr("data-cv-view", view_name(view));
  if (state) {
    page.child(el("p").child(text(std::to_string(state->strips.size()) + " strips")));
    auto names = el("ul").cls("cv-strip-names");
    for (const auto& s : state->strips)
      names.child(el("li").with_key(std::to_string(s.id.value)).child(text(s.name)));
    page.child(std::move(names));
  }
  return page;
}

}  // namespace

void use_notice_feed(const connection::Engine& engine, const notices::Notices& notices) {
  using connection::Link;
  namespace lk = connection::link;
  auto remembered = use_hook<std::shared_ptr<std::optional<Link>>>(
      [] { return std::make_shared<std::optional<Link>>(); });
  use_effect([engine, notices, remembered] {
    const Link now = engine.link.get();
    auto& was = *remembered;
    if (was && *was == now) return;
    if (std::holds_alternative<lk::Connecting>(now)) {
      if (was && std::holds_alternative<lk::Connected>(*was))
        notices.offer(notices::kWarning, "Engine lost: reconnecting\u2026");
    } else if (const auto* c = std::get_if<lk::Connected>(&now)) {
      if (was) notices.offer(notices::kInfo, "Connected to engine pid " + std::to_string(c->pid));
    } else if (std::holds_alternative<lk::Stopped>(now)) {
      notices.offer(notices::kInfo, "Engine stopped");
    } else if (const auto* i = std::get_if<lk::Incompatible>(&now)) {
      notices.offer(notices::kWarning, "Engine is incompatible (" + i->text + ")");
    }
    was = now;
  });
  using Digest = std::optional<std::pair<proto::DeviceState, std::string>>;
  auto digest = use_memo([engine]() -> Digest {
    const auto& s = engine.state.get();
    if (!s) return std::nullopt;
    return std::pair{s->device_state, s->device ? s->device->name : std::string()};
  });
  auto last_device = use_hook<std::shared_ptr<std::optional<proto::DeviceState>>>(
      [] { return std::make_shared<std::optional<proto::DeviceState>>(); });
  use_effect([digest, notices, last_device] {
    const auto& d = digest.get();
    if (!d) return;
    const auto& [state, name] = *d;
    if (std::holds_alternative<proto::device_state::Opening>(state)) return;
    auto& was = *last_device;
    const bool was_lost = was && std::holds_alternative<proto::device_state::Lost>(*was);
    if (const auto* lost = std::get_if<proto::device_state::Lost>(&state)) {
      if (!was_lost) notices.offer(notices::kWarning, name + ": audio device lost (" + lost->reason + ")");
    } else if (const auto* open = std::get_if<proto::device_state::Open>(&state)) {
      if (was_lost) {
        char khz[32];
        std::snprintf(khz, sizeof khz, "%.1f", static_cast<double>(static_cast<float>(open->rate) / 1000.0f));
        notices.offer(notices::kInfo, name + " is back at " + khz + " kHz");
      }
    }
    was = state;
  });
}

VNode main_window() {
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  const auto generation = root->page_generation();
  auto& settings = use_context_provider<settings::SettingsStore>(
      [] { return settings::SettingsStore(settings::Settings::load()); });
  auto& tooltip = use_context_provider<TooltipState::Store>([] { return TooltipState::Store{}; });
  (void)tooltip;
  auto& dropdown = use_context_provider<OpenState>([] { return OpenState{std::nullopt}; });
  auto& notices = use_context_provider<notices::Notices>([] { return notices::Notices{}; });
  auto& alerts = use_context_provider<alert::AlertStore>([scope] { return alert::AlertStore(*scope); });
  const auto* link_options = try_use_context<EngineOptions>();
  auto engine_value = link_options
                          ? connection::use_engine(notices, alerts, link_options->options)
                          : connection::use_engine(notices, alerts);
  auto& engine = use_context_provider<connection::Engine>([&] { return engine_value; });
  use_notice_feed(engine, notices);
  const WindowHandle* window_ptr = try_use_context<WindowHandle>();
  const WindowHandle window = window_ptr ? *window_ptr : nullptr;
  const Quit* quit = try_use_context<Quit>();
  platform::Platform* const* platform = try_use_context<platform::Platform*>();

  use_hook<bool>([&] {
    if (const auto* on = scope->find<OnRootValues>(); on && on->fn)
      on->fn(RootValues{engine, settings, dropdown, alerts, notices});
    return true;
  });
  // A page reloaded after its web process died: everything scripts installed is gone; the
  // effects that read the generation install it again.
  use_effect([generation, seen = std::make_shared<std::uint32_t>(generation.peek())] {
    const auto g = generation.get();
    if (*seen != 0 && g != *seen) rx::log(rx::Level::Info, "webview recovered");
    *seen = g;
  });
  // start_reveal: once, after the first render.
  use_effect([root, window, scope] { task::spawn(*scope, reveal_window_when_styled(root, window)); });
  // theme_class: after every theme change and every new page generation.
  use_effect([root, generation, settings] {
    (void)generation.get();
    const bool dark = settings.field<&settings::Settings::dark_mode>().get();
    root->eval(std::string("document.body.className = ") + (dark ? "\"dark \"" : "\"light \"") + ";");
  });
  // The quit hook and the menu handler, once.
  use_hook<bool>([&] {
    if (window) {
      // The window keeps these handlers: they hold it weakly, or neither would ever go.
      std::weak_ptr<Window> weak = window;
      window->set_close_handler([engine, alerts, quit, weak, scope] {
        return ask_quit(engine, alerts, quit, weak.lock(), scope);
      });
      window->set_menu_handler([engine, weak, platform](const std::string& id) {
        if (id == "app_quit") {
          if (auto w = weak.lock()) w->close_request();
        } else if (id == "engine_start") {
          engine.start();
        } else if (id == "engine_restart") {
          engine.restart();
        } else if (id == "engine_stop") {
          engine.stopping_then(connection::req::ShutDown{});
        } else if (id == "help_open_logs" || id == "help_open_sessions") {
          if (platform && *platform)
            if (auto dir = settings::Settings::file())
              (void)(*platform)->open_folder(dir->parent_path() /
                                             (id == "help_open_logs" ? "logs" : "sessions"));
        } else {
          rx::log(rx::Level::Info, "menu: " + id + " is not available yet");
        }
      });
    }
    return true;
  });
  shared_ui::events::use_window_events([alerts, dropdown, settings](shared_ui::events::WindowEvent e) {
    if (e.type != "keydown") return;
    if (alerts.modal().peek()) {
      // A modal alert takes every key: Enter its first button, Escape cancels.
      if (e.code == "Enter" && !alerts.current().peek().yes.empty())
        alerts.answer(alert::AlertResult::Yes);
      else if (e.code == "Escape")
        alerts.answer(alert::AlertResult::Cancel);
      return;
    }
    if (e.code == "KeyV" && e.ctrl && !e.typing) {
      settings.toggle_dark_mode();
    } else if (e.code == "Escape" && !e.typing) {
      if (dropdown.peek()) dropdown.set(std::nullopt);
    }
  });

  // The root's memos.
  const auto benchmark_in_progress = use_memo([engine] {
    return std::holds_alternative<connection::link::Connected>(engine.link.get()) &&
           engine.state.get() && engine.state.get()->benchmark.run.has_value();
  });
  const auto mute_all_on = use_memo([engine] {
    if (!std::holds_alternative<connection::link::Connected>(engine.link.get())) return false;
    return engine.state.get() && engine.state.get()->mute_all;
  });

  // The render.
  const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.get());
  std::string cls = "cv-container";
  if (!connected) cls += " offline";
  if (window && window->recovering()) return placeholder();
  const bool blocked = alerts.visible().get() || engine.insert_settings.get().has_value() ||
                       engine.start_locked.get();
  const bool bench = benchmark_in_progress.get();
  std::optional<VNode> stopping;
  if (engine.stopping.get())
    stopping = el("div").cls("cv-stopping").child(el("span").cls("label").child(text(
        engine.restarting.get() ? "Restarting the engine\u2026" : "Shutting down the engine\u2026")));
  return el("div")
      .cls(cls)
      .child(component(shared_ui::components::tooltip::global_tooltip))
      .child(component(shared_ui::components::dropdown::global_dropdown))
      .child(placeholder())  // the recorder's marker prompt
      .child(placeholder())  // the permissions screen: nothing to grant on Linux yet
      .child(when(blocked,
                  [] {
                    return el("div")
                        .cls("cv-modal-blocker")
                        .on("mousedown", [](const Event&) {}, {.stop = true})
                        .on("click", [](const Event&) {}, {.stop = true});
                  }))
      .child(when(bench, [] { return el("div").cls("cv-benchmark-screen"); }))
      .child(placeholder())  // the benchmark set-up popup
      .child(component(top_bar))
      .child(el("div").cls("cv-main").child(when(!bench, [] { return component(page_view); })))
      .child(placeholder())  // the bottom bar
      // Shown in this window until the overlay window carries them.
      .child(component(notice_list))
      .child(component(alert_layer))
      .child(when(mute_all_on.get(), [] { return el("div").cls("cv-mute-all-edge"); }))
      .child(stopping ? std::move(*stopping) : placeholder());
}

}  // namespace ui::main_window
