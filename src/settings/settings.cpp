/*
 * Turns the settings record into text and back through the serde layer, supplies the alternative
 * names that reading accepts, and caps the controllers of a loaded record.
 */
#include "src/settings/settings.hpp"

#include <array>

#include <fmt/format.h>

#include "src/uikit/rx/log.hpp"

namespace settings {

namespace {
// Applies to reading only: a file with `view: Strips` loads as Layout and is saved as `Layout`.
constexpr std::array<serde::Alias<View>, 1> kViewAliases{{{"Strips", View::Layout}}};
constexpr std::array<serde::Alias<LayoutTab>, 1> kLayoutTabAliases{
    {{"ControlGroups", LayoutTab::ControlStrips}}};

}  // namespace

// The pointer is never read; its type alone picks the overload for the enum.
std::span<const serde::Alias<View>> serde_aliases(const View*) { return kViewAliases; }
std::span<const serde::Alias<LayoutTab>> serde_aliases(const LayoutTab*) {
  return kLayoutTabAliases;
}

serde::Result<std::string> to_text(const Settings& s) { return serde::to_text(s); }

serde::Result<Settings> from_text(std::string_view text) {
  return serde::from_text<Settings>(text);
}

// Keeps the first units in file order: of nine, the one at index 8 is dropped. Exactly eight pass
// without a warning.
Settings within_limits(Settings s) {
  if (s.controllers.size() > kMaxControllers) {
    ui::rx::log(ui::rx::Level::Warn, fmt::format("settings: {} controllers, keeping the first {}",
                                                 s.controllers.size(), kMaxControllers));
    s.controllers.resize(kMaxControllers);
  }
  return s;
}

}  // namespace settings
