#pragma once
// The main window's root against the real engine executable (CV_EXE), over the real port,
// in a network namespace of this test process's own with a temporary HOME; a second client
// of the same engine. The page is the fake one; the loop is real and turned in bounded steps.
// Each test program that includes it gets its own copy.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/src/client/mtime.hpp"
#include "platform/ns/ns_testing.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/settings/saver.hpp"
#include "src/ui/connection/real_loop.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/testing/spawn_engine.hpp"
#include "src/ui/settings_screen/groups_model.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::main_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct NullWindow final : app::window::Window {
  std::function<bool()> close_handler;
  int reveals = 0;
  void reveal() override { ++reveals; }
  void close_request() override {
    if (close_handler) close_handler();
  }
  void set_close_handler(std::function<bool()> h) override { close_handler = std::move(h); }
  std::function<void(const std::string&)> menu;
  void set_menu_handler(std::function<void(const std::string&)> h) override { menu = std::move(h); }
  bool recovering() const override { return false; }
};

// A second client of the same engine: its own link, and a layer name field through the live
// text hook that sends every keystroke, as the layout screen's will.
connection::LinkOptions g_second_options;
std::optional<connection::Engine> g_second;
std::optional<console::LiveText> g_field;

vdom::VNode second_client() {
  using namespace vdom;
  auto& notices = use_context_provider<notices::Notices>([] { return notices::Notices{}; });
  rx::Scope* scope = &component_scope();
  auto& alerts =
      use_context_provider<alert::AlertStore>([scope] { return alert::AlertStore(*scope); });
  const auto engine = connection::use_engine(notices, alerts, g_second_options);
  g_second = engine;
  auto value = use_memo([engine] {
    const auto& s = engine.state.get();
    return s && !s->layers.empty() ? s->layers[0].name : std::string();
  });
  const auto live = console::use_live_text(value);
  g_field = live;
  namespace ti = shared_ui::components::text_input;
  return component(
      ti::text_input,
      ti::text_inputProps{
          .value = live.text.get(),
          .onchange =
              [engine, live](std::string t) {
                const bool sent = engine.send_with(proto::cmd::RenameLayer{0, t}, true);
                live.typed(std::move(t), sent);
              },
          .class_ = "cv-layer-name"});
}

