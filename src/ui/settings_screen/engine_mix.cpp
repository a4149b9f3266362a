// The Engine and Mix sections of the General page and their handlers.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/port/number.hpp"
#include "src/ui/app/scenes/fades.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/settings_screen/general_parts.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using connection::login_item::Status;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Thin wrapper over device_pick that moves every argument into its props. command_pick() builds on
// it for values that map to one command; engine_section() calls it directly for Intel Plugins and
// Start at Login, whose handlers may have to ask first or change system settings instead.
VNode pick(std::string caption, std::string hint, std::string value, app::texts::Choices options,
           std::function<void(std::string)> on_pick) {
  return component(app::texts::device_pick,
                   app::texts::device_pickProps{.caption = std::move(caption),
                                                .hint = std::move(hint),
                                                .value = std::move(value),
                                                .options = std::move(options),
                                                .on_pick = std::move(on_pick)});
}

VNode warn_line(std::string t) {
  return el("div")
      .cls("cv-device-lines")
      .child(el("span").cls("label warn").child(vdom::text(std::move(t))));
}

// Strict reads of a pick's value: a value that does not read sends nothing, or Auto where
// the empty value stands for it.
std::optional<float> read_float(const std::string& v) {
  // Pick values are this program's own decimal texts.
  if (v.empty()) return std::nullopt;
  // The start value doesn't reach the caller when the read fails: the check below returns nullopt
  // before f is used.
  float f = 0;
  const auto [end, ec] = cv::port::from_chars(v.data(), v.data() + v.size(), f);
  // Both tests are needed. The error code catches text that doesn't start with a number; the end
  // test catches text that goes on after one. "21.5" is consumed whole and gives 21.5, while "21
  // C" reads 21 without an error and is turned down because the end stops at the space.
  if (ec != std::errc{} || end != v.data() + v.size()) return std::nullopt;
  return f;
}

// A pick whose value becomes one command.
VNode command_pick(const GeneralPage& page, GeneralPick which, std::string caption,
                   std::string hint, std::string value, app::texts::Choices options) {
  // The handler copies the engine handle and the pick's id instead of holding the page reference:
  // page is a local of general_page(), gone by the time somebody picks a value.
  return pick(std::move(caption), std::move(hint), std::move(value), std::move(options),
              [engine = page.engine, which](std::string v) {
                // A nullopt from pick_command() means the text didn't read, and then nothing is
                // sent. The result of the send is dropped on purpose, so a failed send isn't
                // reported here.
                if (auto c = pick_command(which, v)) (void)engine.send_with(std::move(*c), true);
              });
}

// Switches Intel plugins on or off, asking first when that restarts strips. n is the number of
// strips the caller says hold one: with 0 the command goes out at once, with more it waits for a
// Yes in the alert.
void intel_plugins(const GeneralPage& page, std::size_t n, bool on) {
  const auto engine = page.engine;
  if (n == 0) {
    (void)engine.send_with(proto::cmd::SetIntelPlugins{on}, true);
    return;
  }
  // The cancel button is set here for both directions; title, yes and content are filled by
  // whichever branch runs below.
  alert::Alert a{.cancel = true};
  const auto count = std::to_string(n);
  // Both branches must set content, as it is dereferenced after them. The singular has a sentence
  // of its own because more than the noun changes: n = 1 gives "1 strip holds", n = 3 gives "3
  // strips hold".
  if (on) {
    a.title = platform::this_computer("Turn Intel plugins on?");
    a.yes = "Turn On";
    a.content = n == 1 ? "1 strip holds an Intel plugin: it restarts through Rosetta, silent until "
                         "its plugins run again (about 2 s)."
                       : count +
                             " strips hold an Intel plugin: they restart through Rosetta, each "
                             "silent until its plugins run again (about 2 s).";
  } else {
    a.title = platform::this_computer("Turn Intel plugins off?");
    a.yes = "Turn Off";
    a.content =
        n == 1
            ? "1 strip holds an Intel plugin: it restarts natively, silent until its other plugins "
              "run again (about 2 s). The Intel plugin stays in its slot and doesn't load."
            : count +
                  " strips hold an Intel plugin: they restart natively, each silent until its "
                  "other plugins run again (about 2 s). The Intel plugins stay in their slots and "
                  "don't load.";
  }
  a.content = platform::this_computer(*a.content);
  // The answer comes after this function has returned, so the handler holds its own copies of
  // engine and on. Any answer but Yes sends nothing and the setting stays as it was.
  page.alerts.show(std::move(a), [engine, on](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes) (void)engine.send_with(proto::cmd::SetIntelPlugins{on}, true);
  });
}

}  // namespace

