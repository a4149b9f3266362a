#include "src/proto/recall/switch_session.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/recall_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using recall_testing::FakeArms;

MixerState session() {
  MixerState s = fresh();
  s.strips = {strip(1, "Kick"), strip(2, "Snare")};
  for (auto& x : s.strips) x.inserts.resize(5);  // as a strip load leaves them
  s.next_id = 3;
  s.automix = {AutomixGroup{}};
  s.oscs = {Osc{}};
  return s;
}

const std::vector<Delta>& list_of(const SessionSwitch& s) {
  return std::get<delta::Batch>(s.delta).list;
}

template <class D>
std::vector<D> deltas_of(const SessionSwitch& s) {
  std::vector<D> out;
  for (const auto& d : list_of(s))
    if (const auto* x = std::get_if<D>(&d)) out.push_back(*x);
  return out;
}

std::size_t count_of(const std::vector<std::string>& notices, const std::string& line) {
  return static_cast<std::size_t>(std::count(notices.begin(), notices.end(), line));
}

TEST(SessionSwitch, TheSameSessionStillSetsTheRestOfTheConsole) {
  FakeArms arms;
  const MixerState s = session();
  const auto r = session_switch(s, s, arms.judge());
  ASSERT_TRUE(r) << r.error();
  const auto& list = list_of(*r);
  ASSERT_GE(list.size(), 7u);
  const std::size_t n = list.size();
  EXPECT_TRUE(std::holds_alternative<delta::InputSlot>(list[n - 7]));
  EXPECT_TRUE(std::holds_alternative<delta::Tempo>(list[n - 6]));
  EXPECT_TRUE(std::holds_alternative<delta::Controls>(list[n - 5]));
  EXPECT_TRUE(std::holds_alternative<delta::RecallSafe>(list[n - 4]));
  EXPECT_TRUE(std::holds_alternative<delta::ChannelOrder>(list[n - 3]));
  EXPECT_TRUE(std::holds_alternative<delta::RecallFade>(list[n - 2]));
  EXPECT_TRUE(std::holds_alternative<delta::Scene>(list[n - 1]));
  MixerState now = s;
  apply(now, r->delta);
  now.session = s.session;
  EXPECT_EQ(now, s);
}

// The file's stored preamps are switched to, as a full load takes them; equal ones add nothing.
TEST(SessionSwitch, TakesTheFilesStoredPreamps) {
  FakeArms arms;
  MixerState now = session();
  const HwPort kick{"aoip:7", 0, Width::Mono};
  now.preamp_values = {{kick, SavedPreamp{35.0f, std::nullopt, std::nullopt}}};
  MixerState file = now;
  file.preamp_values[0].second.gain_db = 20.0f;
  const auto r = session_switch(now, file, arms.judge());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(deltas_of<delta::PreampValues>(*r).size(), 1u);
  EXPECT_EQ(deltas_of<delta::PreampValues>(*r)[0].values, file.preamp_values);
  const auto same = session_switch(file, file, arms.judge());
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(deltas_of<delta::PreampValues>(*same).empty());
}

// Removing what the new session lacks repeats until the counts agree; a check that always
// refuses (or that answers nothing) must still let the switch end, with one notice each.
TEST(SessionSwitch, RepeatedStepsEndAtTheFirstRefusedOrUnchangedStep) {
  MixerState now = session();
  now.layers.resize(3);
  now.oscs.resize(3);
  now.solo_buses.resize(3);
  now.automix.resize(3);
  MixerState next = session();
  next.layers.resize(5);

  FakeArms refusing;
  refusing.override_ = [](const MixerState&, const Command&) -> std::optional<Outcome> {
    return refuse("not built yet");
  };
  auto r = session_switch(now, next, refusing.judge());
  ASSERT_TRUE(r) << r.error();
  for (const char* line : {"a layer: not built yet", "an oscillator: not built yet",
                           "a solo bus: not built yet", "an automix group: not built yet"})
    EXPECT_EQ(count_of(r->notices, line), 1u) << line;

  FakeArms idle;
  idle.override_ = [](const MixerState&, const Command& c) -> std::optional<Outcome> {
    if (std::holds_alternative<cmd::AddLayer>(c) || std::holds_alternative<cmd::RemoveOsc>(c))
      return Outcome{};
    return std::nullopt;
  };
  r = session_switch(now, next, idle.judge());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count_of(r->notices, "a layer: nothing changed"), 1u);
  EXPECT_EQ(count_of(r->notices, "an oscillator: nothing changed"), 1u);
  EXPECT_EQ(idle.of<cmd::AddLayer>().size(), 1u);
  EXPECT_EQ(idle.of<cmd::RemoveOsc>().size(), 1u);

  // The real checks, whichever of them are built by now, end too.
  (void)session_switch(now, next);
}

