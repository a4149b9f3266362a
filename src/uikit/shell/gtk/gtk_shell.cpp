#include "src/uikit/shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/rt/role.hpp"
#include "src/serde/serde.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/gtk/render_policy.hpp"
#include "src/uikit/shell/page/page.hpp"

namespace ui::shell {

namespace {
constexpr const char* kScheme = "cv";
constexpr const char* kPageUri = "cv://app/index.html";
}  // namespace

struct GtkShell::Impl {
  GtkShellOptions options;
  std::function<void(std::string)> to_program;
  std::string html;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkAccelGroup* accels = nullptr;
  std::function<void(const std::string&)> on_menu;
  std::function<bool()> on_close;
  std::vector<std::string> early;
  bool ever_ready = false;
  bool page_ready = false;
  std::uint32_t loads = 0;
  std::uint32_t generation = 0;
  bool revealed = false;
  bool recovering = false;
  bool follows = false;  // the root reads the page generation
  std::function<void()> on_recovery;
  guint reveal_timer = 0;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::vector<std::unique_ptr<std::string>> item_ids;     // outlive their menu items
  std::vector<std::pair<std::string, GtkWidget*>> items;  // the menu items by id
  // The overlay without a compositor: what the screen showed under it when it was shown.
  GdkPixbuf* under = nullptr;
  std::string under_png;  // served to the page as its backdrop while the window is mapped
  std::uint32_t under_serial = 0;
  GdkScreen* screen = nullptr;

  // An RGBA window is see-through only where a compositor blends it: on a plain X server its
  // clear pixels are black. So the overlay takes the RGBA visual only while the screen is
  // composited and otherwise paints, under its page, the screen as it was when it showed.
  void choose_visual() {
    GdkVisual* rgba =
        gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    GdkVisual* want = rgba ? rgba : gdk_screen_get_system_visual(screen);
    if (gtk_widget_get_visual(window) == want) return;
    // A realized window keeps its visual: make it again.
    const bool shown = gtk_widget_get_visible(window);
    if (shown) gtk_widget_hide(window);
    if (gtk_widget_get_realized(window)) gtk_widget_unrealize(window);
    gtk_widget_set_visual(window, want);
    if (shown) gtk_widget_show(window);
  }
  bool composited() const {
    return gtk_widget_get_visual(window) == gdk_screen_get_rgba_visual(screen);
  }

  static void composited_changed(GdkScreen*, gpointer data) {
    static_cast<Impl*>(data)->choose_visual();
  }

