#include "src/ui/desktop/desktop.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "src/settings/saver.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/platform/platform.hpp"
#include "src/ui/rx/log.hpp"
#include "src/ui/shell/gtk/gtk_loop.hpp"
#include "src/ui/shell/gtk/gtk_shell.hpp"
#include "src/ui/shell/page/page.hpp"

namespace ui::desktop {

namespace {

class GtkWindowHandle final : public main_window::Window {
 public:
  explicit GtkWindowHandle(shell::GtkShell* s) : shell_(s) {}
  void reveal() override { shell_->reveal(); }
  void close_request() override { shell_->close(); }
  void set_close_handler(std::function<bool()> h) override { shell_->on_close_request(std::move(h)); }
  void set_menu_handler(std::function<void(const std::string&)> h) override {
    shell_->on_menu(std::move(h));
  }
  bool recovering() const override { return shell_->recovering(); }

 private:
  shell::GtkShell* shell_;
};

std::vector<platform::Display> gdk_displays() {
  std::vector<platform::Display> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    const char* model = gdk_monitor_get_model(m);
    out.push_back({model ? model : "", r.x, r.y, r.width, r.height,
                   static_cast<double>(gdk_monitor_get_scale_factor(m)), m == primary});
  }
  return out;
}

std::filesystem::path own_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// The folder that holds shared-ui/assets and src/ui/assets: beside the executable when
// installed there, else the source tree the program was built from.
std::filesystem::path resources() {
  if (const char* env = std::getenv("CV_UI_ROOT"); env && *env) return env;
  const auto beside = own_exe().parent_path() / "ui";
  if (std::filesystem::is_directory(beside / "shared-ui")) return beside;
  return CV_UI_RESOURCES_DIR;
}

}  // namespace

int run(int argc, char** argv, RunOptions options) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "corvalune: no display to open the window on\n");
    return 3;
  }
  rx::bind_ui_thread();
  // The framework's lines go to the role's log.
  rx::set_log_sink([](rx::Level level, std::string_view text) {
    static constexpr spdlog::level::level_enum levels[] = {
        spdlog::level::debug, spdlog::level::info, spdlog::level::warn, spdlog::level::err};
    spdlog::log(levels[static_cast<int>(level)], "{}", text);
  });
  shell::GtkLoop loop;
  task::set_loop(&loop);
  const auto root_dir = resources();

  std::vector<shell::Menu> menus;
  for (const auto& m : main_window::menu_bar()) {
    shell::Menu gm{m.title, {}};
    for (const auto& it : m.items) gm.items.push_back({it.id, it.title, it.accel});
    menus.push_back(std::move(gm));
  }
  std::unique_ptr<vdom::Root> root;
  auto created = shell::GtkShell::create(
      shell::GtkShellOptions{.resources = root_dir,
                             .page = root_dir / "src/ui/shell/page",
                             .head = main_window::head(),
                             .menus = std::move(menus),
                             .reveal_after_ms = -1},
      [&root](std::string line) {
        if (root) root->handle_line(line);
      });
  if (!created) {
    std::fprintf(stderr, "corvalune: %s\n", created.error().c_str());
    return 1;
  }
  auto window = std::move(*created);
  GMainLoop* main_loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  auto plat = platform::linux_platform(
      {.exe = own_exe(), .displays = gdk_displays, .activate = [w = window.get()] { w->reveal(); }});
  platform::Platform* plat_ptr = plat.get();

  root = std::make_unique<vdom::Root>(vdom::component(main_window::main_window), window->sink(), &loop);
  root->scope().provide(main_window::WindowHandle(std::make_shared<GtkWindowHandle>(window.get())));
  root->scope().provide(main_window::Quit{[&](int code) {
    status = code;
    g_main_loop_quit(main_loop);
  }});
  root->scope().provide(plat_ptr);
  if (options.link) root->scope().provide(main_window::EngineOptions{*options.link});
  root->mount();
  if (options.started) options.started(*window);
  g_main_loop_run(main_loop);

  root.reset();
  window.reset();
  g_main_loop_unref(main_loop);
  settings::flush();
  task::set_loop(nullptr);
  rx::set_log_sink({});
  return status;
}

}  // namespace ui::desktop
