// Floats the engine keeps or sends stay finite. On the wire a float that is not finite is
// null, which fails the line where a number is due, so commands that carry NaN or an
// infinity are refused or repaired, and the load-time repair leaves none behind.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/repair/repair.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/test_finite.hpp"
#include "src/proto/testing/random_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using serde::testing::nonfinite_paths;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template <class T>
std::string bad_floats(const T& value) {
  std::string out;
  for (const auto& path : nonfinite_paths(value)) out += path + " ";
  return out;
}

// The ids a state holds, to aim random commands at them.
std::vector<std::uint64_t> aims(const MixerState& s) {
  std::vector<std::uint64_t> out = {0, 1, 2};
  for (const auto& x : s.strips) out.push_back(x.id.value);
  for (const auto& c : s.connections) out.push_back(c.id.value);
  for (const auto& t : s.templates) out.push_back(t.id);
  for (const auto& o : s.oscs) out.push_back(o.id);
  return out;
}

// The commands whose payload can hold a float, by variant index.
const std::vector<std::size_t>& float_commands() {
  static const std::vector<std::size_t> found = [] {
    std::vector<std::size_t> out;
    serde::testing::Random r(5);
    r.with_nonfinite(1);
    for (std::size_t i = 0; i < kCommandCount; ++i)
      for (int tries = 0; tries < 40; ++tries)
        if (!nonfinite_paths(r.make_variant<Command>(i)).empty()) {
          out.push_back(i);
          break;
        }
    return out;
  }();
  return found;
}

class Commands {
 public:
  explicit Commands(std::uint64_t seed) : r_(seed) {}

  // Aimed at what the state holds most of the time: commands that make it grow, edits of
  // its strips with one bad value, commands that carry floats with many bad ones, and any
  // command at all with a few.
  Command next(const MixerState& s) {
    r_.prefer(aims(s));
    const auto pick = r_.below(12);
    if (pick < 2) return grow(s);
    if (pick < 4 && !s.strips.empty()) return edit(s);
    if (pick < 7) {
      r_.with_nonfinite(2);
      return r_.make_variant<Command>(float_commands()[r_.below(float_commands().size())]);
    }
    r_.with_nonfinite(r_.coin() ? 8 : 0);
    return r_.make<Command>();
  }

 private:
  float bad() {
    static constexpr float odd[] = {kNaN, kInf, -kInf};
    return odd[r_.below(3)];
  }

  Command grow(const MixerState& s) {
    r_.with_nonfinite(0);
    const auto any = [&] {
      return s.strips.empty() ? StripId{1} : s.strips[r_.below(s.strips.size())].id;
    };
    switch (r_.below(6)) {
      case 0:
        return cmd::AddChannel{r_.coin() ? Width::Mono : Width::Stereo};
      case 1:
        return cmd::AddStrip{Width::Stereo};
      case 2:
        return cmd::Connect{source::Strip{any(), send::Post{-6.0f}}, dest::Strip{any()}};
      case 3:
        return cmd::Connect{source::Strip{any(), send::Pre{tap::PreFader{}, -12.0f}},
                            dest::Strip{any()}};
      case 4:
        return cmd::AddOsc{};
      default:
        return cmd::NewTemplate{"T" + std::to_string(r_.below(4))};
    }
  }

  // A strip of the state sent back whole with one value that is not finite.
  Command edit(const MixerState& s) {
    Strip e = s.strips[r_.below(s.strips.size())];
    switch (r_.below(9)) {
      case 0:
        e.fader_db = bad();
        break;
      case 1:
        e.trim_db = bad();
        break;
      case 2:
        e.secondary_trim_db = bad();
        break;
      case 3:
        e.pan = bad();
        break;
      case 4:
        e.stereo_width = bad();
        break;
      case 5:
        e.delay = r_.coin() ? InputDelay{delay::Ms{bad()}} : InputDelay{delay::Meters{bad()}};
        break;
      case 6:
        if (e.automix) e.automix->weight_db = bad();
        break;
      default:
        r_.with_nonfinite(4);
        r_.fill(e.section);
        break;
    }
    return cmd::SetStrip{e};
  }

