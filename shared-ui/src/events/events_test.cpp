// The window events hook: its key, its reader, the gate, and a reloaded page.
#include "shared-ui/src/events/events.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "shared-ui/src/testing/page.hpp"

namespace shared_ui::events {
namespace {

using namespace ui::vdom;
using testing::Page;

TEST(WindowEvents, TheListenerKeyIsAVersion4UuidWithUnderscores) {
  const std::regex shape("[0-9a-f]{8}_[0-9a-f]{4}_4[0-9a-f]{3}_[89ab][0-9a-f]{3}_[0-9a-f]{12}");
  const auto a = listener_key(), b = listener_key();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
  EXPECT_NE(install_script(a).find("'_" + a + "_'"), std::string::npos);
  EXPECT_NE(removal_script(a).find("'_" + a + "_'"), std::string::npos);
}

struct Win {
  static inline std::vector<std::string> got;
  static inline ui::rx::Signal<bool> shown{true};
  static VNode root() {
    use_window_events([](WindowEvent e) { got.push_back(e.type + ":" + e.code); });
    return el("div");
  }
  static VNode app() {
    return el("main").child(when(shown.get(), [] { return component(root); }));
  }
};

TEST(WindowEvents, RecordsReachTheHandlerInOrderAndTheGateSeesOnlyKeydowns) {
  Win::got.clear();
  Win::shown.set(true);
  Page page(component(Win::app), true);
  // The install script is the first channel the root opened for this page.
  const std::uint32_t ch = 1;
  page.shell.channel_message(ch, R"({"type":"keydown","code":"KeyA","ctrl":true,"typing":false})");
  page.shell.channel_message(ch, R"({"type":"mouseup","button":0,"pointerId":3})");
  page.shell.channel_message(ch, R"({"type":"cueTextDidScroll","pos":"12"})");
  page.settle();
  EXPECT_EQ(Win::got, (std::vector<std::string>{"keydown:KeyA", "mouseup:", "cueTextDidScroll:"}));

  // An unreadable record ends the reader; nothing more arrives.
  page.shell.channel_message(ch, "not json");
  page.shell.channel_message(ch, R"({"type":"keyup","code":"KeyA"})");
  page.settle();
  EXPECT_EQ(Win::got.size(), 3u);

  // A reloaded page gets the listeners again and records flow on a new channel.
  page.shell.ready(1);
  page.settle();
  page.shell.ready(2);
  page.settle();
  const auto scripts = page.shell.scripts();
  EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                          [](const std::string& s) {
                            return s.find("_seekRafUsers = (") != std::string::npos;
                          }),
            2);

  Win::shown.set(false);
  page.settle();
  EXPECT_NE(page.shell.scripts().back().find("removeEventListener"), std::string::npos);
}

TEST(WindowEvents, AGateDropsTheKeydownsItRefuses) {
  Win::got.clear();
  Win::shown.set(true);
  auto allow = std::make_shared<std::function<bool(const WindowEvent&)>>(
      [](const WindowEvent& e) { return e.code != "KeyX"; });
  Page page(component(Win::app), true, {},
            [&](Root& root) { root.scope().provide(EventGate{allow}); });
  const std::uint32_t ch = 1;
  page.shell.channel_message(ch, R"({"type":"keydown","code":"KeyX"})");
  page.shell.channel_message(ch, R"({"type":"keyup","code":"KeyX"})");
  page.shell.channel_message(ch, R"({"type":"keydown","code":"KeyY"})");
  page.settle();
  EXPECT_EQ(Win::got, (std::vector<std::string>{"keyup:KeyX", "keydown:KeyY"}));
}

}  // namespace
}  // namespace shared_ui::events
