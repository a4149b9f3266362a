// Device aliases, preamp links and stored preamp values, and the strips that move with a
// stored gain.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/rules/validate.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// The device id that in() puts into ports. It has to agree with endpoint id 1 and alias 7 in
// consoles(), otherwise the lookup for these ports would end at "No console behind this input".
const std::string kStage = "aoip:1";

HwPort in(std::uint16_t channel, Width width = Width::Mono) {
  return port(kStage, channel, width);
}

// Builds one reported preamp row for alias 7. Without an amp the row still exists, and its source
// then decides the refusal: "Not patched" is passed on as it is, while "USB 3" comes out as "No
// preamp: USB 3".
Preamp amp(std::uint16_t channel, bool online, std::string source, bool with_amp,
           bool locked = false) {
  Preamp p;
  p.port = in(channel);
  p.alias = 7;
  p.online = online;
  p.source = std::move(source);
  if (with_amp)
    p.amp = Amp{"A", static_cast<std::uint16_t>(channel + 1), 20.0f, {-3.0f, 45.5f, 0.5f}};
  p.locked = locked;
  return p;
}

// A remote console behind channels 1–32 of endpoint 1, which receives 24 channels. Channel 0
// is live, 1 has no preamp, 2 is locked at the console, 3 is offline; the rest are unlisted.
MixerState consoles(bool writes = true) {
  MixerState s = fresh();
  AoipConfig e;
  e.id = 1;
  e.format = AoipFormat::Native;
  e.iface = Ipv4::of(192, 168, 1, 10);
  // 16 native channels plus the 8 of the one stream below give the 24 channels the endpoint
  // receives, so in(23) is the last one with a console and in(24) has none.
  e.native_rx = 16;
  e.receives = {AoipRx{Ipv4::of(239, 69, 1, 1), 5004, 8, "", {}}};
  AoipConfig far = e;
  far.id = 5;
  s.endpoints = {e};
  // Each alias gets to a different point of the lookup: 7 has both a link and an endpoint, 8 has a
  // link but its endpoint 5 is not in the state, and 9 has no link. The range {1, 32} counts from
  // 1, so it covers channels 0 to 31.
  s.aliases = {DeviceAlias{7, kStage, "Wing", AliasRange{1, 32}, std::nullopt},
               DeviceAlias{8, "aoip:5", "Gone", AliasRange{1, 8}, std::nullopt},
               DeviceAlias{9, "hw", "Unlinked", AliasRange{1, 8}, std::nullopt}};
  PreampLink link;
  link.alias = 7;
  link.name = "Wing";
  link.writes = writes;
  PreampLink gone = link;
  gone.alias = 8;
  s.preamp_links = {link, gone};
  s.preamps = {amp(0, true, "A1", true), amp(1, true, "Not patched", false),
               amp(2, true, "A3", true, true), amp(3, false, "", true),
               amp(4, true, "USB 3", false)};
  return s;
}

// Folds the result into one string, so that a table row can compare a refusal and both kinds of
// control in the same way.
std::string ctl_text(const MixerState& s, const HwPort& p) {
  const auto ctl = preamp_ctl(s, p);
  if (!ctl) return ctl.error();
  return ctl->live ? "live" : "store";
}

// The two columns also fix which reason wins. A missing preamp is reported before "Watch only",
// since channels 1 and 4 read the same in both, while "Watch only" comes before the lock, the
// offline state and the live state.
TEST(CheckPreamp, ControlMatrix) {
  struct Row {
    HwPort port;
    std::string writes;
    std::string watch_only;
  };
  const std::string none = "No console behind this input";
  const std::vector<Row> rows = {
      {port("hw", 0), none, none},      // an alias without a link
      {port("aoip:5", 0), none, none},  // a link, but no such endpoint
      {port("other", 0), none, none},   // no alias
      {in(32), none, none},             // past the alias
      {in(24), none, none},             // past the endpoint's 24 receive channels
      {in(23), "store", "Watch only"},  // not listed
      {in(3), "store", "Watch only"},   // offline
      {in(1), "Not patched", "Not patched"},
      {in(4), "No preamp: USB 3", "No preamp: USB 3"},
      {in(0), "live", "Watch only"},
      {in(0, Width::Stereo), "live", "Watch only"},  // the width does not count
      {in(2), "Remote Lock is on at the console: read only", "Watch only"},
  };
  const MixerState writing = consoles(true);
  const MixerState watching = consoles(false);
  for (const auto& r : rows) {
    EXPECT_EQ(ctl_text(writing, r.port), r.writes) << json(r.port);
    EXPECT_EQ(ctl_text(watching, r.port), r.watch_only) << json(r.port);
  }
  // Compares addresses, not values: the control points at the Amp inside the state's own row, so
  // it may only be used while that state and its preamp list stay unchanged.
  EXPECT_EQ(preamp_ctl(writing, in(0))->amp, &*writing.preamps[0].amp);
}