class WithEngine : public ::testing::Test {
 protected:
  // The network the test and the engine it starts live in: a namespace of this process's own.
  virtual bool enter_network() { return ::platform::ns::testing::private_net(); }
  void SetUp() override {
    if (!enter_network()) GTEST_SKIP() << "needs a private network namespace (root)";
    std::string pattern = (fs::temp_directory_path() / "cv-ui-desk-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    setenv("HOME", home_.c_str(), 1);
    rx::bind_ui_thread();
    task::set_loop(&loop_);
    mount_root(shell_, [this] {
      // An engine that ended (stopped or restarted) is reaped first.
      if (engine_ > 0 && ::waitpid(engine_, nullptr, WNOHANG) == engine_) engine_ = -1;
      if (engine_ <= 0) start_engine();
    });
  }
  // The window's root on `shell`, its link starting engines with `spawn`.
  void mount_root(shell::FakeShell& shell, std::function<void()> spawn) {
    root_ = std::make_unique<vdom::Root>(vdom::component(main_window), shell.sink(), &loop_);
    shell.connect(*root_);
    root_->scope().provide(app::window::WindowHandle(window_));
    root_->scope().provide(Quit{[this](int code) { exits_.push_back(code); }});
    connection::LinkOptions o;
    o.own_mtime = api::client::mtime_of(CV_EXE);
    o.spawn = std::move(spawn);
    root_->scope().provide(EngineOptions{o});
    root_->scope().provide(OnRootValues{[this](const RootValues& v) { values_ = v; }});
    root_->mount();
  }
  void TearDown() override {
    second_.reset();
    g_second.reset();
    g_field.reset();
    root_.reset();
    values_.reset();
    loop_.run_for(10ms);
    // The saver answers once the last write is done; its own bound (half a second, for a quit)
    // is shorter than a loaded machine may take, and the folder must not go under it.
    EXPECT_TRUE(settings::flush(std::chrono::seconds(60))) << "the settings saver did not answer";
    task::set_loop(nullptr);
    if (engine_ > 0) {
      ::kill(engine_, SIGKILL);
      ::waitpid(engine_, nullptr, 0);
    }
    if (!home_.empty()) fs::remove_all(home_);
  }
  void start_engine() {
    engine_ = engine_testing::spawn_engine(CV_EXE, home_.string(), extra_env_);
    ASSERT_GT(engine_, 0);
  }
  bool connected() {
    return loop_.run_until(
        [&] {
          return values_ && values_->engine.state.peek().has_value() &&
                 std::holds_alternative<connection::link::Connected>(values_->engine.link.peek());
        },
        20s);
  }
  bool engine_gone(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(engine_, &status, WNOHANG) == engine_) {
        engine_ = -1;
        return true;
      }
      loop_.run_for(20ms);
    }
    return false;
  }
  // Opens the clock's power menu and chooses `label`.
  void choose(const std::string& label) {
    if (!shell_.query(".cv-session-menu")) shell_.click(".cv-clock button");
    loop_.run_for(10ms);
    for (auto b : shell_.query_all(".cv-session-menu button"))
      if (shell_.text(b) == label) {
        shell_.dispatch(b, "click");
        loop_.run_for(20ms);
        return;
      }
    ADD_FAILURE() << "no item " << label;
  }
  std::vector<std::string> menu_items() {
    if (!shell_.query(".cv-session-menu")) shell_.click(".cv-clock button");
    loop_.run_for(10ms);
    std::vector<std::string> out;
    for (auto b : shell_.query_all(".cv-session-menu button")) out.push_back(shell_.text(b));
    shell_.click(".cv-clock button");
    loop_.run_for(10ms);
    return out;
  }
  std::uint32_t pid() {
    const auto* c = std::get_if<connection::link::Connected>(&values_->engine.link.peek());
    return c ? c->pid : 0;
  }
  bool mute_all(bool on) {
    return loop_.run_until(
        [&] {
          const auto& s = values_->engine.state.peek();
          return s && s->mute_all == on;
        },
        10s);
  }
  std::string link_words() {
    auto n = shell_.query(".cv-top .label.warn");
    return n ? shell_.text(*n) : "<none>";
  }

  // Starts the second client once the first has started the engine.
  bool second_connected() {
    g_second_options = connection::LinkOptions{};
    g_second_options.own_mtime = api::client::mtime_of(CV_EXE);
    g_second_options.spawn = [] {};
    second_ =
        std::make_unique<vdom::Root>(vdom::component(second_client), second_shell_.sink(), &loop_);
    second_shell_.connect(*second_);
    second_->mount();
    return loop_.run_until(
        [&] {
          return g_second && g_second->state.peek().has_value() &&
                 std::holds_alternative<connection::link::Connected>(g_second->link.peek());
        },
        20s);
  }
  // The engine starts without strips: one added through the first client, on the first slot.
  bool one_strip() {
    if (!values_->engine.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, 0}, true))
      return false;
    return loop_.run_until([&] { return !values_->engine.state.peek()->strips.empty(); }, 5s);
  }
  std::string layer_name(const connection::Engine& e) {
    const auto& s = e.state.peek();
    return s && !s->layers.empty() ? s->layers[0].name : "<none>";
  }

  connection::testing::RealLoop loop_;
  shell::FakeShell shell_;
  shell::FakeShell second_shell_;
  std::unique_ptr<vdom::Root> second_;
  std::shared_ptr<NullWindow> window_ = std::make_shared<NullWindow>();
  std::unique_ptr<vdom::Root> root_;
  std::optional<RootValues> values_;
  std::vector<int> exits_;
  fs::path home_;
  // The engine with a virtual duplex device "Desk", connected with it open as the clock
  // device; then Settings › Performance chosen, with no turn of the loop after it: the page
  // renders, and asks for figures, at the caller's first turn. `more`: further variables of the
  // engine's.
  void performance_on_virtual_desk(std::vector<std::string> more = {}) {
    const fs::path setup = home_ / "audio.ron";
    std::ofstream(setup)
        << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
           "outputs: 2, frames: 64, source: Sine(hz: 1000, amplitude: 0.25))])";
    extra_env_ = {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
    extra_env_.insert(extra_env_.end(), more.begin(), more.end());
    ASSERT_TRUE(connected()) << link_words();
    const auto& e = values_->engine;
    ASSERT_TRUE(
        e.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
    ASSERT_TRUE(loop_.run_until(
        [&] { return proto::open_of(e.state.peek()->device_state) != nullptr; }, 20s));
    values_->settings.field<&settings::Settings::view>().set(settings::View::Settings);
    values_->settings.field<&settings::Settings::settings_part>().set(
        settings::SettingsPart::Performance);
  }
  // The engine's audio: the virtual host with these devices (its setup's list), real-time
  // priority off, and any further variables.
  void virtual_audio(const std::string& devices, std::vector<std::string> more = {}) {
    const fs::path setup = home_ / "audio.ron";
    std::ofstream(setup) << "(host: \"bench\", devices: [" << devices << "])";
    extra_env_ = {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
    extra_env_.insert(extra_env_.end(), more.begin(), more.end());
  }
  // Clicks the first element at `sel` that reads `label`, once the page shows one (the render
  // after an engine delta comes when it comes); false when none does within 10 s.
  bool click_text(const std::string& sel, const std::string& label) {
    std::optional<decltype(shell_.query_all(sel))::value_type> hit;
    (void)loop_.run_until(
        [&] {
          for (auto b : shell_.query_all(sel))
            if (shell_.text(b) == label) {
              hit = b;
              return true;
            }
          return false;
        },
        10s);
    if (!hit) return false;
    shell_.dispatch(*hit, "click");
    loop_.run_for(20ms);
    return true;
  }
  std::string text_of(const std::string& sel) { return ui::shell::testing::text_of(shell_, sel); }
  std::vector<std::string> extra_env_;  // for the engine, set before it starts
  pid_t engine_ = -1;
};

}  // namespace
}  // namespace ui::main_window
