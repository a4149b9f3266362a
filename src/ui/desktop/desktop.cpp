#include "src/ui/desktop/desktop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/rt/role.hpp"
#include "platform/x11/x11.hpp"

#include "api/src/client/product.hpp"
#include "api/src/client/update/update.hpp"
#include "platform/x11/x11.hpp"
#include "src/engine/supervise/power_off.hpp"
#include "src/engine/supervise/shut_down.hpp"
#include "src/settings/saver.hpp"
#include "src/startup/logging.hpp"
#include "src/ui/app/window/display.hpp"
#include "src/ui/controller/driver.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/ui/main_window/update_offer.hpp"
#include "src/ui/top_bar/power.hpp"
#include "src/ui/touch/touch.hpp"
#include "src/ui/touch_real/x11_player.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/rx/to_spdlog.hpp"
#include "src/uikit/shell/gtk/gtk_loop.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"
#include "src/uikit/shell/page/page.hpp"

// Last: Xlib's macros (None, Bool, Status, …) would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace ui::desktop {

namespace {

// The main window's head: the app's, and the page program this window's WebKit needs beside
// it (its scrollbars under a card, see the program).
std::string window_head() {
  return main_window::head() + "<script defer src=\"assets/corvalune-desktop.js\"></script>";
}

// The overlay window while it is open: its shell and its tree.
struct Overlay {
  std::unique_ptr<shell::GtkShell> shell;
  std::unique_ptr<vdom::Root> root;
  std::function<void(shell::GtkShell&)> opened;
};

// The web view's box on the screen: the top-level's origin and the view's place in it (the
// view's own GdkWindow already lies below the menu bar, so its allocation must not be added
// to that window's origin). None before the window is shown.
std::optional<app::window::Rect> view_rect(shell::GtkShell& s) {
  GtkWidget* view = s.view();
  GdkWindow* g = gtk_widget_get_window(s.window());
  if (!g || !gtk_widget_get_realized(view) || !gtk_widget_get_visible(s.window()))
    return std::nullopt;
  int x = 0, y = 0, vx = 0, vy = 0;
  gdk_window_get_origin(g, &x, &y);
  if (!gtk_widget_translate_coordinates(view, s.window(), 0, 0, &vx, &vy)) return std::nullopt;
  return app::window::Rect{x + vx, y + vy, gtk_widget_get_allocated_width(view),
                           gtk_widget_get_allocated_height(view)};
}

// While the overlay is up it stays over the main window's page: a main window revealed,
// placed, resized or raised after the overlay showed (the reveal, the fixed display's
// placing, a bring-forward) would otherwise leave part of the page, or all of it, uncovered.
struct OverlayFollow {
  shell::GtkShell* main = nullptr;
  Overlay* overlay = nullptr;
  static gboolean on_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<OverlayFollow*>(data)->follow();
    return FALSE;
  }
  static void on_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<OverlayFollow*>(data)->follow();
  }
  void follow() const {
    if (!overlay->shell) return;
    GtkWidget* over = overlay->shell->window();
    if (!gtk_widget_get_visible(over)) return;
    if (const auto r = view_rect(*main)) {
      int x = 0, y = 0, w = 0, h = 0;
      gtk_window_get_position(GTK_WINDOW(over), &x, &y);
      gtk_window_get_size(GTK_WINDOW(over), &w, &h);
      if (x != r->x || y != r->y) gtk_window_move(GTK_WINDOW(over), r->x, r->y);
      if (w != r->width || h != r->height)
        gtk_window_resize(GTK_WINDOW(over), std::max(1, r->width), std::max(1, r->height));
    }
    if (GdkWindow* g = gtk_widget_get_window(over)) gdk_window_raise(g);
  }
  // Without a compositor the overlay shows only its opaque parts: the pointer beside them reaches
  // the main page, under the overlay's scrim, and goes on to the overlay's page as it would
  // where the overlay covers the page whole (a press on a question's backdrop cancels it, one
  // beside the keyboard closes it, and none reaches the console).
  static gboolean on_pointer(GtkWidget*, GdkEvent* e, gpointer data) {
    const auto* self = static_cast<OverlayFollow*>(data);
    const auto& over = self->overlay->shell;
    if (!over || !over->shaped() || !gtk_widget_get_visible(over->window())) return FALSE;
    GtkWidget* view = over->view();
    GdkWindow* target = gtk_widget_get_window(view);
    double rx = 0, ry = 0;
    if (!target || !gdk_event_get_root_coords(e, &rx, &ry)) return FALSE;
    int ox = 0, oy = 0;
    gdk_window_get_origin(target, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    if (!gtk_widget_get_has_window(view)) {
      ox += a.x;
      oy += a.y;
    }
    GdkEvent* copy = gdk_event_copy(e);
    g_object_unref(copy->any.window);
    copy->any.window = GDK_WINDOW(g_object_ref(target));
    const double x = rx - ox, y = ry - oy;
    switch (copy->type) {
      case GDK_MOTION_NOTIFY:
        copy->motion.x = x;
        copy->motion.y = y;
        break;
      case GDK_SCROLL:
        copy->scroll.x = x;
        copy->scroll.y = y;
        break;
      default:
        copy->button.x = x;
        copy->button.y = y;
    }
    gtk_widget_event(view, copy);
    gdk_event_free(copy);
    return TRUE;
  }
  void connect() {
    g_signal_connect(main->window(), "configure-event", G_CALLBACK(on_event), this);
    g_signal_connect(main->window(), "map-event", G_CALLBACK(on_event), this);
    g_signal_connect(main->view(), "size-allocate", G_CALLBACK(on_allocate), this);
    for (const char* signal :
         {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
      g_signal_connect(main->view(), signal, G_CALLBACK(on_pointer), this);
  }
  void disconnect() {
    g_signal_handlers_disconnect_by_data(main->window(), this);
    g_signal_handlers_disconnect_by_data(main->view(), this);
  }
};

// The keys pressed in the overlay and not yet let go there. A key that hides the overlay (Escape
// closing a question) is let go in the main window, which has the focus by then: WebKit's view in
// the overlay, never told, took the next press of that key there as the key held down, and the
// page's key events pass over a held key's repeats, so the next question's Escape did nothing.
// As the overlay hides, its view is told of each key let go.
struct HeldKeys {
  static constexpr const char* kKey = "cv-held-keys";
  std::vector<GdkEvent*> presses;
  ~HeldKeys() {
    for (GdkEvent* e : presses) gdk_event_free(e);
  }
  static gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto& held = static_cast<HeldKeys*>(data)->presses;
    std::erase_if(held, [e](GdkEvent* p) {
      if (p->key.hardware_keycode != e->hardware_keycode) return false;
      gdk_event_free(p);
      return true;
    });
    if (e->type == GDK_KEY_PRESS) held.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(e)));
    return FALSE;
  }
  static void watch(GtkWidget* window) {
    auto* self = new HeldKeys;
    g_object_set_data_full(G_OBJECT(window), kKey, self,
                           [](gpointer p) { delete static_cast<HeldKeys*>(p); });
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), self);
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), self);
  }
  // Each key still held in `window` let go there, while it is still mapped to take it.
  static void let_go(GtkWidget* window) {
    auto* self = static_cast<HeldKeys*>(g_object_get_data(G_OBJECT(window), kKey));
    if (!self) return;
    for (GdkEvent* p : std::exchange(self->presses, {})) {
      p->type = GDK_KEY_RELEASE;
      gtk_widget_event(window, p);
      gdk_event_free(p);
    }
  }
};

