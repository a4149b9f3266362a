#include "src/proto/wire/command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;

// The reader's text without the position it adds.
std::string what(const std::string& error) {
  return error.substr(0, error.rfind(" at line "));
}

StripId sid(std::uint32_t v) {
  return StripId{v};
}
ConnId cid(std::uint32_t v) {
  return ConnId{v};
}

// One command of every variant in the protocol's order, with payloads that use the shapes
// their fields can take: the golden file is these, written.
std::vector<Command> samples() {
  const HwPort in{"dev-1", 2, Width::Mono};
  const HwPort out{"aoip:1", 0, Width::Stereo};
  const Source hw_in = source::Hw{in};
  const Dest to_strip = dest::Strip{sid(7)};
  Strip strip;
  strip.id = sid(12);
  strip.name = "Lead vox";
  strip.fader_db = -6.5f;
  strip.color = 3;
  Connection conn;
  conn.id = cid(40);
  conn.from = source::Strip{sid(12), send::Post{}};
  conn.to = dest::Hw{out};
  conn.slot = InputSlot::Secondary;
  conn.pan = -0.25f;
  StripParts parts;
  parts.look = true;
  parts.stages = {true, false, true, false, false};
  SceneScope scope;
  scope.strips = {{sid(12), parts}};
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
  alias.inputs = AliasRange{1, 8};
  PreampLink preamp_link;
  preamp_link.alias = 5;
  preamp_link.name = "Rack";
  preamp_link.address = Ipv4::of(192, 168, 1, 20);
  BenchSpec spec;
  spec.mode = BenchMode::Long;
  RecordSettings rec;
  rec.float_ = true;
  rec.pick = std::vector<HwPort>{in};
  rec.strips = {sid(12)};
  Control control;
  control.place = place::Push{3};
  control.target = target::Mute{who::Strip{sid(12)}};
  control.name = "Vox mute";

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

const std::string kGolden = std::string(CV_SOURCE_DIR) + "/testdata/commands.jsonl";

TEST(Command, GoldenFileHoldsEveryVariantInOrderAndReadsBackEqual) {
  const auto all = samples();
  ASSERT_EQ(all.size(), kCommandCount);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].index(), i);

  // CV_UPDATE_GOLDEN=1 rewrites the file after a deliberate change of a payload's form.
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    std::ofstream out(kGolden, std::ios::binary | std::ios::trunc);
    for (const auto& c : all) {
      std::string line;
      append_line(line, c);
      out << line;
    }
  }

  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << kGolden;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), kCommandCount);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto c = read_command(lines[i]);
    ASSERT_TRUE(c) << lines[i] << ": " << c.error();
    EXPECT_EQ(command_name(*c), command_name(all[i]));
    EXPECT_EQ(*c, all[i]) << lines[i];
    EXPECT_EQ(serde::to_json(*c), lines[i]);
    const Command copy = *c;
    EXPECT_EQ(copy, *c);
  }
}