  // Without a background the X server paints nothing when the window maps, so the grab below
  // reads the screen it covers, not the black it would be cleared to first.
  static void no_background(GtkWidget* w, gpointer) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gtk_widget_get_window(w), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // Runs once the window is mapped and before it is drawn: its pixels still hold what was there.
  static void mapped(GtkWidget* w, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->under) g_object_unref(self->under);
    self->under = nullptr;
    self->under_png.clear();
    if (self->composited()) return;
    GdkWindow* win = gtk_widget_get_window(w);
    self->under = gdk_pixbuf_get_from_window(win, 0, 0, gdk_window_get_width(win),
                                             gdk_window_get_height(win));
    if (!self->under) return;
    gchar* png = nullptr;
    gsize size = 0;
    // The fastest compression: this runs as a dialog opens.
    if (gdk_pixbuf_save_to_buffer(self->under, &png, &size, "png", nullptr, "compression", "1",
                                  nullptr)) {
      self->under_png.assign(png, size);
      ++self->under_serial;
    }
    g_free(png);
    self->show_under();
  }
  static void unmapped(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->under_png.clear();
    self->show_under();
  }
  // The screen it covers as the page's own backdrop, so the page is opaque: WebKit drawing
  // without its GL compositing lays each update of a see-through page over the last one, so a
  // scrim fading in piles up to solid black and no painting under the view can mend that.
  void show_under() {
    if (!page_ready) return;
    const std::string script =
        under_png.empty()
            ? std::string("document.documentElement.style.removeProperty('background');")
            : "document.documentElement.style.setProperty('background', "
              "'url(\"cv://app/_cv/under/" +
                  std::to_string(under_serial) +
                  ".png\") 0 0 / 100% 100% no-repeat', 'important');";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Until the page's backdrop is in, the screen is painted under the view and the view's
  // drawing laid over it: WebKit without its GL compositing copies its see-through pixels onto
  // the window as they are, and on an opaque visual a scrim's alpha is dropped (solid black).
  static gboolean draw_under(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->composited())
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
    else if (self->under)
      gdk_cairo_set_source_pixbuf(cr, self->under, 0, 0);
    else
      return FALSE;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    if (self->composited()) return FALSE;
    cairo_push_group(cr);
    gtk_container_propagate_draw(GTK_CONTAINER(w), self->box, cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    return TRUE;
  }

  void from_page(std::string line) {
    CV_EXPECT_ROLE(rt::Role::Ui, "GtkShell::from_page");
    if (line.rfind("{\"Ready\":", 0) == 0) {
      // The page cannot know how often it was loaded; the shell can.
      generation = loads;
      line = "{\"Ready\":{\"generation\":" + std::to_string(generation) + "}}";
      page_ready = true;
      if (!ever_ready) {
        ever_ready = true;
        auto lines = std::move(early);
        early.clear();
        for (auto& l : lines) to_page(std::move(l));
      }
      recovering = false;
      if (!under_png.empty()) show_under();
      // The runtime runs once the stylesheets before it are in: the window may show.
      if (options.reveal_on_ready) reveal();
    }
    if (to_program) to_program(std::move(line));
  }

  void to_page(std::string line) {
    CV_EXPECT_ROLE(rt::Role::Ui, "GtkShell::to_page");
    if (page_ready) {
      std::string script = "window._cvReceive(" + serde::to_json(line) + ");";
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (!ever_ready) {
      early.push_back(std::move(line));
    }
  }

  void reveal() {
    if (revealed) return;
    revealed = true;
    if (reveal_timer) {
      g_source_remove(reveal_timer);
      reveal_timer = 0;
    }
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    std::optional<std::string> body;
    std::string type;
    if (path.empty() || path == "index.html") {
      body = self->html;
      type = "text/html; charset=utf-8";
    } else if (path.rfind("_cv/under/", 0) == 0 && !self->under_png.empty()) {
      body = self->under_png;
      type = "image/png";
    } else if (auto f = page::file_for(path, self->options.page, self->options.resources)) {
      body = page::read_file(*f);
      type = page::content_type(path);
    }
    if (!body) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()),
                                     type.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    char* s = jsc_value_to_string(v);
    std::string line(s);
    g_free(s);
    self->from_page(std::move(line));
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      self->page_ready = false;
      ++self->loads;
    }
  }

  static void terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                         gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->page_ready = false;
    self->recovering = true;
    if (!self->follows)
      rx::log(rx::Level::Warn,
              "ui: this window's root does not follow page generations: what "
              "it installed by script stays gone after the reload");
    rx::log(rx::Level::Warn,
            std::string("ui: the page's web process ended (") +
                (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                      : "ended") +
                "); loading the page again");
    webkit_web_view_load_uri(view, kPageUri);
    if (self->on_recovery) self->on_recovery();
  }

  static gboolean delete_event(GtkWidget* w, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->on_close && !self->on_close()) return TRUE;  // the program keeps the window
    gtk_widget_hide(w);
    return TRUE;  // hidden, not destroyed: the program ends the loop when it quits
  }

  // The work area of the monitor the window is on, or, before it is shown, of the one under the
  // pointer (where a window manager opens a new window), else the primary, else the first.
  std::optional<GdkRectangle> work_area() const {
    GdkDisplay* d = gtk_widget_get_display(window);
    GdkMonitor* m = nullptr;
    if (GdkWindow* g = gtk_widget_get_window(window); g && gtk_widget_get_mapped(window))
      m = gdk_display_get_monitor_at_window(d, g);
    if (!m)
      if (GdkSeat* seat = gdk_display_get_default_seat(d))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
          int x = 0, y = 0;
          gdk_device_get_position(pointer, nullptr, &x, &y);
          m = gdk_display_get_monitor_at_point(d, x, y);
        }
    if (!m) m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_workarea(m, &r);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
  }
  // A smaller minimum where the work area is smaller than the options' minimum.
  void set_min_size(int width, int height) const {
    GdkGeometry g{};
    g.min_width = std::max(1, std::min(options.min_width, width));
    g.min_height = std::max(1, std::min(options.min_height, height));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  // Once shown, the window manager's frame is known: the window with its frame is brought
  // inside the work area, smaller where it must be (a 1280×800 window on a 1024×768 screen).
  static gboolean fit_work_area(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GdkWindow* g = gtk_widget_get_window(self->window);
    const auto area = self->work_area();
    if (!g || !area) return FALSE;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(g, &frame);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(self->window), &w, &h);
    const int extra_w = std::max(0, frame.width - w), extra_h = std::max(0, frame.height - h);
    const int fit_w = std::max(1, std::min(w, area->width - extra_w));
    const int fit_h = std::max(1, std::min(h, area->height - extra_h));
    if (fit_w != w || fit_h != h) {
      self->set_min_size(fit_w, fit_h);
      gtk_window_resize(GTK_WINDOW(self->window), fit_w, fit_h);
    }
    const int x = std::max(area->x, std::min(frame.x, area->x + area->width - fit_w - extra_w));
    const int y = std::max(area->y, std::min(frame.y, area->y + area->height - fit_h - extra_h));
    if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(self->window), x, y);
    return FALSE;
  }

  static gboolean reveal_late(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->reveal_timer = 0;
    self->reveal();
    return G_SOURCE_REMOVE;
  }
};