// The desktop session: GTK registers the application with the session manager, which asks it
// before the session ends ("query-end"), and an inhibit holds the end while the quit question
// that asking brought is up. Without a session manager nothing asks.
struct Session {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  guint cookie = 0;
  std::function<void()> on_quit;

  static void on_query_end(GtkApplication*, gpointer data) {
    auto* self = static_cast<Session*>(data);
    if (self->on_quit) self->on_quit();
  }
  // Registered as the application `id`; true when a session manager GTK speaks to is there.
  bool start(const std::string& id, GtkWindow* main) {
    window = main;
    app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_object_set(app, "register-session", TRUE, nullptr);
    g_signal_connect(app, "query-end", G_CALLBACK(on_query_end), this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
      rx::log(rx::Level::Warn, std::string("quit: the application could not be registered: ") +
                                   (error ? error->message : "?"));
      if (error) g_error_free(error);
      return false;
    }
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
    for (const char* name : {"org.gnome.SessionManager", "org.xfce.SessionManager"}) {
      if (!bus) break;
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      if (owned) {
        rx::log(rx::Level::Info, std::string("quit: the system's quit asks first (") + name + ")");
        return true;
      }
    }
    rx::log(rx::Level::Info,
            "quit: no session manager on the session bus: the session's end does not ask");
    return false;
  }
  void hold(bool on) {
    if (!app) return;
    if (on && !cookie) {
      cookie = gtk_application_inhibit(app, window, GTK_APPLICATION_INHIBIT_LOGOUT,
                                       "The console asks whether to leave the engine running");
    } else if (!on && cookie) {
      gtk_application_uninhibit(app, cookie);
      cookie = 0;
    }
  }
  ~Session() {
    hold(false);
    if (app) {
      g_signal_handlers_disconnect_by_data(app, this);
      g_object_unref(app);
    }
  }
};

