#pragma once
// The patch popup's process-wide target: none while it is closed. The closer joins the main
// window's Escape cascade.

#include <optional>
#include <variant>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::input_page {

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

inline rx::Global<std::optional<Target>> PATCH_TARGET{[] { return std::optional<Target>{}; }};

// The output the popup last sent a strip to; the outputs page reads it.
inline rx::Global<std::optional<proto::Dest>> PICKED_OUTPUT{
    [] { return std::optional<proto::Dest>{}; }};

// Closes the patch popup; whether it was open.
bool close_patch();

}  // namespace ui::input_page