TEST(SessionSwitch, CountsComeDownToTheNewSessionButNeverBelowOne) {
  FakeArms arms;
  MixerState now = session();
  now.layers.resize(3);
  now.oscs.resize(3);
  now.solo_buses.resize(7);
  now.automix.resize(3);
  MixerState next = session();
  next.layers.clear();
  next.oscs.clear();
  next.automix.clear();
  const auto r = session_switch(now, next, arms.judge());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->notices, std::vector<std::string>{});
  MixerState after = now;
  apply(after, r->delta);
  EXPECT_EQ(after.layers.size(), 1u);
  EXPECT_EQ(after.oscs.size(), 1u);
  EXPECT_EQ(after.automix.size(), 1u);
  std::vector<std::uint8_t> buses;
  for (const auto& c : arms.of<cmd::RemoveSoloBus>()) buses.push_back(c.bus);
  EXPECT_EQ(buses, (std::vector<std::uint8_t>{7, 6, 5, 4, 3, 2, 1}));

  FakeArms more;
  next = session();
  next.oscs.resize(10);
  next.oscs[9].hz = 50;
  const auto many = session_switch(session(), next, more.judge());
  ASSERT_TRUE(many);
  ASSERT_EQ(deltas_of<delta::Oscs>(*many).size(), 1u);
  EXPECT_EQ(deltas_of<delta::Oscs>(*many)[0].oscs.size(), 8u);
}

TEST(SessionSwitch, StripsRemovedMappedAndRenamedDevicesTaken) {
  FakeArms arms;
  MixerState now = session();
  now.strips.push_back(strip(3, "Gone"));
  now.strips.push_back(strip(4, "VCA"));
  now.strips.back().group = Group{};
  now.recall_safe = {StripId{1}, StripId{2}};
  now.next_id = 5;
  now.endpoints = {AoipConfig{}, AoipConfig{}};
  now.endpoints[0].id = 1;
  now.endpoints[1].id = 2;
  now.links = {LinkConfig{1, "Old"}};
  MixerState next = session();
  next.strips[0].id = StripId{11};  // found by name
  next.strips[0].fader_db = -8;
  next.recall_safe = {StripId{11}};
  next.channel_list = {StripId{2}, StripId{11}};
  next.endpoints = now.endpoints;
  next.endpoints[0].name = "Renamed";
  next.endpoints[1].name = "Elsewhere";
  next.endpoints[1].rate = 96000;
  next.links = {LinkConfig{1, "New"}};

  const auto r = session_switch(now, next, arms.judge());
  ASSERT_TRUE(r) << r.error();
  std::vector<StripId> removed;
  for (const auto& c : arms.of<cmd::RemoveStrip>()) removed.push_back(c.strip);
  EXPECT_EQ(removed, (std::vector<StripId>{StripId{3}, StripId{4}}));
  ASSERT_EQ(arms.of<cmd::SetAoip>().size(), 1u);
  EXPECT_EQ(arms.of<cmd::SetAoip>()[0].endpoints[0].name, "Renamed");
  EXPECT_EQ(arms.of<cmd::SetAoip>()[0].endpoints[1].name, "") << "another stream keeps its own";
  EXPECT_EQ(arms.of<cmd::SetLinks>().at(0).links, next.links);

  MixerState after = now;
  apply(after, r->delta);
  EXPECT_EQ(after.strips[0].fader_db, -8) << "a recall-safe strip is switched too";
  EXPECT_EQ(after.recall_safe, std::vector<StripId>{StripId{1}});
  EXPECT_EQ(after.channel_list, (std::vector<StripId>{StripId{2}, StripId{1}}));
}

