#pragma once
// What the General page's sections share: the view, the page state and the handlers' reach.

#include <optional>
#include <string>
#include <vector>

#include "src/settings/store.hpp"
#include "src/ui/app/window/display.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/settings_screen/general_view.hpp"
#include "src/ui/settings_screen/settings_screen.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

// The oscillators' help: the add button's hint and each row's On pick.
inline constexpr const char* OSC_HELP =
    "Test tones for line checks: patch one into a strip's input like any input (Edit \u203a Input "
    "\u203a Strips \u203a Oscillators); every strip it's patched to plays it. It plays until "
    "turned off, saved with the session and through restarts. Pink noise with a sine's loudness at "
    "the level (its peaks go higher); a sine at its frequency; a log sweep from 20 Hz to 20 kHz "
    "over its length; a chirp, a short sweep every half second.";

struct GeneralPage {
  connection::Engine engine;
  alert::AlertStore alerts;
  settings::SettingsStore settings;
  platform::Platform* platform = nullptr;
  const app::window::Screens* screens = nullptr;
  const UpdateCheck* updates = nullptr;
  rx::Scope* scope = nullptr;
  rx::Signal<std::optional<std::string>> remote_choice;
  rx::Signal<connection::login_item::Status> login_status;
  rx::Signal<bool> accessibility_trusted;
  rx::Signal<bool> calibrating;
  bool connected = false;
  // Read once by the page: a section drawn by a plain call must not call hooks of its own, or
  // the page's hook count changes with the section shown.
  const Capabilities* caps = nullptr;
};

vdom::VNode engine_section(const GeneralPage& page, const GeneralView& view);
vdom::VNode mix_section(const GeneralPage& page, const GeneralView& view);
vdom::VNode display_section(const GeneralPage& page);
vdom::VNode remote_section(const GeneralPage& page, const std::vector<RemoteUrl>& urls,
                           const std::optional<RemoteUrl>& pick);
vdom::VNode files_section(const GeneralPage& page);

// The General page's picks that send one command from their value.
enum class GeneralPick {
  Buffer,
  Threads,
  Processes,
  AirTemp,
  Humidity,
  PanLaw,
  Input,
  SceneFade,
  PluginSettings,
  SoloMode
};
// The command a picked value sends; none when the value does not read (Auto reads as absent).
std::optional<proto::Command> pick_command(GeneralPick pick, const std::string& value);

// The Start at Login change: the two items in the order the mode asks, each only when it
// differs; a failure stops there and shows its reason.
void start_at_login(const GeneralPage& page, const std::string& value);

// The Remove button of a solo bus or an oscillator row: disabled while not connected; it
// asks in the alert and sends `command` only on its Remove.
vdom::VNode remove_button(const connection::Engine& engine, const alert::AlertStore& alerts,
                          bool connected, std::string title, std::string content,
                          proto::Command command);

// The speed of sound at a temperature, in single precision.
float speed_of_sound(float celsius);

}  // namespace ui::settings_screen
