/*
 * Describes changes to the signal paths between sources, strips and outputs, and to the levels
 * along them, as plain values. A new path is given by its two ends, while an existing one is named
 * by its ConnId, so a client needs that id before it can replace, move or drop a connection. The
 * structs only carry the request; command.cpp fixes their order and shapes at compile time and
 * converts them to and from JSON lines.
 */
#pragma once
// Commands 20 to 39: routes, input slots, tempo and Mute All, level lists, control
// bindings, input and output metering, trims, gain modes and send strips.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/serde/serde.hpp"

namespace proto::cmd {

struct Connect {
  Source from;
  Dest to;
  bool operator==(const Connect&) const = default;
};
CV_RECORD(Connect, from, to)

// Absent `from` unpatches the slot.
struct PatchSlot {
  StripId strip;
  InputSlot slot = InputSlot::Primary;
  std::optional<Source> from;
  bool operator==(const PatchSlot&) const = default;
};
CV_RECORD(PatchSlot, strip, slot, from)

struct ReplaceInput {
  // Only the new source travels; the other end has to come from the connection named here.
  ConnId old;
  Source from;
  bool operator==(const ReplaceInput&) const = default;
};
CV_RECORD(ReplaceInput, old, from)

struct ReplaceOutput {
  ConnId old;
  Dest to;
  bool operator==(const ReplaceOutput&) const = default;
};
CV_RECORD(ReplaceOutput, old, to)

// Connects, disconnecting whatever fed that destination before.
struct TakeOutput {
  // The fields are the same as in Connect, so only the command's name tells the receiver to clear
  // the destination first.
  Source from;
  Dest to;
  bool operator==(const TakeOutput&) const = default;
};
CV_RECORD(TakeOutput, from, to)

struct SetInputSlot {
  // No strip is named, so this choice is not made per strip, unlike the slot in PatchSlot and
  // SetTrim.
  InputSlot slot = InputSlot::Primary;
  bool operator==(const SetInputSlot&) const = default;
};
CV_NEWTYPE(SetInputSlot, slot)

struct SetTempo {
  float bpm = 0;
  bool operator==(const SetTempo&) const = default;
};
CV_NEWTYPE(SetTempo, bpm)

struct SetMuteAll {
  bool on = false;
  bool operator==(const SetMuteAll&) const = default;
};
CV_NEWTYPE(SetMuteAll, on)

struct SetSendLevels {
  // One command carries many levels. The pairs keep their order, and the type itself does not stop
  // an id from appearing twice.
  std::vector<std::pair<ConnId, float>> levels;  // dB
  bool operator==(const SetSendLevels&) const = default;
};
CV_NEWTYPE(SetSendLevels, levels)

struct SetFaderLevels {
  std::vector<std::pair<StripId, float>> levels;  // dB
  bool operator==(const SetFaderLevels&) const = default;
};
CV_NEWTYPE(SetFaderLevels, levels)

// Absent `control` removes the binding at that place.
struct SetControl {
  Place place;
  std::optional<Control> control;
  bool operator==(const SetControl&) const = default;
};
CV_RECORD(SetControl, place, control)

struct WatchInputs {
  // The only field, yet written as a record below; making it a newtype would change the JSON and
  // the shape counts in command.cpp.
  std::string device;
  bool operator==(const WatchInputs&) const = default;
};
CV_RECORD(WatchInputs, device)

struct WatchOutputs {
  bool operator==(const WatchOutputs&) const = default;
};
CV_UNIT(WatchOutputs)

struct SetTrim {
  StripId strip;
  InputSlot slot = InputSlot::Primary;
  // A gain offset in decibels: 0 leaves the signal as it is.
  float trim_db = 0;
  bool operator==(const SetTrim&) const = default;
};
CV_RECORD(SetTrim, strip, slot, trim_db)

struct SetGainMode {
  StripId strip;
  GainMode mode = GainMode::Off;
  bool operator==(const SetGainMode&) const = default;
};
CV_RECORD(SetGainMode, strip, mode)

struct Disconnect {
  ConnId conn;
  bool operator==(const Disconnect&) const = default;
};
CV_NEWTYPE(Disconnect, conn)

struct AddSendStrip {
  ConnId conn;
  bool operator==(const AddSendStrip&) const = default;
};
CV_NEWTYPE(AddSendStrip, conn)

// Absent `to` moves the output back onto the channel itself.
struct MoveSend {
  ConnId conn;
  std::optional<StripId> to;
  bool operator==(const MoveSend&) const = default;
};
CV_RECORD(MoveSend, conn, to)

struct RemoveSendStrip {
  // Names the send strip itself, whereas AddSendStrip names the connection that is to get one.
  StripId strip;
  bool operator==(const RemoveSendStrip&) const = default;
};
CV_NEWTYPE(RemoveSendStrip, strip)

struct SplitSend {
  ConnId conn;
  bool operator==(const SplitSend&) const = default;
};
CV_NEWTYPE(SplitSend, conn)

}  // namespace proto::cmd
