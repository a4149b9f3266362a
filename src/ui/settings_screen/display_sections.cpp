// The Display & Touch, Web Remote and Files sections of the General page.
#include <algorithm>
#include <cstdio>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/settings.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/app/window/trust.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/settings_screen/general_parts.hpp"
#include "src/ui/settings_screen/qr/qr_code.hpp"
#include "src/ui/touch/calibration.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Wraps a plain callback for the shared button and drops the event, so callers capture just what
// the click needs.
VNode button(std::string label, std::string hint, std::function<void()> click) {
  return component(
      default_button,
      default_buttonProps{.text = std::move(label),
                          .hint = std::move(hint),
                          .onclick = [click = std::move(click)](const Event&) { click(); }});
}

// A field that looks like a pick but can't be opened; the title is its hover help.
VNode readonly_field(std::string title, std::string caption, std::string value) {
  return el("div")
      .cls("cv-pick-field readonly")
      .attr("title", std::move(title))
      .child(el("span").cls("cv-tile-caption").child(text(std::move(caption))))
      .child(el("span").cls("cv-pick-value").child(text(std::move(value))));
}

// Shared by the Touch Aim field and the Calibrate button, so both give the same explanation.
const char* const AIM_HELP =
    "Where your finger aims vs where the touchscreen reports it: Calibrate measures it with nine "
    "crosses and moves every touch by the difference. Run it again to refine; Reset removes it.";

// The folders lie beside the settings file. Without a platform or a settings path the click does
// nothing, and the outcome of opening the folder is dropped, so a failure isn't shown.
void open_config_folder(platform::Platform* platform, const char* name) {
  if (!platform) return;
  if (auto file = settings::Settings::file())
    (void)platform->open_folder(file->parent_path() / name);
}

}  // namespace

