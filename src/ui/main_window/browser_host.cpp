// The main window's root served by HttpShell for the browser tests, with no engine
// answering (a transport that refuses). Prints "URL <address>", then "reveal", "exit <code>"
// and "event ..." lines as they happen. Standard input: "close" asks to close the window,
// "notice <text>" adds a warning notice, "type [id, text, key, shift, after]" (a JSON list of
// texts; shift "1", after "blur" for the blur statement) and "cancel <id>" are the on-screen
// keyboard's field commands, "ping" answers "pong"; end of input stops it. For the screens:
// "populate" lets a fake engine answer with a small console, "alert [title, content, yes, no,
// cancel]" (a JSON list; empty content and no are absent, cancel "1") shows an alert whose
// answer prints "answer <n>", "offer <text>" posts an engine offer, "lock" locks and
// "locked?" answers "locked 0|1"; "settings" fills the console for the Settings screen and
// shows it. With --untrusted the accessibility trust is missing, so the
// permission screen shows.
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/platform/platform.hpp"
#include "src/ui/connection/real_loop.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/rx/log.hpp"
#include "src/ui/shell/http/http_shell.hpp"

namespace {

using namespace ui;

std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard g(out_mutex);
  std::cout << line << std::endl;
}

struct HostWindow final : main_window::Window {
  std::function<bool()> close_handler;
  void reveal() override { say("reveal"); }
  void close_request() override {
    if (close_handler) close_handler();
  }
  void set_close_handler(std::function<bool()> h) override { close_handler = std::move(h); }
  void set_menu_handler(std::function<void(const std::string&)>) override {}
  bool recovering() const override { return false; }
};

// A console with a few named strips, a delay group and a link, for offers to act on.
proto::MixerState demo_state() {
  proto::MixerState s;
  s.budget.ms = 30;
  s.groups = {proto::DelayGroup{.name = "Wedges", .budget = {10}}};
  proto::LinkConfig link;
  link.id = 1;
  link.ins = 2;
  s.links = {link};
  std::uint32_t id = 5;
  for (const char* name : {"Kick", "Snare", "Bass", "Keys", "Lead Vox"}) {
    proto::Strip strip;
    strip.id = proto::StripId{id++};
    strip.name = name;
    s.strips.push_back(std::move(strip));
  }
  return s;
}

