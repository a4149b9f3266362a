// The console topology: which changes its readers hear of, and a property run of random
// accepted commands against the topology of a fresh snapshot.
#include "src/ui/app/console/topology.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/serde/api.hpp"
#include "src/serde/test_random.hpp"
#include "src/uikit/rx/core.hpp"

namespace ui::console {
namespace {

using namespace proto;
using namespace proto::check_testing;

// The tests reach these connections by index. 0 and 1 are the post and pre sends, whose levels the
// topology leaves out; 2 to 5 come from a port, a solo bus, an oscillator and a group send, whose
// sources it keeps whole.
MixerState start() {
  MixerState s = fresh();
  s.layers.resize(3);
  auto send = strip(3);
  send.send_of = StripId{1};
  s.strips = {strip(1), strip(2), send, strip(4)};
  s.next_id = 5;
  s.connections = {route(1, 1, 2, send::Post{-6.0f}),
                   route(2, 3, 4, pre(tap::PreFader{})),
                   from_port(3, port("in", 0), 1),
                   routing_testing::from_solo(4, 0, dest::Strip{StripId{2}}),
                   routing_testing::from_osc(5, 0, dest::Strip{StripId{4}}),
                   route(6, 1, 4, send::Group{})};
  s.next_conn = 7;
  s.oscs = {Osc{}};
  return s;
}

// The readers of a topology memo over a mirror signal, counted.
struct Readers {
  // The mirror and scope are declared before the memo because its initializer uses both, and
  // members are initialized in the order they are declared.
  rx::Signal<std::optional<MixerState>> mirror{std::optional<MixerState>{}};
  rx::Scope scope;
  // Runs again on each write to the mirror, but passes a change on only when the new topology
  // differs from the old one. That comparison is what the tests rely on.
  rx::Memo<std::optional<MixerState>> topology = rx::memo(&scope, [m = mirror] {
    return m.get() ? std::optional{app::console::topology_of(*m.get())} : std::nullopt;
  });
  int told = 0;
  Readers() {
    // An effect runs once just for being created, so that run is flushed and the count set back to
    // zero. It captures this, so a Readers must stay where it was built.
    rx::effect(scope, [this] {
      (void)topology.get();
      ++told;
    });
    rx::flush_effects();
    told = 0;
  }
  // Whether the readers were told of the write.
  bool write(const MixerState& s) {
    // Effects wait for the flush, so the count is compared only after it.
    const int before = told;
    mirror.set(s);
    rx::flush_effects();
    return told != before;
  }
};

// Each case makes one edit to the starting state and says whether the topology's readers should
// hear of it.
TEST(ConsoleTopologyTest, LevelsModesAndUnkeptFieldsNeverReachTheReaders) {
  using Edit = std::function<void(MixerState&)>;
  struct Case {
    const char* what;
    Edit edit;
    bool told;
  };
  const std::vector<Case> cases{
      {"fader", [](MixerState& s) { s.strips[0].fader_db = -12.0f; }, false},
      {"trims",
       [](MixerState& s) { s.strips[0].trim_db = 3.0f, s.strips[0].secondary_trim_db = 2.0f; },
       false},
      {"pan, width, mute",
       [](MixerState& s) {
         s.strips[1].pan = 0.5f, s.strips[1].stereo_width = 0.2f, s.strips[1].mute = true;
       },
       false},
      {"slot and gain modes",
       [](MixerState& s) {
         s.strips[0].slot_mode = SlotMode::Secondary, s.strips[0].gain_mode = GainMode::Tracking;
       },
       false},
      {"post send level",
       [](MixerState& s) {
         std::get<send::Post>(std::get<source::Strip>(s.connections[0].from).send).level_db = 0.0f;
       },
       false},
      {"pre send level",
       [](MixerState& s) {
         std::get<send::Pre>(std::get<source::Strip>(s.connections[1].from).send).level_db = -3.0f;
       },
       false},
      {"route pan, width, on, slot",
       [](MixerState& s) {
         s.connections[2].pan = 1.0f, s.connections[2].width = 0.0f, s.connections[2].on = false,
         s.connections[2].slot = InputSlot::Secondary;
       },
       false},
      {"oscillator settings",
       [](MixerState& s) {
         s.oscs[0].hz = 440.0f, s.oscs[0].level_db = -6.0f, s.oscs[0].on = true;
       },
       false},
      {"layer rename", [](MixerState& s) { s.layers[0].name = "Drums"; }, false},
      {"locked slots", [](MixerState& s) { s.locked_slots = {3}; }, false},
      {"tempo", [](MixerState& s) { s.tempo_bpm = 90.0f; }, false},
      {"a connection added", [](MixerState& s) { s.connections.push_back(route(9, 2, 4)); }, true},
      {"a strip renamed", [](MixerState& s) { s.strips[1].name = "Bass"; }, true},
      {"inserts",
       [](MixerState& s) { s.strips[0].inserts.push_back(InsertKind{insert::TestDelay{1}}); },
       true},
      {"an oscillator added", [](MixerState& s) { s.oscs.push_back(Osc{}); }, true},
      {"a send kind",
       [](MixerState& s) { std::get<source::Strip>(s.connections[0].from).send = send::Group{}; },
       true},
      {"a device", [](MixerState& s) { open_clock(s, 48000, 64); }, true},
  };
  // New readers for each case, so no edit leaks into the next. The first write goes from no state
  // to a topology and must be heard, which shows that a quiet second write is not just a dead
  // effect.
  for (const auto& c : cases) {
    Readers r;
    ASSERT_TRUE(r.write(start()));
    auto s = start();
    c.edit(s);
    EXPECT_EQ(r.write(s), c.told) << c.what;
  }

  // Routes from a port, a solo bus, an oscillator or a group send keep their source whole.
  const auto before = start();
  const auto t = app::console::topology_of(before);
  for (std::size_t i = 2; i < 6; ++i)
    EXPECT_EQ(t.connections[i].from, before.connections[i].from) << i;
  // The topology carries no layers at all, which is why renaming one is quiet.
  EXPECT_TRUE(t.layers.empty());
}

// Draws random commands that fit the current state. The same seed and states give the same
// commands, so a failure can be repeated from the seed it prints.
class Commands {
 public:
  explicit Commands(std::uint64_t seed) : r_(seed) {}

