/*
 * Pins the JSON line form of Command from both directions. The samples from
 * command_samples_test.cpp are compared with a golden file line by line, and they also supply the
 * list of names that an unknown variant's error must quote. Two tables then feed single lines to
 * read_command, one of lines it must accept with the resulting command, the other of lines it must
 * refuse with the exact message. The last test covers writing, above all absent and non-finite
 * values. Results are compared with Command's own equality, so the tests rely on it as much as on
 * the reader and writer.
 */
#include "src/proto/wire/command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "src/proto/testing/proto_testing.hpp"
#include "platform/testing/source_dir.hpp"

namespace proto {
namespace test {
// Declared by hand, so the namespace, name and parameters must go on matching the definition in
// command_samples_test.cpp, or the link fails.
std::vector<Command> samples();
}  // namespace test

namespace {

using strip_dsp::params::Stage;

// The reader's text without the position it adds.
std::string what(const std::string& error) {
  // Searches from the end, so a message that quotes input containing the same words loses just its
  // final position. If there is no position, rfind gives npos and substr returns the whole text.
  return error.substr(0, error.rfind(" at line "));
}

StripId sid(std::uint32_t v) {
  return StripId{v};
}
ConnId cid(std::uint32_t v) {
  return ConnId{v};
}

// One command of every variant (command_samples_test.cpp).
using test::samples;

// The rewrite and the read share this path, so a freshly written file is checked by the rest of
// the same run.
const std::string kGolden = std::string(::platform::testing::source_dir()) + "/testdata/commands.jsonl";

TEST(Command, GoldenFileHoldsEveryVariantInOrderAndReadsBackEqual) {
  const auto all = samples();
  // A variant added to the count without a sample, or the reverse, stops here, before the loops
  // below index one list by the other's length.
  ASSERT_EQ(all.size(), kCommandCount);
  // Runs before the rewrite, so samples in the wrong order can't end up in the golden file.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].index(), i);

  // CV_UPDATE_GOLDEN=1 rewrites the file after a deliberate change of a payload's form.
  if (std::getenv("CV_UPDATE_GOLDEN")) {
    // Binary mode keeps each newline a single byte on all platforms. The stream lives only in this
    // block: its destructor flushes and closes the file before it is opened for reading below.
    std::ofstream out(kGolden, std::ios::binary | std::ios::trunc);
    for (const auto& c : all) {
      // A fresh string for each command, because append_line adds to what is already there; a
      // reused one would write the earlier commands again.
      std::string line;
      append_line(line, c);
      out << line;
    }
  }

  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << kGolden;
  std::vector<std::string> lines;
  // getline drops the newline, which is why a line can later be compared directly with to_json,
  // which adds none. The newline after the last command does not produce an extra empty entry.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Guards the loop below, which uses the line number as an index into the samples.
  ASSERT_EQ(lines.size(), kCommandCount);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto c = read_command(lines[i]);
    // Must be an ASSERT: the result is dereferenced next, and a failed read holds no command.
    ASSERT_TRUE(c) << lines[i] << ": " << c.error();
    EXPECT_EQ(command_name(*c), command_name(all[i]));
    EXPECT_EQ(*c, all[i]) << lines[i];
    // Stricter than the equality above. Reading tolerates reordered keys and omitted optionals, so
    // only writing the command again and comparing the text pins the exact form.
    EXPECT_EQ(serde::to_json(*c), lines[i]);
    // Puts the separately compiled copy constructor through every alternative.
    const Command copy = *c;
    EXPECT_EQ(copy, *c);
  }
}

// Covers the leniency of the reader, which the golden file can't show because it holds just the
// one form that is written.
TEST(Command, ReadsEveryFormOfAPayload) {
  // The wanted value is a Command, so a table row can name a bare alternative and let the implicit
  // constructor wrap it.
  struct Case {
    std::string line;
    Command want;
  };
  // A struct payload may be an object, with keys in any order and unknown ones skipped, or an
  // array in field order: {"to":0,"from":2,"note":...} and [2,0] both give MoveLayer{2, 0}. In an
  // object an optional may be left out or null. An empty list is not the same as null: Play with
  // "tracks":[] holds an empty vector, without tracks it holds nothing. Duplicates stay, as in
  // SetLockedSlots [3,0,3]. The array for SetTemplateStrip may stop after eight of its nine
  // fields, the last then being an empty list.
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
    // Stops at the first refused line, since the next check needs a command to look at; a mere
    // mismatch lets the remaining rows run.
    ASSERT_TRUE(got) << c.line << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(Command, RefusesLinesThatAreNotOneCommand) {
  // Builds "`AddStrip`, `AddChannel`, ..." in variant order from the samples, so a new command
  // extends the expected text without an edit here.
  std::string names;
  for (const auto& c : samples()) {
    if (!names.empty()) names += ", ";
    // The name is a string_view, which has to become a string before it can be joined with +.
    names += "`" + std::string(command_name(c)) + "`";
  }
  // The error is the complete message without its position and is compared for equality, so a
  // change of wording in the reader fails here too.
  struct Case {
    std::string line;
    std::string error;
  };
  // Arrays are stricter than objects: SetSlot [0,2] is refused for its length, though an object
  // may omit the strip. One element too many is reported as trailing characters, not as a length.
  // The integer rows sit outside the field's range, such as 256 for a u8 and 4294967296, which is
  // 2 to the power 32, for a u32. A bare name is accepted just for variants without a payload, and
  // names are case-sensitive. Addresses need exactly four parts up to 255, with no leading zeros
  // or spaces.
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
      {R"({"FindConsole":10})", "invalid type: integer `10`, expected IPv4 address"},
      {R"({"FindConsole":null})", "invalid type: null, expected IPv4 address"},
      {R"("Shutdown" x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto got = read_command(c.line);
    // Checked first because the error may be read only from a failed result.
    ASSERT_FALSE(got) << c.line;
    EXPECT_EQ(what(got.error()), c.error) << c.line;
  }
}

TEST(Command, WritesEveryFieldAndNeverMakesUpALevel) {
  // An absent optional keeps its key and goes out as null, although the reader would also accept a
  // line without the key.
  EXPECT_EQ(serde::to_json(Command{cmd::SetSlot{0, 2, std::nullopt}}),
            R"({"SetSlot":{"layer":0,"slot":2,"strip":null}})");
  EXPECT_EQ(serde::to_json(Command{cmd::AddFromTemplate{3, 4, std::nullopt}}),
            R"({"AddFromTemplate":{"template":3,"count":4,"at":null}})");
  EXPECT_EQ(serde::to_json(Command{cmd::SetBackupClock{}}), R"({"SetBackupClock":null})");
  // An empty list is written as [], never as null, so the two stay distinct on the wire.
  EXPECT_EQ(serde::to_json(Command{cmd::MoveAliases{}}), R"({"MoveAliases":[]})");
  std::string line;
  // The alternative converts to a temporary Command for the call. Without a payload it is written
  // as a bare string, and the newline comes from append_line.
  append_line(line, cmd::WatchPerf{});
  EXPECT_EQ(line, "\"WatchPerf\"\n");

  // A level that is not a number goes out as null like every field, which reads back as no
  // level: the fader stays where it is.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN stands in the fader field and infinity in the pan field, around a mute that is a proper
  // value and must survive.
  const Command levels = cmd::SetLevels{sid(12), nan, true, std::numeric_limits<float>::infinity()};
  // NaN is unequal to itself, so this command does not even equal itself. That is why the result
  // below is compared with a newly built command and not with this one.
  EXPECT_NE(levels, levels);
  const std::string json = serde::to_json(levels);
  EXPECT_EQ(json, R"({"SetLevels":{"strip":12,"fader_db":null,"mute":true,"pan":null}})");
  auto back = read_command(json);
  ASSERT_TRUE(back);
  // The round trip is deliberately not an identity: both non-finite levels come back as absent,
  // while strip and mute are kept. The extra parentheses are needed because the macro would
  // otherwise split its arguments at the commas inside the braces.
  EXPECT_EQ(*back, (Command{cmd::SetLevels{sid(12), std::nullopt, true, std::nullopt}}));
}

}  // namespace
}  // namespace proto