// A strip the new session lacks holds a hardware output the new session gives another
// strip: the output is free once the switch is done, whichever way round it runs, and the
// incoming strip takes it with the real checks, without a notice.
TEST(SessionSwitch, AnOutputOfAStripThatGoesPassesToTheIncomingStrip) {
  const HwPort stage = port("clock", 0, Width::Stereo);
  const auto console = [&](std::uint32_t id, const char* name) {
    MixerState s = fresh();
    open_clock(s, 48000, 64);
    s.strips = {strip(id, name)};
    s.strips[0].width = Width::Stereo;
    s.strips[0].inserts = {InsertKind{insert::TestDelay{1}}};
    s.channel_list = {StripId{id}};
    s.layers[0].slots = {StripId{id}};
    s.connections = {to_port(1, id, stage, send::Post{})};
    s.next_id = id + 1;
    s.next_conn = 2;
    return s;
  };
  const MixerState big = console(1, "Ch 1");
  const MixerState friday = console(5, "Kick In");
  struct Case {
    const MixerState* now;
    const MixerState* next;
  };
  for (const auto& [now, next] : {Case{&big, &friday}, Case{&friday, &big}}) {
    const std::string& incoming = next->strips[0].name;
    EXPECT_EQ(switch_verdict(*now, *next),
              "Switches seamlessly: 1 channel added (come up as their plugins load) · 1 channel "
              "removed");
    const auto r = session_switch(*now, *next);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->notices, std::vector<std::string>{}) << incoming;
    MixerState after = *now;
    apply(after, r->delta);
    ASSERT_EQ(after.strips.size(), 1u) << incoming;
    EXPECT_EQ(after.strips[0].name, incoming);
    ASSERT_EQ(after.connections.size(), 1u) << incoming;
    EXPECT_EQ(after.connections[0].from, Source(source::Strip{after.strips[0].id, send::Post{}}))
        << incoming;
    EXPECT_EQ(after.connections[0].to, Dest(dest::Hw{stage})) << incoming;
  }
}

struct Vca {
  const char* name;
  std::array<bool, 5> stages, slots;
};
constexpr std::array<bool, 5> kComp{false, false, true, false, false};

// Kick In and Snare, members of each control strip in `vcas`, their compressors set alike.
MixerState drums(const std::vector<Vca>& vcas) {
  MixerState s = fresh();
  s.strips = {strip(1, "Kick In"), strip(2, "Snare")};
  std::uint32_t id = 3;
  for (const auto& v : vcas) {
    s.strips.push_back(strip(id, v.name));
    s.strips.back().group = Group{true, true, v.stages, v.slots};
    for (std::size_t m = 0; m < 2; ++m) s.strips[m].groups.push_back(StripId{id});
    ++id;
  }
  for (std::size_t m = 0; m < 2; ++m) {
    s.strips[m].section.comp.on = true;
    s.strips[m].section.comp.threshold_db = -30.0;
  }
  for (const auto& x : s.strips) s.channel_list.push_back(x.id);
  s.next_id = id;
  return s;
}

// The same console, its file listing the strip `name` first of its control strips: the
// console's order stays.
MixerState listed_first(MixerState s, std::string_view name) {
  const auto it = std::find_if(s.strips.begin(), s.strips.end(),
                               [&](const Strip& x) { return x.name == name; });
  std::rotate(s.strips.begin() + 2, it, it + 1);
  return s;
}

const Strip& named(const MixerState& s, std::string_view name) {
  const auto it = std::find_if(s.strips.begin(), s.strips.end(),
                               [&](const Strip& x) { return x.name == name; });
  EXPECT_NE(it, s.strips.end()) << name;
  return *it;
}