// The stored values an outcome holds; applying it writes exactly them.
PreampValues values_of(const MixerState& s, const Outcome& o) {
  // Fatal gtest assertions work only in functions that return void, so this one records a plain
  // failure and returns an empty list.
  if (!o.has_delta()) {
    ADD_FAILURE() << text(o);
    return {};
  }
  // Applies the delta to a copy, because expect_mirrored needs the state from before the change as
  // well as the one after it.
  MixerState after = s;
  apply(after, o.delta());
  expect_mirrored(s, o.delta(), after);
  // When strips move along with a gain, the outcome is a batch whose first entry holds the stored
  // values; otherwise the delta is that entry itself. If another kind came first, std::get would
  // throw and fail the test.
  const Delta& first = std::holds_alternative<delta::Batch>(o.delta())
                           ? std::get<delta::Batch>(o.delta()).list[0]
                           : o.delta();
  const auto& values = std::get<delta::PreampValues>(first).values;
  EXPECT_EQ(after.preamp_values, values);
  return values;
}

TEST(CheckPreamp, SetGainTable) {
  MixerState s = consoles();
  // Phantom is set here so that the loop below can show that a gain command keeps it. Channel 5
  // has no row among the preamps, so its gain is stored and not live.
  s.preamp_values = {{in(5), SavedPreamp{10.0f, true, std::nullopt}}};
  const float inf = std::numeric_limits<float>::infinity();
  // A list of 129 inputs is refused with the same text as an empty one.
  const std::vector<HwPort> many(129, in(5));
  struct Case {
    cmd::SetGain command;
    std::string want;  // a refusal, "nothing", or the gain stored for channel 5
  };
  // The gain is tested before the inputs: NaN with an empty list reads "not a gain". Gains out of
  // range are not refused but moved to the nearest limit, 50 to 45 and -10 to -3. One input that
  // can't be controlled refuses the whole command, even when channel 5 alone would pass.
  const std::vector<Case> cases = {
      {{{}, std::nanf("")}, "refused: not a gain"},
      {{{}, inf}, "refused: not a gain"},
      {{{in(5)}, -inf}, "refused: not a gain"},
      {{{}, 10.0f}, "refused: no inputs"},
      {{many, 10.0f}, "refused: no inputs"},
      {{{in(5)}, 50.0f}, "45"},
      {{{in(5)}, 45.5f}, "45"},  // a node's top above what a command stores
      {{{in(5)}, -10.0f}, "-3"},
      {{{in(5)}, 10.005f}, "10.005"},  // written, though too close to move a strip
      {{{in(5)}, 10.0f}, "nothing"},
      {{{in(0)}, 30.0f}, "nothing"},  // live: the engine sets it
      {{{in(0), in(5)}, 10.0f}, "nothing"},
      {{{in(5), in(1)}, 12.0f}, "refused: Not patched"},
      {{{in(5), port("hw", 0)}, 12.0f}, "refused: No console behind this input"},
  };
  for (const auto& c : cases) {
    const Outcome o = delta_for(s, c.command);
    std::string got = text(o);
    if (o.has_delta()) {
      const auto values = values_of(s, o);
      // The "?" stays when channel 5 is missing from the list, and -999 stands in for an unset
      // gain, so either case shows up as a mismatch in the comparison.
      got = "?";
      for (const auto& [p, saved] : values)
        if (p.channel == 5) got = short_number(saved.gain_db.value_or(-999.0f));
      EXPECT_EQ(values.size(), 1u) << "a live port stores nothing";
      EXPECT_EQ(values[0].second.phantom, true) << "only the gain changes";
    }
    EXPECT_EQ(got, c.want) << json(c.command);
  }
  // Channel 6 has nothing stored yet, so its entry is added after the one for channel 5, with the
  // gain set and the other two values unset.
  const Outcome fresh_entry = delta_for(s, cmd::SetGain{{in(6)}, 20.0f});
  const auto added = values_of(s, fresh_entry);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[1], (PreampValue{in(6), SavedPreamp{20.0f, std::nullopt, std::nullopt}}));
}