  // Mostly level moves, which the topology must not hear of, between changes it must.
  Command next(const MixerState& s) {
    switch (r_.below(16)) {
      case 0:
      case 1:
        // Braced initializers are evaluated left to right, so the random draws happen in a fixed
        // order.
        return cmd::SetLevels{any_strip(s), level(), r_.coin(), std::optional<float>{pan()}};
      case 2:
      case 3:
        return cmd::SetSendLevel{any_conn(s), level()};
      case 4:
        // A tenth of a level, so trims run from −9 to 1.
        return cmd::SetTrim{any_strip(s), r_.coin() ? InputSlot::Primary : InputSlot::Secondary,
                            level() / 10.0f};
      case 5:
        return cmd::SetGainMode{any_strip(s), r_.coin() ? GainMode::Off : GainMode::Tracking};
      case 6:
        return cmd::SetOsc{0, osc_edit::Hz{static_cast<float>(100 + r_.below(5000))}};
      case 7:
        return cmd::RenameLayer{0, "L" + std::to_string(r_.below(9))};
      case 8:
        return cmd::LockSlot{static_cast<std::uint8_t>(r_.below(16)), 0};
      case 9: {
        if (s.connections.empty()) return cmd::AddOsc{};
        // Resends a whole connection with only its pan and on state changed, which the topology
        // must treat as no change.
        auto c = s.connections[r_.below(s.connections.size())];
        c.pan = pan();
        c.on = r_.coin();
        return cmd::SetConnection{c};
      }
      case 10:
        // Both ends are drawn independently and may be the same strip. A command that is refused
        // is skipped by the test.
        return cmd::Connect{source::Strip{any_strip(s), send::Post{level()}},
                            dest::Strip{any_strip(s)}};
      case 11:
        return cmd::Disconnect{any_conn(s)};
      case 12:
        return cmd::AddStrip{r_.coin() ? Width::Mono : Width::Stereo};
      case 13:
        return cmd::RemoveStrip{any_strip(s)};
      case 14: {
        if (s.strips.empty()) return cmd::AddStrip{};
        Strip edit = s.strips[r_.below(s.strips.size())];
        // Only four names, so a strip often gets the one it already has. Then only the fader moves
        // and the readers must stay quiet, though the command is the same kind.
        edit.name = "E" + std::to_string(r_.below(4));
        edit.fader_db = level();
        return cmd::SetStrip{edit};
      }
      default:
        return cmd::AddOsc{};
    }
  }

 private:
  StripId any_strip(const MixerState& s) {
    // Avoids drawing from an empty list. The id then names no strip in the state.
    if (s.strips.empty()) return StripId{1};
    return s.strips[r_.below(s.strips.size())].id;
  }
  ConnId any_conn(const MixerState& s) {
    if (s.connections.empty()) return ConnId{1};
    return s.connections[r_.below(s.connections.size())].id;
  }
  // Draws 0 to 100, giving whole levels from −90 to 10.
  float level() { return static_cast<float>(r_.below(101)) - 90.0f; }
  // Draws 0 to 20, giving −1 to 1 in steps of 0.1.
  float pan() { return static_cast<float>(r_.below(21)) / 10.0f - 1.0f; }

  serde::testing::Random r_;
};

TEST(ConsoleTopologyTest, RandomAcceptedCommandsMatchAFreshSnapshotAndTellReadersOnChange) {
  int accepted = 0, told = 0, quiet = 0;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    Commands gen(seed);
    Readers r;
    MixerState s = start();
    // Gives the readers their starting state before the loop, so this first change is not counted.
    r.write(s);
    for (int step = 0; step < 60; ++step) {
      const auto command = gen.next(s);
      const auto outcome = delta_for(s, command);
      // A refused command has no delta and leaves the state alone, so there is nothing to compare.
      if (!outcome.has_delta()) continue;
      ++accepted;
      // Must be taken before apply, which changes s in place.
      const auto before = app::console::topology_of(s);
      apply(s, outcome.delta());
      // Going through JSON builds the state anew, as a full snapshot would, so the memo's value is
      // checked against one that shares nothing with s.
      const auto snapshot = serde::from_json<MixerState>(serde::to_json(s));
      ASSERT_TRUE(snapshot) << snapshot.error();
      const auto fresh_topology = app::console::topology_of(*snapshot);
      const bool changed = !(fresh_topology == before);
      const bool heard = r.write(s);
      ASSERT_EQ(r.topology.peek(), std::optional{fresh_topology})
          << "seed " << seed << " step " << step;
      // Checks both directions: a change the readers missed fails, and so does a call for nothing.
      // An accepted command that leaves the topology equal must be quiet.
      ASSERT_EQ(heard, changed) << "seed " << seed << " step " << step << ": " << json(command);
      (changed ? told : quiet)++;
    }
  }
  // Worth something only when both kinds of change happened often.
  EXPECT_GT(accepted, 500);
  // At most 30 × 60 = 1800 commands are tried. These floors keep the test from passing on a run
  // where nearly all were refused or all were of one kind.
  EXPECT_GT(told, 100);
  EXPECT_GT(quiet, 100);
}

}  // namespace
}  // namespace ui::console
