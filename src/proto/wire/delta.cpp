/*
 * Ties the hand-written name table to the variant list at compile time and supplies the write side
 * of delta serialization. The static checks walk the alternatives by index and compare each one's
 * serde name and shape with what the protocol expects, so a reordered or reshaped variant stops
 * the build. `delta_name` can then turn a variant index straight into a table entry.
 */
#include "src/proto/wire/delta.hpp"

#include <array>

#include <boost/mp11/algorithm.hpp>

#include "src/proto/records/sessions/state.hpp"

namespace proto {

namespace {

// The protocol's order of the variants; the unknown-variant error lists them in it.
constexpr std::array<std::string_view, kDeltaCount> kNames{
    "InputSlot",
    "Controls",
    "Tempo",
    "MuteAll",
    "Strip",
    "StripAt",
    "StripRemoved",
    "Template",
    "TemplateRemoved",
    "Connected",
    "Disconnected",
    "Batch",
    "Slot",
    "LayerAdded",
    "LockedSlots",
    "LayerRenamed",
    "LayerRemoved",
    "TemplateMoved",
    "ChannelOrder",
    "LayerMoved",
    "Budget",
    "Limiter",
    "Groups",
    "AirTemp",
    "Humidity",
    "PanLaw",
    "Solos",
    "SoloBuses",
    "SoloBusRemoved",
    "SoloExclusive",
    "AutomixGroups",
    "AutomixGroupRemoved",
    "Oscs",
    "OscRemoved",
    "RecordSettings",
    "Recorder",
    "Takes",
    "Markers",
    "Peaks",
    "DiskFree",
    "Playback",
    "Loaded",
    "Session",
    "Sessions",
    "StripFiles",
    "Notice",
    "Offer",
    "Stopping",
    "RecallSafe",
    "SceneFade",
    "PluginReload",
    "RecallFade",
    "Scene",
    "SessionPeek",
    "Matched",
    "ReductionHistory",
    "Menu",
    "DeviceSelected",
    "Secondaries",
    "Aoip",
    "Links",
    "LinkStatus",
    "Aliases",
    "AliasesMoved",
    "PreampLinks",
    "Preamps",
    "PreampValues",
    "MasterSwapped",
    "BlockSize",
    "EngineThreads",
    "PluginProcesses",
    "IntelPlugins",
    "DeviceBlocks",
    "DeviceState",
    "SecondaryStates",
    "ActingMaster",
    "BackupClock",
    "Devices",
    "InputOnly",
    "Network",
    "Health",
    "Plugins",
    "PluginList",
    "Chains",
    "Measured",
    "Thermal",
    "Headroom",
    "Benchmark",
    "Consoles",
    "Params",
    "ParamValues",
};

using Base = Delta::variant;

constexpr bool names_in_order() {
  bool ok = true;
  // Runs over the type indices only, so no delta is built and the check can run at compile time.
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kDeltaCount>>([&](auto I) {
    using A = std::variant_alternative_t<decltype(I)::value, Base>;
    // The null pointer only selects the overload for A; constant evaluation would reject reading
    // through it.
    if (serde_name(static_cast<const A*>(nullptr)) != kNames[decltype(I)::value]) ok = false;
  });
  return ok;
}

constexpr std::size_t count_shape(serde::Shape shape) {
  std::size_t n = 0;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kDeltaCount>>([&](auto I) {
    using A = std::variant_alternative_t<decltype(I)::value, Base>;
    if (serde_shape(static_cast<const A*>(nullptr)) == shape) ++n;
  });
  return n;
}

// The count is written by hand in the header, and both loops above stop at it.
static_assert(std::variant_size_v<Base> == kDeltaCount);
static_assert(names_in_order(), "deltas out of the protocol's order");
// 2 + 1 + 15 + 73 = 91, so a new variant must raise one of these counts along with kDeltaCount.
// The units are LayerAdded and Stopping, the tuple is Limiter.
static_assert(count_shape(serde::Shape::Unit) == 2);
static_assert(count_shape(serde::Shape::Tuple) == 1);
static_assert(count_shape(serde::Shape::Record) == 15);
static_assert(count_shape(serde::Shape::Newtype) == 73);

}  // namespace

std::string_view delta_name(const Delta& delta) {
  // The view points at a string literal, so it outlives the delta. The delta must hold an
  // alternative.
  return kNames[delta.index()];
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::MatchOutcome)
// Reading is instantiated in delta_read.cpp.
CV_SERDE_INSTANTIATE_WRITE(proto::Delta)
