#pragma once
// The desktop UI's own record of preferences and of where the user was. It never reaches the
// engine or a session file; it lives in the settings file of the configuration folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/home_view.hpp"
#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace settings {

// The page the main window shows.
enum class View : std::uint8_t { Console, Edit, Layout, Sessions, Settings, Recorder };
CV_ENUM(View, Console, Edit, Layout, Sessions, Settings, Recorder)
std::span<const serde::Alias<View>> serde_aliases(const View*);

// The strip editor's sections; also the console's stock view page.
namespace section {
struct Input {
  bool operator==(const Input&) const = default;
};
CV_UNIT(Input)
struct Insert {
  std::uint8_t slot = 0;
  bool operator==(const Insert&) const = default;
};
CV_NEWTYPE(Insert, slot)
struct Stage {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const Stage&) const = default;
};
CV_NEWTYPE(Stage, stage)
struct Output {
  bool operator==(const Output&) const = default;
};
CV_UNIT(Output)
struct Strip {
  bool operator==(const Strip&) const = default;
};
CV_UNIT(Strip)
struct Automix {
  bool operator==(const Automix&) const = default;
};
CV_UNIT(Automix)
}  // namespace section

struct Section
    : std::variant<section::Input, section::Insert, section::Stage, section::Output,
                   section::Strip, section::Automix> {
  using variant::variant;
  using variant::operator=;
};
CV_VARIANT(Section)

enum class LayoutTab : std::uint8_t { Strips, Automix, ControlStrips, SoftControls, Templates, Levels };
CV_ENUM(LayoutTab, Strips, Automix, ControlStrips, SoftControls, Templates, Levels)
std::span<const serde::Alias<LayoutTab>> serde_aliases(const LayoutTab*);

enum class LevelsTab : std::uint8_t { Inputs, Outputs };
CV_ENUM(LevelsTab, Inputs, Outputs)

enum class SettingsPart : std::uint8_t { Devices, Controllers, Groups, Performance, General };
CV_ENUM(SettingsPart, Devices, Controllers, Groups, Performance, General)

enum class GeneralSection : std::uint8_t { Engine, Mix, Solo, Oscillators, Plugins, Display, Remote, Files };
CV_ENUM(GeneralSection, Engine, Mix, Solo, Oscillators, Plugins, Display, Remote, Files)

// A half of a console layer: strips 1 to 8 or 9 to 16.
enum class Strips : std::uint8_t { First8, Last8 };
CV_ENUM(Strips, First8, Last8)

// Control-surface units the UI drives; the surface link reads these from the settings.
enum class ControllerKind : std::uint8_t { XTouchExtender };
CV_ENUM(ControllerKind, XTouchExtender)

enum class FaderFilter : std::uint8_t { Low, Medium, High };
CV_ENUM(FaderFilter, Low, Medium, High)

// One control-surface unit on the network. The defaults are those of a file that leaves a
// field out; a unit added on the Controllers tab starts otherwise.
struct Controller {
  ControllerKind kind = ControllerKind::XTouchExtender;
  std::string host;
  Strips strips = Strips::First8;
  FaderFilter filter = FaderFilter::Medium;
  bool enabled = true;
  bool operator==(const Controller&) const = default;
};
CV_RECORD(Controller, kind, host, strips, filter, enabled)
CV_DEFAULT_FIELDS(Controller, kind, strips, filter, enabled)

// At most this many units survive a load.
inline constexpr std::size_t kMaxControllers = 8;

struct Settings {
  bool dark_mode = true;
  std::optional<proto::StripId> selected_strip;
  std::optional<std::pair<std::uint16_t, std::uint64_t>> selected_slot;
  View view = View::Console;
  Section section = section::Input{};
  std::uint16_t layer = 0;
  std::optional<std::pair<std::uint16_t, std::uint8_t>> empty_slot;
  bool params_view = false;
  std::optional<std::pair<std::string, std::string>> display;
  std::pair<float, float> touch_offset{0.0f, 0.0f};
  bool qwertz = false;
  bool sends_on_fader = false;
  std::vector<Controller> controllers;
  proto::RotaryMode rotary_mode = proto::RotaryMode::Pan;
  proto::HomeView home_view = proto::HomeView::Standard;
  Section home_page = section::Stage{strip_dsp::params::Stage::Eq};
  bool eight_faders = false;
  Strips half = Strips::First8;
  LayoutTab layout_tab = LayoutTab::Strips;
  LevelsTab levels_tab = LevelsTab::Inputs;
  std::optional<std::uint32_t> layout_template;
  std::uint64_t layout_automix = 0;
  SettingsPart settings_part = SettingsPart::General;
  GeneralSection general_section = GeneralSection::Engine;
  std::optional<std::string> settings_device;
  std::uint64_t settings_controller = 0;
  std::uint64_t settings_group = 0;

  bool operator==(const Settings&) const = default;

  // The settings file's path: `settings` in the configuration folder; nothing without one.
  static std::optional<std::filesystem::path> file();
  // Reads the settings file; never fails: any fault is logged and gives the defaults.
  static Settings load();
  // Writes the record to the settings file (the saver thread's work); faults are logged.
  void save() const;
};
CV_RECORD(Settings, dark_mode, selected_strip, selected_slot, view, section, layer, empty_slot,
          params_view, display, touch_offset, qwertz, sends_on_fader, controllers, rotary_mode,
          home_view, home_page, eight_faders, half, layout_tab, levels_tab, layout_template,
          layout_automix, settings_part, general_section, settings_device,
          settings_controller, settings_group)
CV_DEFAULTS(Settings)

// The file's text: pretty layout, no header line.
serde::Result<std::string> to_text(const Settings& s);
// The whole text as one record ("Settings" may stand before its parenthesis).
serde::Result<Settings> from_text(std::string_view text);
// A record just read, with what a load allows (at most kMaxControllers units).
Settings within_limits(Settings s);

}  // namespace settings