// Turns a picked text into the command to send, without sending it. Buffer, Threads and Processes
// make a command even from text that doesn't read; AirTemp, Humidity, PanLaw and SceneFade return
// nullopt for it; Input, PluginSettings and SoloMode compare with one word and so give a command
// for any text. A new case has to choose one of these three ways.
std::optional<proto::Command> pick_command(GeneralPick pick, const std::string& v) {
  using P = GeneralPick;
  switch (pick) {
    case P::Buffer:
      // The parse result goes into the command unopened: "256" carries 256, and text that doesn't
      // read carries an empty optional instead of stopping the command.
      return proto::cmd::SetBlockSize{text::parse_uint<std::uint32_t>(v)};
    case P::Threads:
      // Auto is the empty text here: it makes a command with an empty count, where "4" makes one
      // with 4. Returning nullopt on a failed parse, as the cases further down do, would make Auto
      // impossible to pick.
      return proto::cmd::SetEngineThreads{text::parse_uint<std::uint8_t>(v)};
    case P::Processes:
      return proto::cmd::SetPluginProcesses{text::parse_uint<std::uint8_t>(v)};
    case P::AirTemp:
      // There is no Auto for the air values, so an empty or half-read text must not become a
      // command: a default of 0 would change the session's temperature.
      if (auto f = read_float(v)) return proto::cmd::SetAirTemp{proto::AirTempC{*f}};
      return std::nullopt;
    case P::Humidity:
      if (auto f = read_float(v)) return proto::cmd::SetHumidity{proto::HumidityPct{*f}};
      return std::nullopt;
    case P::PanLaw: {
      const auto n = text::parse_uint<std::uint8_t>(v);
      if (!n) return std::nullopt;
      // Indexed by the picked number, so the order must match the option values in mix_section():
      // "0" is 0 dB, "1" is −3 dB, "2" is −4.5 dB and "3" is −6 dB. That pick also shows the
      // current law as its enum number, which ties the enum to the same order.
      static constexpr proto::PanLaw laws[] = {proto::PanLaw::ZeroDb, proto::PanLaw::Minus3,
                                               proto::PanLaw::Minus4_5, proto::PanLaw::Minus6};
      // The range test keeps the index inside the four entries. A number past them, such as 7,
      // still sends a command, with the −3 dB law.
      return proto::cmd::SetPanLaw{*n <= 3 ? laws[*n] : proto::PanLaw::Minus3};
    }
    case P::Input:
      // Only the exact word "Secondary" selects the secondary input; every other text, the empty
      // one included, means Primary.
      return proto::cmd::SetInputSlot{v == "Secondary" ? proto::InputSlot::Secondary
                                                       : proto::InputSlot::Primary};
    case P::SceneFade:
      // The test asks whether a number was read, not whether it is nonzero: "0" is a valid fade,
      // which the section list shows as "at once", and it is sent like the others.
      if (auto ms = text::parse_uint<std::uint32_t>(v)) return proto::cmd::SetSceneFade{*ms};
      return std::nullopt;
    case P::PluginSettings:
      return proto::cmd::SetPluginReload{v == "reload"};
    case P::SoloMode:
      // Gives a command whatever the text is. solo_section() relies on that: it dereferences the
      // result without a test, so a nullopt from this case would break it.
      return proto::cmd::SetSoloExclusive{v == "x"};
  }
  // Reached only by a pick that none of the cases names; it sends nothing.
  return std::nullopt;
}

float speed_of_sound(float celsius) {
  return proto::sound_speed(celsius);
}