// A control strip's stage and slot shares are the file's after a switch, with the real
// checks: onto the same session, onto one whose control strip shares otherwise, onto one
// without it (the switch adds it), and a share that moves to another control strip of the
// same members, the one that takes it coming first in the file. The members keep the file's
// values.
TEST(SessionSwitch, ControlStripsTakeTheFilesShares) {
  const MixerState shared = drums({{"Drum VCA", kComp, {false, true}}});
  const MixerState apart = drums({{"Drum VCA", {}, {}}});
  const MixerState without = drums({});
  const MixerState through_1 = drums({{"VCA 2", {}, {}}, {"VCA 1", kComp, {}}});
  const MixerState through_2 = drums({{"VCA 2", kComp, {}}, {"VCA 1", {}, {}}});
  const MixerState through_1_listed_first = listed_first(through_1, "VCA 1");
  struct Case {
    const char* what;
    const MixerState* now;
    const MixerState* next;
  };
  for (const auto& c :
       {Case{"onto itself", &shared, &shared}, Case{"sharing on", &apart, &shared},
        Case{"sharing off", &shared, &apart}, Case{"a new control strip", &without, &shared},
        Case{"to the first control strip", &through_1, &through_2},
        Case{"to the second control strip", &through_2, &through_1_listed_first}}) {
    EXPECT_EQ(switch_verdict(*c.now, *c.next), "Switches seamlessly: nothing changes") << c.what;
    const auto r = session_switch(*c.now, *c.next);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->notices, std::vector<std::string>{}) << c.what;
    MixerState after = *c.now;
    apply(after, r->delta);
    ASSERT_EQ(after.strips.size(), c.next->strips.size()) << c.what;
    std::vector<StripId> vcas;
    for (const StripId id : after.channel_list) {
      const Strip* vca = find_strip(after.strips, id);
      ASSERT_NE(vca, nullptr) << c.what;
      if (!vca->group) continue;
      EXPECT_EQ(vca->group, named(*c.next, vca->name).group) << c.what << ": " << vca->name;
      vcas.push_back(vca->id);
    }
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(after.strips[i].groups, vcas) << c.what;
      EXPECT_EQ(after.strips[i].section, c.next->strips[i].section) << c.what;
    }
  }
}

// A control strip whose load is refused keeps the shares it had, though its file turns them
// off: the recall turns off early only the shares of control strips whose loads it takes, so a
// share the refused one would have given another control strip stays its own.
TEST(SessionSwitch, AControlStripWhoseLoadIsRefusedKeepsItsShares) {
  const MixerState shared = drums({{"Drum VCA", kComp, {false, true}}});
  const MixerState apart = drums({{"Drum VCA", {}, {}}});
  const MixerState through_1 = drums({{"VCA 2", {}, {}}, {"VCA 1", kComp, {}}});
  const MixerState through_2 = drums({{"VCA 2", kComp, {}}, {"VCA 1", {}, {}}});
  struct Case {
    const char* what;
    const MixerState* now;
    const MixerState* next;
    const char* refused;
    std::vector<std::string> notices;
  };
  for (const auto& c : std::vector<Case>{
           {"its shares off", &shared, &apart, "Drum VCA", {"Drum VCA: held by the test"}},
           {"its share moved to another",
            &through_1,
            &through_2,
            "VCA 1",
            {"VCA 2: the Compressor's share: Kick In already shares its Compressor through VCA 1",
             "VCA 1: held by the test"}}}) {
    const StripId held = named(*c.now, c.refused).id;
    const Judge judge = [&](const MixerState& s, const Command& command) {
      if (const auto* set = std::get_if<cmd::SetStrip>(&command); set && set->strip.id == held)
        return refuse("held by the test");
      return delta_unchecked(s, command);
    };
    const auto r = session_switch(*c.now, *c.next, judge);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->notices, c.notices) << c.what;
    MixerState after = *c.now;
    apply(after, r->delta);
    // The other control strip cannot take a share the refused one kept.
    for (const auto& vca : after.strips) {
      if (vca.group) {
        EXPECT_EQ(vca.group, named(*c.now, vca.name).group) << c.what << ": " << vca.name;
      }
    }
  }
}

