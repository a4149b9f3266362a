/*
 * Builds the menu as plain data and carries out the item chosen from it. `current_inputs` gathers
 * the state, `build_menu` turns it into items without touching anything shared, and `activate`
 * maps an item back to its effect through injected functions. An item must be activated with the
 * model it was built in, since console items refer to that model's URLs by position.
 */
#include "src/engine/menu_bar/menu_model.hpp"

#include "src/engine/menu_bar/launch.hpp"
#include "src/engine/menu_bar/web_address.hpp"
#include "src/engine/supervise/log.hpp"
#include "src/engine/supervise/shut_down.hpp"
#include "src/engine/supervise/state_line.hpp"
#include "src/engine/supervise/supervise.hpp"

namespace engine::menu_bar {

MenuModel build_menu(const MenuInputs& in) {
  MenuModel m;
  auto& items = m.items;
  items.push_back({.title = in.status});
  // A taken port wins over a known address. Both fallback titles leave the item disabled.
  if (in.web_port_taken)
    items.push_back({.title = "Web remote: port taken", .action = Action::OpenWeb});
  else if (!in.web_url)
    items.push_back({.title = "Web remote: no network", .action = Action::OpenWeb});
  else
    items.push_back(
        {.title = "Web remote: " + *in.web_url, .enabled = true, .action = Action::OpenWeb});
  items.push_back({.separator = true});
  items.push_back({.title = kOtherConsoles});
  // One title and one URL are added per turn, so `index` is the same position in both lists. Two
  // consoles make ten items in all, while none makes nine, counting the placeholder.
  for (std::size_t i = 0; i < in.consoles.size(); ++i) {
    items.push_back({.title = in.consoles[i].title,
                     .enabled = true,
                     .action = Action::OpenConsole,
                     .index = i});
    m.console_urls.push_back(in.consoles[i].url);
  }
  if (in.consoles.empty()) items.push_back({.title = kNoneFound});
  items.push_back({.separator = true});
  items.push_back({.title = "Open Corvalune", .enabled = true, .action = Action::OpenUi});
  items.push_back({.title = "Restart Engine", .enabled = true, .action = Action::Restart});
  items.push_back({.title = "Quit Corvalune Engine", .enabled = true, .action = Action::Quit});
  return m;
}

MenuInputs current_inputs(const SupervisorCells& cells, HeardList& list, Clock::time_point now) {
  MenuInputs in;
  in.status = state();
  in.web_url = web::address();
  in.web_port_taken = cells.web_port_taken;
  // The list is locked last and only while it is read, so fetching the status and web address does
  // not block the listener.
  std::lock_guard lock(list.mutex);
  in.consoles = shown(list.entries, now);
  return in;
}

void activate(const MenuModel& menu, const Item& item, const ActionDeps& deps) {
  switch (item.action) {
    case Action::None:
      return;
    case Action::OpenConsole:
      // The bounds check makes an index that does not fit this model do nothing.
      if (item.index < menu.console_urls.size()) deps.open_url(menu.console_urls[item.index]);
      return;
    case Action::OpenWeb:
      // The address is asked for again at the click, so the page opened may differ from the one in
      // the title, and nothing opens if there is none by then.
      if (auto url = deps.web_address()) deps.open_url(*url);
      return;
    case Action::OpenUi:
      deps.open_ui();
      return;
    case Action::Restart:
      if (!deps.confirm("Restart the engine?",
                        "It starts again from the autosave: audio drops out for a moment.",
                        "Restart"))
        return;
      deps.log_info("menu bar: Restart Engine");
      // The flag is set before the stop, so the reason is already recorded when the engine goes
      // down; the same order holds for Quit. A declined confirmation leaves both untouched.
      deps.cells->restart_asked = true;
      deps.stop_engine();
      return;
    case Action::Quit:
      if (!deps.confirm("Quit Corvalune Engine?",
                        "The engine shuts down and all audio stops, until Corvalune starts it "
                        "again.",
                        "Quit"))
        return;
      deps.log_info("menu bar: Quit");
      deps.cells->quit_asked = true;
      deps.stop_engine();
      return;
  }
}

// No confirmation here, as the system is already ending the helper. `quit_asked` comes first so
// that it holds during the whole shutdown wait, and the stop is skipped when the pid is 0 by then.
void system_quit(const ActionDeps& deps) {
  deps.log_info("menu bar: the system quits the helper");
  deps.cells->quit_asked = true;
  deps.shut_down();
  if (deps.cells->engine_pid != 0) deps.stop_engine();
}

ActionDeps real_action_deps(
    std::function<bool(const std::string&, const std::string&, const std::string&)> confirm) {
  ActionDeps d;
  d.cells = &supervisor_cells();
  d.confirm = std::move(confirm);
  d.open_url = [](const std::string& url) { open_url(url); };
  d.open_ui = [] { open_ui(); };
  d.web_address = [] { return web::address(); };
  d.stop_engine = [] { engine::stop_engine(); };
  d.shut_down = [] { ui::connection::shut_down_blocking(); };
  // The text is passed as an argument, not as the format, so braces in it are logged as they are.
  d.log_info = [](const std::string& text) { supervisor_log::target().info("{}", text); };
  return d;
}

}  // namespace engine::menu_bar
