#pragma once
// Every request a client can make of the engine, one JSON value per line of the engine line
// protocol. Variants travel by name, never by position; their payloads are declared by
// family in the cmd_*.hpp headers.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "src/proto/wire/cmd_devices.hpp"
#include "src/proto/wire/cmd_layers.hpp"
#include "src/proto/wire/cmd_perf.hpp"
#include "src/proto/wire/cmd_recorder.hpp"
#include "src/proto/wire/cmd_routing.hpp"
#include "src/proto/wire/cmd_sessions.hpp"
#include "src/proto/wire/cmd_strips.hpp"
#include "src/proto/wire/one_of.hpp"
#include "src/serde/api.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct Command
    : std::variant<
          cmd::AddStrip, cmd::AddChannel, cmd::NewTemplate, cmd::WatchTemplate,
          cmd::SetTemplateShared, cmd::MoveTemplate, cmd::MoveChannels, cmd::SetTemplateStrip,
          cmd::SetTemplate, cmd::DeleteTemplate, cmd::AddFromTemplate, cmd::ApplyRoutes,
          cmd::ApplyStripRoutes, cmd::AddStripAt, cmd::AddControlStrip, cmd::SetGang,
          cmd::RemoveStrip, cmd::SetStrip, cmd::SetLevels, cmd::SetStock, cmd::Connect,
          cmd::PatchSlot, cmd::ReplaceInput, cmd::ReplaceOutput, cmd::TakeOutput, cmd::SetInputSlot,
          cmd::SetTempo, cmd::SetMuteAll, cmd::SetSendLevels, cmd::SetFaderLevels, cmd::SetControl,
          cmd::WatchInputs, cmd::WatchOutputs, cmd::SetTrim, cmd::SetGainMode, cmd::Disconnect,
          cmd::AddSendStrip, cmd::MoveSend, cmd::RemoveSendStrip, cmd::SplitSend, cmd::SetSlot,
          cmd::LockSlot, cmd::UnlockSlot, cmd::SetLockedSlots, cmd::AddLayer, cmd::InsertLayer,
          cmd::RenameLayer, cmd::RemoveLayer, cmd::MoveLayer, cmd::SetConnection, cmd::SetSendLevel,
          cmd::SetBudget, cmd::SetLimiter, cmd::SetGroups, cmd::SetAirTemp, cmd::SetHumidity,
          cmd::SetPanLaw, cmd::Solo, cmd::ClearSolos, cmd::SetSoloBuses, cmd::RemoveSoloBus,
          cmd::SetAutomixGroups, cmd::RemoveAutomixGroup, cmd::AddOsc, cmd::SetOsc, cmd::RemoveOsc,
          cmd::SetSoloExclusive, cmd::NewSession, cmd::NewSessionNoDevices, cmd::OpenSession,
          cmd::SaveSession, cmd::SaveSessionAs, cmd::NewFolder, cmd::RenameSession,
          cmd::DeleteSession, cmd::SaveStripFile, cmd::LoadStripFile, cmd::LoadPartial,
          cmd::PeekSession, cmd::SetRecallSafe, cmd::SetSceneFade, cmd::SetPluginReload,
          cmd::SetRecallFade, cmd::SetSceneScope, cmd::SavePartial, cmd::ResetStrip, cmd::CopyStrip,
          cmd::DeleteStripFile, cmd::NewStripFolder, cmd::RenameStripFile, cmd::SelectDevice,
          cmd::SetSecondaries, cmd::SetAoip, cmd::SetLinks, cmd::SetAliases, cmd::MoveAliases,
          cmd::SetPreampLinks, cmd::SetGain, cmd::SetPhantom, cmd::ForgetPreamps, cmd::CopyPreamps,
          cmd::StorePreamps, cmd::FindConsole, cmd::SetNativeSubs, cmd::SetNativeFlows,
          cmd::SetRxPoll, cmd::SetNativeName, cmd::MakeMaster, cmd::SetBackupClock,
          cmd::SetBlockSize, cmd::SetEngineThreads, cmd::SetPluginProcesses, cmd::SetIntelPlugins,
          cmd::OptimizePlugins, cmd::SetDeviceBlock, cmd::ReenableInsert, cmd::RestartInserts,
          cmd::TestBurn, cmd::TestThermal, cmd::WatchPerf, cmd::ResetCounters, cmd::StartBenchmark,
          cmd::SetBenchSpec, cmd::CancelBenchmark, cmd::UiLost, cmd::Rescan, cmd::OpenEditor,
          cmd::CloseEditor, cmd::MatchGain, cmd::MatchStage, cmd::CancelMatch, cmd::PlaceEditor,
          cmd::TouchEditor, cmd::MenuPick, cmd::Cue, cmd::WatchParams, cmd::WatchStage,
          cmd::AskReductionHistory, cmd::WatchMeters, cmd::SetParam, cmd::SetRecordSettings,
          cmd::StartRecording, cmd::StopRecording, cmd::Marker, cmd::SetMarkers, cmd::AskPeaks,
          cmd::SetPlayTrack, cmd::RemapTracks, cmd::ListFiles, cmd::NewTakeFolder, cmd::RenameTake,
          cmd::DeleteTake, cmd::Play, cmd::StopPlayback, cmd::Pause, cmd::Seek, cmd::Shutdown> {
  Command() = default;  // the first alternative, as the variant's
  // From one of its alternatives, built in the library (one_of.hpp): implicit, as the
  // variant's converting constructor.
  template <class T, std::size_t I = one_of::index_in<T, variant>>
    requires(I != one_of::npos)
  Command(T&& alt)  // NOLINT(google-explicit-constructor)
      : Command(I, one_of::source(std::forward<T>(alt))) {}
  template <std::size_t I, class... A>
  explicit Command(std::in_place_index_t<I> at, A&&... args)
      : variant(at, std::forward<A>(args)...) {}
  template <class T, class... A>
  explicit Command(std::in_place_type_t<T> at, A&&... args)
      : variant(at, std::forward<A>(args)...) {}
  // Copies, moves and destruction are defined once in the library: inline, every file that
  // passes one by value would instantiate them for every alternative.
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept;
  ~Command();
  bool operator==(const Command&) const;

 private:
  Command(std::size_t index, one_of::Source from);
};
CV_VARIANT(Command)

inline constexpr std::size_t kCommandCount = 157;

// The variant's name, as it travels.
std::string_view command_name(const Command& command);

// One received line (its newline may be left on): exactly one command, then only white
// space. Values nested 128 deep are refused.
serde::Result<Command> read_command(std::string_view line);

// Appends the command as one compact JSON line, newline included.
void append_line(std::string& out, const Command& command);

}  // namespace proto

CV_SERDE_EXTERN(proto::Command)
