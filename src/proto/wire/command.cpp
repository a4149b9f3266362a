/*
 * Ties the Command variant to a table of names and turns commands into lines of JSON and back. The
 * table, the variant's alternatives and the serde name of each type must agree position by
 * position, and compile-time checks stop the build when they do not. That agreement lets a name be
 * looked up by the variant's index alone. A new command therefore needs its struct, its place in
 * the variant, its table entry, and matching counts; the JSON format itself is left to serde.
 */
#include "src/proto/wire/command.hpp"

#include <array>
#include <cmath>

#include <boost/mp11/algorithm.hpp>

namespace proto {

namespace {

// The protocol's order of the variants; the unknown-variant error lists them in it.
constexpr std::array<std::string_view, kCommandCount> kNames{
    "AddStrip",
    "AddChannel",
    "NewTemplate",
    "WatchTemplate",
    "SetTemplateShared",
    "MoveTemplate",
    "MoveChannels",
    "SetTemplateStrip",
    "SetTemplate",
    "DeleteTemplate",
    "AddFromTemplate",
    "ApplyRoutes",
    "ApplyStripRoutes",
    "AddStripAt",
    "AddControlStrip",
    "SetGang",
    "RemoveStrip",
    "SetStrip",
    "SetLevels",
    "SetStock",
    "Connect",
    "PatchSlot",
    "ReplaceInput",
    "ReplaceOutput",
    "TakeOutput",
    "SetInputSlot",
    "SetTempo",
    "SetMuteAll",
    "SetSendLevels",
    "SetFaderLevels",
    "SetControl",
    "WatchInputs",
    "WatchOutputs",
    "SetTrim",
    "SetGainMode",
    "Disconnect",
    "AddSendStrip",
    "MoveSend",
    "RemoveSendStrip",
    "SplitSend",
    "SetSlot",
    "LockSlot",
    "UnlockSlot",
    "SetLockedSlots",
    "AddLayer",
    "InsertLayer",
    "RenameLayer",
    "RemoveLayer",
    "MoveLayer",
    "SetConnection",
    "SetSendLevel",
    "SetBudget",
    "SetLimiter",
    "SetGroups",
    "SetAirTemp",
    "SetHumidity",
    "SetPanLaw",
    "Solo",
    "ClearSolos",
    "SetSoloBuses",
    "RemoveSoloBus",
    "SetAutomixGroups",
    "RemoveAutomixGroup",
    "AddOsc",
    "SetOsc",
    "RemoveOsc",
    "SetSoloExclusive",
    "NewSession",
    "NewSessionNoDevices",
    "OpenSession",
    "SaveSession",
    "SaveSessionAs",
    "NewFolder",
    "RenameSession",
    "DeleteSession",
    "SaveStripFile",
    "LoadStripFile",
    "LoadPartial",
    "PeekSession",
    "SetRecallSafe",
    "SetSceneFade",
    "SetPluginReload",
    "SetRecallFade",
    "SetSceneScope",
    "SavePartial",
    "ResetStrip",
    "CopyStrip",
    "DeleteStripFile",
    "NewStripFolder",
    "RenameStripFile",
    "SelectDevice",
    "SetSecondaries",
    "SetAoip",
    "SetLinks",
    "SetAliases",
    "MoveAliases",
    "SetPreampLinks",
    "SetGain",
    "SetPhantom",
    "ForgetPreamps",
    "CopyPreamps",
    "StorePreamps",
    "FindConsole",
    "SetNativeSubs",
    "SetNativeFlows",
    "SetRxPoll",
    "SetNativeName",
    "MakeMaster",
    "SetBackupClock",
    "SetBlockSize",
    "SetEngineThreads",
    "SetPluginProcesses",
    "SetIntelPlugins",
    "OptimizePlugins",
    "SetDeviceBlock",
    "ReenableInsert",
    "RestartInserts",
    "TestBurn",
    "TestThermal",
    "WatchPerf",
    "ResetCounters",
    "StartBenchmark",
    "SetBenchSpec",
    "CancelBenchmark",
    "UiLost",
    "Rescan",
    "OpenEditor",
    "CloseEditor",
    "MatchGain",
    "MatchStage",
    "CancelMatch",
    "PlaceEditor",
    "TouchEditor",
    "MenuPick",
    "Cue",
    "WatchParams",
    "WatchStage",
    "AskReductionHistory",
    "WatchMeters",
    "SetParam",
    "SetRecordSettings",
    "StartRecording",
    "StopRecording",
    "Marker",
    "SetMarkers",
    "AskPeaks",
    "SetPlayTrack",
    "RemapTracks",
    "ListFiles",
    "NewTakeFolder",
    "RenameTake",
    "DeleteTake",
    "Play",
    "StopPlayback",
    "Pause",
    "Seek",
    "Shutdown",
};

using Base = Command::variant;

// Walks the positions 0 to kCommandCount - 1 at compile time and compares the serde name of the
// alternative at each one with the table entry there. A name missing from the middle of the table
// shifts all later ones and fails; one missing at the end leaves an empty entry, which fails too.
constexpr bool names_in_order() {
  bool ok = true;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kCommandCount>>([&](auto I) {
    using A = std::variant_alternative_t<decltype(I)::value, Base>;
    // The null pointer only carries the type to the right overload; no command is built, so types
    // with strings and vectors work here too. At position 57, for instance, the type must be Solo
    // and the entry "Solo". The loop cannot be left early, so a mismatch is kept in the flag.
    if (serde_name(static_cast<const A*>(nullptr)) != kNames[decltype(I)::value]) ok = false;
  });
  return ok;
}

// Counts the alternatives whose CV_ line gave them this shape, walking the variant as
// names_in_order does.
constexpr std::size_t count_shape(serde::Shape shape) {
  std::size_t n = 0;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kCommandCount>>([&](auto I) {
    using A = std::variant_alternative_t<decltype(I)::value, Base>;
    if (serde_shape(static_cast<const A*>(nullptr)) == shape) ++n;
  });
  return n;
}

// The loops above stop at kCommandCount, so without this check a longer variant would have
// alternatives that no loop visits and no name covers.
static_assert(std::variant_size_v<Base> == kCommandCount);
static_assert(names_in_order(), "commands out of the protocol's order");
// The four counts add up to 157, one for each command from 0 to 156. Changing SetLimiter from a
// tuple to a record would fail two of them, with 1 tuple and 71 records, so a change of wire
// format cannot slip in unnoticed.
static_assert(count_shape(serde::Shape::Unit) == 16);
static_assert(count_shape(serde::Shape::Tuple) == 2);
static_assert(count_shape(serde::Shape::Record) == 70);
static_assert(count_shape(serde::Shape::Newtype) == 69);

}  // namespace

// The view points at a string literal, so it outlives the command. The command must hold an
// alternative, because a valueless variant has no index in the table.
std::string_view command_name(const Command& command) {
  return kNames[command.index()];
}

// Expects the text of a single command. Whatever serde reports is handed to the caller unchanged.
serde::Result<Command> read_command(std::string_view line) {
  return serde::from_json<Command>(line);
}

// Adds to what `out` already holds, so several commands can be gathered in one string and sent
// together.
void append_line(std::string& out, const Command& command) {
  serde::append_json(out, command);
  // The line break ends the command, which a reader needs to split the stream before calling
  // read_command. JSON escapes line breaks inside strings, so a name that contains one does not
  // end the line early.
  out.push_back('\n');
}

}  // namespace proto

// Reading is instantiated in command_read.cpp.
CV_SERDE_INSTANTIATE_WRITE(proto::Command)
