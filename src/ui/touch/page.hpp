#pragma once
// The page touch program in a window's page: installed once per page generation with its
// receive loop, its reports read back (log lines and on-screen keyboard requests), and the
// overlay page's player published for the touch task.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/ui/keyboard/kb_request.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/channel.hpp"

namespace ui::vdom {
class Root;
}

namespace ui::touch {

// The page program (cv-touch.js) as built in.
extern const char* const TOUCH_PROGRAM;
// The program followed by the receive loop that plays every value sent on the channel.
std::string installer_script();

// One page's player: the channel its frames go to and its reports come back on.
struct Player {
  vdom::Root* root = nullptr;
  std::uint32_t channel = 0;
  std::shared_ptr<task::Receiver<std::string>> reports;
  bool operator==(const Player& o) const { return root == o.root && channel == o.channel; }
};
// Sends one frame (a JSON array of [id, down, x, y, cancel]); false when the player is gone.
bool play(const Player& player, std::string frame);

// The overlay page's player, on the UI thread; empty while the overlay has none.
std::optional<Player>& OVERLAY_PAGE();

// What one report asks for: a log line, withdrawing the keyboard, a keyboard request.
struct Report {
  std::optional<std::string> line;
  bool hide = false;
  std::optional<KbRequest> request;
  bool operator==(const Report&) const = default;
};
// A report of the page program; anything unknown asks for nothing.
Report read_report(std::string_view json);

// The window's hook: installs the program on the first render and again for each new page
// generation, and reads its reports while mounted. Returns the player.
rx::ReadSignal<Player> use_touch_page(rx::ReadSignal<std::uint32_t> generation,
                                      std::optional<rx::Signal<std::optional<KbRequest>>> keyboard);
// The overlay window's hook: keeps OVERLAY_PAGE equal to its player; empties it when dropped.
void use_overlay_touch(rx::ReadSignal<Player> player);

}  // namespace ui::touch
