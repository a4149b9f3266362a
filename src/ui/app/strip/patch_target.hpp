#pragma once
// The Input and Outputs pages' popups, one set per window: the patch popup's target, the
// other-inputs and routes popups, and what they remember while closed. The closers join the
// main window's Escape cascade.

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/ui/app/strip/device_cats.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::app::strip {

// An input slot's name: "Primary" or "Secondary".
const char* slot_name(proto::InputSlot s);

namespace target {
// One input slot of the strip.
struct Slot {
  proto::InputSlot slot = proto::InputSlot::Primary;
  bool operator==(const Slot&) const = default;
};
// An existing connection into the strip, or none to add one.
struct Input {
  std::optional<proto::ConnId> connection;
  bool operator==(const Input&) const = default;
};
// An existing connection out of the strip, or none to add one; the opener's strip.
struct Output {
  std::optional<proto::ConnId> connection;
  proto::StripId strip;
  bool operator==(const Output&) const = default;
};
}  // namespace target

// What the patch popup patches into.
struct Target {
  std::variant<target::Slot, target::Input, target::Output> kind;
  bool operator==(const Target&) const = default;
  bool is_output() const { return std::holds_alternative<target::Output>(kind); }
  const target::Slot* slot() const { return std::get_if<target::Slot>(&kind); }
  // The connection the target names, if any.
  std::optional<proto::ConnId> connection() const {
    if (const auto* i = std::get_if<target::Input>(&kind)) return i->connection;
    if (const auto* o = std::get_if<target::Output>(&kind)) return o->connection;
    return std::nullopt;
  }
};

// The root provides one; the Input, Outputs and Layout screens open and close the popups.
struct Popups {
  // What the patch popup patches into; none while it is closed.
  rx::Signal<std::optional<Target>> target{std::optional<Target>{}};
  // The output the popup last sent a strip to; the outputs page reads it.
  rx::Signal<std::optional<proto::Dest>> picked_output{std::optional<proto::Dest>{}};
  // True while the other-inputs popup is open.
  rx::Signal<bool> other_inputs{false};
  // True while the routes popup is open.
  rx::Signal<bool> routes{false};
  // The patch popup's category last shown: [0] patching in, [1] patching out.
  rx::Signal<std::array<std::optional<strip::Cat>, 2>> category{
      std::array<std::optional<strip::Cat>, 2>{}};
  // The family the other-inputs popup shows alone; outlives the popup.
  rx::Signal<std::optional<std::string>> input_filter{std::optional<std::string>{}};
};

// Each closes its popup; whether it was open.
bool close_patch(const Popups& popups);
bool close_other_inputs(const Popups& popups);
bool close_routes(const Popups& popups);

}  // namespace ui::app::strip
