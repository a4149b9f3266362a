#pragma once
// The menu drawn with GTK: one menu item per model item, titles taken literally (never as
// mnemonics or markup: console names come from the network), refreshed from the model.

#include <functional>
#include <string>
#include <vector>

#include "src/engine/menu_bar/menu_model.hpp"

typedef struct _GtkWidget GtkWidget;

namespace engine::menu_bar {

class GtkMenuAdapter {
 public:
  using Source = std::function<MenuModel()>;
  using OnActivate = std::function<void(const MenuModel&, const Item&)>;

  // Builds the menu from `source()` at once. Call on the GTK thread after GTK is set up.
  GtkMenuAdapter(Source source, OnActivate on_activate);
  ~GtkMenuAdapter();
  GtkMenuAdapter(const GtkMenuAdapter&) = delete;
  GtkMenuAdapter& operator=(const GtkMenuAdapter&) = delete;

  GtkWidget* menu() const { return menu_; }
  const MenuModel& model() const { return model_; }

  // Reads the model again: titles and states change in place; when the items themselves
  // change (consoles come or go), the menu's items are made anew.
  void refresh();

  // Refreshes every second and whenever the menu is shown: there is no reliable signal
  // that a status-bar menu is about to open.
  void refresh_periodically();

  // The chosen item, by its position (the toolkit's callback).
  void activated(std::size_t position);

 private:
  void rebuild();
  Source source_;
  OnActivate on_activate_;
  GtkWidget* menu_ = nullptr;
  std::vector<GtkWidget*> widgets_;  // parallel to model_.items
  MenuModel model_;
  unsigned timer_ = 0;
};

// A modal question with the given button first and "Cancel" second; true for the first.
bool gtk_confirm(const std::string& message, const std::string& info, const std::string& button);

}  // namespace engine::menu_bar