TEST(CheckPreamp, TrackingTrimFollowsTheGainWithANote) {
  MixerState s = consoles();
  s.preamp_values = {{in(5), SavedPreamp{10.0f}}, {in(6), SavedPreamp{10.0f}}};
  Strip mic = strip(1, "Mic");
  // A tracking strip moves its trim against the gain. From 10 to 16 dB is +6, so the trim of -20
  // would go to -26; it stops at the limit of -24, and that is what causes the notice.
  mic.gain_mode = GainMode::Tracking;
  mic.trim_db = -20.0f;
  mic.secondary_trim_db = 3.0f;
  Strip off = strip(2, "Off");  // gain mode Off: never moves
  s.strips = {mic, off};
  // The stereo port covers channels 5 and 6, which is why both have a stored gain and both appear
  // in the command. Only the primary slot is fed, so the secondary trim has nothing to follow.
  Connection feed = from_port(1, in(5, Width::Stereo), 1);
  feed.slot = InputSlot::Primary;
  Connection other = from_port(2, in(5, Width::Stereo), 2);
  other.slot = InputSlot::Primary;
  s.connections = {feed, other};

  // Channel 5 twice: one move of +6 dB per channel.
  const Outcome o = delta_for(s, cmd::SetGain{{in(5), in(6), in(5)}, 16.0f});
  ASSERT_TRUE(o.has_delta()) << text(o);
  const auto& list = std::get<delta::Batch>(o.delta()).list;
  // The stored values, the one strip that moved and its notice. The strip with gain mode Off is
  // fed by the same port but adds no entry.
  ASSERT_EQ(list.size(), 3u) << text(o);
  EXPECT_TRUE(std::holds_alternative<delta::PreampValues>(list[0]));
  const Strip& moved = std::get<delta::Strip>(list[1]).strip;
  EXPECT_EQ(moved.id, StripId{1});
  EXPECT_EQ(moved.trim_db, -24.0f);
  EXPECT_EQ(moved.secondary_trim_db, 3.0f) << "nothing feeds the secondary slot";
  EXPECT_EQ(std::get<delta::Notice>(list[2]).text, "Mic: Trim at -24 dB");
  values_of(s, o);

  // Within the limits there is no note; a small change moves nothing.
  s.strips[0].trim_db = 0.0f;
  // The first command was never applied to s, so the stored gains are still 10 dB: going to 4 is
  // -6, and the trim goes from 0 to +6.
  const Outcome quiet = delta_for(s, cmd::SetGain{{in(5), in(6)}, 4.0f});
  ASSERT_TRUE(quiet.has_delta());
  const auto& two = std::get<delta::Batch>(quiet.delta()).list;
  ASSERT_EQ(two.size(), 2u) << text(quiet);
  EXPECT_EQ(std::get<delta::Strip>(two[1]).strip.trim_db, 6.0f);
  // A change of 0.005 dB is still stored but moves no strip, so the values come alone and not in a
  // batch.
  EXPECT_EQ(text(delta_for(s, cmd::SetGain{{in(5), in(6)}, 10.005f})).find("Batch"),
            std::string::npos);
}