// GCC 12's false -Wmaybe-uninitialized: the picked value std::function hands these lambdas
// is a whole string; it takes the moved copy's own buffer for unset.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Builds the grid from the capabilities: display and keyboard picks only where they apply, theme
// and faders everywhere, the touch rows last. Handlers capture the settings handle and signals by
// value, because they run long after this call and its locals are gone.
VNode display_section(const GeneralPage& page) {
  const auto& s = page.settings;
  // An optional pair of display id and name. The name is stored too, so that a display can still
  // be named while it is unplugged.
  const auto stored = s.field<&settings::Settings::display>().get();
  const auto screens = page.screens ? page.screens->list.get() : std::vector<app::window::Screen>{};
  app::texts::Choices options;
  for (const auto& sc : screens) options.emplace_back(sc.id, sc.name);
  // A stored display that isn't connected is added to the options; without it the pick's value
  // would match none of them.
  if (stored && std::none_of(screens.begin(), screens.end(),
                             [&](const app::window::Screen& sc) { return sc.id == stored->first; }))
    options.emplace_back(stored->first, stored->second + " (not connected)");
  // The stored display wins even when unplugged, then the first connected one. The empty string is
  // left only when there are no options either, and then no pick is built.
  const std::string value = stored            ? stored->first
                            : screens.empty() ? std::string()
                                              : screens.front().id;

  const Capabilities& caps = *page.caps;
  auto grid = el("div").cls("cv-device-grid");
  if (!caps.display) {
    // The page fills the browser's window wherever it is.
  } else if (options.empty()) {
    // An empty cell of the same two-column width as the pick, so the fields after it keep their
    // places in the grid.
    grid.child(el("div").cls("cv-span-2"));
  } else {
    grid.child(component(
        app::texts::device_pick,
        app::texts::device_pickProps{
            .caption = "Display",
            .hint = "The display the window fills. A display that isn't connected is replaced by "
                    "the main one until it's back.",
            .value = value,
            .options = std::move(options),
            .on_pick =
                [s, screens = page.screens](std::string v) {
                  // The id is looked up in the list as it is at the moment of the pick, which may
                  // differ from the one rendered. An id no longer there, or the "(not connected)"
                  // entry, matches nothing and leaves the setting as it was.
                  if (!screens) return;
                  for (const auto& sc : screens->list.peek())
                    if (sc.id == v) {
                      // Takes id and name from the same screen, so a renamed display gets its new
                      // name stored when picked.
                      s.field<&settings::Settings::display>().set(std::pair{sc.id, sc.name});
                      s.save_soon();
                      return;
                    }
                },
            .class_ = "cv-span-2"}));
  }
  grid.child(component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Theme",
          .hint =
              platform::this_computer("Dark theme for dim venues, light for daylight. Also Cmd+V."),
          .value = s.field<&settings::Settings::dark_mode>().get() ? "dark" : "light",
          .options = {{"dark", "Dark"}, {"light", "Light"}},
          .on_pick = [s](std::string) { s.toggle_dark_mode(); }}));
  grid.child(when(caps.keyboard, [&] {
    return component(
        app::texts::device_pick,
        app::texts::device_pickProps{
            .caption = "Keyboard",
            .hint = "The on-screen keyboard a finger gets in a text field: its letters QWERTY or "
                    "QWERTZ (Z and Y swapped). Number fields get a number pad either way.",
            .value = s.field<&settings::Settings::qwertz>().get() ? "qwertz" : "qwerty",
            .options = {{"qwerty", "QWERTY"}, {"qwertz", "QWERTZ"}},
            .on_pick = [s](std::string v) {
              // Compared with one value, so the setting stays a plain yes or no: "qwertz" is true,
              // and "qwerty" false. Saving is asked for separately, since setting the field alone
              // doesn't do it here.
              s.field<&settings::Settings::qwertz>().set(v == "qwertz");
              s.save_soon();
            }});
  }));
  grid.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{
                    .caption = "Home Faders",
                    .hint = "8 lists each layer twice, its first and last 8 strips; a linked "
                            "surface shows the half on screen",
                    .value = s.field<&settings::Settings::eight_faders>().get() ? "8" : "16",
                    .options = {{"16", "16"}, {"8", "8"}},
                    .on_pick = [s](std::string v) {
                      // The same pattern as the keyboard: "8" is true and "16" false, matching the
                      // value computed for the pick above.
                      s.field<&settings::Settings::eight_faders>().set(v == "8");
                      s.save_soon();
                    }}));
  // Everything below needs a touchscreen: aim, calibration and plugin touch. The calibration
  // overlay is added there too, so without one it can't appear even if its flag is set.
  if (!caps.touch_screen) return grid;
  const auto [ax, ay] = s.field<&settings::Settings::touch_offset>().get();
  char aim[64];
  // snprintf is bounded by the buffer's size, so a very large offset is cut short and can't run
  // past its end. An offset of 1.25 and -3 reads with one decimal each, the unit after the second.
  std::snprintf(aim, sizeof aim, "%.1f, %.1f pt", static_cast<double>(ax), static_cast<double>(ay));
  grid.child(readonly_field(AIM_HELP, "Touch Aim", aim));
  // The click only raises the flag. The overlay itself is built by the fragment returned at the
  // end, on the render that follows.
  grid.child(button("Calibrate\u2026", AIM_HELP, [c = page.calibrating] { c.set(true); }));
  grid.child(button("Reset Aim", "Remove the calibration", [s] { s.set_touch_offset(0, 0); }));
  // Read once, so the "Full" or "Basic" text and the Allow button agree within one render.
  const bool trusted = page.accessibility_trusted.get();
  grid.child(readonly_field(
      platform::this_computer(
          "Without Accessibility, a finger works a plugin's knobs and buttons and taps its own "
          "popups. With it, also native menus, file dialogs and scrolling in plugin lists (the "
          "cursor moves there for a moment), and Corvalune's macOS dialogs. Launched from a "
          "terminal, macOS asks for the terminal app."),
      "Plugin Touch", trusted ? "Full" : "Basic"));
  // Offered only while the access is missing. The result of asking is dropped: the field above
  // goes by page.accessibility_trusted and not by this call.
  grid.child(when(!trusted, [&] {
    return button("Allow\u2026", "Asks for Accessibility: full plugin touch",
                  [platform = page.platform] {
                    if (platform) (void)app::window::trusted(*platform, true);
                  });
  }));
  // The overlay is a sibling of the grid and not a cell in it. Closing it clears the same flag
  // that Calibrate set, which takes it away again.
  return fragment({std::move(grid), when(page.calibrating.get(), [&] {
                     return component(touch::touch_calibration,
                                      touch::touch_calibrationProps{
                                          .on_close = [c = page.calibrating] { c.set(false); }});
                   })});
}
#pragma GCC diagnostic pop

