// Random command sequences against a state: the engine applies each delta it builds, and a
// mirror that started from the engine's snapshot applies the same deltas after they went
// over the wire. Both must stay equal, and the mirror's own check of each command must
// answer as the engine's did.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/random_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

class Commands {
 public:
  explicit Commands(std::uint64_t seed) : r_(seed) {}

  // A command aimed at what the state holds most of the time, else anything at all. Every
  // family has a few commands here, so their deltas meet each other's.
  Command next(const MixerState& s) {
    switch (r_.below(36)) {
      case 0:
        return cmd::SetSlot{layer(s), slot(), maybe_strip(s)};
      case 1:
        return cmd::LockSlot{slot(), layer(s)};
      case 2:
        return cmd::UnlockSlot{slot()};
      case 3:
        return cmd::SetLockedSlots{{slot(), slot(), slot()}};
      case 4:
        return cmd::AddLayer{};
      case 5: {
        std::vector<std::optional<StripId>> slots;
        for (std::uint64_t i = 0, n = r_.below(6); i < n; ++i) slots.push_back(maybe_strip(s));
        return cmd::InsertLayer{static_cast<std::uint16_t>(r_.below(s.layers.size() + 2)),
                                r_.make<std::string>(), slots};
      }
      case 6:
        return cmd::RenameLayer{layer(s), r_.make<std::string>()};
      case 7:
        return cmd::RemoveLayer{layer(s)};
      case 8:
        return cmd::MoveLayer{layer(s), layer(s)};
      case 9:
        return cmd::SetTempo{static_cast<float>(r_.below(400))};
      case 10:
        return cmd::SetMuteAll{r_.coin()};
      case 11: {
        Control c{place::Soft{static_cast<std::uint8_t>(r_.below(18))},
                  target::Mute{who::Strip{any_strip(s)}}};
        return cmd::SetControl{c.place, r_.coin() ? std::optional<Control>{c} : std::nullopt};
      }
      case 12:
        return cmd::SetInputSlot{r_.coin() ? InputSlot::Primary : InputSlot::Secondary};
      case 13:
        return cmd::AddStrip{r_.coin() ? Width::Mono : Width::Stereo};
      case 14:
        return cmd::AddChannel{r_.coin() ? Width::Mono : Width::Stereo};
      case 15:
        return cmd::RemoveStrip{any_strip(s)};
      case 16:
        return cmd::SetLevels{any_strip(s), level(), r_.coin(), std::nullopt};
      case 17:
        return cmd::Connect{source::Strip{any_strip(s), send::Post{level()}},
                            dest::Strip{any_strip(s)}};
      case 18:
        return cmd::Connect{source::Hw{port("in", static_cast<std::uint16_t>(r_.below(4)))},
                            dest::Strip{any_strip(s)}};
      case 19:
        return cmd::Connect{source::Strip{any_strip(s), send::Post{level()}},
                            dest::Hw{port("out", static_cast<std::uint16_t>(r_.below(4)))}};
      case 20:
        return cmd::Disconnect{any_conn(s)};
      case 21:
        return cmd::AddSendStrip{any_conn(s)};
      case 22:
        return cmd::SetSendLevel{any_conn(s), level()};
      case 23:
        return cmd::Solo{any_strip(s), r_.coin()};
      case 24:
        return cmd::AddOsc{};
      case 25:
        return cmd::NewTemplate{"T" + std::to_string(r_.below(4))};
      case 26:
        return cmd::AddFromTemplate{static_cast<std::uint32_t>(r_.below(3)),
                                    static_cast<std::uint16_t>(1 + r_.below(3)), std::nullopt};
      case 27:
        return cmd::SetRecallSafe{any_strip(s), r_.coin()};
      case 28:
        return cmd::SetSceneFade{static_cast<std::uint32_t>(r_.below(40000))};
      case 29:
        return cmd::MoveChannels{{any_strip(s)}, any_strip(s)};
      case 30: {
        if (s.strips.empty()) return cmd::AddStrip{};
        Strip edit = s.strips[r_.below(s.strips.size())];
        edit.fader_db = level();
        edit.name = "E" + std::to_string(r_.below(9));
        edit.mute = r_.coin();
        return cmd::SetStrip{edit};
      }
      default:
        return r_.make<Command>();
    }
  }