TEST(CheckPreamp, FollowingStripsMoveStagesKeysAndSends) {
  MixerState s = consoles();
  s.preamp_values = {{in(7), SavedPreamp{20.0f}}};
  Strip vox = strip(1, "Vox");
  // A following strip keeps its trim out of it and adjusts what depends on level instead: for +6
  // dB the gate threshold rises by 6, while the automix weight drops from 12 to 6 and the post
  // send from -3 to -9.
  vox.gain_mode = GainMode::Follow;
  vox.slot_mode = SlotMode::Primary;
  vox.automix = Automix{0, 12.0f};
  Strip keyed = strip(2, "Keyed");  // its gate listens to Vox
  keyed.key = Key{StripId{1}};
  // Both keys listen to Vox, so the compressor threshold would move like that of the gate, were it
  // not for the group this strip belongs to.
  keyed.comp_key = Key{StripId{1}};
  keyed.groups = {StripId{3}};
  Strip vca = strip(3, "VCA");
  vca.group = Group{};
  vca.group->stages[2] = true;  // shares the compressor: its threshold stays
  Strip bus = strip(4, "Bus");
  s.strips = {vox, keyed, vca, bus};
  Connection feed = from_port(1, in(7), 1);
  feed.slot = InputSlot::Primary;
  s.connections = {feed, route(2, 1, 4, send::Post{-3.0f})};

  const Outcome o = delta_for(s, cmd::SetGain{{in(7)}, 26.0f});  // +6 dB
  ASSERT_TRUE(o.has_delta()) << text(o);
  const auto& list = std::get<delta::Batch>(o.delta()).list;
  // The checks below rely on this order: stored values, the strip that is fed, the strip keyed
  // from it, then the send. Further entries may follow, hence "at least".
  ASSERT_GE(list.size(), 4u) << text(o);
  const Strip& v = std::get<delta::Strip>(list[1]).strip;
  EXPECT_EQ(v.id, StripId{1});
  EXPECT_EQ(v.automix->weight_db, 6.0f);
  EXPECT_EQ(v.section.gate.threshold_db, vox.section.gate.threshold_db + 6.0);
  const Strip& k = std::get<delta::Strip>(list[2]).strip;
  EXPECT_EQ(k.id, StripId{2});
  EXPECT_EQ(k.section.gate.threshold_db, keyed.section.gate.threshold_db + 6.0);
  EXPECT_EQ(k.section.comp.threshold_db, keyed.section.comp.threshold_db);
  const auto& send = std::get<delta::Connected>(list[3]).connection;
  EXPECT_EQ(send.id, ConnId{2});
  EXPECT_EQ(std::get<send::Post>(std::get<source::Strip>(send.from).send).level_db, -9.0f);
  values_of(s, o);
}

