/*
 * Draws a MenuModel as GTK widgets and hands clicks back to the owner's callback. The source
 * function supplies a new model on each refresh, which either edits the existing widgets or
 * rebuilds them all. A click carries only a position, looked up in the model last drawn, so
 * widgets_ and model_ must stay parallel. GTK's callbacks hold a plain pointer to the adapter and
 * are detached in the destructor. The confirmation dialog stands apart from the adapter.
 */
#include "src/engine/menu_bar/gtk_menu.hpp"

#include <gtk/gtk.h>

namespace engine::menu_bar {

namespace {

constexpr const char* kPosition = "cv-position";

void on_item_activate(GtkMenuItem* item, gpointer self) {
  const auto pos = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), kPosition));
  static_cast<GtkMenuAdapter*>(self)->activated(pos);
}

void on_menu_show(GtkWidget*, gpointer self) {
  static_cast<GtkMenuAdapter*>(self)->refresh();
}

gboolean on_tick(gpointer self) {
  static_cast<GtkMenuAdapter*>(self)->refresh();
  return G_SOURCE_CONTINUE;
}

// Same items, only titles or states may differ.
bool same_shape(const MenuModel& a, const MenuModel& b) {
  if (a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const auto& x = a.items[i];
    const auto& y = b.items[i];
    // Title and enabled are left out because refresh can change them on the existing widget; a
    // difference here forces a rebuild.
    if (x.separator != y.separator || x.action != y.action || x.index != y.index) return false;
  }
  return true;
}

}  // namespace

GtkMenuAdapter::GtkMenuAdapter(Source source, OnActivate on_activate)
    : source_(std::move(source)), on_activate_(std::move(on_activate)) {
  menu_ = gtk_menu_new();
  // A new widget starts with a floating reference; sinking it makes the adapter an owner, matched
  // by the unref in the destructor.
  g_object_ref_sink(menu_);
  g_signal_connect(menu_, "show", G_CALLBACK(on_menu_show), this);
  model_ = source_();
  rebuild();
}

GtkMenuAdapter::~GtkMenuAdapter() {
  // The timer and the signal handlers hold `this`, so they go before the members do.
  if (timer_) g_source_remove(timer_);
  g_signal_handlers_disconnect_by_data(menu_, this);
  for (GtkWidget* w : widgets_) g_signal_handlers_disconnect_by_data(w, this);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void GtkMenuAdapter::rebuild() {
  for (GtkWidget* w : widgets_) {
    g_signal_handlers_disconnect_by_data(w, this);
    gtk_widget_destroy(w);
  }
  widgets_.clear();
  for (std::size_t pos = 0; pos < model_.items.size(); ++pos) {
    const Item& item = model_.items[pos];
    GtkWidget* w;
    if (item.separator) {
      w = gtk_separator_menu_item_new();
    } else {
      // Plain labels: no mnemonic underscores, no markup.
      w = gtk_menu_item_new_with_label(item.title.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      // The position travels inside the pointer value itself, so nothing is allocated or freed for
      // it.
      g_object_set_data(G_OBJECT(w), kPosition, GSIZE_TO_POINTER(pos));
      g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    gtk_widget_show(w);
    widgets_.push_back(w);
  }
}

void GtkMenuAdapter::refresh() {
  MenuModel next = source_();
  if (next == model_) return;
  if (!same_shape(next, model_)) {
    model_ = std::move(next);
    rebuild();
    return;
  }
  for (std::size_t pos = 0; pos < next.items.size(); ++pos) {
    const Item& now = next.items[pos];
    const Item& was = model_.items[pos];
    // A separator has no label to set; same_shape has ensured that both models have it at this
    // position.
    if (now.separator) continue;
    if (now.title != was.title)
      gtk_menu_item_set_label(GTK_MENU_ITEM(widgets_[pos]), now.title.c_str());
    if (now.enabled != was.enabled) gtk_widget_set_sensitive(widgets_[pos], now.enabled);
  }
  // Replaced only after the loop, which still needs the old titles and states to compare with.
  model_ = std::move(next);
}

void GtkMenuAdapter::refresh_periodically() {
  // Zero means no timer, as GLib's source ids are above zero; a second call therefore adds none.
  if (!timer_) timer_ = g_timeout_add_seconds(1, on_tick, this);
}

void GtkMenuAdapter::activated(std::size_t position) {
  if (position >= model_.items.size()) return;
  // Copies: an action may run a modal loop during which the menu refreshes.
  const MenuModel model = model_;
  const Item item = model.items[position];
  on_activate_(model, item);
}

bool gtk_confirm(const std::string& message, const std::string& info, const std::string& button) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", info.c_str());
  gtk_dialog_add_button(GTK_DIALOG(d), button.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(d), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(d), "Corvalune Engine");
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_present(GTK_WINDOW(d));
  // Runs a nested main loop until an answer comes, so timers, the menu's refresh among them, keep
  // firing meanwhile.
  const int response = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  // Closing the window or pressing Escape gives another response and so counts as a no.
  return response == GTK_RESPONSE_ACCEPT;
}

}  // namespace engine::menu_bar
