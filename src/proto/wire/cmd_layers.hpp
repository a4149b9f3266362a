/*
 * Describes edits to the layers and to console-wide audio settings as plain values that hold no
 * logic of their own. A sender fills in one struct, Command carries it as one of its alternatives,
 * and serde turns it into JSON by the CV_ line that follows the struct. That line also sets the
 * type's shape, and command.cpp checks at compile time both the names in order and the number of
 * types of each shape. Adding, moving or reshaping a struct here therefore means changing
 * command.cpp as well.
 */
#pragma once
// Commands 40 to 66: layers and their slots, locked slots, delay groups and limiters, the
// air values and pan law, solos, solo buses, automix groups and test oscillators.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/proto/records/strip/group.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/limiter.hpp"
#include "src/proto/records/strip/osc.hpp"
#include "src/proto/records/strip/solo.hpp"
#include "src/serde/serde.hpp"

namespace proto::cmd {

// Absent `strip` empties the slot.
struct SetSlot {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
  // Absence is the only way to ask for an empty slot; a default-built command already asks for it,
  // on layer 0, slot 0.
  std::optional<StripId> strip;
  bool operator==(const SetSlot&) const = default;
};
CV_RECORD(SetSlot, layer, slot, strip)

// Slot first, unlike SetSlot.
struct LockSlot {
  // The order matters for positional initialization, since both members are integers: LockSlot{2,
  // 1} is slot 2 on layer 1, while SetSlot{2, 1} is layer 2, slot 1.
  std::uint8_t slot = 0;
  std::uint16_t layer = 0;
  bool operator==(const LockSlot&) const = default;
};
CV_RECORD(LockSlot, slot, layer)

struct UnlockSlot {
  // No layer is given, so the slot number alone has to identify the lock.
  std::uint8_t slot = 0;
  bool operator==(const UnlockSlot&) const = default;
};
CV_NEWTYPE(UnlockSlot, slot)

struct SetLockedSlots {
  // Equality compares element by element, so {1, 2} and {2, 1} are different commands even though
  // they name the same slots.
  std::vector<std::uint8_t> slots;
  bool operator==(const SetLockedSlots&) const = default;
};
CV_NEWTYPE(SetLockedSlots, slots)

struct AddLayer {
  bool operator==(const AddLayer&) const = default;
};
CV_UNIT(AddLayer)

struct InsertLayer {
  std::uint16_t at = 0;
  std::string name;
  std::vector<std::optional<StripId>> slots;  // absent: an empty slot
  bool operator==(const InsertLayer&) const = default;
};
CV_RECORD(InsertLayer, at, name, slots)

struct RenameLayer {
  std::uint16_t layer = 0;
  std::string name;
  bool operator==(const RenameLayer&) const = default;
};
CV_RECORD(RenameLayer, layer, name)

struct RemoveLayer {
  std::uint16_t layer = 0;
  bool operator==(const RemoveLayer&) const = default;
};
CV_NEWTYPE(RemoveLayer, layer)

struct MoveLayer {
  // Both are plain 16-bit layer numbers, so swapped arguments compile without complaint.
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  bool operator==(const MoveLayer&) const = default;
};
CV_RECORD(MoveLayer, from, to)

struct SetConnection {
  Connection connection;
  bool operator==(const SetConnection&) const = default;
};
CV_NEWTYPE(SetConnection, connection)

struct SetSendLevel {
  ConnId conn;
  // In decibels, so the default of 0 is unity gain and not silence.
  float db = 0;
  bool operator==(const SetSendLevel&) const = default;
};
CV_RECORD(SetSendLevel, conn, db)

struct SetBudget {
  BudgetMs budget;
  bool operator==(const SetBudget&) const = default;
};
CV_NEWTYPE(SetBudget, budget)

// Limiter 0 is the console's own; n from 1 up is the n-th delay group's.
struct SetLimiter {
  // Counts groups from 1 because 0 is taken: the third delay group has limiter 3, though it sits
  // at index 2 of a list that starts at 0.
  std::uint8_t number = 0;
  Limiter limiter;
  bool operator==(const SetLimiter&) const = default;
};
// A tuple goes by position, so the order of the members given here is part of the wire format.
CV_TUPLE(SetLimiter, number, limiter)

struct SetGroups {
  std::vector<DelayGroup> groups;
  bool operator==(const SetGroups&) const = default;
};
CV_NEWTYPE(SetGroups, groups)

struct SetAirTemp {
  AirTempC temp;
  bool operator==(const SetAirTemp&) const = default;
};
CV_NEWTYPE(SetAirTemp, temp)

struct SetHumidity {
  HumidityPct humidity;
  bool operator==(const SetHumidity&) const = default;
};
CV_NEWTYPE(SetHumidity, humidity)

struct SetPanLaw {
  PanLaw law = PanLaw::ZeroDb;
  bool operator==(const SetPanLaw&) const = default;
};
CV_NEWTYPE(SetPanLaw, law)

struct Solo {
  StripId strip;
  bool on = false;
  bool operator==(const Solo&) const = default;
};
CV_RECORD(Solo, strip, on)

struct ClearSolos {
  bool operator==(const ClearSolos&) const = default;
};
CV_UNIT(ClearSolos)

// The further solo buses, after the first.
struct SetSoloBuses {
  // The first bus is not in this list, so buses[0] is the bus that RemoveSoloBus calls 1.
  std::vector<SoloBus> buses;
  bool operator==(const SetSoloBuses&) const = default;
};
CV_NEWTYPE(SetSoloBuses, buses)

// 0 names the first solo bus, which stays.
struct RemoveSoloBus {
  std::uint8_t bus = 0;
  bool operator==(const RemoveSoloBus&) const = default;
};
CV_NEWTYPE(RemoveSoloBus, bus)

struct SetAutomixGroups {
  std::vector<AutomixGroup> groups;
  bool operator==(const SetAutomixGroups&) const = default;
};
CV_NEWTYPE(SetAutomixGroups, groups)

struct RemoveAutomixGroup {
  std::uint8_t group = 0;  // index into the groups; 0 stays
  bool operator==(const RemoveAutomixGroup&) const = default;
};
CV_NEWTYPE(RemoveAutomixGroup, group)

struct AddOsc {
  bool operator==(const AddOsc&) const = default;
};
CV_UNIT(AddOsc)

// Names the oscillator by its id, where RemoveOsc names it by position.
struct SetOsc {
  // An id keeps its meaning when other oscillators come and go, which a position does not.
  std::uint32_t id = 0;
  OscEdit edit;
  bool operator==(const SetOsc&) const = default;
};
CV_RECORD(SetOsc, id, edit)

struct RemoveOsc {
  // With oscillators at positions 0, 1 and 2, removing 1 leaves the former 2 at position 1, so a
  // sender must not reuse positions from before a removal.
  std::uint8_t index = 0;  // 0 stays
  bool operator==(const RemoveOsc&) const = default;
};
CV_NEWTYPE(RemoveOsc, index)

struct SetSoloExclusive {
  bool on = false;
  bool operator==(const SetSoloExclusive&) const = default;
};
CV_NEWTYPE(SetSoloExclusive, on)

}  // namespace proto::cmd
