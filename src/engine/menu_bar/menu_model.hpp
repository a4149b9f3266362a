#pragma once
// The helper's menu without a toolkit: which items it has, top to bottom, with their titles,
// states and actions, and what each action does. The toolkit adapter only draws the items
// and hands chosen ones back.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/menu_bar/heard.hpp"

namespace engine {
struct SupervisorCells;
}

namespace engine::menu_bar {

enum class Action { None, OpenWeb, OpenConsole, OpenUi, Restart, Quit };

struct Item {
  bool separator = false;
  std::string title;
  bool enabled = false;
  Action action = Action::None;
  std::size_t index = 0;  // a console item's place in `MenuModel::console_urls`
  bool operator==(const Item&) const = default;
};

// What one refresh reads.
struct MenuInputs {
  std::string status;                  // the engine status line
  std::optional<std::string> web_url;  // this computer's web remote
  bool web_port_taken = false;
  std::vector<Shown> consoles;  // fresh and sorted
};

struct MenuModel {
  std::vector<Item> items;
  std::vector<std::string> console_urls;
  bool operator==(const MenuModel&) const = default;
};

inline constexpr const char* kOtherConsoles = "Other consoles";
inline constexpr const char* kNoneFound = "None found on the network";

MenuModel build_menu(const MenuInputs& in);

// The inputs as they are now: the status line, the web address, the taken flag and the
// heard list (an abandoned lock reads as an empty status or list).
MenuInputs current_inputs(const SupervisorCells& cells, HeardList& list, Clock::time_point now);

// What the actions reach; all injectable.
struct ActionDeps {
  SupervisorCells* cells = nullptr;
  // True when the user chose the first button (message, informative text, button title).
  std::function<bool(const std::string&, const std::string&, const std::string&)> confirm;
  std::function<void(const std::string&)> open_url;
  std::function<void()> open_ui;
  std::function<std::optional<std::string>()> web_address;
  std::function<void()> stop_engine;
  std::function<void()> shut_down;  // asks the engine to shut down, waits a bounded time
  std::function<void(const std::string&)> log_info;
};

// Carries out the chosen item of `menu`.
void activate(const MenuModel& menu, const Item& item, const ActionDeps& deps);

// The system ends the helper (log-out, SIGTERM): the engine is asked to shut down at once;
// if it is still there after that, the supervisor's stop kills it, so the supervisor ends
// and the process with it.
void system_quit(const ActionDeps& deps);

// The real ones: alerts through `confirm`, `xdg-open`, the sibling executable, the
// process-wide supervisor.
ActionDeps real_action_deps(
    std::function<bool(const std::string&, const std::string&, const std::string&)> confirm);

}  // namespace engine::menu_bar
