#include "src/engine/menu_bar/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "src/engine/menu_bar/gtk_menu.hpp"
#include "src/engine/menu_bar/icon.hpp"
#include "src/engine/menu_bar/listener.hpp"
#include "src/engine/menu_bar/menu_model.hpp"
#include "src/engine/supervise/log.hpp"
#include "src/engine/supervise/supervise.hpp"

namespace engine::menu_bar {

namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

gboolean on_quit_signal(gpointer deps) {
  system_quit(*static_cast<const ActionDeps*>(deps));
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool gui_session() {
  if (::gettid() != ::getpid()) return false;
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
  return gtk_init_check(nullptr, nullptr);
}

int run(std::function<void()> release_log) {
  auto& log = supervisor_log::target();
  if (!gui_session()) {
    log.info("no GUI session: no menu-bar item");
    const int status = run_supervisor_role();
    release_log();
    return status;
  }

  // Never destroyed: the process ends from the supervisor thread under them.
  static ActionDeps* deps = new ActionDeps(real_action_deps(gtk_confirm));
  // The system's quit (log-out, shut-down) comes as SIGTERM; watched before any engine
  // exists, so that none is left behind.
  g_unix_signal_add(SIGTERM, on_quit_signal, deps);
  g_unix_signal_add(SIGINT, on_quit_signal, deps);
  // Main blocked them for the headless path's watcher; here GLib's handler takes them, and one
  // that came meanwhile is delivered to it now.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);

  // The helper ends exactly when the supervisor does.
  std::thread([release_log] {
    const int status = supervise();
    release_log();
    ::_exit(status);
  }).detach();

  try {
    std::thread([] {
      ::pthread_setname_np(::pthread_self(), "consoles");
      listen();
    }).detach();
  } catch (const std::system_error& e) {
    log.warn("menu bar: no console listener: {}", e.what());
  }

  auto* adapter = new GtkMenuAdapter(
      [] { return build_menu(current_inputs(supervisor_cells(), heard(), Clock::now())); },
      [](const MenuModel& m, const Item& item) { activate(m, item, *deps); });
  adapter->refresh_periodically();

  // Our own icon where it could be written, else one from the desktop's theme.
  const auto icons = icon_folder();
  AppIndicator* indicator =
      icons ? app_indicator_new_with_path("corvalune-engine", kIconName,
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icons->c_str())
            : app_indicator_new("corvalune-engine", "audio-card",
                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, "Corvalune Engine");
  app_indicator_set_menu(indicator, GTK_MENU(adapter->menu()));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  gtk_main();
  return 0;
}

}  // namespace engine::menu_bar