// Brings the two login items, engine and console, to the picked choice: "off" wants neither,
// "engine" the first alone, "console" both. Runs in the pick's handler and reports a failure in
// the log and in an alert.
void start_at_login(const GeneralPage& page, const std::string& v) {
  using platform::LoginItem;
  if (v == "approve") {
    // The desktop's autostart entries need no approval: there is no such pane to open.
    return;
  }
  const bool console = v == "console", engine = v == "engine";
  std::optional<std::string> failure;
  // The platform pointer is null when general_page() found no Platform in its context. Testing it
  // here, before the other branch, is what lets the code below dereference it.
  if (!page.platform || connection::login_item::status() == Status::Unavailable) {
    failure = "no engine helper in this build";
  } else {
    // The order depends on the direction. For "console" the engine item is switched on first and
    // the console item second; otherwise the console item goes off first and the engine item is
    // set after it. If the second step fails, what remains is still one of the offered choices:
    // going from both to "off", a failure at the engine item leaves "Engine only".
    const LoginItem a = console ? LoginItem::Engine : LoginItem::Console;
    const LoginItem b = console ? LoginItem::Console : LoginItem::Engine;
    // An item already in the wanted state counts as done and isn't written again, so picking the
    // current choice touches nothing. The captures by reference are fine because the lambda is
    // called only inside this function.
    const auto change = [&](LoginItem item, bool want) -> bool {
      if (page.platform->login_item(item) == want) return true;
      auto r = page.platform->set_login_item(want, item);
      // An empty error text is replaced, so the alert below has something to say.
      if (!r) failure = r.error().empty() ? std::string("unknown error") : r.error();
      return r.has_value();
    };
    // The second change is tried only when the first went through. Its own result isn't needed: a
    // failure has already been stored in failure.
    if (change(a, console)) (void)change(b, console || engine);
  }
  if (failure) {
    rx::log(rx::Level::Warn, "login item: " + *failure);
    page.alerts.show(
        alert::Alert{.title = "Start at Login didn't change", .content = *failure, .yes = "OK"},
        [](alert::AlertResult) {});
  }
  // Read back after success and failure alike, so the pick shows what the system holds now, not
  // what was asked for. It also spares the wait for the next round of the 2 s poll.
  page.login_status.set(connection::login_item::status());
}