class GtkWindowHandle final : public app::window::Window {
 public:
  GtkWindowHandle(shell::GtkShell* s, std::filesystem::path resources, Overlay* overlay,
                  Session* session = nullptr)
      : shell_(s), resources_(std::move(resources)), overlay_(overlay), session_(session) {}
  void set_system_quit_handler(std::function<void()> h) override {
    if (session_) session_->on_quit = std::move(h);
  }
  void hold_system_quit(bool hold) override {
    if (session_) session_->hold(hold);
  }
  void reveal() override { shell_->reveal(); }
  void close_request() override { shell_->close(); }
  void set_close_handler(std::function<bool()> h) override {
    shell_->on_close_request(std::move(h));
  }
  void set_menu_handler(std::function<void(const std::string&)> h) override {
    shell_->on_menu(std::move(h));
  }
  void set_menu_enabled(const std::string& id, bool enabled) override {
    shell_->set_menu_sensitive(id, enabled);
  }
  bool recovering() const override { return shell_->recovering(); }
  void follow_generations() override { shell_->follow_generations(); }
  void set_recovery_handler(std::function<void()> h) override { shell_->on_recovery(std::move(h)); }

  bool visible() const override { return gtk_widget_get_visible(win()); }
  bool minimized() const override {
    GdkWindow* g = gtk_widget_get_window(win());
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  }
  bool key() const override { return gtk_window_is_active(GTK_WINDOW(win())); }
  void make_key_and_front() override {
    gtk_window_set_accept_focus(GTK_WINDOW(win()), TRUE);
    shell_->reveal();
    gtk_widget_show_all(win());
    gtk_window_present(GTK_WINDOW(win()));
  }
  void order_front() override {
    // The keyboard's overlay: in front, while the focused field of the main page keeps focus.
    gtk_window_set_accept_focus(GTK_WINDOW(win()), FALSE);
    gtk_widget_show_all(win());
    if (GdkWindow* g = gtk_widget_get_window(win())) gdk_window_raise(g);
  }
  void hide() override {
    HeldKeys::let_go(win());
    gtk_widget_hide(win());
  }
  // The menu bar and the view both: an insensitive widget takes no event and no accelerator.
  void set_input_enabled(bool on) override {
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(win()))) gtk_widget_set_sensitive(child, on);
  }
  std::optional<app::window::Rect> frame() const override {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(win()), &x, &y);
    gtk_window_get_size(GTK_WINDOW(win()), &w, &h);
    return app::window::Rect{x, y, w, h};
  }
  // The web view's box on the screen: the top-level's origin and the view's place in it (the
  // view's own GdkWindow already lies below the menu bar, so its allocation must not be added
  // to that window's origin).
  std::optional<app::window::Rect> content_rect() const override {
    if (auto r = view_rect(*shell_)) return r;
    return frame();
  }
  double scale() const override { return gtk_widget_get_scale_factor(win()); }
  // The top-level's XID: the plug-in host places editors relative to its origin.
  std::optional<std::uint64_t> window_number() const override {
    GdkWindow* g = gtk_widget_get_window(win());
    if (!g || !GDK_IS_X11_WINDOW(g)) return std::nullopt;
    return gdk_x11_window_get_xid(g);
  }
  // GDK gives application pixels; the screen's are those times the scale.
  std::optional<Origins> origins() const override {
    GdkWindow* g = gtk_widget_get_window(win());
    if (!g || !gtk_widget_get_realized(shell_->view())) return std::nullopt;
    int fx = 0, fy = 0, vx = 0, vy = 0;
    gdk_window_get_origin(g, &fx, &fy);
    if (!gtk_widget_translate_coordinates(shell_->view(), win(), 0, 0, &vx, &vy))
      return std::nullopt;
    const double k = scale();
    return Origins{fx * k, fy * k, (fx + vx) * k, (fy + vy) * k};
  }
  std::optional<std::pair<double, double>> pointer() const override {
    GdkDisplay* d = gtk_widget_get_display(win());
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!dev) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    const double k = scale();
    return std::pair{x * k, y * k};
  }
  // The root's children in stacking order: the one holding the point, this window when it is
  // this one's frame.
  std::optional<std::uint64_t> window_at(double x, double y) const override {
    const auto own = window_number();
    GdkDisplay* d = gtk_widget_get_display(win());
    if (!own || !d || !GDK_IS_X11_DISPLAY(d)) return std::nullopt;
    ::Display* dpy = gdk_x11_display_get_xdisplay(d);
    // A window may vanish between two requests: GDK's trap keeps that from ending the process.
    gdk_x11_display_error_trap_push(d);
    const auto top = ::platform::x11::top_level_at(dpy, static_cast<int>(x), static_cast<int>(y));
    const auto mine = ::platform::x11::top_level(dpy, static_cast<::Window>(*own));
    gdk_x11_display_error_trap_pop_ignored(d);
    if (!top) return std::nullopt;
    if (mine && *top == *mine) return own;
    return *top;
  }
  void set_frame(const app::window::Rect& r) override {
    gtk_window_move(GTK_WINDOW(win()), r.x, r.y);
    gtk_window_resize(GTK_WINDOW(win()), std::max(1, r.width), std::max(1, r.height));
  }
  bool open_window(const app::window::WindowSpec& spec, vdom::VNode app,
                   std::function<void(app::window::WindowHandle)> opened) override {
    if (!overlay_ || overlay_->shell) return false;
    auto created =
        shell::GtkShell::create(shell::GtkShellOptions{.resources = resources_,
                                                       .page = resources_ / "src/uikit/shell/page",
                                                       .head = spec.head,
                                                       .title = spec.title,
                                                       .overlay = true,
                                                       .reveal_after_ms = -1},
                                [o = overlay_](std::string line) {
                                  if (o->root) o->root->handle_line(line);
                                });
    if (!created) {
      rx::log(rx::Level::Warn, "overlay: the window could not be made: " + created.error());
      return false;
    }
    overlay_->shell = std::move(*created);
    HeldKeys::watch(overlay_->shell->window());
    // Its scrim, where no compositor can lay it over this page, is drawn by this page.
    overlay_->shell->on_tints(
        [main = shell_](const std::vector<shell::Tint>& tints) { main->set_tints(tints); });
    auto handle = std::make_shared<GtkWindowHandle>(overlay_->shell.get(), resources_, nullptr);
    overlay_->root =
        std::make_unique<vdom::Root>(std::move(app), overlay_->shell->sink(), &task::loop());
    overlay_->root->scope().provide(app::window::WindowHandle(handle));
    overlay_->root->mount();
    opened(handle);
    if (overlay_->opened) overlay_->opened(*overlay_->shell);
    return true;
  }

 private:
  GtkWidget* win() const { return shell_->window(); }
  shell::GtkShell* shell_;
  std::filesystem::path resources_;
  Overlay* overlay_;
  Session* session_;
};

