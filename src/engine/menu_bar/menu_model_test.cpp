/*
 * Checks the menu as plain data: build_menu turns a set of inputs into a MenuModel, and activate
 * carries out one of its items, with no toolkit or engine involved. The model test flattens items
 * into rows and compares whole menus, so a missing, extra or misplaced item fails. The action
 * tests pass callbacks that record into a Fakes object and then read what was reached; its counts
 * and lists pile up from call to call within a test. The last test feeds fixed address lists to
 * the web address choice.
 */
#include "src/engine/menu_bar/menu_model.hpp"

#include <gtest/gtest.h>

#include "src/engine/menu_bar/web_address.hpp"
#include "src/engine/supervise/supervise.hpp"

namespace engine::menu_bar {
namespace {

// Leaves out an item's index, so a test that cares about it has to check it on the model itself.
struct Row {
  std::string title;
  bool enabled;
  Action action;
  bool operator==(const Row&) const = default;
};

// A separator shows as "---" whatever title it holds, but its enabled flag and action are still
// compared.
std::vector<Row> rows(const MenuModel& m) {
  std::vector<Row> out;
  for (const auto& i : m.items) out.push_back({i.separator ? "---" : i.title, i.enabled, i.action});
  return out;
}

TEST(BuildMenu, ItemListStates) {
  using A = Action;
  const Row sep{"---", false, A::None};
  // These four rows close the menu in each state compared below, whatever the network or the
  // engine is doing.
  const Row tail[] = {sep,
                      {"Open Corvalune", true, A::OpenUi},
                      {"Restart Engine", true, A::Restart},
                      {"Quit Corvalune Engine", true, A::Quit}};
  auto with_tail = [&](std::vector<Row> head) {
    head.insert(head.end(), std::begin(tail), std::end(tail));
    return head;
  };

  // Nothing heard, no network.
  auto m = build_menu({.status = "Engine: running since 09:15"});
  // Without an address the web remote row stays in place, only disabled, and keeps its OpenWeb
  // action. The empty console list is filled by a disabled row with no action.
  EXPECT_EQ(rows(m), with_tail({{"Engine: running since 09:15", false, A::None},
                                {"Web remote: no network", false, A::OpenWeb},
                                sep,
                                {"Other consoles", false, A::None},
                                {"None found on the network", false, A::None}}));
  // The "None found" row has no URL behind it, so it must not add an entry here.
  EXPECT_TRUE(m.console_urls.empty());

  // A taken port wins over an address.
  m = build_menu({.web_url = "http://10.0.0.5:27421", .web_port_taken = true});
  // The parentheses around Row keep the macro from splitting its arguments at the commas inside
  // the braces.
  EXPECT_EQ(rows(m)[1], (Row{"Web remote: port taken", false, A::OpenWeb}));

  m = build_menu({.status = "Engine: restarting",
                  .web_url = "http://10.0.0.5:27421",
                  .consoles = {{"Alpha (10.0.0.7)", "http://10.0.0.7:27421"},
                               {"Stage (192.168.1.20)", "http://192.168.1.20:27421"}}});
  EXPECT_EQ(rows(m), with_tail({{"Engine: restarting", false, A::None},
                                {"Web remote: http://10.0.0.5:27421", true, A::OpenWeb},
                                sep,
                                {"Other consoles", false, A::None},
                                {"Alpha (10.0.0.7)", true, A::OpenConsole},
                                {"Stage (192.168.1.20)", true, A::OpenConsole}}));
  // The index counts consoles, not menu rows: status, web remote, separator and heading take items
  // 0 to 3, so item 4 is console 0 and item 5 opens console_urls[1].
  EXPECT_EQ(m.items[4].index, 0u);
  EXPECT_EQ(m.items[5].index, 1u);
  EXPECT_EQ(m.console_urls,
            (std::vector<std::string>{"http://10.0.0.7:27421", "http://192.168.1.20:27421"}));
}

// Records what the actions reached.
struct Fakes {
  SupervisorCells cells;
  bool answer = false;
  std::vector<std::string> asked, opened, logged;
  int stops = 0, shut_downs = 0, uis = 0;
  std::optional<std::string> web;
  // The callbacks hold a pointer to this object, so it must outlive the returned deps. They read
  // answer and web when called, which lets a test change either between two activations.
  ActionDeps deps() {
    ActionDeps d;
    d.cells = &cells;
    // Joins the question and the button label, as in "Restart the engine?|Restart"; the middle
    // argument is not recorded.
    d.confirm = [this](const std::string& m, const std::string&, const std::string& b) {
      asked.push_back(m + "|" + b);
      return answer;
    };
    d.open_url = [this](const std::string& u) { opened.push_back(u); };
    d.open_ui = [this] { ++uis; };
    d.web_address = [this] { return web; };
    d.stop_engine = [this] { ++stops; };
    d.shut_down = [this] { ++shut_downs; };
    d.log_info = [this](const std::string& t) { logged.push_back(t); };
    return d;
  }
};

// Returns a reference into the model, which must therefore outlive it. A missing item throws, so a
// test cannot carry on with the wrong one.
const Item& find(const MenuModel& m, Action a, std::size_t index = 0) {
  for (const auto& i : m.items)
    if (i.action == a && i.index == index) return i;
  throw std::logic_error("no such item");
}

TEST(Activate, CancelChangesNothingConfirmActs) {
  const auto m = build_menu({});
  Fakes f;
  activate(m, find(m, Action::Restart), f.deps());
  activate(m, find(m, Action::Quit), f.deps());
  // Both questions were put, in this order, and the refusals left the flags and the stop count
  // untouched.
  EXPECT_EQ(f.asked, (std::vector<std::string>{"Restart the engine?|Restart",
                                               "Quit Corvalune Engine?|Quit"}));
  EXPECT_FALSE(f.cells.restart_asked);
  EXPECT_FALSE(f.cells.quit_asked);
  EXPECT_EQ(f.stops, 0);

  f.answer = true;
  activate(m, find(m, Action::Restart), f.deps());
  EXPECT_TRUE(f.cells.restart_asked);
  // Restart and Quit both stop the engine; the flag that is set is what tells them apart, so
  // Restart must leave this one alone.
  EXPECT_FALSE(f.cells.quit_asked);
  EXPECT_EQ(f.stops, 1);
  activate(m, find(m, Action::Quit), f.deps());
  EXPECT_TRUE(f.cells.quit_asked);
  EXPECT_EQ(f.stops, 2);
  // Just the two confirmed actions are logged; the two cancelled ones left no line.
  EXPECT_EQ(f.logged, (std::vector<std::string>{"menu bar: Restart Engine", "menu bar: Quit"}));
}

TEST(Activate, OpensConsolesTheWebRemoteAndTheApp) {
  const auto m = build_menu({.consoles = {{"A (10.0.0.7)", "http://10.0.0.7:27421"},
                                          {"B (10.0.0.8)", "http://10.0.0.8:27500"}}});
  Fakes f;
  // Index 1 must lead to the second URL; its port, 27500, differs from the first one's, so a
  // mix-up would show.
  activate(m, find(m, Action::OpenConsole, 1), f.deps());
  // An index the menu does not hold (a stale item) opens nothing.
  activate(m, Item{.title = "x", .enabled = true, .action = Action::OpenConsole, .index = 2},
           f.deps());
  activate(m, find(m, Action::OpenWeb), f.deps());  // no address now: nothing
  // The menu was built without an address, yet the same item now opens one: activate asks
  // web_address at the click instead of relying on the model.
  f.web = "http://10.0.0.5:27421";
  activate(m, find(m, Action::OpenWeb), f.deps());
  activate(m, find(m, Action::OpenUi), f.deps());
  EXPECT_EQ(f.opened, (std::vector<std::string>{"http://10.0.0.8:27500", "http://10.0.0.5:27421"}));
  EXPECT_EQ(f.uis, 1);
  EXPECT_TRUE(f.asked.empty());
}

TEST(SystemQuit, ShutsTheEngineDownAndStopsOneThatStays) {
  Fakes f;
  system_quit(f.deps());
  EXPECT_TRUE(f.cells.quit_asked);
  EXPECT_EQ(f.shut_downs, 1);
  // The default cells name no running engine, so the shut-down alone is enough.
  EXPECT_EQ(f.stops, 0);  // no engine left
  EXPECT_EQ(f.logged, std::vector<std::string>{"menu bar: the system quits the helper"});
  // The fake shut_down leaves this pid in place, which plays an engine that outlasts the shut-down
  // and has to be stopped.
  f.cells.engine_pid = 1234;
  system_quit(f.deps());
  EXPECT_EQ(f.stops, 1);
}

TEST(WebAddress, FirstRoutableIpv4) {
  // Dereferences the parse result unchecked, so each literal below must be a valid address.
  auto a = [](const char* t) { return *IpAddr::parse(t); };
  struct Case {
    std::vector<IpAddr> addrs;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{a("127.0.0.1"), a("169.254.3.4"), a("::1"), a("2001:db8::1")}, std::nullopt},
      {{a("127.0.0.1"), a("fe80::1"), a("192.168.1.9"), a("10.0.0.1")}, "http://192.168.1.9:27421"},
      {{a("169.254.0.1"), a("172.16.0.2")}, "http://172.16.0.2:27421"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::address_from(c.addrs), c.want);
}

}  // namespace
}  // namespace engine::menu_bar