  Delta delta() { return r_.make<Delta>(); }
  bool coin() { return r_.coin(); }

 private:
  std::uint16_t layer(const MixerState& s) {
    return static_cast<std::uint16_t>(r_.below(s.layers.size() + 1));
  }
  std::uint8_t slot() { return static_cast<std::uint8_t>(r_.below(18)); }
  StripId any_strip(const MixerState& s) {
    if (s.strips.empty() || r_.below(8) == 0)
      return StripId{static_cast<std::uint32_t>(r_.below(50))};
    return s.strips[r_.below(s.strips.size())].id;
  }
  ConnId any_conn(const MixerState& s) {
    if (s.connections.empty() || r_.below(8) == 0)
      return ConnId{static_cast<std::uint32_t>(r_.below(50))};
    return s.connections[r_.below(s.connections.size())].id;
  }
  float level() { return static_cast<float>(r_.below(131)) - 100.0f; }
  std::optional<StripId> maybe_strip(const MixerState& s) {
    if (r_.below(4) == 0) return std::nullopt;
    return any_strip(s);
  }

  serde::testing::Random r_;
};

MixerState start() {
  MixerState s = fresh();
  s.layers.resize(3);
  Strip send = strip(3);
  send.send_of = StripId{1};
  s.strips = {strip(1), strip(2), send, strip(4)};
  s.next_id = 5;
  return s;
}

MixerState over_the_wire(const MixerState& s) {
  auto read = serde::from_json<MixerState>(serde::to_json(s));
  EXPECT_TRUE(read) << read.error();
  return read ? *read : MixerState{};
}

Delta delta_over_the_wire(const Delta& d) {
  const std::string line = serde::to_json(d);
  auto read = serde::from_json<Delta>(line);
  EXPECT_TRUE(read) << line << ": " << read.error();
  return read ? *read : Delta{delta::Stopping{}};
}

std::string differences(const MixerState& a, const MixerState& b) {
  std::string out;
  for (const auto& f : differing_fields(a, b)) out += f + " ";
  return out;
}

TEST(CheckConvergenceTest, MirrorsKeptByDeltasEqualTheEngine) {
  std::set<std::string> changed_by;  // the commands that made a delta at least once
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    Commands gen(seed);
    MixerState engine = start();
    MixerState mirror = over_the_wire(engine);
    ASSERT_EQ(mirror, engine);
    for (int step = 0; step < 60; ++step) {
      const Command command = gen.next(engine);
      const Outcome decided = delta_for(engine, command);
      const Outcome prechecked = delta_for(mirror, command);
      ASSERT_EQ(text(prechecked), text(decided)) << "seed " << seed << ": " << json(command);
      if (!decided.has_delta()) continue;
      changed_by.insert(std::string(command_name(command)));
      apply(engine, decided.delta());
      apply(mirror, delta_over_the_wire(decided.delta()));
      ASSERT_TRUE(mirror == engine) << "seed " << seed << " step " << step << ": "
                                    << differences(mirror, engine) << json(command);
    }
  }
  // The run is only worth something if the families' deltas met each other.
  EXPECT_GE(changed_by.size(), 25u);
}

// Deltas the engine makes of its own (reports, loads, events) converge the same way,
// whatever state they meet. A random delta is taken as the wire reads it (the reader
// repairs what no engine would send), then sent once more.
TEST(CheckConvergenceTest, AnyDeltaAppliesAlikeOnBothSides) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Commands gen(seed);
    MixerState engine = start();
    MixerState mirror = over_the_wire(engine);
    for (int step = 0; step < 12; ++step) {
      const Delta d = delta_over_the_wire(gen.delta());
      apply(engine, d);
      apply(mirror, delta_over_the_wire(d));
      ASSERT_TRUE(mirror == engine)
          << "seed " << seed << ": " << differences(mirror, engine) << json(d).substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace proto