// The update client behind the update offer.
update_offer::Service update_service() {
  namespace up = api::client::update;
  update_offer::Service s;
  const auto& product = api::client::corvalune();
  s.name = std::string(product.display_name);
  s.version = std::string(product.version);
  s.check = [&product]() -> tl::expected<std::optional<update_offer::Manifest>, std::string> {
    auto info = up::check(product);
    if (!info) return tl::make_unexpected(info.error());
    // Only a strictly newer build is offered.
    if (info->version_epoch <= product.version_epoch)
      return std::optional<update_offer::Manifest>{};
    return update_offer::Manifest{info->version_display, info->notes.value_or(""),
                                  std::make_shared<api::UpdateInfo>(*info)};
  };
  s.install = [&product](const update_offer::Manifest& m)
      -> tl::expected<std::function<std::string()>, std::string> {
    const auto& info = *std::static_pointer_cast<const api::UpdateInfo>(m.full);
    std::optional<up::Restart> restart;
    auto done =
        up::download_and_install_with(product, info, [&](up::Restart r) -> up::Result<void> {
          restart = std::move(r);
          return {};
        });
    if (!done) return tl::make_unexpected(done.error());
    if (!restart) return tl::make_unexpected(std::string("the install named no program to start"));
    return [r = *restart] { return r.run(); };
  };
  s.shut_down_engine = [] { connection::shut_down_blocking(); };
  s.flush_logs = [] { flush_logs(); };
  return s;
}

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

}  // namespace

