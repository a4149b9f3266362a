// The keyed mirror over real deltas: which of its signals each kind of delta wakes, and that
// the state it writes through the index is the one `proto::apply` makes.

#include "src/ui/connection/keyed.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/uikit/rx/core.hpp"

namespace ui::connection {
namespace {

namespace ct = proto::check_testing;
using proto::StripId;

// Strips 1 to 3, a post send 1 → 2 and a pre send 1 → 3 whose tap follows the strip's.
proto::MixerState base() {
  auto s = ct::fresh();
  for (std::uint32_t n = 1; n <= 3; ++n) s.strips.push_back(ct::strip(n, "S" + std::to_string(n)));
  s.connections.push_back(ct::route(1, 1, 2));
  s.connections.push_back(ct::route(2, 1, 3, ct::pre(proto::tap::PreFader{}, true)));
  // Both counters sit one past the ids used above: strips 1 to 3 and routes 1 and 2.
  s.next_id = 4;
  s.next_conn = 3;
  ct::open_clock(s, 48000, 64);
  return s;
}

// Runs the command through `proto::delta_for` against `s`, so a row applies the delta that the
// check itself makes. A refused command is recorded as a failure but doesn't end the test: the row
// goes on with an empty batch, which writes nothing.
proto::Delta checked(const proto::MixerState& s, proto::Command c) {
  auto out = proto::delta_for(s, c);
  EXPECT_TRUE(out.has_delta()) << ct::text(out);
  return out.has_delta() ? out.delta() : proto::Delta{proto::delta::Batch{}};
}

// Works on a copy, so `s` stays as it was. The strip must exist in `s`: the result of the lookup
// is dereferenced unchecked.
proto::Strip edited(const proto::MixerState& s, std::uint32_t id, auto&& f) {
  proto::Strip strip = *proto::find_strip(s.strips, StripId{id});
  f(strip);
  return strip;
}

// How often each reader ran again: strips 1 to 3 (and 9, not there yet), routes, device, rest
// and the shape.
struct Readers {
  std::map<std::string, int> runs;
  std::vector<rx::Memo<int>> memos;
  // The memos capture `this` and count into `runs`, so a Readers must stay where it was built; a
  // copy or a move would leave them pointing at the old object.
  Readers(rx::Scope& scope, Keyed& keyed) {
    const auto count = [&](std::string name, auto read) {
      memos.push_back(rx::memo(&scope, [this, name, read] {
        read();
        return ++runs[name];
      }));
      // A run made while the memo was being created is not a wake, so the count starts from zero
      // here.
      runs[name] = 0;
    };
    // Reading strip 9 before it exists still makes a signal for its id, so a write that wakes
    // everything must reach that reader too.
    for (std::uint32_t n : {1u, 2u, 3u, 9u})
      count("strip " + std::to_string(n), [&keyed, n] { keyed.strip(StripId{n}); });
    count("routes", [&keyed] { keyed.routes(); });
    count("device", [&keyed] { keyed.device(); });
    count("rest", [&keyed] { keyed.rest(); });
    count("shape", [&keyed] { keyed.shape(); });
  }
  // The map walks its names in alphabetical order, so the lists compared with this must be sorted
  // the same way.
  std::vector<std::string> woken() const {
    std::vector<std::string> out;
    for (const auto& [name, n] : runs)
      if (n > 0) out.push_back(name);
    return out;
  }
};

struct KeyedMirror : ::testing::Test {
  void SetUp() override { rx::bind_ui_thread(); }
};

TEST_F(KeyedMirror, EachDeltaWakesWhatItWrote) {
  const auto s = base();
  const std::vector<std::string> all{"device",  "rest",    "routes",  "shape",
                                     "strip 1", "strip 2", "strip 3", "strip 9"};
  // With the mark already set, a fader write leaves `rest_facts` equal before and after, so the
  // rest stays asleep.
  auto dirty = s;
  dirty.session.dirty = true;
  // Index 2 is strip 3. While it listens, even a fader move on strip 1 counts as a write of
  // everything.
  auto listening = s;
  listening.strips[2].section.comp.listen = true;
  auto loaded = ct::fresh();
  loaded.strips.push_back(ct::strip(9, "N"));
  struct Row {
    std::string what;
    proto::MixerState before;
    proto::Delta delta;
    std::vector<std::string> woken;
  };
  // The shape also wakes whenever the rest, the routes or the device do. That is why the first
  // fader move, which sets the dirty mark, lists it, while the second, on a dirty session,
  // doesn't.
  const std::vector<Row> rows{
      {"a fader move wakes its strip, and the rest for the first dirty mark",
       s,
       checked(s, proto::cmd::SetStrip{edited(s, 2, [](auto& x) { x.fader_db = -6; })}),
       {"rest", "shape", "strip 2"}},
      {"a second fader move of a dirty session wakes the strip alone",
       dirty,
       checked(s, proto::cmd::SetStrip{edited(s, 2, [](auto& x) { x.pan = 0.5f; })}),
       {"strip 2"}},
      {"a mute is more than a level: the strip and the shape",
       dirty,
       proto::delta::Strip{edited(s, 1, [](auto& x) { x.mute = true; })},
       {"shape", "strip 1"}},
      {"a send tap the routes follow moves latency: everything", s,
       checked(s, proto::cmd::SetStrip{edited(s, 1,
                                              [](auto& x) { x.send_tap = proto::tap::Input{}; })}),
       all},
      {"a rename is what other views are made of: everything", s,
       checked(s, proto::cmd::SetStrip{edited(s, 3, [](auto& x) { x.name = "Vox"; })}), all},
      {"a strip write while one listens may switch others off: everything", listening,
       proto::delta::Strip{edited(listening, 1, [](auto& x) { x.fader_db = -3; })}, all},
      {"a route", s, proto::delta::Connected{ct::route(3, 2, 3)}, {"rest", "routes", "shape"}},
      {"a route removed",
       s,
       proto::delta::Disconnected{proto::ConnId{1}},
       {"rest", "routes", "shape"}},
      {"the device state",
       s,
       proto::delta::DeviceState{proto::device_state::Closed{}},
       {"device", "shape"}},
      {"the tempo", s, checked(s, proto::cmd::SetTempo{90.0f}), {"rest", "shape"}},
      {"an event writes nothing", s, proto::delta::Notice{"hello"}, {}},
      {"a strip added", s, proto::delta::StripAt{ct::strip(9, "N"), 0, 5}, all},
      {"a strip removed", s, checked(s, proto::cmd::RemoveStrip{StripId{3}}), all},
      {"a session loaded", s, proto::delta::Loaded{std::make_shared<proto::MixerState>(loaded)},
       all},
      {"a batch wakes what its parts wrote",
       s,
       proto::delta::Batch{{proto::delta::Strip{edited(s, 1, [](auto& x) { x.mute = true; })},
                            proto::delta::Strip{edited(s, 3, [](auto& x) { x.fader_db = 2; })},
                            proto::delta::Tempo{100.0f}}},
       {"rest", "shape", "strip 1", "strip 3"}},
  };
  for (const auto& r : rows) {
    rx::Scope scope;
    rx::Signal<std::optional<proto::MixerState>> state{std::nullopt};
    Keyed keyed(state);
    // The mirror is filled before the readers exist, so this snapshot's own wake can't count as
    // one of theirs.
    keyed.snapshot(r.before);
    Readers readers(scope, keyed);
    for (auto& [name, n] : readers.runs) n = 0;
    keyed.apply(r.delta);
    EXPECT_EQ(readers.woken(), r.woken) << r.what;
    // The same delta applied without the index gives the state to compare with.
    auto expected = r.before;
    proto::apply(expected, r.delta);
    ASSERT_TRUE(state.peek()) << r.what;
    EXPECT_EQ(*state.peek(), expected) << r.what;
    // The index answers the state as written, by id.
    for (const auto& strip : expected.strips)
      EXPECT_EQ(keyed.find(strip.id), proto::find_strip(state.peek()->strips, strip.id)) << r.what;
  }
}

// A write of the state from outside the link (a test's, a restore) wakes every reader, and the
// index follows the new state rather than answering from the old one.
TEST_F(KeyedMirror, AWriteFromOutsideWakesEveryReader) {
  rx::Scope scope;
  rx::Signal<std::optional<proto::MixerState>> state{std::nullopt};
  Keyed keyed(state);
  keyed.snapshot(base());
  Readers readers(scope, keyed);
  for (auto& [name, n] : readers.runs) n = 0;
  auto other = base();
  // Strip 3 is now at index 0 and strip 1 at index 2, so a position remembered from the old state
  // would give the wrong strip.
  std::swap(other.strips[0], other.strips[2]);
  // This bypasses `Keyed`, so `own_` is false when the notification arrives: the index is
  // forgotten and every key ticks.
  state.set(other);
  // Four strip readers, the routes, the device, the rest and the shape.
  EXPECT_EQ(readers.woken().size(), 8u);
  EXPECT_EQ(keyed.find(StripId{3}), &state.peek()->strips[0]);
  // Without a mirror a delta writes nothing and wakes no key; the state's readers still hear.
  state.set(std::nullopt);
  // Clearing the state was an outside write too and woke the readers, so the counts start again.
  for (auto& [name, n] : readers.runs) n = 0;
  int heard = 0;
  auto whole = rx::memo(&scope, [&] {
    state.get();
    return ++heard;
  });
  EXPECT_EQ(keyed.apply(proto::delta::Tempo{100.0f}), Written{});
  EXPECT_TRUE(readers.woken().empty());
  // One run when the memo was made and one from `apply`, which updates the state signal even when
  // there is no mirror to write.
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(keyed.strip(StripId{1}), nullptr);
}

}  // namespace
}  // namespace ui::connection