// GCC 12's false -Wmaybe-uninitialized: the picked value std::function hands these lambdas
// is a whole string; it takes the moved copy's own buffer for unset.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Builds the grid of engine picks, then up to two warning lines. It needs a filled view, so
// general_page() calls it only once there is an engine state.
VNode engine_section(const GeneralPage& page, const GeneralView& view) {
  const auto engine = page.engine;
  auto grid = el("div").cls("cv-device-grid");
  grid.child(command_pick(
      page, GeneralPick::Buffer, "Buffer",
      "The project's buffer: frames per callback for every device without a Buffer Override "
      "(Settings \u203a Devices; a native device's default is 8) and the plugins' default block. "
      "Smaller is less latency and more CPU; a follower adds its own block to its latency, so keep "
      "it small too. Changing it reopens those devices (a dropout), and it changes their buffer "
      "size for every app using them. Inserts need 1024 or less.",
      view.buffer, view.buffer_options));
  // An empty view.threads stands for Auto, as does an empty view.processes in the next pick;
  // pick_command() reads the empty text back the same way.
  grid.child(command_pick(
      page, GeneralPick::Threads, "Engine Threads",
      "Worker threads beside the audio thread for the mixing graph: a big session runs on several "
      "cores. Auto has up to the performance cores less two (one is the audio thread's, one stays "
      "free for the system and the plugins), one fewer with a network device as the clock (its "
      "packets need a free core too), and uses them only while the graph needs them: they park "
      "while it fits on one core. A fixed count always uses its workers. Changing the count "
      "reopens the audio device (a short dropout); Auto and the same count don't.",
      view.threads, view.thread_options));
  grid.child(command_pick(
      page, GeneralPick::Processes, "Plugin Processes",
      "Plugin processes before strips share one. Up to this many, each strip with plugins runs in "
      "a process of its own (a crash takes only that strip); past it, new strips join the process "
      "with the fewest. A process costs about 30 MB whatever it runs. Auto: the engine's RAM / 512 "
      "MB. A change applies to strips placed from now on; Optimize lays every strip out afresh "
      "(the console is silent for a moment while the plugins reload). A strip set to Own process "
      "(Edit \u203a Inserts \u203a Process) never shares.",
      view.processes, view.process_options));
  grid.child(component(
      default_button,
      default_buttonProps{
          .text = "Optimize",
          .hint = "Lay every plugin strip out over the processes afresh",
          .disabled = !page.connected,
          .onclick = [engine, alerts = page.alerts](const Event&) {
            // The alert store and the engine were copied into the click handler, which outlives
            // page. The answer's handler takes its own copy of engine in turn, as it runs after
            // the click handler has returned.
            alerts.show(
                alert::Alert{.title = "Optimize the plugin processes?",
                             .content = "Every plugin strip is laid out afresh: the console fades "
                                        "out, every plugin reloads with its settings (a few "
                                        "seconds with many plugins), then it fades back in.",
                             .yes = "Optimize",
                             .cancel = true},
                [engine](alert::AlertResult r) {
                  if (r == alert::AlertResult::Yes)
                    (void)engine.send_with(proto::cmd::OptimizePlugins{}, true);
                });
          }}));
  // When why holds a reason, the count is forced to 0 and intel_plugins() then sends without
  // asking. Without a reason, 3 strips holding an Intel plugin lead to a question about 3 strips.
  const std::size_t intel_count = view.intel.why ? 0 : view.intel.strips;
  // Not a command_pick(), because this value may need a confirmation first. The handler copies the
  // whole page: intel_plugins() needs both its engine and its alerts.
  grid.child(pick(
      platform::this_computer("Intel Plugins"),
      platform::this_computer(
          "Plugins built only for Intel Macs, run through Rosetta. A strip holding one runs all "
          "its plugins that way, in a plugin process of its own. They cost more CPU and memory "
          "than native plugins, the first load is slower, and Rosetta ends with macOS 28: ask the "
          "vendor for an Apple silicon version. Off: they're listed with the reason and don't "
          "load. A change restarts the strips holding one. The engine computer's setting."),
      view.intel.on ? "on" : "off",
      {{"off", "Off"}, {"on", platform::this_computer("On (Rosetta)")}},
      [page, intel_count](std::string v) { intel_plugins(page, intel_count, v == "on"); }));
  // Read with get(), so a new status written by the poll or by start_at_login() draws this section
  // again.
  const auto status = page.login_status.get();
  if (status != Status::Unavailable) {
    app::texts::Choices options{
        {"off", "Off"}, {"engine", "Engine only"}, {"console", "Engine and console"}};
    // The approval entry is listed only while that is the status, so the value chosen below has an
    // option to match in every state.
    if (status == Status::NeedsApproval)
      options.emplace_back("approve", "Needs approval: open Login Items\u2026");
    // Maps the status to an option's value. What is left for "off" is the plain off state, as
    // Unavailable was ruled out by the branch.
    const char* value = status == Status::EngineOnly         ? "engine"
                        : status == Status::EngineAndConsole ? "console"
                        : status == Status::NeedsApproval    ? "approve"
                                                             : "off";
    grid.child(
        pick("Start at Login",
             platform::this_computer(
                 "What starts when you log in to this Mac. Engine only: the engine, without this "
                 "window: the console passes audio before anyone opens Corvalune. Engine and "
                 "console: this window opens too. For a console that should play from power-on, "
                 "also turn on automatic login (System Settings \u203a Users & Groups). Both are "
                 "listed in System Settings \u203a General \u203a Login Items."),
             value, std::move(options), [page](std::string v) { start_at_login(page, v); }));
  } else {
    // An empty node holds the pick's place, so the grid has the same number of children with and
    // without it.
    grid.child(placeholder());
  }
  // The two warnings are independent and can show together. The second tests why before its maker
  // dereferences it, so the condition and the maker belong together.
  return fragment({std::move(grid),
                   when(view.big_block,
                        [] {
                          return warn_line(
                              "Above 1024 frames inserts don't run in their own process: lower the "
                              "buffer to use them.");
                        }),
                   when(view.intel.why && view.intel.shown, [&] {
                     return warn_line(platform::this_computer("Intel Plugins: ") + *view.intel.why);
                   })});
}
#pragma GCC diagnostic pop

