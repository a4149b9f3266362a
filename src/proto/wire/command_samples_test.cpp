// One command of every variant, built apart from the tests that read and write them: the
// construction of every alternative is the heaviest code of the command tests.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "src/proto/wire/command.hpp"

namespace proto::test {
namespace {

using strip_dsp::params::Stage;

// Builds a strip id from a bare number. The unnamed namespace keeps this helper and cid local to
// the file, so the helpers of the same names in command_test.cpp don't clash with them at link
// time.
StripId sid(std::uint32_t v) {
  return StripId{v};
}
ConnId cid(std::uint32_t v) {
  return ConnId{v};
}

}  // namespace

// One command of every variant in the protocol's order, with payloads that use the shapes
// their fields can take: the golden file is these, written.
std::vector<Command> samples() {
  // Shared by the recording pick, the gain, phantom and preamp commands and RemapTracks, and by
  // Connect through hw_in. A change here therefore alters several lines of the golden file at
  // once. Being mono, it also contrasts with the stereo port below.
  const HwPort in{"dev-1", 2, Width::Mono};
  // The stereo counterpart of the port above, used wherever a sample needs a hardware output: the
  // connection, ReplaceOutput and TakeOutput.
  const HwPort out{"aoip:1", 0, Width::Stereo};
  // Already wrapped in the general source type, as the destination below is in its own, so that
  // Connect can take the pair as it stands.
  const Source hw_in = source::Hw{in};
  const Dest to_strip = dest::Strip{sid(7)};
  // Fields not set here keep the defaults of Strip, so the SetStrip sample rests on those defaults
  // as well as on the four values below.
  Strip strip;
  strip.id = sid(12);
  strip.name = "Lead vox";
  // Exact in binary (6.5 is 4 + 2 + 0.5), so the decimal text in the golden file and the float in
  // memory name the same number. A new fractional level is best picked the same way, in halves or
  // quarters.
  strip.fader_db = -6.5f;
  strip.color = 3;
  Connection conn;
  conn.id = cid(40);
  // The source is a post send of strip 12, which gives the sample a variant nested inside a
  // variant on one side and a hardware port on the other.
  conn.from = source::Strip{sid(12), send::Post{}};
  conn.to = dest::Hw{out};
  // Slot and pan are set so that the golden line shows a named value and a negative fraction in a
  // connection.
  conn.slot = InputSlot::Secondary;
  conn.pan = -0.25f;
  StripParts parts;
  parts.look = true;
  // One flag per stage, by position. The pattern is not symmetric: read backwards it would be
  // false, false, true, false, true, so a reversed order shows up as a difference. ResetStrip
  // sends it beside a second list with other flags, which would expose the two being swapped.
  parts.stages = {true, false, true, false, false};
  SceneScope scope;
  // Pairs a strip id with the parts filled in above, so the parts have to be complete before this
  // line. LoadPartial, SetSceneScope and SavePartial all carry this same scope.
  scope.strips = {{sid(12), parts}};
  // Sets a flag on the console side too, so the scope is not limited to strips.
  scope.console.pan_law = true;
  AoipConfig endpoint;
  endpoint.id = 1;
  endpoint.name = "Stage box";
  LinkConfig link;
  link.id = 2;
  link.name = "Cues";
  DeviceAlias alias;
  alias.id = 5;
  alias.device = "dev-1";
  alias.name = "Stage";
  // The two numbers differ, so exchanging them on the way out or in would fail the comparison.
  alias.inputs = AliasRange{1, 8};
  PreampLink preamp_link;
  // The same number as the alias id above. The samples are plain values that are written and read,
  // so nothing here looks the id up, but matching numbers keep the golden file readable.
  preamp_link.alias = 5;
  preamp_link.name = "Rack";
  // Given as four octets, most significant first. On the wire an address is a dotted string, as
  // the FindConsole cases in command_test.cpp show.
  preamp_link.address = Ipv4::of(192, 168, 1, 20);
  // StartBenchmark carries this spec, while SetBenchSpec sends a default one.
  BenchSpec spec;
  spec.mode = BenchMode::Long;
  RecordSettings rec;
  // The trailing underscore is there because float is a keyword and can't name a field.
  rec.float_ = true;
  rec.pick = std::vector<HwPort>{in};
  rec.strips = {sid(12)};
  Control control;
  // SetControl states the place twice, once as its own first field and once inside the control,
  // and both are Push 3 here.
  control.place = place::Push{3};
  control.target = target::Mute{who::Strip{sid(12)}};
  control.name = "Vox mute";

  // The order is part of the contract: the sample at position i must hold alternative i of the
  // variant, so WatchTemplate, fourth in Command, sits at index 3. A new command goes in at the
  // same position here as in the variant, and kCommandCount grows with it. Each entry becomes a
  // Command through the implicit converting constructor, and the vector then copies it out of the
  // initializer list, so building the samples already runs the copy constructor.
  return {
      cmd::AddStrip{Width::Stereo},
      cmd::AddChannel{Width::Mono},
      cmd::NewTemplate{"Drums"},
      cmd::WatchTemplate{3},
      cmd::SetTemplateShared{3, 4, true},
      cmd::MoveTemplate{2, 0},
      cmd::MoveChannels{{sid(12), sid(13)}, sid(7)},
      cmd::SetTemplateStrip{3,
                            Width::Stereo,
                            -10.0f,
                            SendKind::Pre,
                            tap::AfterStage{Stage::Eq},
                            Automix{1, -3.0f},
                            4,
                            std::nullopt,
                            {sid(20)}},
      cmd::SetTemplate{3, "Drums", {4, 5}},
      cmd::DeleteTemplate{3},
      cmd::AddFromTemplate{3, 4, cmd::LayerSlot{1, 0}},
      cmd::ApplyRoutes{3},
      cmd::ApplyStripRoutes{sid(12)},
      cmd::AddStripAt{Width::Mono, 1, 15},
      cmd::AddControlStrip{std::nullopt},
      cmd::SetGang{sid(30), gang::Slot{2}, true, sid(12)},
      cmd::RemoveStrip{sid(12)},
      cmd::SetStrip{strip},
      cmd::SetLevels{sid(12), -6.5f, std::nullopt, 0.25f},
      cmd::SetStock{sid(12), param::BandGain{3}, 2.5},
      cmd::Connect{hw_in, to_strip},
      cmd::PatchSlot{sid(7), InputSlot::Secondary, std::nullopt},
      cmd::ReplaceInput{cid(40), source::Solo{1}},
      cmd::ReplaceOutput{cid(40), dest::Hw{out}},
      cmd::TakeOutput{source::Osc{0}, dest::Hw{out}},
      cmd::SetInputSlot{InputSlot::Secondary},
      cmd::SetTempo{120.5f},
      cmd::SetMuteAll{true},
      cmd::SetSendLevels{{{cid(4), -6.5f}, {cid(9), 0.0f}}},
      cmd::SetFaderLevels{{{sid(12), -90.0f}}},
      cmd::SetControl{place::Push{3}, control},
      cmd::WatchInputs{"dev-1"},
      cmd::WatchOutputs{},
      cmd::SetTrim{sid(12), InputSlot::Primary, 4.5f},
      cmd::SetGainMode{sid(12), GainMode::Tracking},
      cmd::Disconnect{cid(7)},
      cmd::AddSendStrip{cid(7)},
      cmd::MoveSend{cid(7), sid(21)},
      cmd::RemoveSendStrip{sid(21)},
      cmd::SplitSend{cid(7)},
      cmd::SetSlot{1, 3, sid(12)},
      cmd::LockSlot{3, 1},
      cmd::UnlockSlot{3},
      cmd::SetLockedSlots{{0, 3}},
      cmd::AddLayer{},
      cmd::InsertLayer{2, "Drums", {sid(5), std::nullopt, sid(7)}},
      cmd::RenameLayer{1, "Band"},
      cmd::RemoveLayer{2},
      cmd::MoveLayer{2, 0},
      cmd::SetConnection{conn},
      cmd::SetSendLevel{cid(40), -6.0f},
      cmd::SetBudget{BudgetMs{5.0f}},
      cmd::SetLimiter{1, Limiter{true, -0.5f, 1.0f, 50.0f, LimiterLink::Pairs}},
      cmd::SetGroups{{DelayGroup{"Fills", BudgetMs{3.0f}, {{"dev-1", 4}}, Limiter{}}}},
      cmd::SetAirTemp{AirTempC{20.0f}},
      cmd::SetHumidity{HumidityPct{50.0f}},
      cmd::SetPanLaw{PanLaw::Minus3},
      cmd::Solo{sid(12), true},
      cmd::ClearSolos{},
      cmd::SetSoloBuses{{SoloBus{"Cue", SoloMode::Afl, tap::Input{}, sid(12)}}},
      cmd::RemoveSoloBus{2},
      cmd::SetAutomixGroups{{AutomixGroup{"Panel", true}, AutomixGroup{"Choir", false}}},
      cmd::RemoveAutomixGroup{1},
      cmd::AddOsc{},
      cmd::SetOsc{2, osc_edit::Hz{1000.0f}},
      cmd::RemoveOsc{1},
      cmd::SetSoloExclusive{true},
      cmd::NewSession{},
      cmd::NewSessionNoDevices{},
      cmd::OpenSession{"Tour/Friday"},
      cmd::SaveSession{},
      cmd::SaveSessionAs{"Tour/Saturday"},
      cmd::NewFolder{"Tour"},
      cmd::RenameSession{"Tour/Friday", "Tour/Fri"},
      cmd::DeleteSession{"Tour/Fri"},
      cmd::SaveStripFile{sid(12), "Vox/Lead"},
      cmd::LoadStripFile{"Vox/Lead", sid(14), parts},
      cmd::LoadPartial{"Tour/Friday", scope},
      cmd::PeekSession{"Tour/Friday"},
      cmd::SetRecallSafe{sid(12), true},
      cmd::SetSceneFade{1500},
      cmd::SetPluginReload{true},
      cmd::SetRecallFade{"Tour/Friday", std::nullopt},
      cmd::SetSceneScope{"Tour/Friday", scope},
      cmd::SavePartial{"Tour/Friday", scope},
      cmd::ResetStrip{sid(12), parts, {true, false, false, false, true}},
      cmd::CopyStrip{sid(12), sid(14), parts},
      cmd::DeleteStripFile{"Vox/Lead"},
      cmd::NewStripFolder{"Vox"},
      cmd::RenameStripFile{"Vox/Lead", "Vox/Main"},
      cmd::SelectDevice{DeviceInfo{"dev-1", "Interface"}},
      cmd::SetSecondaries{{Secondary{DeviceInfo{"dev-2", "Second"}, Clock::Locked}}},
      cmd::SetAoip{{endpoint}},
      cmd::SetLinks{{link}},
      cmd::SetAliases{{alias}},
      cmd::MoveAliases{},
      cmd::SetPreampLinks{{preamp_link}},
      cmd::SetGain{{in}, 6.5f},
      cmd::SetPhantom{{in}, true},
      cmd::ForgetPreamps{{in}},
      cmd::CopyPreamps{{{in, HwPort{"dev-1", 3, Width::Mono}}}},
      cmd::StorePreamps{{{in, SavedPreamp{12.0f, true, std::nullopt}}}},
      cmd::FindConsole{Ipv4::of(192, 168, 1, 20)},
      cmd::SetNativeSubs{1, {NativeSub{1, "Stage-Box", "3"}}},
      cmd::SetNativeFlows{1, {NativeMcast{1, {1, 2}, Ipv4::of(239, 255, 1, 2)}}},
      cmd::SetRxPoll{true},
      cmd::SetNativeName{1, "FOH"},
      cmd::MakeMaster{"dev-2"},
      cmd::SetBackupClock{std::nullopt},
      cmd::SetBlockSize{256},
      cmd::SetEngineThreads{std::nullopt},
      cmd::SetPluginProcesses{4},
      cmd::SetIntelPlugins{false},
      cmd::OptimizePlugins{},
      cmd::SetDeviceBlock{"dev-1", device_block::Frames{64}},
      cmd::ReenableInsert{sid(12)},
      cmd::RestartInserts{sid(12)},
      cmd::TestBurn{sid(12), 500},
      cmd::TestThermal{2},
      cmd::WatchPerf{},
      cmd::ResetCounters{},
      cmd::StartBenchmark{spec},
      cmd::SetBenchSpec{BenchSpec{}},
      cmd::CancelBenchmark{},
      cmd::UiLost{},
      cmd::Rescan{},
      cmd::OpenEditor{sid(12), 0},
      cmd::CloseEditor{sid(12), 0},
      cmd::MatchGain{sid(12), 1},
      cmd::MatchStage{sid(12), Stage::Comp},
      cmd::CancelMatch{sid(12)},
      cmd::PlaceEditor{sid(12), 1, Placement{7, Rect{10, 20, 300, 200}, false}},
      cmd::TouchEditor{sid(12), 1, {TouchContact{1, true, 100.5f, 200.0f, 1}}},
      cmd::MenuPick{sid(12), 1, 7, std::vector<std::uint16_t>{2, 0}},
      cmd::Cue{2, CueAction::Next},
      cmd::WatchParams{sid(12), 1},
      cmd::WatchStage{sid(12), Stage::Gate},
      cmd::AskReductionHistory{sid(12), Stage::DeEsser},
      cmd::WatchMeters{{sid(1), sid(2), sid(3)}, {}},
      cmd::SetParam{sid(12), 1, 4, param_set::Text{"-3 dB"}},
      cmd::SetRecordSettings{rec},
      cmd::StartRecording{""},
      cmd::StopRecording{},
      cmd::Marker{"Verse 2"},
      cmd::SetMarkers{"2024/show", {{48000, "Intro"}, {96000, "Verse"}}},
      cmd::AskPeaks{"2024/show"},
      cmd::SetPlayTrack{3, true},
      cmd::RemapTracks{"2024/show", {{0, std::nullopt}, {1, in}}},
      cmd::ListFiles{FileList::Takes},
      cmd::NewTakeFolder{"2024"},
      cmd::RenameTake{"2024/show", "2024/matinee"},
      cmd::DeleteTake{"2024/matinee"},
      cmd::Play{"2024/show", std::vector<std::uint16_t>{0, 1}},
      cmd::StopPlayback{},
      cmd::Pause{true},
      cmd::Seek{48000},
      cmd::Shutdown{},
  };
}

}  // namespace proto::test