TEST(Command, ReadsEveryFormOfAPayload) {
  struct Case {
    std::string line;
    Command want;
  };
  const Case cases[] = {
      {R"("WatchOutputs")", cmd::WatchOutputs{}},
      {R"({"WatchOutputs":null})", cmd::WatchOutputs{}},
      {" {\"Shutdown\" : null} \r\n", cmd::Shutdown{}},
      {R"({"MoveLayer":{"to":0,"from":2,"note":{"a":[1]}}})", cmd::MoveLayer{2, 0}},
      {R"({"MoveLayer":[2,0]})", cmd::MoveLayer{2, 0}},
      {R"({"LockSlot":[3,1]})", cmd::LockSlot{3, 1}},
      {R"({"SetSlot":{"layer":0,"slot":2}})", cmd::SetSlot{0, 2, std::nullopt}},
      {R"({"SetSlot":[0,2,null]})", cmd::SetSlot{0, 2, std::nullopt}},
      {R"({"SetLevels":{"strip":12}})", cmd::SetLevels{sid(12), {}, {}, {}}},
      {R"({"SetLevels":[12,-6.5,null,null]})", cmd::SetLevels{sid(12), -6.5f, {}, {}}},
      {R"({"SetTemplateStrip":{"id":1,"width":"Mono","fader_db":0,"takes":"Pre","send_tap":"PreFader"}})",
       cmd::SetTemplateStrip{1, Width::Mono, 0.0f, SendKind::Pre, tap::PreFader{}, {}, {}, {}, {}}},
      {R"({"SetTemplateStrip":[1,"Mono",0,"Pre","PreFader",null,null,null]})",
       cmd::SetTemplateStrip{1, Width::Mono, 0.0f, SendKind::Pre, tap::PreFader{}, {}, {}, {}, {}}},
      {R"({"AddControlStrip":{}})", cmd::AddControlStrip{}},
      {R"({"AddFromTemplate":{"template":3,"count":4,"at":[1,0]}})",
       cmd::AddFromTemplate{3, 4, cmd::LayerSlot{1, 0}}},
      {R"({"SetStock":{"strip":1,"param":{"Mix":"Comp"},"value":3}})",
       cmd::SetStock{sid(1), param::Mix{Stage::Comp}, 3.0}},
      {R"({"PatchSlot":{"strip":12,"slot":"Primary"}})",
       cmd::PatchSlot{sid(12), InputSlot::Primary, std::nullopt}},
      {R"({"MoveSend":{"conn":7}})", cmd::MoveSend{cid(7), std::nullopt}},
      {R"({"MoveSend":[7,null]})", cmd::MoveSend{cid(7), std::nullopt}},
      {R"({"SetControl":{"place":{"Soft":2}}})", cmd::SetControl{place::Soft{2}, std::nullopt}},
      {R"({"SetSendLevels":[[4,-6]]})", cmd::SetSendLevels{{{cid(4), -6.0f}}}},
      {R"({"SetFaderLevels":[]})", cmd::SetFaderLevels{}},
      {R"({"SetLockedSlots":[3,0,3]})", cmd::SetLockedSlots{{3, 0, 3}}},
      {R"({"InsertLayer":{"at":0,"name":"A","slots":[]}})", cmd::InsertLayer{0, "A", {}}},
      {R"({"SetGain":{"ports":[],"gain_db":6}})", cmd::SetGain{{}, 6.0f}},
      {R"({"SetGain":[[],6.5]})", cmd::SetGain{{}, 6.5f}},
      {R"({"SetPhantom":{"ports":[],"on":true,"slot":1}})", cmd::SetPhantom{{}, true}},
      {R"({"SetDeviceBlock":{"device":"d"}})", cmd::SetDeviceBlock{"d", std::nullopt}},
      {R"({"SetDeviceBlock":{"device":"d","block":"Own"}})",
       cmd::SetDeviceBlock{"d", device_block::Own{}}},
      {R"({"SetEngineThreads":null})", cmd::SetEngineThreads{}},
      {R"({"SelectDevice":null})", cmd::SelectDevice{}},
      {R"({"FindConsole":"10.0.0.7"})", cmd::FindConsole{Ipv4::of(10, 0, 0, 7)}},
      {R"({"SetRecallFade":{"path":"P"}})", cmd::SetRecallFade{"P", std::nullopt}},
      {R"({"SetSceneScope":{"path":"P","scope":null}})", cmd::SetSceneScope{"P", std::nullopt}},
      {R"({"SetSceneScope":{"path":"P"}})", cmd::SetSceneScope{"P", std::nullopt}},
      {R"({"ResetStrip":[12,{},[false,false,false,false,false]]})",
       cmd::ResetStrip{sid(12), StripParts{}, {}}},
      {R"({"RenameSession":{"to":"B","from":"A"}})", cmd::RenameSession{"A", "B"}},
      {R"({"OpenSession":""})", cmd::OpenSession{""}},
      {R"({"PlaceEditor":{"strip":12,"slot":0}})", cmd::PlaceEditor{sid(12), 0, std::nullopt}},
      {R"({"MenuPick":{"strip":12,"slot":1,"token":7}})",
       cmd::MenuPick{sid(12), 1, 7, std::nullopt}},
      {R"({"OpenEditor":[12,0]})", cmd::OpenEditor{sid(12), 0}},
      {R"({"CloseEditor":{"strip":12,"slot":0,"x":1}})", cmd::CloseEditor{sid(12), 0}},
      {R"({"Play":{"take":"T"}})", cmd::Play{"T", std::nullopt}},
      {R"({"Play":["T",null]})", cmd::Play{"T", std::nullopt}},
      {R"({"Play":{"take":"T","tracks":[]}})", cmd::Play{"T", std::vector<std::uint16_t>{}}},
      {R"({"RemapTracks":{"take":"T","map":[[0,null]]}})",
       cmd::RemapTracks{"T", {{0, std::nullopt}}}},
      {R"({"StartRecording":{"folder":""}})", cmd::StartRecording{""}},
      {R"({"Seek":0})", cmd::Seek{0}},
      {R"({"ListFiles":"Takes"})", cmd::ListFiles{FileList::Takes}},
      {R"({"SetSceneFade":30001})", cmd::SetSceneFade{30001}},  // the engine refuses it
  };
  for (const auto& c : cases) {
    auto got = read_command(c.line);
    ASSERT_TRUE(got) << c.line << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(Command, RefusesLinesThatAreNotOneCommand) {
  std::string names;
  for (const auto& c : samples()) {
    if (!names.empty()) names += ", ";
    names += "`" + std::string(command_name(c)) + "`";
  }
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"[1]", "expected value"},
      {R"("RemoveStrip")", "invalid type: unit variant, expected newtype variant"},
      {R"("OpenEditor")", "invalid type: unit variant, expected struct variant"},
      {R"("TestBurn")", "invalid type: unit variant, expected tuple variant"},
      {R"({"removestrip":12})", "unknown variant `removestrip`, expected one of " + names},
      {R"("Shutdownx")", "unknown variant `Shutdownx`, expected one of " + names},
      {R"({"Shutdown":{}})", "invalid type: map, expected unit"},
      {R"({"Shutdown":0})", "invalid type: integer `0`, expected unit"},
      {R"({"WatchOutputs":{}})", "invalid type: map, expected unit"},
      {R"({"MoveLayer":{"from":2,"from":3,"to":0}})", "duplicate field `from`"},
      {R"({"MoveLayer":{"from":2}})", "missing field `to`"},
      {R"({"MoveLayer":[2]})",
       "invalid length 1, expected struct variant Command::MoveLayer with 2 elements"},
      {R"({"MoveLayer":[2,0,1]})", "trailing characters"},
      {R"({"MoveLayer":"x"})",
       R"(invalid type: string "x", expected struct variant Command::MoveLayer)"},
      {R"({"MoveLayer":{"from":2,"to":0},"RemoveStrip":12})", "expected value"},
      {R"({"NewTemplate":[]})",
       "invalid length 0, expected struct variant Command::NewTemplate with 1 element"},
      {R"({"NewTemplate":5})",
       "invalid type: integer `5`, expected struct variant Command::NewTemplate"},
      {R"({"AddControlStrip":[]})",
       "invalid length 0, expected struct variant Command::AddControlStrip with 1 element"},
      {R"({"SetSlot":[0,2]})",
       "invalid length 2, expected struct variant Command::SetSlot with 3 elements"},
      {R"({"SetTemplateStrip":[1,"Mono",0,"Pre","PreFader",null,null]})",
       "invalid length 7, expected struct variant Command::SetTemplateStrip with 9 elements"},
      {R"({"SetTemplateStrip":{"id":1,"width":"Mono","fader_db":0,"send_tap":"PreFader"}})",
       "missing field `takes`"},
      {R"({"Play":["T"]})",
       "invalid length 1, expected struct variant Command::Play with 2 elements"},
      {R"({"TestBurn":[3]})",
       "invalid length 1, expected tuple variant Command::TestBurn with 2 elements"},
      {R"({"TestBurn":{"a":3,"b":7}})",
       "invalid type: map, expected tuple variant Command::TestBurn"},
      {R"({"SetLimiter":[0]})",
       "invalid length 1, expected tuple variant Command::SetLimiter with 2 elements"},
      {R"({"SetLevels":{"fader_db":-6.5}})", "missing field `strip`"},
      {R"({"SetLevels":[12,-6.5]})",
       "invalid length 2, expected struct variant Command::SetLevels with 4 elements"},
      {R"({"LoadPartial":{"path":"P"}})", "missing field `scope`"},
      {R"({"WatchMeters":{"strips":[]}})", "missing field `connections`"},
      {R"({"Cue":{"link":2}})", "missing field `action`"},
      {R"({"MenuPick":{"strip":12,"slot":1,"path":[0]}})", "missing field `token`"},
      {R"({"SetDeviceBlock":{"block":null}})", "missing field `device`"},
      {R"({"RemoveLayer":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"UnlockSlot":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"AddStripAt":{"width":"Mono","layer":0,"slot":256}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"Disconnect":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"SetEngineThreads":300})", "invalid value: integer `300`, expected u8"},
      {R"({"SetParam":{"strip":12,"slot":0,"id":-1,"value":null}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"Seek":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"Seek":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"SetMuteAll":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"SetRxPoll":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"SetStock":{"strip":1,"param":"CompRatio","value":"3"}})",
       R"(invalid type: string "3", expected f64)"},
      {R"({"WatchInputs":5})",
       "invalid type: integer `5`, expected struct variant Command::WatchInputs"},
      {R"({"WatchInputs":{"device":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"SetSendLevels":[[4]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"SetSendLevels":[[4,-6.5,1]]})", "trailing characters"},
      {R"({"SetSendLevels":[[-4,-6.5]]})", "invalid value: integer `-4`, expected u32"},
      {R"({"SetSendLevels":[[4,null]]})", "invalid type: null, expected f32"},
      {R"({"SetSendLevels":{"4":-6.5}})", "invalid type: map, expected a sequence"},
      {R"({"SetSendLevel":{"conn":4,"db":null}})", "invalid type: null, expected f32"},
      {R"({"ResetStrip":{"strip":12,"parts":{},"clear":[true,true,true,true]}})",
       "invalid length 4, expected an array of length 5"},
      {R"({"FindConsole":"10.0.0.07"})",
       R"(invalid value: string "10.0.0.07", expected an IPv4 address)"},
      {R"({"FindConsole":"256.1.1.1"})",
       R"(invalid value: string "256.1.1.1", expected an IPv4 address)"},
      {R"({"FindConsole":"10.0.0"})",
       R"(invalid value: string "10.0.0", expected an IPv4 address)"},
      {R"({"FindConsole":"10.0.0.7.1"})",
       R"(invalid value: string "10.0.0.7.1", expected an IPv4 address)"},
      {R"({"FindConsole":" 10.0.0.7"})",
       R"(invalid value: string " 10.0.0.7", expected an IPv4 address)"},
      {R"({"FindConsole":"0010.000.000.7"})",
       R"(invalid value: string "0010.000.000.7", expected an IPv4 address)"},
      {R"({"FindConsole":10})", "invalid type: integer `10`, expected a string"},
      {R"("Shutdown" x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto got = read_command(c.line);
    ASSERT_FALSE(got) << c.line;
    EXPECT_EQ(what(got.error()), c.error) << c.line;
  }
}

TEST(Command, WritesEveryFieldAndNeverMakesUpALevel) {
  EXPECT_EQ(serde::to_json(Command{cmd::SetSlot{0, 2, std::nullopt}}),
            R"({"SetSlot":{"layer":0,"slot":2,"strip":null}})");
  EXPECT_EQ(serde::to_json(Command{cmd::AddFromTemplate{3, 4, std::nullopt}}),
            R"({"AddFromTemplate":{"template":3,"count":4,"at":null}})");
  EXPECT_EQ(serde::to_json(Command{cmd::SetBackupClock{}}), R"({"SetBackupClock":null})");
  EXPECT_EQ(serde::to_json(Command{cmd::MoveAliases{}}), R"({"MoveAliases":[]})");
  std::string line;
  append_line(line, cmd::WatchPerf{});
  EXPECT_EQ(line, "\"WatchPerf\"\n");

  // A level that is not a number goes out as null like every field, which reads back as no
  // level: the fader stays where it is.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Command levels = cmd::SetLevels{sid(12), nan, true, std::numeric_limits<float>::infinity()};
  EXPECT_NE(levels, levels);
  const std::string json = serde::to_json(levels);
  EXPECT_EQ(json, R"({"SetLevels":{"strip":12,"fader_db":null,"mute":true,"pan":null}})");
  auto back = read_command(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Command{cmd::SetLevels{sid(12), std::nullopt, true, std::nullopt}}));
}

}  // namespace
}  // namespace proto