  serde::testing::Random r_;
};

// Runs a random command sequence: every delta built on the way, and the state after each,
// hold finite floats only.
void run(MixerState s, Commands& gen, int steps, const std::string& what,
         std::map<std::string, int>& deltas_by) {
  ASSERT_EQ(bad_floats(s), "") << what << " to start from";
  for (int step = 0; step < steps; ++step) {
    const Command command = gen.next(s);
    const Outcome out = delta_for(s, command);
    if (!out.has_delta()) continue;
    ASSERT_EQ(bad_floats(out.delta()), "")
        << what << " step " << step << ": " << serde::to_debug(command).substr(0, 600);
    apply(s, out.delta());
    ASSERT_EQ(bad_floats(s), "") << what << " step " << step << ": "
                                 << serde::to_debug(command).substr(0, 600);
    if (!nonfinite_paths(command).empty()) ++deltas_by[std::string(command_name(command))];
  }
}

TEST(CheckFiniteTest, CommandsNeverLeaveANonFiniteFloatBehind) {
  ASSERT_GE(float_commands().size(), 20u);
  std::map<std::string, int> repaired;  // commands with bad floats that still made a delta
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    Commands gen(seed);
    run(fresh(), gen, 150, "fresh, seed " + std::to_string(seed), repaired);
  }
  for (std::uint64_t seed = 1; seed <= 80; ++seed) {
    serde::testing::Random r(1000 + seed);
    r.with_nonfinite(6);
    MixerState s = r.make<MixerState>();
    ensure_defaults(s);
    sanitize(s);
    Commands gen(seed);
    run(s, gen, 40, "repaired random state, seed " + std::to_string(seed), repaired);
  }
  // Worth something only if bad values met the repairs, not just the refusals.
  EXPECT_GE(repaired.size(), 4u);
  RecordProperty("repaired", static_cast<int>(repaired.size()));
}

// The load-time repair leaves no float that is not finite, wherever it was.
TEST(CheckFiniteTest, RepairLeavesOnlyFiniteFloats) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    serde::testing::Random r(seed);
    r.with_nonfinite(seed % 2 == 0 ? 3 : 10);
    MixerState s = r.make<MixerState>();
    ensure_defaults(s);
    sanitize(s);
    ASSERT_EQ(bad_floats(s), "") << "seed " << seed;
  }
}

// The strip a template holds, and the kind saved plug-in settings were captured from, are
// held to the ranges of a console strip's values.
TEST(CheckFiniteTest, RepairMendsTemplateStripsAndSavedKinds) {
  MixerState s = fresh();
  ensure_defaults(s);
  Strip channel = strip(1);
  channel.inserts.resize(1);
  channel.inserts[0].emplace(insert::Vst3{"/p.vst3"});
  s.strips = {channel};
  insert::Vst3 captured{"/p.vst3"};
  captured.mix = kNaN;
  captured.gain_db = -kInf;
  s.plugin_states = {PluginState{StripId{1}, 0, captured, {}}};
  Template t{7, "Vox"};
  t.file.strip = strip(9);
  t.file.strip.fader_db = kNaN;
  t.file.strip.trim_db = kInf;
  t.file.strip.late = late::Ms{kNaN};
  t.file.strip.automix = Automix{0, -kInf};
  t.file.strip.section.eq.bands[2].hz = kNaN;
  t.file.states = {SlotState{0, captured, {}}};
  s.templates = {t};
  s.next_template = 8;

  EXPECT_GE(sanitize(s), 7u);
  EXPECT_EQ(bad_floats(s), "");
  const Strip& mended = s.templates.at(0).file.strip;
  EXPECT_EQ(mended.fader_db, -90.0f);
  EXPECT_EQ(mended.trim_db, 0.0f);
  EXPECT_EQ(mended.late, Late{late::Off{}});
  EXPECT_EQ(mended.automix, (Automix{0, 0.0f}));
  const auto* kind = std::get<1>(s.templates.at(0).file.states.at(0)).vst3();
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->mix, 1.0f);
  EXPECT_EQ(kind->gain_db, 0.0f);
  ASSERT_EQ(s.plugin_states.size(), 1u);
  EXPECT_EQ(s.plugin_states[0].kind.vst3()->mix, 1.0f);
  EXPECT_EQ(sanitize(s), 0u);
}

