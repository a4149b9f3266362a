// The level widgets served by HttpShell for the browser tests. Without arguments: a page of
// every control (strip fader with scale and readout, slide fader, a detailed knob 0…100, a
// pan knob), each controlled by this program, which prints "fader <dB>", "end", "slide <p>",
// "knob <v>" and "pan <v>" as they report. With "console": the main window's root against a
// stand-in engine holding eight strips, which carries out every SetLevels on its state and
// prints "levels <strip> fader <dB>" or "levels <strip> pan <p>". Prints "URL <address>"
// first; standard input "ping" answers "pong"; end of input stops it.
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/real_loop.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/ui/rx/log.hpp"
#include "src/ui/shell/http/http_shell.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;

// Held for the whole line, so output from two threads can't mix within one.
std::mutex out_mutex;
// The endl flushes, which matters when a test reads this output through a pipe.
void say(const std::string& line) {
  std::lock_guard g(out_mutex);
  std::cout << line << std::endl;
}

// Each control shows a signal's value and its handler writes the reported value back before
// printing it. The strip fader and the readout share fader_db, so a change through either reaches
// both, and both print "fader". The slide starts at 0.25 with its home at 0.5, and Level at 0 with
// a default of 50, so a return to either is a visible change.
VNode controls() {
  auto fader_db = use_signal(0.0f);
  auto slide = use_signal(0.25);
  auto level = use_signal(0.0);
  auto pan = use_signal(0.0);
  return el("div")
      .cls("cv-levels-gallery")
      .attr("style", "display: flex; gap: 32px; padding: 24px; align-items: flex-start")
      .child(el("div")
                 .cls("cv-strip")
                 .child(el("div")
                            .cls("cv-fader-block")
                            .child(component(fader::fader_scale,
                                             fader::fader_scaleProps{.plays = -20.0f}))
                            .child(component(fader::strip_fader,
                                             fader::strip_faderProps{
                                                 .value = fader_db.get(),
                                                 .onchange =
                                                     [fader_db](float v) {
                                                       // The signal is captured by copy, since the handler
                                                       // runs after this render has returned.
                                                       fader_db.set(v);
                                                       say("fader " + shared_ui::shortest(v));
                                                     },
                                                 .onend = [] { say("end"); }})))
                 .child(component(fader::fader_readout,
                                  fader::fader_readoutProps{.value = fader_db.get(),
                                                            .onchange =
                                                                [fader_db](float v) {
                                                                  fader_db.set(v);
                                                                  say("fader " +
                                                                      shared_ui::shortest(v));
                                                                }})))
      .child(el("div")
                 .attr("style", "flex: none; width: 300px")
                 .child(component(
                     fader::slide_fader,
                     fader::slide_faderProps{.value = slide.get(),
                                             .home = 0.5,
                                             .marks = {{0, 0, "L"}, {0.5, 8, "C"}, {1, 0, "R"}},
                                             .onchange =
                                                 [slide](double v) {
                                                   slide.set(v);
                                                   say("slide " + shared_ui::shortest(v));
                                                 }})))
      .child(component(
          rotary::rotary_knob,
          rotary::rotary_knobProps{.label = "Level",
                                   .value = level.get(),
                                   .min = 0,
                                   .max = 100,
                                   .default_ = 50.0,
                                   .step = 1,
                                   .detailed = true,
                                   .text = [](double v) { return shared_ui::shortest(v); },
                                   .onchange =
                                       [level](double v) {
                                         level.set(v);
                                         say("knob " + shared_ui::shortest(v));
                                       }}))
      .child(component(rotary::rotary_knob,
                       rotary::rotary_knobProps{
                           .label = "Pan",
                           .value = pan.get(),
                           .min = -1,
                           .max = 1,
                           .default_ = 0.0,
                           .step = 0.01,
                           .centered = true,
                           .text = [](double v) { return shared_ui::shortest(v); },
                           .onchange =
                               [pan](double v) {
                                 pan.set(v);
                                 say("pan " + shared_ui::shortest(v));
                               }}))
      // Wider than the window: a sideways wheel has a row to scroll.
      .child(el("div").cls("cv-levels-wide").attr("style", "min-width: 2400px; height: 1px"));
}

// The controls in a row that scrolls sideways, as the console's strip row does.
VNode gallery() {
  // The box is as wide as the window, and the 2400px filler inside controls overflows it in a
  // narrower window.
  return el("div")
      .cls("cv-levels-scroller")
      .attr("style", "overflow-x: auto; width: 100vw; height: 100vh")
      .child(component(controls));
}

// A window with nothing behind it: reveal leaves a printed line, the close and menu handlers
// handed to it are dropped and so never run, and a close request has no effect.
struct HostWindow final : main_window::Window {
  void reveal() override { say("reveal"); }
  void close_request() override {}
  void set_close_handler(std::function<bool()>) override {}
  void set_menu_handler(std::function<void(const std::string&)>) override {}
  bool recovering() const override { return false; }
};