// The caller decides which address is picked; this only shows it. No pick means no usable network,
// so the message replaces the whole section, list and code included.
VNode remote_section(const GeneralPage& page, const std::vector<RemoteUrl>& urls,
                     const std::optional<RemoteUrl>& pick) {
  if (!pick)
    return el("span")
        .cls("label cv-strip-empty")
        .child(text("No network: connect one to use the Web Remote"));
  app::texts::Choices options;
  // The address is the option's value and the name only part of its label, so two adapters with
  // the same name stay apart.
  for (const auto& [name, address] : urls)
    options.emplace_back(address, name + " \u00b7 " + address);
  auto qr = el("div").cls("cv-remote-qr");
  // The code can fail to build; the box then stays empty while the address below the pick can
  // still be read and copied.
  if (auto code = qr_code(pick->second)) qr.child(std::move(*code));
  // A pick stores the address in page.remote_choice and changes nothing here: the new address and
  // its code come with the next call.
  return el("div")
      .cls("vertical cv-remote")
      .child(component(
          app::texts::device_pick,
          app::texts::device_pickProps{
              .caption = "Network",
              .value = pick->second,
              .options = std::move(options),
              .on_pick = [choice = page.remote_choice](std::string v) { choice.set(std::move(v)); },
              .class_ = "cv-remote-pick"}))
      // The address as text, to copy and send: the pick's own is a button.
      .child(el("span").cls("cv-remote-address").child(text(pick->second)))
      .child(std::move(qr));
}

// Collects the parts the capabilities allow, and with neither of them returns an empty fragment.
// The buttons capture the platform and updates pointers as they are, so both must outlive the
// rendered page.
VNode files_section(const GeneralPage& page) {
  auto* platform = page.platform;
  const auto* updates = page.updates;
  const Capabilities& caps = *page.caps;
  std::vector<VNode> parts;
  if (caps.updates) {
    parts.push_back(el("div")
                        .cls("cv-alias-head bare")
                        .child(el("span").cls("cv-device-caption").child(text("Updates"))));
    parts.push_back(el("div")
                        .cls("cv-device-grid")
                        .child(button("Check for Updates", "", [updates, scope = page.scope] {
                          // The runner is looked up at the click, not at render time; without one
                          // the button does nothing. The scope is dereferenced only once a runner
                          // is found.
                          if (updates && updates->run) updates->run(*scope);
                        })));
  }
  if (caps.folders) {
    parts.push_back(el("div")
                        .cls("cv-alias-head bare")
                        .child(el("span").cls("cv-device-caption").child(text("Folders"))));
    // The three names are subfolders that open_config_folder joins to the settings file's folder.
    parts.push_back(el("div")
                        .cls("cv-device-grid")
                        .child(button("Logs Folder",
                                      "The UI's, the engine's and the supervisor's daily log files",
                                      [platform] { open_config_folder(platform, "logs"); }))
                        .child(button("Sessions Folder", "The session files",
                                      [platform] { open_config_folder(platform, "sessions"); }))
                        .child(button("Strips Folder",
                                      "The strip files (the top bar's Strip \u203a Save / Load)",
                                      [platform] { open_config_folder(platform, "strips"); })));
  }
  return fragment(std::move(parts));
}

}  // namespace ui::settings_screen
