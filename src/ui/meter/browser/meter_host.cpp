// The page meter program served by HttpShell for the browser tests: a page of every element
// kind the program writes (level, load and automix bars, readouts, a history, a spectrum, a
// take waveform), the program evaluated once per page generation. Standard input "frame
// <json>" hands a message to the program, "ping" answers "pong"; every report the program
// sends is printed as "report <json>". Prints "URL <address>" first; end of input stops it.
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "src/ui/connection/real_loop.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/rx/log.hpp"
#include "src/ui/shell/http/http_shell.hpp"
#include "src/ui/vdom/hooks.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;

// Keeps lines whole when more than one thread prints.
std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard g(out_mutex);
  // endl flushes, so a test reading through a pipe gets the line at once.
  std::cout << line << std::endl;
}

// The channel of the installed program, 0 before the first install. It is global because main
// sends frames to it from outside the component.
std::uint32_t g_channel = 0;

// Ends when the channel closes and recv gives nothing.
task::Task<void> print_reports(task::Receiver<std::string> messages) {
  while (auto m = co_await messages.recv()) say("report " + *m);
}

// With no aspect ratio kept, the 1000 by 1000 box stretches to whatever size the page gives it.
// The paths are told apart by class, cv-path-0 upwards.
VNode svg_paths(const char* attr, const char* value, int paths) {
  auto box = svg("svg").attr("viewBox", "0 0 1000 1000").attr("preserveAspectRatio", "none").attr(
      attr, value);
  for (int i = 0; i < paths; ++i) box.child(svg("path").cls("cv-path-" + std::to_string(i)));
  return box;
}

VNode gallery() {
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  // get subscribes the component, so a new page generation renders it again.
  const auto generation = root->page_generation().get();
  auto installed = use_hook<std::shared_ptr<std::uint32_t>>([] { return std::make_shared<std::uint32_t>(0); });
  // The first page's Ready finds the program installed; a reloaded page gets it afresh.
  if (g_channel == 0 || (*installed != 0 && generation != *installed)) {
    // Traced with generations 0, 1, 2: the first render installs because g_channel is 0; at 1 the
    // remembered value is still 0, so nothing happens; at 2 it is 1 and differs, so the program is
    // installed again.
    auto ch = root->eval_channel(meter::METER_PROGRAM);
    g_channel = ch.id;
    task::spawn(*scope, print_reports(std::move(ch.messages)));
  }
  *installed = generation;
  using namespace meter;
  // The keys have the form frame_message writes: "3" is strip 3, "c9" connection 9, "e3_2" EQ band
  // 2 of strip 3, and "ihw:0:0" channel 0 of the input device "hw:0". A frame must use these same
  // keys to move the bars. The history is 100.333% of 300 px, about 301 px, and its box hides the
  // extra pixel.
  return el("div")
      .cls("cv-meter-gallery")
      .attr("style", "display: flex; gap: 24px; padding: 24px; align-items: flex-start")
      .child(el("div")
                 .attr("style", "height: 200px; display: flex; gap: 8px")
                 .child(component(meter_bars, meter_barsProps{.key = "3", .count = 2}))
                 .child(component(meter_bars, meter_barsProps{.key = "c9", .count = 1}))
                 .child(component(meter_bars, meter_barsProps{.key = "e3_2", .count = 1}))
                 .child(component(meter_bars, meter_barsProps{.key = "ihw:0:0", .count = 1}))
                 .child(component(meter_bars, meter_barsProps{.key = "k5", .count = 1})))
      .child(el("div")
                 .attr("style", "width: 320px")
                 .child(component(meter_bars, meter_barsProps{.key = "m9", .count = 1, .across = true}))
                 .child(component(meter_scale, meter_scaleProps{}))
                 .child(component(load_bar, load_barProps{.strip = 4, .active = true}))
                 .child(component(automix_bar, automix_barProps{.strip = 5, .active = true}))
                 .child(el("div").cls("cv-reduction").attr("data-reduction", "k5-0:24").child(text("")))
                 .child(el("div").cls("cv-reduction-plus").attr("data-reduction", "k5-0:24:+").child(text("")))
                 .child(el("div")
                            .cls("cv-input-readout")
                            .attr("data-input-level", "n5-0")
                            .attr("data-input-range", "60")
                            .child(text("")))
                 .child(el("div")
                            .cls("cv-history-box")
                            .attr("style", "overflow: hidden; width: 300px; height: 60px")
                            .child(svg_paths("data-history", "k5-0", 2).attr("style", "width: 100.333%; height: 100%")))
                 .child(el("div")
                            .cls("cv-rta-box")
                            .attr("style", "width: 300px; height: 120px")
                            .child(svg_paths("data-rta", "3:Eq", 4)
                                       .attr("data-rta-top", "0")
                                       .attr("data-rta-range", "120")
                                       .attr("data-rta-tilt", "0")
                                       .attr("style", "width: 100%; height: 100%")))
                 .child(el("div")
                            .cls("cv-wave")
                            .attr("data-started-at", "0")
                            .attr("data-duration", "0")
                            .attr("style", "position: relative; height: 20px")
                            .child(el("div").cls("cv-wave-played"))
                            .child(el("div").cls("cv-wave-head"))));
}

}  // namespace

int main() {
  // A writable array, because mkdtemp puts the chosen name in place of the X's.
  char home[] = "/tmp/cv-meter-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  // Set before the shell and the input thread start, so code that looks up HOME finds the
  // temporary directory.
  setenv("HOME", home, 1);
  rx::bind_ui_thread();
  connection::testing::RealLoop loop;
  task::set_loop(&loop);
  // Log lines go to the same output under their own prefix, apart from reports and pongs.
  rx::set_log_sink([](rx::Level, std::string_view t) { say("log " + std::string(t)); });
  // Declared before the shell because the shell's line handler refers to it; it is filled later,
  // since the root needs the shell's sink.
  std::unique_ptr<vdom::Root> root;
  auto shell = shell::HttpShell::start(
      shell::HttpShellOptions{
          .resources = CV_UI_RESOURCES_DIR, .page = CV_UI_PAGE_DIR, .head = main_window::head()},
      [&loop, &root](std::string line) {
        // Posted so that the root is used on the loop; a line that comes before the root exists is
        // dropped.
        loop.post([&root, line = std::move(line)] {
          if (root) root->handle_line(line);
        });
      });
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  root = std::make_unique<vdom::Root>(vdom::component(gallery), (*shell)->sink(), &loop);
  root->mount();
  root->eval("document.body.className = 'dark ';");
  say("URL " + (*shell)->url());

  std::atomic<bool> done{false};
  // This thread just reads; each line is handled on the loop, where the root lives.
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line))
      loop.post([line, &root] {
        // Besides ping and frame there is "eval <script>", which runs the script in the page. The
        // 6 and 5 below are the prefix lengths with their space.
        if (line == "ping") say("pong");
        if (line.rfind("frame ", 0) == 0) root->send_to_channel(g_channel, line.substr(6));
        if (line.rfind("eval ", 0) == 0) root->eval(line.substr(5));
      });
    done = true;
    // An empty job that wakes the loop, so it looks at `done` again.
    loop.post([] {});
  });
  loop.run_until([&] { return done.load(); }, std::chrono::hours(1));
  // The root goes first because it writes through the shell's sink.
  root.reset();
  (*shell)->stop();
  // A std::thread destroyed while still joinable would terminate the program.
  input.join();
  // The loop is a local of main, so the global pointer is cleared before it goes away.
  task::set_loop(nullptr);
  std::filesystem::remove_all(home);
  return 0;
}