TEST(CheckPreamp, PhantomForgetCopyAndStore) {
  MixerState s = consoles();
  // Gain and the third value are set and phantom is unset, so each check below can tell a value
  // that was kept from one that was written.
  s.preamp_values = {{in(5), SavedPreamp{10.0f, std::nullopt, true}}};
  EXPECT_EQ(text(delta_for(s, cmd::SetPhantom{{}, true})), "refused: no inputs");
  EXPECT_EQ(values_of(s, delta_for(s, cmd::SetPhantom{{in(5)}, true}))[0].second,
            (SavedPreamp{10.0f, true, true}));
  EXPECT_EQ(text(delta_for(s, cmd::SetPhantom{{in(0)}, true})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::SetPhantom{{in(2)}, true})),
            "refused: Remote Lock is on at the console: read only");

  EXPECT_EQ(text(delta_for(s, cmd::ForgetPreamps{{}})), "refused: no inputs");
  EXPECT_EQ(text(delta_for(s, cmd::ForgetPreamps{{in(6)}})), "nothing");
  // The entry was stored under the mono port, yet the stereo port on the same channel removes it.
  // The delta carries the whole remaining list, which is empty here.
  EXPECT_EQ(text(delta_for(s, cmd::ForgetPreamps{{in(5, Width::Stereo)}})),
            R"({"PreampValues":[]})");

  const auto copy = [](HwPort from, HwPort to) { return cmd::CopyPreamps{{{from, to}}}; };
  EXPECT_EQ(text(delta_for(s, cmd::CopyPreamps{})), "refused: no inputs");
  EXPECT_EQ(text(delta_for(s, copy(in(9), in(6)))), "nothing") << "nothing stored at the source";
  // The target is checked even when there is nothing to copy: channel 9 has no stored values, but
  // the refusal still comes, not "nothing".
  EXPECT_EQ(text(delta_for(s, copy(in(9), port("hw", 0)))),
            "refused: No console behind this input");
  const auto copied = values_of(s, delta_for(s, copy(in(5), in(6))));
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[1], (PreampValue{in(6), SavedPreamp{10.0f, std::nullopt, true}}));
  // The target already holds all three values. Copying brings over 10 dB and the third value,
  // while phantom is unset at the source, so the target keeps its false.
  MixerState target = s;
  target.preamp_values.push_back({in(6), SavedPreamp{1.0f, false, false}});
  EXPECT_EQ(values_of(target, delta_for(target, copy(in(5), in(6))))[1].second,
            (SavedPreamp{10.0f, false, true}))
      << "unset source values leave the target's";

  const auto store = [](HwPort p, SavedPreamp v) { return cmd::StorePreamps{{{p, v}}}; };
  EXPECT_EQ(text(delta_for(s, cmd::StorePreamps{})), "refused: no inputs");
  EXPECT_EQ(text(delta_for(s, store(in(5), SavedPreamp{std::nanf("")}))), "refused: not a gain");
  EXPECT_EQ(text(delta_for(s, store(in(1), SavedPreamp{1.0f}))), "refused: Not patched");
  // A stored gain gets the same limits as one from SetGain, and the third value, which the command
  // leaves unset, stays true from the entry in s.
  for (const auto& [given, kept] : {std::pair{99.0f, 45.0f}, {45.5f, 45.0f}, {-10.0f, -3.0f}})
    EXPECT_EQ(values_of(s, delta_for(s, store(in(5), SavedPreamp{given, false})))[0].second,
              (SavedPreamp{kept, false, true}))
        << given;
  EXPECT_EQ(text(delta_for(s, store(in(5), SavedPreamp{}))), "nothing");

  // The stored list is full: a new input is refused, a known one still changes.
  MixerState full = s;
  // s already holds channel 5, so 1023 fillers bring the list to 1024. Channel 6 would need a new
  // entry and is refused; channel 5 only changes its own.
  for (std::uint16_t c = 0; full.preamp_values.size() < 1024; ++c)
    full.preamp_values.push_back({port("elsewhere", c), SavedPreamp{}});
  EXPECT_EQ(text(delta_for(full, cmd::SetPhantom{{in(6)}, true})),
            "refused: Too many stored inputs");
  EXPECT_TRUE(delta_for(full, cmd::SetPhantom{{in(5)}, false}).has_delta());
}

TEST(CheckPreamp, AliasesAndLinks) {
  MixerState s = consoles();
  std::vector<DeviceAlias> aliases = s.aliases;
  EXPECT_EQ(text(delta_for(s, cmd::SetAliases{aliases})), "nothing");
  aliases[0].name = "Wing 2";
  EXPECT_EQ(std::get<delta::Aliases>(delta_for(s, cmd::SetAliases{aliases}).delta()).aliases,
            aliases);
  // Moving takes the same list and the same checks as setting, but comes out as a delta of its own
  // kind.
  EXPECT_EQ(std::get<delta::AliasesMoved>(delta_for(s, cmd::MoveAliases{aliases}).delta()).aliases,
            aliases);
  aliases[0].name = " ";
  EXPECT_EQ(text(delta_for(s, cmd::SetAliases{aliases})), "refused: an alias needs a name");
  EXPECT_EQ(text(delta_for(s, cmd::MoveAliases{aliases})), "refused: an alias needs a name");

  std::vector<PreampLink> links = s.preamp_links;
  EXPECT_EQ(text(delta_for(s, cmd::SetPreampLinks{links})), "nothing");
  links.pop_back();
  EXPECT_EQ(std::get<delta::PreampLinks>(delta_for(s, cmd::SetPreampLinks{links}).delta()).links,
            links);
  // No alias has id 99. The expected text is taken from check_preamp_links itself, so this shows
  // that the command passes that refusal on unchanged.
  links[0].alias = 99;
  EXPECT_EQ(text(delta_for(s, cmd::SetPreampLinks{links})),
            "refused: " + *check_preamp_links(links, s.aliases));
}

}  // namespace
}  // namespace proto
