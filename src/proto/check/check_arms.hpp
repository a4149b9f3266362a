/*
 * Declares an overload of arm for each command type and makes the build fail when an alternative
 * of Command::variant has none. Overload resolution on the command's type picks the arm, which
 * hands back an Outcome: a delta to apply, a refusal with its text, or an empty Outcome when
 * nothing would change. Engine and mirror decide the same command separately, each on its own copy
 * of the state, and must reach the same answer. So an arm may depend on its two arguments alone; a
 * result that also hung on a clock, a file or a global could differ between the two sides.
 */
#pragma once
// The arms of delta_unchecked: one per command, grouped by family in the check_*.cpp
// files. Arms read the state and the command and never change the state.

#include <concepts>
#include <variant>

#include "src/proto/check/check.hpp"

namespace proto {

// Adding, moving and removing strips and channels (check_strip.cpp).
Outcome arm(const MixerState& state, const cmd::AddStrip& c);
Outcome arm(const MixerState& state, const cmd::AddChannel& c);
Outcome arm(const MixerState& state, const cmd::AddStripAt& c);
Outcome arm(const MixerState& state, const cmd::AddControlStrip& c);
Outcome arm(const MixerState& state, const cmd::MoveChannels& c);
Outcome arm(const MixerState& state, const cmd::RemoveStrip& c);

// Templates (check_template.cpp).
Outcome arm(const MixerState& state, const cmd::NewTemplate& c);
Outcome arm(const MixerState& state, const cmd::WatchTemplate& c);
Outcome arm(const MixerState& state, const cmd::SetTemplateShared& c);
Outcome arm(const MixerState& state, const cmd::MoveTemplate& c);
Outcome arm(const MixerState& state, const cmd::SetTemplateStrip& c);
Outcome arm(const MixerState& state, const cmd::SetTemplate& c);
Outcome arm(const MixerState& state, const cmd::DeleteTemplate& c);
Outcome arm(const MixerState& state, const cmd::AddFromTemplate& c);
Outcome arm(const MixerState& state, const cmd::ApplyRoutes& c);
Outcome arm(const MixerState& state, const cmd::ApplyStripRoutes& c);

// Strip edits, levels, stock values and gangs (check_edit.cpp).
Outcome arm(const MixerState& state, const cmd::SetStrip& c);
Outcome arm(const MixerState& state, const cmd::SetLevels& c);
Outcome arm(const MixerState& state, const cmd::SetStock& c);
Outcome arm(const MixerState& state, const cmd::SetGang& c);

// Routing and patching (check_routing.cpp).
Outcome arm(const MixerState& state, const cmd::Connect& c);
Outcome arm(const MixerState& state, const cmd::PatchSlot& c);
Outcome arm(const MixerState& state, const cmd::ReplaceInput& c);
Outcome arm(const MixerState& state, const cmd::ReplaceOutput& c);
Outcome arm(const MixerState& state, const cmd::TakeOutput& c);
Outcome arm(const MixerState& state, const cmd::SetConnection& c);
Outcome arm(const MixerState& state, const cmd::SetTrim& c);
Outcome arm(const MixerState& state, const cmd::SetGainMode& c);
Outcome arm(const MixerState& state, const cmd::Disconnect& c);

// Sends and send strips (check_send.cpp).
Outcome arm(const MixerState& state, const cmd::AddSendStrip& c);
Outcome arm(const MixerState& state, const cmd::MoveSend& c);
Outcome arm(const MixerState& state, const cmd::RemoveSendStrip& c);
Outcome arm(const MixerState& state, const cmd::SplitSend& c);
Outcome arm(const MixerState& state, const cmd::SetSendLevel& c);
Outcome arm(const MixerState& state, const cmd::SetSendLevels& c);
Outcome arm(const MixerState& state, const cmd::SetFaderLevels& c);

// Slots and layers (check_layer.cpp).
Outcome arm(const MixerState& state, const cmd::SetSlot& c);
Outcome arm(const MixerState& state, const cmd::LockSlot& c);
Outcome arm(const MixerState& state, const cmd::UnlockSlot& c);
Outcome arm(const MixerState& state, const cmd::SetLockedSlots& c);
Outcome arm(const MixerState& state, const cmd::AddLayer& c);
Outcome arm(const MixerState& state, const cmd::InsertLayer& c);
Outcome arm(const MixerState& state, const cmd::RenameLayer& c);
Outcome arm(const MixerState& state, const cmd::RemoveLayer& c);
Outcome arm(const MixerState& state, const cmd::MoveLayer& c);

// Console-wide settings (check_console.cpp).
Outcome arm(const MixerState& state, const cmd::SetInputSlot& c);
// Refuses a tempo that is not finite or lies outside kMinTempoBpm to kMaxTempoBpm. Setting the
// tempo already in force gives an empty Outcome, so no delta goes out for it.
Outcome arm(const MixerState& state, const cmd::SetTempo& c);
// Carries the wanted position, not a toggle, so sending the same command twice changes the state
// once at most.
Outcome arm(const MixerState& state, const cmd::SetMuteAll& c);
// Binds one soft control, or clears it when the command carries no control. The delta holds the
// whole new list of bindings rather than the one that changed, so applying it needs no merge.
// Clearing a place that has no binding gives an empty Outcome.
Outcome arm(const MixerState& state, const cmd::SetControl& c);

// Delay groups, limiters, air, solos, automix groups and oscillators (check_group.cpp).
Outcome arm(const MixerState& state, const cmd::SetBudget& c);
Outcome arm(const MixerState& state, const cmd::SetLimiter& c);
Outcome arm(const MixerState& state, const cmd::SetGroups& c);
Outcome arm(const MixerState& state, const cmd::SetAirTemp& c);
Outcome arm(const MixerState& state, const cmd::SetHumidity& c);
Outcome arm(const MixerState& state, const cmd::SetPanLaw& c);
Outcome arm(const MixerState& state, const cmd::Solo& c);
Outcome arm(const MixerState& state, const cmd::ClearSolos& c);
Outcome arm(const MixerState& state, const cmd::SetSoloBuses& c);
Outcome arm(const MixerState& state, const cmd::RemoveSoloBus& c);
Outcome arm(const MixerState& state, const cmd::SetAutomixGroups& c);
Outcome arm(const MixerState& state, const cmd::RemoveAutomixGroup& c);
Outcome arm(const MixerState& state, const cmd::AddOsc& c);
Outcome arm(const MixerState& state, const cmd::SetOsc& c);
Outcome arm(const MixerState& state, const cmd::RemoveOsc& c);
Outcome arm(const MixerState& state, const cmd::SetSoloExclusive& c);

// Sessions, strip files and scenes (check_session.cpp).
Outcome arm(const MixerState& state, const cmd::NewSession& c);
Outcome arm(const MixerState& state, const cmd::NewSessionNoDevices& c);
Outcome arm(const MixerState& state, const cmd::OpenSession& c);
Outcome arm(const MixerState& state, const cmd::SaveSession& c);
Outcome arm(const MixerState& state, const cmd::SaveSessionAs& c);
Outcome arm(const MixerState& state, const cmd::NewFolder& c);
Outcome arm(const MixerState& state, const cmd::RenameSession& c);
Outcome arm(const MixerState& state, const cmd::DeleteSession& c);
Outcome arm(const MixerState& state, const cmd::SaveStripFile& c);
Outcome arm(const MixerState& state, const cmd::LoadStripFile& c);
Outcome arm(const MixerState& state, const cmd::LoadPartial& c);
Outcome arm(const MixerState& state, const cmd::PeekSession& c);
Outcome arm(const MixerState& state, const cmd::SetRecallSafe& c);
Outcome arm(const MixerState& state, const cmd::SetSceneFade& c);
Outcome arm(const MixerState& state, const cmd::SetPluginReload& c);
Outcome arm(const MixerState& state, const cmd::SetRecallFade& c);
Outcome arm(const MixerState& state, const cmd::SetSceneScope& c);
Outcome arm(const MixerState& state, const cmd::SavePartial& c);
Outcome arm(const MixerState& state, const cmd::ResetStrip& c);
Outcome arm(const MixerState& state, const cmd::CopyStrip& c);
Outcome arm(const MixerState& state, const cmd::DeleteStripFile& c);
Outcome arm(const MixerState& state, const cmd::NewStripFolder& c);
Outcome arm(const MixerState& state, const cmd::RenameStripFile& c);

// Engine settings, plug-ins, benchmarks, editors, matching and cues (check_engine.cpp).
Outcome arm(const MixerState& state, const cmd::SetBlockSize& c);
Outcome arm(const MixerState& state, const cmd::SetEngineThreads& c);
Outcome arm(const MixerState& state, const cmd::SetPluginProcesses& c);
Outcome arm(const MixerState& state, const cmd::SetIntelPlugins& c);
Outcome arm(const MixerState& state, const cmd::SetDeviceBlock& c);
Outcome arm(const MixerState& state, const cmd::StartBenchmark& c);
Outcome arm(const MixerState& state, const cmd::SetBenchSpec& c);
Outcome arm(const MixerState& state, const cmd::CancelBenchmark& c);
Outcome arm(const MixerState& state, const cmd::OpenEditor& c);
Outcome arm(const MixerState& state, const cmd::CloseEditor& c);
Outcome arm(const MixerState& state, const cmd::MatchGain& c);
Outcome arm(const MixerState& state, const cmd::MatchStage& c);
Outcome arm(const MixerState& state, const cmd::Cue& c);
Outcome arm(const MixerState& state, const cmd::SetParam& c);

// The recorder, takes and playback (check_recorder.cpp).
Outcome arm(const MixerState& state, const cmd::SetRecordSettings& c);
Outcome arm(const MixerState& state, const cmd::StartRecording& c);
Outcome arm(const MixerState& state, const cmd::StopRecording& c);
Outcome arm(const MixerState& state, const cmd::Marker& c);
Outcome arm(const MixerState& state, const cmd::SetMarkers& c);
Outcome arm(const MixerState& state, const cmd::AskPeaks& c);
Outcome arm(const MixerState& state, const cmd::SetPlayTrack& c);
Outcome arm(const MixerState& state, const cmd::RemapTracks& c);
Outcome arm(const MixerState& state, const cmd::NewTakeFolder& c);
Outcome arm(const MixerState& state, const cmd::RenameTake& c);
Outcome arm(const MixerState& state, const cmd::DeleteTake& c);
Outcome arm(const MixerState& state, const cmd::Play& c);

// The clock device and its followers (check_device.cpp).
Outcome arm(const MixerState& state, const cmd::SelectDevice& c);
// Replaces the whole follower list; whoever wants to add one follower must send the others along
// with it. It needs a selected master device, refuses duplicates and the master itself, and won't
// drop the follower that is holding the clock as acting master.
Outcome arm(const MixerState& state, const cmd::SetSecondaries& c);
// Swaps roles in one step: the named device becomes the master and the old master becomes a
// follower. The delta carries the new master and the new follower list together, so no state in
// between has the device in both roles or in neither.
Outcome arm(const MixerState& state, const cmd::MakeMaster& c);
// Names the backup clock by device id, or clears it when the command has no device. The id must
// belong to a current follower that is able to hold the clock.
Outcome arm(const MixerState& state, const cmd::SetBackupClock& c);

// Network endpoints and links (check_network.cpp).
Outcome arm(const MixerState& state, const cmd::SetAoip& c);
Outcome arm(const MixerState& state, const cmd::SetLinks& c);
Outcome arm(const MixerState& state, const cmd::SetNativeSubs& c);
Outcome arm(const MixerState& state, const cmd::SetNativeFlows& c);
Outcome arm(const MixerState& state, const cmd::SetNativeName& c);

// Aliases and preamps (check_preamp.cpp).
Outcome arm(const MixerState& state, const cmd::SetAliases& c);
Outcome arm(const MixerState& state, const cmd::MoveAliases& c);
Outcome arm(const MixerState& state, const cmd::SetPreampLinks& c);
Outcome arm(const MixerState& state, const cmd::SetGain& c);
Outcome arm(const MixerState& state, const cmd::SetPhantom& c);
Outcome arm(const MixerState& state, const cmd::ForgetPreamps& c);
Outcome arm(const MixerState& state, const cmd::CopyPreamps& c);
Outcome arm(const MixerState& state, const cmd::StorePreamps& c);

// Requests the engine carries out itself, and the player's pause and seek (check_free.cpp).
Outcome arm(const MixerState& state, const cmd::Pause& c);
Outcome arm(const MixerState& state, const cmd::Seek& c);

// Requests that only ask for data or that the engine carries out itself: valid against any
// state, so they share one arm that looks at nothing.
template <class T>
concept EngineOnly = std::same_as<T, cmd::WatchInputs> || std::same_as<T, cmd::WatchOutputs> ||
    std::same_as<T, cmd::WatchPerf> || std::same_as<T, cmd::ResetCounters> ||
    std::same_as<T, cmd::UiLost> || std::same_as<T, cmd::PlaceEditor> ||
    std::same_as<T, cmd::TouchEditor> || std::same_as<T, cmd::MenuPick> ||
    std::same_as<T, cmd::WatchParams> || std::same_as<T, cmd::WatchStage> ||
    std::same_as<T, cmd::AskReductionHistory> || std::same_as<T, cmd::WatchMeters> ||
    std::same_as<T, cmd::FindConsole> || std::same_as<T, cmd::SetRxPoll> ||
    std::same_as<T, cmd::OptimizePlugins> || std::same_as<T, cmd::ReenableInsert> ||
    std::same_as<T, cmd::RestartInserts> || std::same_as<T, cmd::TestBurn> ||
    std::same_as<T, cmd::TestThermal> || std::same_as<T, cmd::Rescan> ||
    std::same_as<T, cmd::CancelMatch> || std::same_as<T, cmd::ListFiles> ||
    std::same_as<T, cmd::StopPlayback> || std::same_as<T, cmd::Shutdown>;

// The constraint keeps this template from catching every command. Without it, a new command with
// no arm of its own would land here and be accepted unchecked, and the assertion at the end of
// this header could no longer notice. Should a listed command also get an ordinary overload, that
// overload wins, since a non-template is preferred on an equal match.
template <EngineOnly T>
Outcome arm(const MixerState&, const T&) {
  // An empty Outcome is neither a refusal nor a delta: the command is accepted and the state stays
  // as it is.
  return {};
}

// True when calling arm with a T compiles and gives exactly an Outcome. Both arguments are const
// here, so an overload that asks for a mutable state or command does not count. An arm has to be
// declared before the assertion below to be found; one declared only in a .cpp file after this
// include is too late.
template <class T>
concept Armed = requires(const MixerState& s, const T& c) {
  { arm(s, c) } -> std::same_as<Outcome>;
};

// Left without a definition on purpose of the specialization below: only a std::variant has a
// usable value, and any other type stops the build instead of quietly passing as true or false.
template <class V>
struct AllArmed;
// Unpacks the variant's alternatives and joins their Armed results with &&, so a single command
// without an arm turns the whole value false. With three alternatives it reads Armed<A> &&
// Armed<B> && Armed<C>.
template <class... Ts>
struct AllArmed<std::variant<Ts...>> : std::bool_constant<(Armed<Ts> && ...)> {};

// Checked in every source file that includes this header. To add a command, either declare an arm
// in its family's group above or, if it needs no look at the state, list it in EngineOnly. The
// check sees declarations only: an arm that is declared and called but never defined shows up
// later, as a link error.
static_assert(AllArmed<Command::variant>::value, "every command needs an arm");

}  // namespace proto