// Builds the picks for the values saved with the session, and a line with the speed of sound. Each
// pick's current value must be written exactly as its option is, since the two are matched as
// text.
VNode mix_section(const GeneralPage& page, const GeneralView& view) {
  std::vector<float> temps, hums;
  // Counted in whole numbers and then converted, so no rounding error builds up. Both ends are
  // included: 56 temperatures from −10 to 45, and 21 humidities from 0 to 100 in steps of 5.
  for (int t = -10; t <= 45; ++t) temps.push_back(static_cast<float>(t));
  for (int h = 0; h <= 100; h += 5) hums.push_back(static_cast<float>(h));
  app::texts::Choices fades;
  // The option's value is the bare number of milliseconds, which pick_command() parses back; the
  // label is for reading only. A fade of 2000 has the value "2000", the same text std::to_string
  // gives for the current fade further down.
  for (auto ms : app::scenes::fades_with(view.scene_fade))
    fades.emplace_back(std::to_string(ms), app::texts::fade_label(ms));
  auto grid = el("div").cls("cv-device-grid");
  // ms_values serves other units too: the unit text is passed in, here degrees and in the next
  // pick percent. The current value goes in beside the list.
  grid.child(command_pick(
      page, GeneralPick::AirTemp, "Air Temperature",
      "Input delays set in meters follow the speed of sound at this temperature; delays in ms or "
      "samples don't. Saved with the session (it belongs to the venue).",
      shared_ui::shortest(view.air_temp), app::texts::ms_values(temps, "\u00b0C", view.air_temp)));
  grid.child(command_pick(
      page, GeneralPick::Humidity, "Humidity",
      "With the air temperature, how much treble the air takes over a distance: the EQ's "
      "atmospheric correction gives it back. Saved with the session (it belongs to the venue).",
      shared_ui::shortest(view.humidity), app::texts::ms_values(hums, "%", view.humidity)));
  grid.child(component(tempo_box, tempo_boxProps{.tempo_bpm = view.tempo_bpm}));
  grid.child(command_pick(
      page, GeneralPick::PanLaw, "Pan Law",
      "What a mono strip panned to the centre of a stereo destination loses on each side. \u22123 "
      "dB keeps the loudness the same across the pan (the console default); \u22126 dB keeps a "
      "mono fold-down at the same level; \u22124.5 dB is in between; 0 dB loses nothing at the "
      "centre. Saved with the session (it changes the mix).",
      std::to_string(static_cast<unsigned>(view.pan_law)),
      {{"0", "0 dB"}, {"1", "\u22123 dB"}, {"2", "\u22124.5 dB"}, {"3", "\u22126 dB"}}));
  // These words are compared in pick_command(): changing the value "Secondary" here without
  // changing it there would make both entries send Primary.
  grid.child(command_pick(page, GeneralPick::Input, "Input",
                          "Every channel set to Follow plays its Primary or its Secondary input",
                          view.input_slot == proto::InputSlot::Secondary ? "Secondary" : "Primary",
                          {{"Primary", "Primary"}, {"Secondary", "Secondary"}}));
  grid.child(command_pick(page, GeneralPick::SceneFade, "Scene Fade",
                          "How a scene recall (Load partial, GO) glides levels, outputs and pan "
                          "unless its file has its own fade",
                          std::to_string(view.scene_fade), std::move(fades)));
  grid.child(command_pick(
      page, GeneralPick::PluginSettings, "Plugin Settings",
      "In a scene recall, a plugin whose settings differ glides its parameters over the fade, or "
      "reloads with them (a short crossfade once it's loaded)",
      view.plugin_reload ? "reload" : "glide", {{"glide", "Glide"}, {"reload", "Reload"}}));
  // Ample for the line: "Sound travels at 343.2 m/s" takes 26 characters and the closing zero.
  // snprintf would cut a longer text short instead of writing past the end.
  char speed[64];
  std::snprintf(speed, sizeof speed, "Sound travels at %.1f m/s",
                static_cast<double>(speed_of_sound(view.air_temp)));
  return fragment(
      {std::move(grid),
       el("div").cls("cv-device-lines").child(el("span").cls("label").child(vdom::text(speed)))});
}

}  // namespace ui::settings_screen
