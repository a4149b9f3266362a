// The GTK menu on a real X server (Xvfb, started by the test on a free display): its
// labels read back from the widgets exactly as the names came, and a picture of the open
// menu, taken with GDK from the X server, is written beside the test program.

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "src/engine/menu_bar/gtk_menu.hpp"
#include "src/engine/menu_bar/testing/xvfb.hpp"

namespace engine::menu_bar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void pump_until(const std::function<bool()>& done) {
  const auto until = Clock::now() + 5s;
  while (!done() && Clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(10000);
  }
}

std::string label_text(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  return GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

TEST(GtkMenu, LabelsLiteralAndAPictureOfTheOpenMenu) {
#if defined(__SANITIZE_ADDRESS__)
  // GTK, fontconfig and D-Bus keep caches for the life of the process, some made in modules
  // they load; the leak checker cannot tell them from leaks. Our own code is checked elsewhere.
  __lsan::ScopedDisabler gtk_caches;
#endif
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs Xvfb";
  test::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb could not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkDisplay* display = gdk_display_get_default();

  MenuInputs in{.status = "Engine: running since 09:15",
                .web_url = "http://10.0.0.5:27421",
                .consoles = {{"<b>Bold</b> (10.0.0.7)", "http://10.0.0.7:27421"},
                             {"_Stage_1 & A (10.0.0.8)", "http://10.0.0.8:27421"}}};
  int activations = 0;
  std::string last_url;
  {
    GtkMenuAdapter adapter([&] { return build_menu(in); },
                           [&](const MenuModel& m, const Item& item) {
                             ++activations;
                             if (item.action == Action::OpenConsole)
                               last_url = m.console_urls.at(item.index);
                           });

    bool drawn = false;
    g_signal_connect_after(adapter.menu(), "draw",
                           G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                             *static_cast<bool*>(flag) = true;
                             return FALSE;
                           }),
                           &drawn);

    // Opened at a window of its own, as a status-bar host would.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 40, 20);
    gtk_widget_show_all(window);
    pump_until([&] { return gtk_widget_get_mapped(window); });
    GdkRectangle at{0, 0, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(adapter.menu()), gtk_widget_get_window(window), &at,
                           GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    GtkWidget* top = gtk_widget_get_toplevel(adapter.menu());
    pump_until([&] { return gtk_widget_get_mapped(adapter.menu()); });
    ASSERT_TRUE(gtk_widget_get_mapped(adapter.menu()));

    GList* children = gtk_container_get_children(GTK_CONTAINER(adapter.menu()));
    std::vector<GtkWidget*> items;
    for (GList* l = children; l; l = l->next) items.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(label_text(items[0]), "Engine: running since 09:15");
    EXPECT_FALSE(gtk_widget_get_sensitive(items[0]));
    EXPECT_EQ(label_text(items[3]), "Other consoles");
    EXPECT_EQ(label_text(items[4]), "<b>Bold</b> (10.0.0.7)");
    EXPECT_EQ(label_text(items[5]), "_Stage_1 & A (10.0.0.8)");
    EXPECT_TRUE(gtk_widget_get_sensitive(items[5]));
    EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[5])),
              std::string("_Stage_1 & A (10.0.0.8)"));
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(gtk_bin_get_child(GTK_BIN(items[5])))),
              static_cast<guint>(GDK_KEY_VoidSymbol));
    EXPECT_EQ(label_text(items[9]), "Quit Corvalune Engine");

    // The picture, once the menu has drawn.
    pump_until([&] { return drawn; });
    ASSERT_TRUE(drawn);
    gdk_display_sync(display);
    GdkWindow* gw = gtk_widget_get_window(top);
    const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, w, h);
    ASSERT_NE(shot, nullptr);
    const std::string path = std::string(CV_SHOT_DIR) + "/menu_bar_menu.png";
    ASSERT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
    // Text was drawn: the picture is not one flat colour.
    const guchar* px = gdk_pixbuf_get_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int xx = 0; xx < w; ++xx)
        if (std::memcmp(px + y * stride + xx * n, px, 3) != 0) ++differing;
    EXPECT_GT(differing, 100);
    g_object_unref(shot);

    // A console that stays changes only its title; one more makes the items anew.
    in.consoles[1].title = "_Stage_2 (10.0.0.8)";
    adapter.refresh();
    EXPECT_EQ(label_text(items[5]), "_Stage_2 (10.0.0.8)");
    in.consoles.push_back({"Zeta (10.0.0.9)", "http://10.0.0.9:27421"});
    adapter.refresh();
    children = gtk_container_get_children(GTK_CONTAINER(adapter.menu()));
    EXPECT_EQ(g_list_length(children), 11u);
    GtkWidget* zeta = GTK_WIDGET(g_list_nth_data(children, 6));
    g_list_free(children);
    EXPECT_EQ(label_text(zeta), "Zeta (10.0.0.9)");
    gtk_menu_item_activate(GTK_MENU_ITEM(zeta));
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(last_url, "http://10.0.0.9:27421");

    gtk_menu_popdown(GTK_MENU(adapter.menu()));
    gtk_widget_destroy(window);
    pump_until([] { return !gtk_events_pending(); });
  }
  // The question: the given button and "Cancel", answered by a click on one of them.
  struct Answer {
    int response;
    std::string text, first, second;
  };
  for (const int response : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL}) {
    Answer answer{response, {}, {}, {}};
    g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          GList* tops = gtk_window_list_toplevels();
          GtkWidget* dialog = nullptr;
          for (GList* l = tops; l; l = l->next)
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
              dialog = GTK_WIDGET(l->data);
          g_list_free(tops);
          if (!dialog) return G_SOURCE_CONTINUE;
          gchar* text = nullptr;
          g_object_get(dialog, "text", &text, nullptr);
          a->text = text ? text : "";
          g_free(text);
          auto label = [&](int r) {
            GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), r);
            return std::string(b ? gtk_button_get_label(GTK_BUTTON(b)) : "");
          };
          a->first = label(GTK_RESPONSE_ACCEPT);
          a->second = label(GTK_RESPONSE_CANCEL);
          gtk_button_clicked(
              GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), a->response)));
          return G_SOURCE_REMOVE;
        },
        &answer);
    const bool confirmed = gtk_confirm("Quit Corvalune Engine?", "All audio stops.", "Quit");
    EXPECT_EQ(confirmed, response == GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(answer.text, "Quit Corvalune Engine?");
    EXPECT_EQ(answer.first, "Quit");
    EXPECT_EQ(answer.second, "Cancel");
  }
  pump_until([] { return !gtk_events_pending(); });

  // Closed before the server goes, or Xlib would end this process when it loses it.
  gdk_display_close(display);
}

}  // namespace
}  // namespace engine::menu_bar
