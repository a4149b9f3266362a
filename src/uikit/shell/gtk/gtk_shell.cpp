#include "src/uikit/shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <cmath>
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
  GtkWidget* bar = nullptr;  // the menu bar, when the window has one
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
  // The editing items by their command, and the answers of the latest asking.
  std::vector<std::pair<std::string, GtkWidget*>> editing;
  std::uint32_t editing_asked = 0;
  std::uint32_t editing_refreshes = 0;
  // The overlay without a compositor (`shaped`): the X shape of what its page paints opaque, and
  // the translucent boxes the window under it draws meanwhile (`tints`, while it is mapped).
  GdkScreen* screen = nullptr;
  std::string shape_program;
  bool shaped = false;
  std::vector<Tint> tints;
  std::function<void(const std::vector<Tint>&)> on_tints;
  // A main window: the boxes it draws over its page for the overlay.
  std::vector<Tint> drawn_tints;

  // An RGBA window is see-through only where a compositor blends it: on a plain X server its
  // clear pixels are black. So the overlay takes the RGBA visual only while the screen is
  // composited and otherwise shows only its page's opaque parts (see set_shaped).
  void choose_visual() {
    GdkVisual* rgba =
        gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    GdkVisual* want = rgba ? rgba : gdk_screen_get_system_visual(screen);
    if (gtk_widget_get_visual(window) != want) {
      // A realized window keeps its visual: make it again.
      const bool shown = gtk_widget_get_visible(window);
      if (shown) gtk_widget_hide(window);
      if (gtk_widget_get_realized(window)) gtk_widget_unrealize(window);
      gtk_widget_set_visual(window, want);
      if (shown) gtk_widget_show(window);
    }
    set_shaped(!composited());
  }
  bool composited() const {
    return gtk_widget_get_visual(window) == gdk_screen_get_rgba_visual(screen);
  }

  static void composited_changed(GdkScreen*, gpointer data) {
    static_cast<Impl*>(data)->choose_visual();
  }

  // Without a compositor the window shows, through its X shape, only what its page paints opaque
  // (a card, a menu, the keyboard), and the window under it draws the page's translucent boxes
  // itself: the console beside a question is the live page, never a picture of it. A picture
  // taken as the overlay mapped stood still under the question and, after a resize, was of the
  // page at its old size.
  void set_shaped(bool on) {
    if (on && shape_program.empty()) {
      rx::log(rx::Level::Warn, "overlay: no shape program in " + options.page.string() +
                                   ": without a compositor the overlay covers the console whole");
      on = false;
    }
    shaped = on;
    apply_shape({});
    if (page_ready) {
      const std::string script = std::string("document.documentElement.toggleAttribute(") +
                                 "'data-cv-shaped', " + (on ? "true" : "false") + ");";
      eval(script);
    }
    publish_tints({});
    ask_shape();
  }
  void ask_shape() {
    if (shaped && page_ready) eval("window._cvShapeReport && window._cvShapeReport();");
  }
  void apply_shape(const std::vector<std::vector<double>>& solid) {
    if (!shaped) {
      gtk_widget_shape_combine_region(window, nullptr);
      return;
    }
    cairo_region_t* region = cairo_region_create();
    for (const auto& b : solid)
      if (b.size() >= 5) add_rounded(region, b[0], b[1], b[2], b[3], b[4]);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
  }
  // The pixels wholly inside the box with its rounded corners: an edge pixel the page paints
  // only in part would show its blend with nothing.
  static void add_rounded(cairo_region_t* region, double x, double y, double w, double h,
                          double radius) {
    const int left = int(std::ceil(x)), top = int(std::ceil(y));
    const int right = int(std::floor(x + w)), bottom = int(std::floor(y + h));
    if (right <= left || bottom <= top) return;
    const double r = std::min({radius, (x + w - left) / 2, (y + h - top) / 2});
    const int rows = r >= 1 ? int(std::ceil(r)) : 0;
    const cairo_rectangle_int_t middle{left, top + rows, right - left, bottom - top - 2 * rows};
    if (middle.height > 0) cairo_region_union_rectangle(region, &middle);
    for (int i = 0; i < rows; ++i) {
      // The row's distance from the corner circle's centre, at its far edge from the middle.
      const double dy = r - i;
      const int in = int(std::ceil(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
      if (right - left - 2 * in <= 0) continue;
      const cairo_rectangle_int_t upper{left + in, top + i, right - left - 2 * in, 1};
      const cairo_rectangle_int_t lower{left + in, bottom - 1 - i, right - left - 2 * in, 1};
      cairo_region_union_rectangle(region, &upper);
      cairo_region_union_rectangle(region, &lower);
    }
  }
  void publish_tints(std::vector<Tint> now) {
    if (now == tints) return;
    tints = std::move(now);
    if (on_tints) on_tints(tints);
  }
  // The page's report: [[solid...], [tint...], [[width, height]]].
  static void shape_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!self->shaped || !jsc_value_is_string(v)) return;
    char* s = jsc_value_to_string(v);
    const auto report = serde::from_json<std::vector<std::vector<std::vector<double>>>>(s);
    g_free(s);
    if (!report || report->size() != 3 || report->at(2).size() != 1 ||
        report->at(2)[0].size() != 2) {
      rx::log(rx::Level::Warn, "overlay: a shape report it cannot read");
      return;
    }
    // A page not yet laid out at the window's size (just shown, just resized) would place its
    // card where it stood before; its report at the new size follows.
    const auto& size = (*report)[2][0];
    if (size[0] != gtk_widget_get_allocated_width(GTK_WIDGET(self->view)) ||
        size[1] != gtk_widget_get_allocated_height(GTK_WIDGET(self->view)))
      return;
    self->apply_shape((*report)[0]);
    std::vector<Tint> tints;
    for (const auto& t : (*report)[1])
      if (t.size() >= 9)
        tints.push_back(Tint{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]});
    if (gtk_widget_get_mapped(self->window)) self->publish_tints(std::move(tints));
  }
  // Shown or hidden, the window starts from nothing drawn: the page's next report, asked for
  // here, says what it paints at the size it has now.
  static void mapped(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->shaped) return;
    self->apply_shape({});
    self->ask_shape();
  }
  static void unmapped(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->shaped) return;
    self->apply_shape({});
    self->publish_tints({});
  }
  static void resized(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<Impl*>(data)->ask_shape();
  }
  // Without a background the X server paints nothing where the shape grows, so until the page's
  // card is drawn there the pixels show what was on the screen, not black.
  static void no_background(GtkWidget* w, gpointer) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gtk_widget_get_window(w), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // A composited overlay starts each frame clear, so its page's see-through pixels stay so.
  static gboolean draw_clear(GtkWidget*, cairo_t* cr, gpointer data) {
    if (!static_cast<Impl*>(data)->composited()) return FALSE;
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;
  }

  // A main window's page: the overlay's translucent boxes over everything, the pointer going
  // through them.
  void draw_tints() {
    if (!page_ready) return;
    std::vector<std::vector<double>> boxes;
    for (const auto& t : drawn_tints)
      boxes.push_back({t.x, t.y, t.width, t.height, t.radius, t.r, t.g, t.b, t.a});
    eval(
        "((boxes) => { let layer = document.getElementById('cv-tints'); if (!boxes.length) { "
        "if (layer) layer.remove(); return; } if (!layer) { layer = "
        "document.createElement('div'); layer.id = 'cv-tints'; layer.setAttribute('aria-hidden', "
        "'true'); document.documentElement.appendChild(layer); } layer.replaceChildren(...boxes"
        ".map(([x, y, w, h, radius, r, g, b, a]) => { const d = document.createElement('div'); "
        "Object.assign(d.style, {position: 'fixed', left: x + 'px', top: y + 'px', width: w + "
        "'px', height: h + 'px', borderRadius: radius + 'px', background: `rgba(${r}, ${g}, "
        "${b}, ${a})`, pointerEvents: 'none', zIndex: '2147483647'}); return d; })); })(" +
        serde::to_json(boxes) + ");");
  }

  void eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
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
      if (shaped) {
        eval("document.documentElement.setAttribute('data-cv-shaped', '');");
        ask_shape();
      }
      if (!drawn_tints.empty()) draw_tints();
      // The runtime runs once the stylesheets before it are in: the window may show.
      if (options.reveal_on_ready) reveal();
    }
    if (to_program) to_program(std::move(line));
  }

  void to_page(std::string line) {
    CV_EXPECT_ROLE(rt::Role::Ui, "GtkShell::to_page");
    if (page_ready) {
      eval("window._cvReceive(" + serde::to_json(line) + ");");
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

  // Whether a text field of the page has the focus, as the page's own key handling reads it.
  static constexpr const char* kTyping =
      "(() => { const a = document.activeElement; if (!a || a.readOnly || a.disabled) return "
      "false; if (a.tagName === 'INPUT') return !['range', 'checkbox', 'radio', "
      "'button'].includes(a.type); return a.tagName === 'TEXTAREA' || a.isContentEditable; })()";
  // "typing selected", each 0 or 1: a field has the focus, something is selected (in the field,
  // or on the page outside one).
  static constexpr const char* kEditState =
      "(() => { const a = document.activeElement; const typing = !!a && !a.readOnly && "
      "!a.disabled && (a.tagName === 'INPUT' ? !['range', 'checkbox', 'radio', "
      "'button'].includes(a.type) : a.tagName === 'TEXTAREA' || a.isContentEditable); const s = "
      "getSelection(); const field = typing && 'selectionStart' in a && a.selectionStart !== null; "
      "const selected = field ? a.selectionEnd > a.selectionStart : !!s && !s.isCollapsed && "
      "s.toString() !== ''; return (typing ? '1' : '0') + ' ' + (selected ? '1' : '0'); })()";
  struct EditingAsk {
    Impl* self;
    std::shared_ptr<bool> alive;
    std::uint32_t asked;
    GtkWidget* item = nullptr;
    std::shared_ptr<int> left;
  };
  // The editing items greyed out, then each made choosable once the page says it can act: the
  // field-bound ones only while a text field has the focus (outside one, Select All would select
  // nothing and Paste put nothing anywhere); Copy wherever something is selected.
  void refresh_editing() {
    if (editing.empty()) return;
    for (const auto& [command, item] : editing) gtk_widget_set_sensitive(item, FALSE);
    webkit_web_view_evaluate_javascript(view, kEditState, -1, nullptr, nullptr, nullptr,
                                        typing_answered,
                                        new EditingAsk{this, alive, ++editing_asked});
  }
  static void typing_answered(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<EditingAsk> ask(static_cast<EditingAsk*>(data));
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
    char* text = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
    const std::string state = text ? text : "";
    g_free(text);
    if (v) g_object_unref(v);
    if (err) g_error_free(err);
    if (!*ask->alive || ask->asked != ask->self->editing_asked) return;
    const bool typing = state == "1 0" || state == "1 1", selected = state.ends_with(" 1");
    auto left = std::make_shared<int>(1);
    for (const auto& [command, item] : ask->self->editing) {
      const bool copying =
          command == WEBKIT_EDITING_COMMAND_COPY || command == WEBKIT_EDITING_COMMAND_CUT;
      if ((!typing && command != WEBKIT_EDITING_COMMAND_COPY) || (copying && !selected)) continue;
      ++*left;
      webkit_web_view_can_execute_editing_command(
          WEBKIT_WEB_VIEW(source), command.c_str(), nullptr, can_answered,
          new EditingAsk{ask->self, ask->alive, ask->asked, item, left});
    }
    ask->left = left;
    ask->self->editing_answered(*ask);
  }
  static void can_answered(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<EditingAsk> ask(static_cast<EditingAsk*>(data));
    GError* err = nullptr;
    const bool can =
        webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (err) g_error_free(err);
    if (!*ask->alive || ask->asked != ask->self->editing_asked) return;
    gtk_widget_set_sensitive(ask->item, can);
    ask->self->editing_answered(*ask);
  }
  void editing_answered(const EditingAsk& ask) {
    if (--*ask.left == 0) ++editing_refreshes;
  }
  static void editing_menu_shown(GtkWidget*, gpointer data) {
    static_cast<Impl*>(data)->refresh_editing();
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
// Copy takes whatever is selected; the other commands act only on a focused field, so that a
// key outside one (Undo's, which the page never sees) changes nothing.
void on_editing_item(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  if (d->id == WEBKIT_EDITING_COMMAND_COPY) {
    webkit_web_view_execute_editing_command(d->shell->view, d->id.c_str());
    return;
  }
  struct Run {
    std::string command;
    std::shared_ptr<bool> alive;
  };
  webkit_web_view_evaluate_javascript(
      d->shell->view, GtkShell::Impl::kTyping, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer run_data) {
        std::unique_ptr<Run> run(static_cast<Run*>(run_data));
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
        const bool typing = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
        if (err) g_error_free(err);
        if (*run->alive && typing)
          webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(source), run->command.c_str());
      },
      new Run{d->id, d->shell->alive});
}
// Undo's and Redo's keys, which WebKit leaves to the program, work with their menu closed (its
// items are greyed only while it is open), never while the window takes no input.
gboolean editing_accel_allowed(GtkWidget*, guint, gpointer data) {
  GtkWidget* bar = static_cast<GtkShell::Impl*>(data)->bar;
  return bar && gtk_widget_is_sensitive(bar);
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
    GtkWidget* bar = self->bar = gtk_menu_bar_new();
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
        if (!it.editing.empty()) {
          g_signal_connect_data(item, "activate", G_CALLBACK(on_editing_item),
                                new ItemData{self, it.editing}, free_item, GConnectFlags(0));
          guint key = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(it.accel.c_str(), &key, &mods);
          const bool undoing = it.editing == WEBKIT_EDITING_COMMAND_UNDO ||
                               it.editing == WEBKIT_EDITING_COMMAND_REDO;
          if (key && undoing) {
            gtk_widget_add_accelerator(item, "activate", self->accels, key, mods,
                                       GTK_ACCEL_VISIBLE);
            g_signal_connect(item, "can-activate-accel", G_CALLBACK(editing_accel_allowed), self);
          } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
                     key && label && GTK_IS_ACCEL_LABEL(label)) {
            // Cut's, Copy's, Paste's and Select All's keys only shown: the field acts on them
            // itself, and as accelerators they would be taken from the page (Ctrl+V outside a
            // field is the page's own).
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
          }
          gtk_widget_set_sensitive(item, FALSE);
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
          self->items.emplace_back(it.id, item);
          self->editing.emplace_back(it.editing, item);
          continue;
        }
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
      if (std::any_of(m.items.begin(), m.items.end(),
                      [](const MenuItem& it) { return !it.editing.empty(); }))
        g_signal_connect(menu, "show", G_CALLBACK(Impl::editing_menu_shown), self);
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
    if (auto program = page::read_file(o.page / "gtk-overlay-shape.js")) {
      self->shape_program = std::move(*program);
      g_signal_connect(self->content, "script-message-received::cvshape",
                       G_CALLBACK(Impl::shape_message), self);
      webkit_user_content_manager_register_script_message_handler(self->content, "cvshape");
      WebKitUserScript* script =
          webkit_user_script_new(self->shape_program.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(self->content, script);
      webkit_user_script_unref(script);
    }
    self->screen = gtk_widget_get_screen(self->window);
    self->choose_visual();
    g_signal_connect(self->screen, "composited-changed", G_CALLBACK(Impl::composited_changed),
                     self);
    g_signal_connect(self->window, "map", G_CALLBACK(Impl::mapped), self);
    g_signal_connect(self->window, "unmap", G_CALLBACK(Impl::unmapped), self);
    g_signal_connect(self->view, "size-allocate", G_CALLBACK(Impl::resized), self);
    g_signal_connect_after(self->window, "realize", G_CALLBACK(Impl::no_background), self);
    g_signal_connect(self->window, "draw", G_CALLBACK(Impl::draw_clear), self);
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

GtkWidget* GtkShell::menu_item(const std::string& id) const {
  for (const auto& [item_id, item] : impl_->items)
    if (item_id == id) return item;
  return nullptr;
}

std::uint32_t GtkShell::editing_refreshes() const {
  return impl_->editing_refreshes;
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
bool GtkShell::shaped() const {
  return impl_->shaped;
}
void GtkShell::on_tints(std::function<void(const std::vector<Tint>&)> f) {
  impl_->on_tints = std::move(f);
}
void GtkShell::set_tints(std::vector<Tint> tints) {
  if (tints == impl_->drawn_tints) return;
  impl_->drawn_tints = std::move(tints);
  impl_->draw_tints();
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