// Without an order of the user's own the console order follows the file's strips, and a
// switch numbers the channels as opening the file whole would: a strip the recall adds takes
// its place in the file, not the end. An order that names every channel is the file's too.
TEST(SessionSwitch, ChannelsTakeTheFilesConsoleOrder) {
  const auto show = [](std::vector<std::pair<std::uint32_t, const char*>> channels,
                       std::vector<std::uint32_t> order) {
    MixerState s = fresh();
    for (const auto& [id, name] : channels) {
      s.strips.push_back(strip(id, name));
      s.next_id = std::max(s.next_id, id + 1);
    }
    for (const auto id : order) s.channel_list.push_back(StripId{id});
    return s;
  };
  const auto names = [](const MixerState& s) {
    std::vector<std::string> out;
    for (const auto id : channel_order(s)) out.push_back(find_strip(s.strips, id)->name);
    return out;
  };
  // Keys is channel 2 of A; B has none but Talkback in its place.
  const MixerState a = show({{1, "Guitar"}, {2, "Keys"}, {3, "Lead Vocal"}, {4, "BV 1"}}, {});
  const MixerState b = show({{1, "Guitar"}, {5, "Talkback"}, {3, "Lead Vocal"}, {4, "BV 1"}}, {});
  // An order of the file's own for some channels only: those it leaves out follow the strips.
  const MixerState some = show({{1, "Guitar"}, {2, "Keys"}, {3, "Lead Vocal"}, {4, "BV 1"}}, {4});
  const MixerState own =
      show({{1, "Guitar"}, {2, "Keys"}, {3, "Lead Vocal"}, {4, "BV 1"}}, {3, 2, 1, 4});
  struct Case {
    const char* what;
    const MixerState* now;
    const MixerState* next;
  };
  for (const auto& c :
       {Case{"A over B", &b, &a}, Case{"B over A", &a, &b}, Case{"a part order over B", &b, &some},
        Case{"an own order over B", &b, &own}, Case{"B over an own order", &own, &b}}) {
    const auto r = session_switch(*c.now, *c.next);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->notices, std::vector<std::string>{}) << c.what;
    MixerState after = *c.now;
    apply(after, r->delta);
    EXPECT_EQ(names(after), names(*c.next)) << c.what;
  }
}

TEST(SessionSwitch, TemplatesEndInTheNewOrder) {
  const auto tmpl = [](std::uint32_t id, const char* name) {
    Template t;
    t.id = id;
    t.name = name;
    t.file.strip = strip(4294967290u - id, name);
    t.file.states.emplace_back(0, InsertKind{insert::TestDelay{1}}, StateBlob{});
    return t;
  };
  struct Case {
    std::vector<Template> now, next;
    std::vector<std::uint32_t> removed, added;
  };
  const Case cases[] = {
      {{tmpl(1, "A"), tmpl(2, "B")}, {tmpl(2, "B"), tmpl(1, "A")}, {1, 2}, {2, 1}},
      {{tmpl(1, "A"), tmpl(2, "B")}, {tmpl(1, "A"), tmpl(2, "B"), tmpl(3, "C")}, {}, {3}},
      {{tmpl(1, "A"), tmpl(2, "B")}, {tmpl(3, "C"), tmpl(1, "A")}, {1, 2}, {3, 1}},
  };
  for (const auto& c : cases) {
    FakeArms arms;
    MixerState now = session();
    now.templates = c.now;
    for (auto& t : now.templates) t.file.states.clear();  // the state holds no plug-in settings
    MixerState next = session();
    next.templates = c.next;
    const auto r = session_switch(now, next, arms.judge());
    ASSERT_TRUE(r) << r.error();
    std::vector<std::uint32_t> removed, added;
    for (const auto& d : deltas_of<delta::TemplateRemoved>(*r)) removed.push_back(d.id);
    for (const auto& d : deltas_of<delta::Template>(*r)) {
      added.push_back(d.template_.id);
      EXPECT_TRUE(d.template_.file.states.empty());
    }
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(added, c.added);
    MixerState after = now;
    apply(after, r->delta);
    ASSERT_EQ(after.templates.size(), c.next.size());
    for (std::size_t i = 0; i < c.next.size(); ++i) EXPECT_EQ(after.templates[i].id, c.next[i].id);
  }
}

}  // namespace
}  // namespace proto
