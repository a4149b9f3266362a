#pragma once
// BrowserShell: the shell of the browser build, where the program runs in the page it draws.
// Each tree (the main window, the overlay) has its own runtime (cv-runtime.js) on a mount
// of its own in one document; the program's lines go to that runtime directly and the page's
// messages come back through one export, cv_page_message(tree, line), and reach the program
// on the UI loop's next turn, never inside the patch that caused them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui::shell {

class BrowserShell {
 public:
  enum Tree : std::uint8_t { Main = 0, Overlay = 1 };
  // How the overlay's layer covers the page: not at all, shown over it while the page below
  // still takes the pointer (the touch keyboard), or over all of it (a dialog or menu).
  enum class Layer : std::uint8_t { Hidden, Passive, Modal };

  static BrowserShell& instance();

  // Lines for the tree's runtime (hand to that tree's Root).
  std::function<void(std::string)> sink(Tree tree);
  // Where the tree's page messages go.
  void on_message(Tree tree, std::function<void(std::string)> to_program);
  void set_layer(Layer layer);
  // The page is styled and drawn: the loading screen goes.
  void reveal();

  // From the export.
  void from_page(Tree tree, std::string line);

 private:
  std::array<std::function<void(std::string)>, 2> to_program_;
  // Lines that came before the tree's handler (the program's main runs after the page's).
  std::array<std::vector<std::string>, 2> early_;
};

}  // namespace ui::shell