// What a value that is not finite does on the wire, case by case: it is written as null,
// and the line is refused where the field is a plain float; an optional level reads back
// absent, and leaves the level as it was.
TEST(CheckFiniteTest, NonFiniteValuesOnTheWire) {
  const struct {
    const char* what;
    std::string line;
    const char* written;  // part of the line
    const char* error;    // what reading the line says, or "(read)"
  } cases[] = {
      {"SetLevels fader", serde::to_json(Command{cmd::SetLevels{StripId{12}, kNaN, {}, {}}}),
       R"({"SetLevels":{"strip":12,"fader_db":null,"mute":null,"pan":null}})", "(read)"},
      {"SetTemplateStrip fader",
       serde::to_json(Command{cmd::SetTemplateStrip{1, Width::Mono, kInf, SendKind::Pre}}),
       R"("fader_db":null,)", "invalid type: null, expected f32"},
      {"SetSendLevel", serde::to_json(Command{cmd::SetSendLevel{ConnId{3}, -kInf}}),
       R"({"SetSendLevel":{"conn":3,"db":null}})", "invalid type: null, expected f32"},
      {"SetFaderLevels", serde::to_json(Command{cmd::SetFaderLevels{{{StripId{2}, kNaN}}}}),
       R"({"SetFaderLevels":[[2,null]]})", "invalid type: null, expected f32"},
  };
  for (const auto& c : cases) {
    EXPECT_HAS(c.line, c.written) << c.what;
    const std::string error = test::json_error<Command>(c.line);
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.what << ": " << error;
  }

  Meters frame;
  frame.strips = {{StripId{12}, {kNaN, 0.25f}}};
  const auto sent = [](Delta d) {
    return ToUi{to_ui::Delta{std::make_shared<const Delta>(std::move(d))}};
  };
  const struct {
    const char* what;
    ToUi message;
    const char* written;
  } messages[] = {
      {"a meter level", ToUi{to_ui::Meters{frame}}, R"("strips":[[12,[null,0.25]]])"},
      {"Peaks seconds", sent(delta::Peaks{"take", kInf, {1, 2}}),
       R"({"Delta":{"Peaks":{"take":"take","seconds":null,"points":[1,2]}}})"},
      {"Tempo", sent(delta::Tempo{kNaN}), R"({"Delta":{"Tempo":null}})"},
  };
  for (const auto& m : messages) {
    const std::string line = serde::to_json(m.message);
    EXPECT_HAS(line, m.written) << m.what;
    const auto read = read_to_ui(line);
    ASSERT_FALSE(read) << m.what;
    EXPECT_HAS(read.error(), "invalid type: null, expected f");
  }

  // The SetLevels that came through with its level absent leaves the fader where it was.
  MixerState s = fresh();
  Strip kept = strip(12);
  kept.fader_db = -6.0f;
  s.strips = {kept};
  const auto line = serde::to_json(Command{cmd::SetLevels{StripId{12}, kNaN, true, kInf}});
  const auto back = read_command(line);
  ASSERT_TRUE(back) << back.error();
  const Outcome out = delta_for(s, *back);
  ASSERT_TRUE(out.has_delta()) << text(out);
  apply(s, out.delta());
  EXPECT_EQ(s.strips[0].fader_db, -6.0f);
  EXPECT_EQ(s.strips[0].pan, 0.0f);
  EXPECT_TRUE(s.strips[0].mute);
}

}  // namespace
}  // namespace proto