void flush_logs() {
  controller::xtouch_ext::bye_all();
  settings::flush();
  startup::flush_logs();
}

}  // namespace ui::desktop

// GDK's X11 backend, declared here: its header brings Xlib's macros, which clash with names here.
extern "C" {
GType gdk_x11_display_get_type(void);
GType gdk_x11_window_get_type(void);
unsigned long gdk_x11_window_get_xid(GdkWindow* window);
}

namespace ui::desktop {
namespace {

bool on_x11() {
  GdkDisplay* d = gdk_display_get_default();
  return d && G_TYPE_CHECK_INSTANCE_TYPE(d, gdk_x11_display_get_type());
}

// The root's child holding the point, topmost first, as the touch task compares windows.
std::optional<std::uint64_t> x11_window_under(double x, double y) {
  if (!on_x11()) return std::nullopt;
  auto conn = ::platform::x11::Conn::get();
  if (!conn) return std::nullopt;
  const auto w =
      ::platform::x11::top_level_at((*conn)->dpy(), static_cast<int>(x), static_cast<int>(y));
  return w ? std::optional<std::uint64_t>(*w) : std::nullopt;
}

std::optional<std::uint64_t> x11_top_level_of(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!on_x11() || !g || !G_TYPE_CHECK_INSTANCE_TYPE(g, gdk_x11_window_get_type()))
    return std::nullopt;
  auto conn = ::platform::x11::Conn::get();
  if (!conn) return std::nullopt;
  const auto top = ::platform::x11::top_level((*conn)->dpy(), gdk_x11_window_get_xid(g));
  return top ? std::optional<std::uint64_t>(*top) : std::nullopt;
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

app::window::WindowHandle window_handle(shell::GtkShell& shell) {
  return std::make_shared<GtkWindowHandle>(&shell, resources(), nullptr);
}

int run(int argc, char** argv, RunOptions options) {
  // Plug-in editors are X11 windows placed over this one by window number and screen position,
  // which Wayland does not give: X11 (XWayland) first, any other backend otherwise.
  ::setenv("GDK_BACKEND", "x11,*", 0);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "corvalune: no display to open the window on\n");
    return 3;
  }
  rx::bind_ui_thread();
  ::rt::set_role(::rt::Role::Ui);
  // The framework's lines go to the role's log.
  rx::set_log_sink(rx::to_spdlog);
  shell::GtkLoop loop;
  task::set_loop(&loop);
  const auto root_dir = resources();

