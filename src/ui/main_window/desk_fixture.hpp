#pragma once
// The main window's root on the fake page for tests: a recording window (which can open the
// overlay window on a fake page of its own), a fake engine link, a manual loop, the log.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/settings/saver.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/testing/recording_window.hpp"
#include "src/ui/app/window/display.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/testing/stores_desk.hpp"
#include "src/ui/edit/empty_slot.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/ui/main_window/update_offer.hpp"
#include "src/ui/match_gain/match_gain.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/top_bar/power.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"

namespace ui::main_window {

// Every app-wide value back to its start.
inline void reset_app_signals() {
  app::window::MAIN() = {};
  app::window::OVERLAY() = nullptr;
  app::window::OVERLAY_SHOWN = false;
  update_offer::DOWNLOADING = false;
  app::window::ON_CHOSEN_DISPLAY = false;
  app::window::forget_trust();
  match_gain::ASKED().reset();
}

struct Desk : connection::testing::SideDesk<Desk> {
  std::string home;
  shell::FakeShell shell;
  std::shared_ptr<app::window::RecordingWindow> window =
      std::make_shared<app::window::RecordingWindow>();
  platform::RecordingPlatform platform_rec;
  // The platform the root gets (a test may hand in a real one).
  platform::Platform* platform_used = &platform_rec;
  std::vector<int> exits;
  std::unique_ptr<vdom::Root> root;
  std::optional<RootValues> values;
  std::vector<std::string> log;
  std::optional<update_offer::Service> updates;
  std::optional<top_bar::PowerSeams> power;
  // What the program can do where it runs (none: the desktop's).
  std::optional<Capabilities> caps;

  void SetUp() override {
    char t[] = "/tmp/cv-desk-XXXXXX";
    home = mkdtemp(t);
    setenv("HOME", home.c_str(), 1);
    rx::bind_ui_thread();
    task::set_loop(&loop);
    reset_app_signals();
    rx::set_log_sink([this](rx::Level, std::string_view text) { log.emplace_back(text); });
  }
  void start(std::function<void(shell::FakeShell&)> before = {}) {
    if (before) before(shell);
    root = std::make_unique<vdom::Root>(vdom::component(main_window), shell.sink(), &loop);
    shell.connect(*root);
    root->scope().provide(app::window::WindowHandle(window));
    root->scope().provide(Quit{[this](int code) { exits.push_back(code); }});
    root->scope().provide(platform_used);
    if (updates) root->scope().provide(*updates);
    if (power) root->scope().provide(*power);
    if (caps) root->scope().provide(*caps);
    root->scope().provide(EngineOptions{fake_link()});
    root->scope().provide(OnRootValues{[this](const RootValues& v) { values = v; }});
    root->mount();
    settle();
  }
  void TearDown() override {
    side_root.reset();
    window->close_child();
    root.reset();
    loop.run_ready();
    // The saver answers once the last write is done; its own bound (half a second, for a quit)
    // is shorter than a loaded machine may take, and the folder must not go under it.
    EXPECT_TRUE(settings::flush(std::chrono::seconds(60))) << "the settings saver did not answer";
    reset_app_signals();
    task::set_loop(nullptr);
    rx::set_log_sink({});
    std::filesystem::remove_all(home);
  }
  // Ends the process as the code under test does (a death test's child): TearDown never runs
  // there, so the saver's last write is waited for and the HOME goes first.
  [[noreturn]] void exit_process(int code) {
    settings::flush(std::chrono::seconds(60));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::exit(code);
  }
  // A button's hint, as the window's tooltip shows it on a mouse hover (its `title` stays empty).
  std::string hint(vdom::wire::NodeId id) {
    vdom::wire::EventData mouse;
    mouse.pointer_type = "mouse";
    shell.dispatch(id, "pointerenter", mouse);
    settle();
    const auto tip = shell.query(".tooltip");
    std::string out = tip ? shell.text(*tip) : "<no tooltip>";
    shell.dispatch(id, "pointerleave", mouse);
    settle();
    return out;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      loop.run_ready();
      if (root) root->flush();
      if (window->child_root) window->child_root->flush();
      if (side_root) side_root->flush();
    }
  }
  // A key-down by its code; the key's name is the code's, but "Enter" for the keypad's and
  // the letter for a letter key.
  void key(std::string code, bool ctrl = false, bool typing = false) {
    std::string name = code == "NumpadEnter" ? "Enter" : code;
    if (code.size() == 4 && code.rfind("Key", 0) == 0)
      name = std::string(1, char(code[3] - 'A' + 'a'));
    // The window events' install script is the first channel this root opened.
    shell.channel_message(window_channel, std::string(R"({"type":"keydown","code":")") + code +
                                              "\",\"key\":\"" + name +
                                              "\",\"ctrl\":" + (ctrl ? "true" : "false") +
                                              ",\"typing\":" + (typing ? "true" : "false") + "}");
    settle();
  }
  std::string body_class_script() const {
    for (auto it = shell.scripts().rbegin(); it != shell.scripts().rend(); ++it)
      if (it->rfind("document.body.className", 0) == 0) return *it;
    return {};
  }
  // Hands a side page the stores the root's screens get.
  void provide_values(rx::Scope& s) const { provide(s, *values); }
  std::uint32_t window_channel = 0;
  void find_window_channel() { window_channel = shell.script_channel("_seekRafUsers").value_or(0); }
  std::size_t logged(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& l : log) n += l == text;
    return n;
  }
};

}  // namespace ui::main_window
