// The level widgets served by HttpShell for the browser tests. Without arguments: a page of
// every control (strip fader with scale and readout, slide fader, a detailed knob 0…100, a
// pan knob), each controlled by this program, which prints "fader <dB>", "end", "slide <p>",
// "knob <v>" and "pan <v>" as they report. With "console": the main window's root against a
// stand-in engine holding eight strips, which carries out every SetLevels on its state and
// prints "levels <strip> fader <dB>" or "levels <strip> pan <p>". With "meters": a page of
// every element kind the page meter program writes, the program evaluated once per page
// generation; standard input "frame <json>" hands it a message, "eval <script>" runs a
// script, and each report it sends is printed as "report <json>". Prints "URL <address>"
// first; standard input "ping" answers "pong"; end of input stops it.
#include "shared-ui/src/number_text.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;
using shell::testing::say;

// The program owns the values: a handler stores what its control reports in a signal, and the next
// render passes it back down. Two controls share fader_db, the strip fader and its readout, so
// moving one moves the other and the printed line is the same for both. The scale's plays level is
// fixed at -20 and does not follow the fader.
VNode controls() {
  auto fader_db = use_signal(0.0f);
  // Starts off its home of 0.5, so that going home is a change to report.
  auto slide = use_signal(0.25);
  // Starts at the minimum and not at the knob's default of 50, so a reset to the default is
  // visible.
  auto level = use_signal(0.0);
  auto pan = use_signal(0.0);
  return el("div")
      .cls("cv-levels-gallery")
      .attr("style", "display: flex; gap: 32px; padding: 24px; align-items: flex-start")
      .child(el("div")
                 .cls("cv-levels-strip")
                 .child(el("div")
                            .cls("cv-fader-block")
                            .child(component(fader::fader_scale,
                                             fader::fader_scaleProps{.plays = -20.0f}))
                            .child(component(fader::strip_fader,
                                             fader::strip_faderProps{
                                                 .value = fader_db.get(),
                                                 .onchange =
                                                     [fader_db](float v) {
                                                       // Stored before printing, so by the time a test
                                                       // reads the line the signal already holds the new
                                                       // value.
                                                       fader_db.set(v);
                                                       say("fader " + shared_ui::shortest(v));
                                                     },
                                                 .onend = [] { say("end"); }})))
                 .child(component(fader::fader_readout,
                                  fader::fader_readoutProps{.value = fader_db.get(),
                                                            .onchange =
                                                                [fader_db](float v) {
                                                                  // Writes the same signal as the strip fader; only
                                                                  // the fader itself prints "end".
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
                                                   // The value is a position from 0 to 1, where the
                                                   // marks put L at 0, C at 0.5 and R at 1.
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
                                 // Printed as the raw value between -1 and 1, the same text the
                                 // knob's own formatter gives.
                                 pan.set(v);
                                 say("pan " + shared_ui::shortest(v));
                               }}))
      // Wider than the window: a sideways wheel has a row to scroll.
      .child(el("div").cls("cv-levels-wide").attr("style", "min-width: 2400px; height: 1px"));
}

// The controls in a row that scrolls sideways, as the console's strip row does.
VNode gallery() {
  // The scroller is held to the window's width and height, while the filler row inside controls
  // asks for at least 2400px; the difference is the distance a sideways wheel can scroll.
  return el("div")
      .cls("cv-levels-scroller")
      .attr("style", "overflow-x: auto; width: 100vw; height: 100vh")
      .child(component(controls));
}

// The channel to the meter program now in the page. Zero means none has been installed yet.
// meter_gallery sets it and main reads it for each "frame" line, so frames go to the latest
// program after a reload.
std::uint32_t g_channel = 0;

// Takes the receiver by value, so the coroutine owns it for as long as it waits. It prints one
// line per message and finishes when recv yields nothing.
task::Task<void> print_reports(task::Receiver<std::string> messages) {
  while (auto m = co_await messages.recv()) say("report " + *m);
}

// An empty drawing with the given number of paths for the program to fill. The attribute's name is
// a parameter because the history and the spectrum are marked by different ones. With
// preserveAspectRatio set to none, the 1000 by 1000 coordinates stretch to the box whatever its
// shape.
VNode svg_paths(const char* attr, const char* value, int paths) {
  auto box = svg("svg")
                 .attr("viewBox", "0 0 1000 1000")
                 .attr("preserveAspectRatio", "none")
                 .attr(attr, value);
  // Classes count from 0, so two paths become cv-path-0 and cv-path-1. The child call changes box
  // in place, so its result can be dropped.
  for (int i = 0; i < paths; ++i) box.child(svg("path").cls("cv-path-" + std::to_string(i)));
  return box;
}

// The bars of the other kinds the program draws, each a bank of its own, in the mark-up and
// the frames their screens give them: a dynamics page's reduction column and level, the EQ
// page's reduction column (not clipped), a console column's insert row and a recorder track.
VNode other_banks() {
  // Shortens the many plain divs below that carry just a class.
  const auto part = [](const char* cls) { return el("div").cls(cls); };
  // The markup is written by hand here, so class names and nesting have to stay in step with what
  // the styles and the meter program look for. Each bar has its own data-meter value: k5-0, n5-0,
  // e3_2-0, g5-0 and p0-0. Of these, k5-0 and n5-0 are named again by the readouts and the history
  // in meter_gallery, so a rename must cover both places.
  return el("div")
      .cls("cv-bank-gallery")
      .attr("style", "display: flex; gap: 16px; margin-left: 16px; align-items: flex-start")
      .child(el("div")
                 .cls("cv-stock")
                 .attr("style", "flex-direction: row; gap: 8px; padding: 0")
                 .child(el("div")
                            .cls("cv-gr")
                            .attr("style", "height: 200px")
                            .child(el("div")
                                       .cls("cv-gr-bar")
                                       .child(part("cv-gr-track")
                                                  .attr("data-meter", "k5-0")
                                                  .child(part("cv-meter-parts")
                                                             .child(part("cv-gr-fill"))
                                                             .child(part("cv-gr-peak"))))))
                 .child(el("div")
                            .attr("style", "position: relative; width: 20px; height: 200px")
                            .child(part("cv-level")
                                       .attr("data-meter", "n5-0")
                                       .child(part("cv-meter-parts")
                                                  .child(part("cv-level-fill"))
                                                  .child(part("cv-level-peak"))))))
      .child(el("div")
                 .cls("cv-eq-display")
                 .child(el("div")
                            .cls("cv-gr")
                            .attr("style", "height: 200px; width: 30px")
                            .child(el("div")
                                       .cls("cv-gr-bar")
                                       .child(part("cv-gr-track")
                                                  .attr("data-meter", "e3_2-0")
                                                  .child(part("cv-meter-parts")
                                                             .child(part("cv-gr-fill"))
                                                             .child(part("cv-gr-peak")))))))
      .child(
          el("div")
              .attr("style", "display: flex; flex-direction: column; gap: 8px; width: 110px")
              .child(el("div")
                         .cls("cv-insert used")
                         .child(part("cv-insert-gr")
                                    .attr("data-meter", "g5-0")
                                    .child(part("cv-meter-parts").child(part("cv-gr-fill"))))
                         .child(el("span").cls("cv-insert-no").child(text("G")))
                         .child(el("span").cls("label").child(text("Gate"))))
              .child(el("div")
                         .cls("cv-device-box cv-rec-track")
                         .attr("style", "height: 40px")
                         .child(part("cv-rec-track-meter")
                                    .attr("data-meter", "p0-0")
                                    .child(part("cv-meter-parts").child(part("cv-rec-track-fill"))))
                         .child(el("span").cls("cv-device-name").child(text("Kick In")))));
}

// Shows the meter elements and makes sure the program is running in the page that holds them. A
// render compares the page's generation with the one seen last, and evaluates the program again
// only when a page was replaced. Main can then send frames through the channel kept in g_channel.
VNode meter_gallery() {
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  // Read during the render, so that a change of page brings this component back to the check
  // below.
  const auto generation = root->page_generation().get();
  // Remembers the generation of the last render. It sits behind a shared pointer so that the write
  // below lasts until the next render, and unlike a signal, writing it does not ask for another
  // one.
  auto installed =
      use_hook<std::shared_ptr<std::uint32_t>>([] { return std::make_shared<std::uint32_t>(0); });
  // The first page's Ready finds the program installed; a reloaded page gets it afresh.
  if (g_channel == 0 || (*installed != 0 && generation != *installed)) {
    // With generations 0, 1 and 2: the first render at 0 installs because g_channel is 0. At 1 the
    // stored value is still 0, so nothing is evaluated. At 2 the stored value is 1 and differs, so
    // the program is evaluated in the new page.
    auto ch = root->eval_channel(meter::METER_PROGRAM);
    // Replaces the former page's channel id, so this must be set before the next frame is sent.
    g_channel = ch.id;
    // The receiver is moved into the task, which keeps printing reports after this render returns.
    // The task is tied to this component's scope.
    task::spawn(*scope, print_reports(std::move(ch.messages)));
  }
  *installed = generation;
  using namespace meter;
  // Banks made by meter_bars stand beside the handwritten ones, and the second column holds the
  // lying bar, the scales, the readouts and the drawings. The history drawing is 100.333% of a
  // 300px box, about 301px, and the box's hidden overflow cuts off the extra pixel. The text
  // elements start empty, so any text found in them was written by the program.
  return el("div")
      .cls("cv-meter-gallery")
      .attr("style", "display: flex; gap: 24px; padding: 24px; align-items: flex-start")
      .child(el("div")
                 .attr("style", "height: 200px; display: flex; gap: 8px")
                 .child(component(meter_bars, meter_barsProps{.key = "3", .count = 2}))
                 .child(component(meter_bars, meter_barsProps{.key = "c9", .count = 1}))
                 .child(component(meter_bars, meter_barsProps{.key = "e3_2", .count = 1}))
                 .child(component(meter_bars, meter_barsProps{.key = "ihw:0:0", .count = 1}))
                 .child(component(meter_bars, meter_barsProps{.key = "k5", .count = 1}))
                 .child(component(other_banks)))
      .child(
          el("div")
              .attr("style", "width: 320px")
              .child(
                  component(meter_bars, meter_barsProps{.key = "m9", .count = 1, .across = true}))
              .child(component(meter_scale, meter_scaleProps{}))
              .child(component(load_bar, load_barProps{.strip = 4, .active = true}))
              .child(component(automix_bar, automix_barProps{.strip = 5, .active = true}))
              .child(
                  el("div").cls("cv-reduction").attr("data-reduction", "k5-0:24").child(text("")))
              .child(el("div")
                         .cls("cv-reduction-plus")
                         .attr("data-reduction", "k5-0:24:+")
                         .child(text("")))
              .child(el("div")
                         .cls("cv-input-readout")
                         .attr("data-input-level", "n5-0")
                         .attr("data-input-range", "60")
                         .child(text("")))
              .child(el("div")
                         .cls("cv-history-box")
                         .attr("style", "overflow: hidden; width: 300px; height: 60px")
                         .child(svg_paths("data-history", "k5-0", 2)
                                    .attr("style", "width: 100.333%; height: 100%")))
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

proto::MixerState console_state() {
  proto::MixerState s;
  // Names and levels are matched by index, so both arrays must keep as many entries as the loop
  // counts.
  const char* names[] = {"Kick In", "Snare", "Hi Hat",   "Bass DI",
                         "Gtr 2",   "Keys",  "Lead Vox", "Choir"};
  const float levels[] = {-3, -6, -12, 0, -9.5f, -90, 2.5f, -20};
  for (std::uint32_t i = 0; i < 8; ++i) {
    proto::Strip strip;
    // Ids start at 1, one above the index.
    strip.id = {i + 1};
    strip.name = names[i];
    strip.fader_db = levels[i];
    // Centres the row around zero: indexes 3 and 4 give -0.1 and 0.1, and the ends, 0 and 7, give
    // -0.7 and 0.7.
    strip.pan = (static_cast<float>(i) - 3.5f) / 5.0f;
    s.strips.push_back(std::move(strip));
    // Same ids in the same order as the strips; strip itself has been moved away by now.
    s.channel_list.push_back({i + 1});
  }
  // On the first layer's first eight slots, where the console page shows them.
  s.layers = {proto::Layer{"", {}}};
  // The slots must exist before they are assigned by index. The last eight of the sixteen keep
  // their default value.
  s.layers[0].slots.resize(16);
  for (std::uint32_t i = 0; i < 8; ++i) s.layers[0].slots[i] = proto::StripId{i + 1};
  // Ids 1 to 8 are taken, so the next strip gets 9.
  s.next_id = 9;
  return s;
}

}  // namespace

// Chooses one of three pages by the first argument: the main window for "console", the meter page
// for "meters", and the gallery for anything else or no argument. All three end in the same run
// call, which handles the input lines.
int main(int argc, char** argv) {
  const bool console = argc > 1 && std::string(argv[1]) == "console";
  const bool meters = argc > 1 && std::string(argv[1]) == "meters";
  // Declared before the host, so it is set up first and destroyed after it.
  shell::testing::TempHome home("cv-levels-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  // Both are references into the host, so the root assigned further down is the host's own.
  auto& loop = host.loop;
  auto& root = host.root;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  // The stand-in engine carries out only the levels the page sets.
  std::optional<connection::testing::StandIn> engine;
  if (console) {
    // The connection is taken and given its state before the root is served; the engine starts
    // only after that.
    engine.emplace(loop, transport->accept_next(), console_state());
    // Captures the optional by reference, which holds because engine is a local of main and is
    // still there while the host runs.
    engine->answer = [&engine](const proto::Command& c) {
      const auto* l = std::get_if<proto::cmd::SetLevels>(&c);
      // For other commands l is null and carry_out is not called, so the state stays as it is. A
      // line is printed only when carry_out reports success, so a refused level change leaves no
      // output.
      if (l && engine->carry_out(c))
        say("levels " + std::to_string(l->strip.value) +
            (l->fader_db ? " fader " + shared_ui::shortest(*l->fader_db) : "") +
            (l->pan ? " pan " + shared_ui::shortest(*l->pan) : ""));
      // The same result for all commands, whether carried out or passed over.
      return true;
    };
    // Builds the main window's root over the fake link. Its window prints "reveal" when asked to
    // show itself, which lets a test see the request.
    if (!main_window::testing::serve_root(
            host, main_window::testing::fake_link(transport),
            {.window = std::make_shared<main_window::testing::HostWindow>([] { say("reveal"); })}))
      return 1;
    // Comes after serve_root has succeeded, so there is a root to receive what the engine sends.
    engine->start();
  } else {
    // Must come before the root is made, since the root takes the sink of the shell that this call
    // brings up.
    if (!host.serve(main_window::head())) return 1;
    // Both choices are component functions of the same type, so one expression can pick between
    // them.
    root = std::make_unique<vdom::Root>(vdom::component(meters ? meter_gallery : gallery),
                                        host.shell->sink(), &loop);
    root->eval("document.body.className = 'dark ';");
    root->mount();
  }

  // Called for input lines while the host runs. The references it captures are to locals of main,
  // which outlive the run.
  host.run([&](const std::string& line) {
    // A prefix test: rfind with position 0 matches only at the start of the line. Six characters
    // are dropped, so "frame [1]" sends "[1]". The channel id is read anew for each line, which
    // picks up the one installed after a reload.
    if (line.rfind("frame ", 0) == 0) root->send_to_channel(g_channel, line.substr(6));
    // Five characters are dropped here, "eval" and its space; the rest runs in the page as
    // written.
    if (line.rfind("eval ", 0) == 0) root->eval(line.substr(5));
  });
  // Locals go in reverse order, so the engine is destroyed before the host whose loop it was
  // given, and the temporary home last.
  return 0;
}