  std::vector<shell::Menu> menus;
  for (const auto& m : main_window::menu_bar()) {
    shell::Menu gm{m.title, {}};
    for (const auto& it : m.items) gm.items.push_back({it.id, it.title, it.accel, it.editing});
    menus.push_back(std::move(gm));
  }
  std::unique_ptr<vdom::Root> root;
  auto created =
      shell::GtkShell::create(shell::GtkShellOptions{.resources = root_dir,
                                                     .page = root_dir / "src/uikit/shell/page",
                                                     .head = window_head(),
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
  // Fixed-display mode: no title bar or frame, not resizable; "--windowed" keeps them.
  if (!app::window::windowed()) {
    gtk_window_set_decorated(GTK_WINDOW(window->window()), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window->window()), FALSE);
  }
  Session session;
  session.start(api::client::corvalune().identifier(), GTK_WINDOW(window->window()));
  Overlay overlay;
  overlay.opened = options.overlay_opened;
  OverlayFollow follow{window.get(), &overlay};
  follow.connect();
  GMainLoop* main_loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  // The engine's login item starts the engine's executable; the console's, this window's.
  auto plat = platform::linux_platform(
      {.exe = connection::engine_program().value_or(std::filesystem::path()),
       .console_exe = own_exe(),
       .displays = gdk_displays,
       .activate =
           [w = window.get()] {
             // Shown if it was not yet, and to the front.
             w->reveal();
             gtk_window_present(GTK_WINDOW(w->window()));
           },
       .help = root_dir / "src/ui/assets/help.html",
       .window_under = x11_window_under,
       .main_window_id = [w = window.get()] { return x11_top_level_of(w->window()); },
       .wayland = !on_x11()});
  platform::Platform* plat_ptr = plat.get();

  root = std::make_unique<vdom::Root>(vdom::component(main_window::main_window), window->sink(),
                                      &loop);
  root->scope().provide(app::window::WindowHandle(
      std::make_shared<GtkWindowHandle>(window.get(), root_dir, &overlay, &session)));
  root->scope().provide(options.updates ? *options.updates : update_service());
  root->scope().provide(main_window::Quit{[&](int code) {
    status = code;
    g_main_loop_quit(main_loop);
  }});
  root->scope().provide(plat_ptr);
  root->scope().provide(touch::Reader(touch::hidraw_reader));
  // Fingers on plug-in editors and other windows as real pointer events; the console's own
  // processes are this window's and the engine's executable (its plug-in hosts).
  if (on_x11()) {
    std::vector<std::filesystem::path> ours{own_exe()};
    if (auto engine = connection::engine_program()) ours.push_back(*engine);
    root->scope().provide(
        touch::Mouse(touch_real::x11_mouse_player(touch_real::ours_by_exe(std::move(ours)))));
  }
  root->scope().provide(top_bar::PowerSeams{.power_off = [] { return top_bar::power_off(); },
                                            .flush_logs = [] { flush_logs(); },
                                            .exit =
                                                [&](int code) {
                                                  status = code;
                                                  g_main_loop_quit(main_loop);
                                                }});
  if (options.link) root->scope().provide(main_window::EngineOptions{*options.link});
  if (options.provide) options.provide(*root);
  root->mount();
  // The system's stop (log-out, shut-down, a supervisor): GLib hands the signal to this loop,
  // where the units say goodbye at once and the run ends as a quit does.
  const guint on_term = g_unix_signal_add(
      SIGTERM,
      [](gpointer user_data) -> gboolean {
        controller::xtouch_ext::bye_all();
        g_main_loop_quit(static_cast<GMainLoop*>(user_data));
        return G_SOURCE_REMOVE;
      },
      main_loop);
  if (options.started) options.started(*window);
  g_main_loop_run(main_loop);
  if (GSource* s = g_main_context_find_source_by_id(nullptr, on_term)) g_source_destroy(s);

  // The overlay's tree shares the main root's stores: it goes first, and the cells that name
  // the two windows with it.
  app::window::OVERLAY() = nullptr;
  follow.disconnect();
  overlay.root.reset();
  overlay.shell.reset();
  root.reset();
  window.reset();
  g_main_loop_unref(main_loop);
  settings::flush();
  task::set_loop(nullptr);
  rx::set_log_sink({});
  return status;
}

}  // namespace ui::desktop