// The Settings screen's console: plug-ins (one whose failure and one whose name are markup),
// a network adapter for the Web Remote, solo buses and oscillators.
proto::MixerState settings_state() {
  proto::MixerState s = demo_state();
  s.block_size = 256;
  s.engine_threads_auto = 4;
  s.plugin_processes_auto = 16;
  s.tempo_bpm = 120;
  s.scene_fade = 1500;
  s.network.ifaces = {{"eth0", proto::Ipv4::of(10, 0, 0, 2), false}};
  s.plugin_list.bundles = {
      {"/usr/lib/vst3/Gain.vst3", proto::scan_result::Ok{{{"Gain", "Fx"}, {"<img src=x onerror=alert(1)>", "Fx"}}}, false},
      {"/usr/lib/vst3/Broken.vst3", proto::scan_result::Err{"<img src=x onerror=alert(1)>"}, false}};
  s.solo.name = "Phones";
  s.solo_buses = {proto::SoloBus{.name = "Wedges", .mode = proto::SoloMode::Afl}};
  s.oscs = {proto::Osc{.id = 1, .on = true, .signal = proto::OscSignal::Sine, .hz = 440},
            proto::Osc{.id = 2, .signal = proto::OscSignal::Sweep}};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bool untrusted = argc > 1 && std::string(argv[1]) == "--untrusted";
  char home[] = "/tmp/cv-browser-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  rx::bind_ui_thread();
  connection::testing::RealLoop loop;
  task::set_loop(&loop);
  rx::set_log_sink([](rx::Level, std::string_view t) { say("log " + std::string(t)); });
  std::unique_ptr<vdom::Root> root;
  auto shell = shell::HttpShell::start(
      shell::HttpShellOptions{.resources = CV_UI_RESOURCES_DIR,
                              .page = CV_UI_PAGE_DIR,
                              .head = main_window::head()},
      [&loop, &root](std::string line) {
        loop.post([&root, line = std::move(line)] {
          if (root) root->handle_line(line);
        });
      });
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  auto window = std::make_shared<HostWindow>();
  std::optional<main_window::RootValues> values;
  bool quit = false;
  root = std::make_unique<vdom::Root>(vdom::component(main_window::main_window), (*shell)->sink(),
                                      &loop);
  root->scope().provide(main_window::WindowHandle(window));
  root->scope().provide(main_window::Quit{[&](int code) {
    say("exit " + std::to_string(code));
    quit = true;
  }});
  platform::RecordingPlatform platform;
  platform.trusted = !untrusted;
  root->scope().provide(static_cast<platform::Platform*>(&platform));
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::LinkOptions o;
  o.transport = transport;
  o.spawn = [] {};
  o.own_mtime = 1;
  root->scope().provide(main_window::EngineOptions{o});
  root->scope().provide(main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
  root->mount();
  say("URL " + (*shell)->url());

  std::atomic<bool> done{false};
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      loop.post([&, line] {
        if (line == "close") window->close_request();
        if (line.rfind("notice ", 0) == 0 && values) values->notices.offer(notices::kWarning, line.substr(7));
        if (line.rfind("type ", 0) == 0) {
          auto a = serde::from_json<std::vector<std::string>>(line.substr(5));
          if (a && a->size() == 5)
            overlay::write_and_press((*a)[0], (*a)[1], (*a)[2], (*a)[3] == "1",
                                     (*a)[4] == "blur" ? std::string(overlay::kBlur) : (*a)[4]);
        }
        if (line.rfind("cancel ", 0) == 0) overlay::cancel_field(line.substr(7));
        if (line == "ping") say("pong");
        if (line == "populate") {
          auto conn = transport->accept_next();
          conn->hello(4242, 1);
          conn->snapshot(demo_state());
        }
        if (line == "settings" && values) {
          auto conn = transport->accept_next();
          conn->hello(4242, 1);
          conn->snapshot(settings_state());
          values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
        }
        if (line.rfind("alert ", 0) == 0 && values) {
          auto a = serde::from_json<std::vector<std::string>>(line.substr(6));
          if (a && a->size() == 5) {
            alert::Alert shown{.title = (*a)[0], .yes = (*a)[2], .cancel = (*a)[4] == "1"};
            if (!(*a)[1].empty()) shown.content = (*a)[1];
            if (!(*a)[3].empty()) shown.no = (*a)[3];
            values->alerts.show(shown, [](alert::AlertResult r) {
              say("answer " + std::to_string(static_cast<int>(r)));
            });
          }
        }
        if (line.rfind("offer ", 0) == 0 && values) {
          const std::vector<proto::StripId> late{proto::StripId{5}, proto::StripId{6}};
          values->notices.offer(notices::kWarning, line.substr(6), {{0, 40.f}},
                                proto::LinkWant{.link = 1, .leeway = 96, .auto_ = false,
                                                .late = std::pair{late, proto::Late{proto::late::Ms{12.5f}}}});
        }
        if (line == "lock" && values) values->engine.start_locked.set(true);
        if (line == "locked?" && values)
          say(std::string("locked ") + (values->engine.start_locked.peek() ? "1" : "0"));
      });
    }
    done = true;
    loop.post([] {});
  });
  loop.run_until([&] { return done.load() || quit; }, std::chrono::hours(1));
  root.reset();
  (*shell)->stop();
  input.join();  // the test ends our input once it has read what it wanted
  task::set_loop(nullptr);
  std::filesystem::remove_all(home);
  return 0;
}
