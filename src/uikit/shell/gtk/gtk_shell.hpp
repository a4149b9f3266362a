#pragma once
// GtkShell: one desktop window of the UI. GTK 3 with a WebKitGTK 4.1 web view; the page,
// its runtime and the shared assets come from the custom URI scheme "cv"; page messages
// arrive through the script message handler "cv", and the program's lines go in by script
// evaluation. When the web content process dies the page is loaded again: a new page
// generation, to which the root gives the whole tree. Runs on the GLib main loop's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace ui::shell {

// One item of the menu bar: an empty id is a separator. `accel` is in GTK's accelerator
// form ("<Primary>q", "<Primary><Shift>s"); empty for none. An item with `editing` (one of
// WebKit's editing commands: "Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll") is the
// shell's own: it acts on the page's focused field and is never reported to `on_menu`; its key
// is only shown, the page's field acting on the key itself.
struct MenuItem {
  std::string id;
  std::string title;
  std::string accel;
  std::string editing;
};
struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

struct GtkShellOptions {
  std::filesystem::path resources;  // the folder holding shared-ui/assets and assets
  std::filesystem::path page;       // the folder holding cv-runtime.js
  std::string head;
  std::string title = "Corvalune";
  int width = 1280;
  int height = 800;
  int min_width = 800;
  int min_height = 500;
  std::vector<Menu> menus;
  // The overlay window: undecorated, transparent, kept above, never focused, no menus.
  bool overlay = false;
  // Shown at the latest this long after creation, styles loaded or not (negative: only when
  // asked, or on the page's first Ready with `reveal_on_ready`).
  int reveal_after_ms = 1500;
  bool reveal_on_ready = false;
};

// A translucent box of the overlay's page (a scrim), in page pixels with its corner radius and
// colour (`a` from 0 to 1): where no compositor blends the overlay over the main window, the main
// window's page draws these itself.
struct Tint {
  double x = 0, y = 0, width = 0, height = 0, radius = 0;
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Tint&) const = default;
};

// GTK's own touch events and the pointer events it emulates from touches: every shell drops
// them, since the touch task plays touches from the panel's reports.
bool native_touch(GdkEvent* e);

class GtkShell {
 public:
  // Needs gtk_init first. Lines from the page go to `to_program` on the UI thread.
  static tl::expected<std::unique_ptr<GtkShell>, std::string> create(
      GtkShellOptions options, std::function<void(std::string)> to_program);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Lines for the page, on the UI thread. Lines before the first page is ready wait for it;
  // lines while a reloaded page is not yet ready are dropped (it gets the whole tree).
  std::function<void(std::string)> sink();

  // The chosen menu item's id.
  void on_menu(std::function<void(const std::string&)> f);
  // Greys a menu item out (its accelerator with it), or makes it choosable again.
  void set_menu_sensitive(const std::string& id, bool sensitive);
  bool menu_sensitive(const std::string& id) const;
  // The menu item with this id (nullptr when there is none), as a pointer would reach it.
  GtkWidget* menu_item(const std::string& id) const;
  // The editing items' greying, asked of the page each time their menu opens; counts answers.
  std::uint32_t editing_refreshes() const;
  // The window's close button or close(): answer true to let the window close.
  void on_close_request(std::function<bool()> f);
  void close();
  // Shows the window (the page says its styles are in, or the reveal time passed).
  void reveal();
  bool revealed() const;
  std::uint32_t generation() const;
  // The page's web process died and the reloaded page is not ready yet.
  bool recovering() const;
  // Called when the page's web process died, before the page is loaded again.
  void on_recovery(std::function<void()> f);
  // The window's root follows page generations (a crash of a page whose root does not is
  // logged as a warning).
  void follow_generations();
  // The web view (the page's area of the window).
  GtkWidget* view() const;
  // Ends the web content process, as a crash would.
  void kill_web_process();
  // Writes the page as it is drawn to a PNG file; `done` tells whether it worked.
  void snapshot(std::filesystem::path png, std::function<void(bool)> done);
  // Runs the menu item bound to this accelerator, as the key press would.
  bool activate_accel(const std::string& accel);
  GtkWidget* window() const;
  // The overlay without a compositor: the window shows only what its page paints opaque, through
  // an X shape; the pointer beside those parts reaches the window under it.
  bool shaped() const;
  // The overlay: the boxes the window under it is to draw while it is shown, whenever they
  // change (none once it hides).
  void on_tints(std::function<void(const std::vector<Tint>&)> f);
  // A main window: draws these boxes over its page, topmost, the pointer going through them, until
  // the next call (again after a reload).
  void set_tints(std::vector<Tint> tints);

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui::shell