namespace {
struct ItemData {
  GtkShell::Impl* shell;
  std::string id;
};
void on_item(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  if (d->shell->on_menu) d->shell->on_menu(d->id);
}
void free_item(gpointer data, GClosure*) {
  delete static_cast<ItemData*>(data);
}
}  // namespace

bool native_touch(GdkEvent* e) {
  switch (e->type) {
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
      return gdk_event_get_pointer_emulated(e);
    default:
      return false;
  }
}

tl::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(
    GtkShellOptions options, std::function<void(std::string)> to_program) {
  // The touch task plays the panel's touches from its raw reports: GTK's own touch events and
  // the pointer events it makes from them would play every touch a second time.
  [[maybe_unused]] static const bool filtered = [] {
    gdk_event_handler_set(
        [](GdkEvent* e, gpointer) {
          if (!native_touch(e)) gtk_main_do_event(e);
        },
        nullptr, nullptr);
    return true;
  }();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->to_program = std::move(to_program);
  impl->html = page::html(impl->options.head, impl->options.title, "cv/gtk-transport.js");
  auto* self = impl.get();
  const auto& o = self->options;

  self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!self->window) return tl::unexpected(std::string("no window: is GTK initialised?"));
  gtk_window_set_title(GTK_WINDOW(self->window), o.title.c_str());
  // Never larger than the work area it opens in; the frame is taken off once it is shown.
  int width = o.width, height = o.height;
  if (!o.overlay)
    if (const auto area = self->work_area()) {
      width = std::min(width, area->width);
      height = std::min(height, area->height);
    }
  gtk_window_set_default_size(GTK_WINDOW(self->window), width, height);
  self->set_min_size(width, height);
  if (!o.overlay)
    g_signal_connect(self->window, "map-event", G_CALLBACK(Impl::fit_work_area), self);
  g_signal_connect(self->window, "delete-event", G_CALLBACK(Impl::delete_event), self);

  self->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(self->window), self->box);
  self->accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(self->window), self->accels);

  if (!o.overlay && !o.menus.empty()) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& m : o.menus) {
      GtkWidget* top = gtk_menu_item_new_with_label(m.title.c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), self->accels);
      for (const auto& it : m.items) {
        if (it.id.empty()) {
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
          continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(it.title.c_str());
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item), new ItemData{self, it.id},
                              free_item, GConnectFlags(0));
        if (!it.accel.empty()) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(it.accel.c_str(), &key, &mods);
          if (key)
            gtk_widget_add_accelerator(item, "activate", self->accels, key, mods,
                                       GTK_ACCEL_VISIBLE);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        self->items.emplace_back(it.id, item);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    gtk_box_pack_start(GTK_BOX(self->box), bar, FALSE, FALSE, 0);
  }

  self->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(self->context, kScheme, Impl::serve, self, nullptr);
  auto* security = webkit_web_context_get_security_manager(self->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  self->content = webkit_user_content_manager_new();
  g_signal_connect(self->content, "script-message-received::cv", G_CALLBACK(Impl::message), self);
  webkit_user_content_manager_register_script_message_handler(self->content, "cv");
  self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context,
                                            "user-content-manager", self->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(self->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Not the overlay: its page is idle, and drawn without compositing it covered the console in
  // black under Xvfb.
  if (!o.overlay) apply_render_choice(settings);
  g_signal_connect(self->view, "load-changed", G_CALLBACK(Impl::load_changed), self);
  g_signal_connect(self->view, "web-process-terminated", G_CALLBACK(Impl::terminated), self);
  gtk_box_pack_start(GTK_BOX(self->box), GTK_WIDGET(self->view), TRUE, TRUE, 0);

  if (o.overlay) {
    gtk_window_set_decorated(GTK_WINDOW(self->window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(self->window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(self->window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(self->window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(self->window), TRUE);
    gtk_widget_set_app_paintable(self->window, TRUE);
    self->screen = gtk_widget_get_screen(self->window);
    self->choose_visual();
    g_signal_connect(self->screen, "composited-changed", G_CALLBACK(Impl::composited_changed),
                     self);
    g_signal_connect(self->window, "map", G_CALLBACK(Impl::mapped), self);
    g_signal_connect(self->window, "unmap", G_CALLBACK(Impl::unmapped), self);
    g_signal_connect_after(self->window, "realize", G_CALLBACK(Impl::no_background), self);
    g_signal_connect(self->window, "draw", G_CALLBACK(Impl::draw_under), self);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self->view, &clear);
  }

  webkit_web_view_load_uri(self->view, kPageUri);
  if (o.reveal_after_ms >= 0)
    self->reveal_timer =
        g_timeout_add(static_cast<guint>(o.reveal_after_ms), Impl::reveal_late, self);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  *impl_->alive = false;
  if (impl_->reveal_timer) g_source_remove(impl_->reveal_timer);
  g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
  if (impl_->screen) g_signal_handlers_disconnect_by_data(impl_->screen, impl_.get());
  gtk_widget_destroy(impl_->window);
  if (impl_->under) g_object_unref(impl_->under);
  g_object_unref(impl_->content);
  g_object_unref(impl_->context);
  g_object_unref(impl_->accels);
}

std::function<void(std::string)> GtkShell::sink() {
  return [self = impl_.get(), alive = impl_->alive](std::string line) {
    if (*alive) self->to_page(std::move(line));
  };
}

void GtkShell::on_menu(std::function<void(const std::string&)> f) {
  impl_->on_menu = std::move(f);
}

void GtkShell::set_menu_sensitive(const std::string& id, bool sensitive) {
  for (const auto& [item_id, item] : impl_->items)
    if (item_id == id) gtk_widget_set_sensitive(item, sensitive);
}

bool GtkShell::menu_sensitive(const std::string& id) const {
  for (const auto& [item_id, item] : impl_->items)
    if (item_id == id) return gtk_widget_get_sensitive(item);
  return false;
}

void GtkShell::on_close_request(std::function<bool()> f) {
  impl_->on_close = std::move(f);
}
void GtkShell::close() {
  gtk_window_close(GTK_WINDOW(impl_->window));
}
void GtkShell::reveal() {
  impl_->reveal();
}
bool GtkShell::revealed() const {
  return impl_->revealed;
}
void GtkShell::on_recovery(std::function<void()> f) {
  impl_->on_recovery = std::move(f);
}
void GtkShell::follow_generations() {
  impl_->follows = true;
}
GtkWidget* GtkShell::view() const {
  return GTK_WIDGET(impl_->view);
}
bool GtkShell::recovering() const {
  return impl_->recovering;
}
std::uint32_t GtkShell::generation() const {
  return impl_->generation;
}
void GtkShell::kill_web_process() {
  webkit_web_view_terminate_web_process(impl_->view);
}
GtkWidget* GtkShell::window() const {
  return impl_->window;
}

bool GtkShell::activate_accel(const std::string& accel) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel.c_str(), &key, &mods);
  if (!key) return false;
  return gtk_accel_groups_activate(G_OBJECT(impl_->window), key, mods);
}

namespace {
struct SnapshotJob {
  std::filesystem::path png;
  std::function<void(bool)> done;
  std::shared_ptr<bool> alive;
};
void snapshot_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
  GError* err = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
  bool ok = false;
  if (surface) {
    ok = cairo_surface_write_to_png(surface, job->png.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  if (err) g_error_free(err);
  if (*job->alive && job->done) job->done(ok);
}
}  // namespace

void GtkShell::snapshot(std::filesystem::path png, std::function<void(bool)> done) {
  webkit_web_view_get_snapshot(impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_done,
                               new SnapshotJob{std::move(png), std::move(done), impl_->alive});
}

}  // namespace ui::shell
