#pragma once
// Which partial recall dialog is open: the session path and the mode.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "src/uikit/rx/signal.hpp"

namespace ui::app::scenes {

enum class Mode : std::uint8_t { Load, Save, Scope };

// The mode's name: the dialog's key starts with it.
inline const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Load:
      return "Load";
    case Mode::Save:
      return "Save";
    case Mode::Scope:
      return "Scope";
  }
  return "";
}

// Empty: no dialog open.
struct PartialOpen {
  rx::Signal<std::optional<std::pair<std::string, Mode>>> open{
      std::optional<std::pair<std::string, Mode>>{}};
};

}  // namespace ui::app::scenes