// Eight strips with ids 1 to 8, each with its own name, level and pan, so a mix-up between strips
// shows in the values.
proto::MixerState console_state() {
  proto::MixerState s;
  const char* names[] = {"Kick In", "Snare", "Hi Hat",   "Bass DI",
                         "Gtr 2",   "Keys",  "Lead Vox", "Choir"};
  const float levels[] = {-3, -6, -12, 0, -9.5f, -90, 2.5f, -20};
  for (std::uint32_t i = 0; i < 8; ++i) {
    proto::Strip strip;
    strip.id = {i + 1};
    strip.name = names[i];
    strip.fader_db = levels[i];
    // Spreads the pans evenly in steps of 0.2: index 0 gives -3.5 / 5 = -0.7, index 3 gives -0.1
    // and index 7 gives 0.7. None is centred.
    strip.pan = (static_cast<float>(i) - 3.5f) / 5.0f;
    s.strips.push_back(std::move(strip));
    // The id is built again from i because strip has just been moved from.
    s.channel_list.push_back({i + 1});
  }
  // The first unused id, after 1 to 8.
  s.next_id = 9;
  return s;
}

}  // namespace

// Sets up the home directory, loop, shell and root in that order, then runs everything on this
// thread until standard input ends. Exit code 1 means the directory or the shell could not be
// made.
int main(int argc, char** argv) {
  const bool console = argc > 1 && std::string(argv[1]) == "console";
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char home[] = "/tmp/cv-levels-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  // Done before the shell and the input thread are started, so code that looks up HOME later gets
  // the temporary directory.
  setenv("HOME", home, 1);
  rx::bind_ui_thread();
  connection::testing::RealLoop loop;
  // The loop is a local of main, so this pointer is cleared again before main returns.
  task::set_loop(&loop);
  rx::set_log_sink([](rx::Level, std::string_view t) { say("log " + std::string(t)); });
  std::unique_ptr<vdom::Root> root;
  auto shell = shell::HttpShell::start(
      shell::HttpShellOptions{
          .resources = CV_UI_RESOURCES_DIR, .page = CV_UI_PAGE_DIR, .head = main_window::head()},
      [&loop, &root](std::string line) {
        // The line is handed over to the loop, so the root is touched only from the thread that
        // runs it, whichever thread the shell calls back on.
        loop.post([&root, line = std::move(line)] {
          // The root is made after the shell has started and is reset before the shell stops, so
          // it can be null while the shell is up.
          if (root) root->handle_line(line);
        });
      });
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  proto::MixerState state = console_state();
  if (console) {
    // Only the console mode sets engine; the gallery leaves it null, and the later steps test for
    // that.
    engine = transport->accept_next();
    root = std::make_unique<vdom::Root>(vdom::component(main_window::main_window), (*shell)->sink(),
                                        &loop);
    // The values are provided before mount, so the main window finds them in its first render.
    root->scope().provide(main_window::WindowHandle(std::make_shared<HostWindow>()));
    // A quit asked for in the page does nothing here; the end of standard input is what stops the
    // program.
    root->scope().provide(main_window::Quit{[](int) {}});
    connection::LinkOptions o;
    o.transport = transport;
    // No process is started, since this program plays the engine itself.
    o.spawn = [] {};
    o.own_mtime = 1;
    root->scope().provide(main_window::EngineOptions{o});
  } else {
    root = std::make_unique<vdom::Root>(vdom::component(gallery), (*shell)->sink(), &loop);
    root->eval("document.body.className = 'dark ';");
  }
  root->mount();
  if (engine) {
    // The greeting goes first, then the full state. Later deltas are worked out from the same
    // state object, so it must match what the page was given here.
    engine->hello(1, 1);
    engine->snapshot(state);
  }
  // Printed after the mount, so whoever waits for the address finds the root already built.
  say("URL " + (*shell)->url());

  // The stand-in engine: every command the page sent, carried out on its state.
  std::function<void()> serve = [&] {
    // In gallery mode the function still reschedules itself but has nothing to do.
    if (engine) {
      for (const auto& c : engine->sent) {
        const auto* l = std::get_if<proto::cmd::SetLevels>(&c);
        if (!l) continue;
        auto o = proto::delta_for(state, c);
        // A command that yields no delta changes nothing, so it is neither sent back nor printed.
        if (!o.has_delta()) continue;
        // The state is updated inside the loop, so a second command in the same batch is worked
        // out from the result of the first.
        proto::apply(state, o.delta());
        engine->delta(o.delta());
        // Prints just the parts the command carried; one with both a level and a pan gives both on
        // one line.
        say("levels " + std::to_string(l->strip.value) +
            (l->fader_db ? " fader " + shared_ui::shortest(*l->fader_db) : "") +
            (l->pan ? " pan " + shared_ui::shortest(*l->pan) : ""));
      }
      // Cleared once the batch is done, or the next round would carry out the same commands again.
      engine->sent.clear();
    }
    // The function queues itself again, about every 5 ms. It refers to itself by reference, so
    // serve has to outlive the loop's run.
    loop.post_after(std::chrono::milliseconds(5), serve);
  };
  loop.post(serve);

  // Atomic because the input thread sets it while the loop's thread reads it.
  std::atomic<bool> done{false};
  // Reading blocks, so it gets a thread of its own and the loop stays free to serve the page.
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line))
      loop.post([line] {
        // Answered on the loop and not on the reading thread, so a "pong" shows that the loop is
        // still turning. Other input is ignored.
        if (line == "ping") say("pong");
      });
    done = true;
    // An empty task gives the loop a reason to wake and test done again, which is why done is set
    // first.
    loop.post([] {});
  });
  // Ends when input does, or after an hour at the latest.
  loop.run_until([&] { return done.load(); }, std::chrono::hours(1));
  // The root goes first because it writes to the shell's sink; the shell is stopped after it.
  root.reset();
  (*shell)->stop();
  input.join();
  task::set_loop(nullptr);
  std::filesystem::remove_all(home);
  return 0;
}
