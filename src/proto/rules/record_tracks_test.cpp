// The state-free parts of a take's track list: which strips record, the track limit, the
// tracks' fields and file names, and budgets in samples.

#include <gtest/gtest.h>

#include <cmath>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/record_tracks.hpp"

namespace {

using proto::Connection;
using proto::HwPort;
using proto::StripChannel;
using proto::StripId;
using proto::Width;

proto::Strip strip(std::uint32_t id, std::string name, Width width = Width::Mono) {
  proto::Strip s;
  s.id = StripId{id};
  s.name = std::move(name);
  s.width = width;
  return s;
}

// Strips 3, 4 and 5 are turned into kinds that are not ordinary, strip 6 goes straight to hardware
// and id 9 names no strip, so only 1 and 2 are left to record.
TEST(RecordTracks, RecordedStrips) {
  std::vector<proto::Strip> strips = {strip(1, "Vocal"),  strip(2, "Drums", Width::Stereo),
                                      strip(3, "Ctl"),    strip(4, "Send"),
                                      strip(5, "Editor"), strip(6, "Direct")};
  // Indexes count from 0 and ids from 1, so strips[2] is id 3. Each of these three fields alone is
  // enough to keep its strip out.
  strips[2].group = proto::Group{};
  strips[3].send_of = StripId{1};
  strips[4].edits = 7;
  Connection direct;
  direct.from = proto::source::Strip{StripId{6}, {}};
  direct.to = proto::dest::Hw{HwPort{"out", 0, Width::Mono}};
  // A route to another strip does not rule out its source: strip 1 is still expected below.
  Connection to_strip;
  to_strip.from = proto::source::Strip{StripId{1}, {}};
  to_strip.to = proto::dest::Strip{StripId{2}};

  // Id 2 stands at both ends of the list, to show that repeats are kept and that the wanted order,
  // not the strips' order, decides.
  const std::vector<StripId> wanted = {StripId{2}, StripId{3}, StripId{4}, StripId{5},
                                       StripId{6}, StripId{9}, StripId{1}, StripId{2}};
  EXPECT_EQ(
      proto::recorded_strips(wanted, strips, {direct, to_strip}, 0),
      (std::vector<StripChannel>{
          {StripId{2}, 0}, {StripId{2}, 1}, {StripId{1}, 0}, {StripId{2}, 0}, {StripId{2}, 1}}));
}

// Forty stereo strips would need 80 entries, more than any case here leaves free, so the limit has
// to cut the list.
TEST(RecordTracks, LimitOf256Tracks) {
  std::vector<proto::Strip> strips;
  std::vector<StripId> wanted;
  for (std::uint32_t i = 1; i <= 40; ++i) {
    strips.push_back(strip(i, "S", Width::Stereo));
    wanted.push_back(StripId{i});
  }
  // 200 outputs leave 256 - 200 = 56 entries, and two channels a strip make that strips 1 to 28.
  const auto kept = proto::recorded_strips(wanted, strips, {}, 200);
  EXPECT_EQ(kept.size(), 56u);  // the first 28 strips
  EXPECT_EQ(kept.back(), (StripChannel{StripId{28}, 1}));
  // 200 outputs and 56 strip entries fill all 256 places, leaving no input.
  EXPECT_EQ(proto::inputs_room(200, kept.size()), 0u);
  EXPECT_TRUE(proto::recorded_strips(wanted, strips, {}, 256).empty());
  // More outputs than the limit must give no room. An unsigned 256 - 300 would wrap to a huge
  // count instead, here and in inputs_room below.
  EXPECT_TRUE(proto::recorded_strips(wanted, strips, {}, 300).empty());
  EXPECT_EQ(proto::inputs_room(300, 0), 0u);
  // 256 - 10 - 6 = 240.
  EXPECT_EQ(proto::inputs_room(10, 6), 240u);
}

TEST(RecordTracks, TrackFieldsAndFileNames) {
  // Port channels count from 0, so channel 2 goes with the label "Stage In 3".
  const HwPort in3{"coreaudio:Stage", 2, Width::Mono};
  auto one = proto::port_track(3, proto::track_kind::Input{}, in3, "Stage In 3", {"Vocal"}, 7);
  EXPECT_EQ(one.file, "03 Stage In 3 - Vocal.wav");
  EXPECT_EQ(one.origin, in3);
  EXPECT_EQ(one.in_latency, 7u);
  EXPECT_FALSE(one.plays_to);
  // With two strips no single name fits, so the file name ends after the label; the same holds for
  // no strips.
  EXPECT_EQ(proto::port_track(3, proto::track_kind::Input{}, in3, "Stage In 3", {"A", "B"}, 0).file,
            "03 Stage In 3.wav");
  EXPECT_EQ(proto::port_track(3, proto::track_kind::Output{}, in3, "Stage In 3", {}, 0).file,
            "03 Stage In 3.wav");
  // Two digits are the minimum, not a fixed width: 3 is padded to "03" and 100 stays whole.
  EXPECT_EQ(proto::port_track(100, proto::track_kind::Output{}, in3, "Out", {}, 0).file,
            "100 Out.wav");
  // Characters a file name cannot hold become "_", dots at the ends go, spaces are trimmed.
  EXPECT_EQ(proto::port_track(2, proto::track_kind::Input{}, in3, " A/B:C ", {"..x\ty.."}, 0).file,
            "02 A_B_C - x_y.wav");

  const auto drums = strip(12, "Drums", Width::Stereo);
  const auto left = proto::strip_track(14, drums, 0, 480);
  const auto right = proto::strip_track(15, drums, 1, 480);
  EXPECT_EQ(left.file, "14 Drums L.wav");
  EXPECT_EQ(right.label, "Drums R");
  // A strip track's origin carries the strip's channel, 0 for left and 1 for right, which keeps
  // the two sides apart.
  EXPECT_EQ(left.origin, (HwPort{"", 0, Width::Mono}));
  EXPECT_EQ(right.origin, (HwPort{"", 1, Width::Mono}));
  // The side goes into the label only; the strips list holds the bare strip name.
  EXPECT_EQ(left.strips, std::vector<std::string>{"Drums"});
  EXPECT_EQ(left.kind, proto::TrackKind{proto::track_kind::Strip{StripId{12}}});
  // A strip track never names its strip a second time.
  EXPECT_EQ(proto::strip_track(4, strip(1, "Vox"), 0, 0).file, "04 Vox.wav");
}

// A console on an open clock device "desk" (8 in, 8 out, 96 kHz) with an open follower "box"
// whose way out adds 600 frames; inputs 1 and 3 of the desk feed strips.
struct Console {
  proto::MixerState state;
  Console() {
    state.device = proto::DeviceInfo{"desk", "Desk"};
    state.device_state = proto::device_state::Open{96000, 8, 8, 64};
    state.secondaries = {{proto::DeviceInfo{"box", "Box"}}};
    // The last number is the 600 frames of the way out, which TrackList sees taken off the latency
    // of an output on this device.
    state.secondary_states = {{"box", proto::device_state::Open{96000, 8, 8, 64}, 0, 600}};
    state.strips = {strip(1, "Vocal"), strip(2, "Drums", Width::Stereo), strip(3, "Keys")};
    // Channel 2 is patched before channel 0, and channel 0 feeds two strips, so RecordSet can see
    // both the sorting and the removal of duplicates. The device "closed" appears nowhere else in
    // the state, so its route must not count.
    patch(HwPort{"desk", 2, Width::Mono}, 1);
    patch(HwPort{"desk", 0, Width::Mono}, 2);
    patch(HwPort{"desk", 0, Width::Mono}, 3);
    patch(HwPort{"closed", 0, Width::Mono}, 3);
  }
  void patch(HwPort from, std::uint32_t to) {
    Connection c;
    // Ids follow the list's length, starting at 1; they stay unique as long as connections are
    // only appended.
    c.id = proto::ConnId{static_cast<std::uint32_t>(state.connections.size() + 1)};
    c.from = proto::source::Hw{std::move(from)};
    c.to = proto::dest::Strip{StripId{to}};
    state.connections.push_back(c);
  }
};

TEST(RecordTracks, RecordSet) {
  Console c;
  // Four routes give two inputs: desk 0 is listed once though it feeds strips 2 and 3, and it
  // comes ahead of desk 2.
  EXPECT_EQ(proto::record_set(c.state),
            (std::vector<HwPort>{{"desk", 0, Width::Mono}, {"desk", 2, Width::Mono}}));
  // "closed" is not an open device and channel 9 lies past the desk's 8 inputs, so two of the four
  // picks remain. Unpatched ports are fine here, since a pick replaces the patched inputs.
  c.state.record.pick = std::vector<HwPort>{{"desk", 5, Width::Mono},
                                            {"closed", 1, Width::Mono},
                                            {"box", 1, Width::Mono},
                                            {"desk", 9, Width::Mono}};
  EXPECT_EQ(proto::record_set(c.state),
            (std::vector<HwPort>{{"desk", 5, Width::Mono}, {"box", 1, Width::Mono}}));
  // An empty pick is a choice of no inputs, unlike an absent pick, which falls back to the patched
  // inputs.
  c.state.record.pick = std::vector<HwPort>{};
  EXPECT_TRUE(proto::record_set(c.state).empty());
  c.state.record.pick.reset();
  c.state.connections.clear();
  EXPECT_TRUE(proto::record_set(c.state).empty());
}

TEST(RecordTracks, TrackList) {
  Console c;
  // Outputs count from 0 to 7, and a stereo port at 7 would also need channel 8.
  c.state.record.outs = {{"desk", 4, Width::Mono},
                         {"box", 0, Width::Mono},
                         {"desk", 7, Width::Stereo}};  // beyond the outputs: left out
  c.state.record.strips = {StripId{2}, StripId{1}};
  proto::DelayGroup fast;
  // 5 ms at 96 kHz is 0.005 x 96000 = 480 frames.
  fast.budget.ms = 5.0f;
  fast.outputs = {{"box", 0}, {"desk", 4}};
  c.state.groups = {fast};

  const auto tracks = proto::record_tracks(c.state);
  // Two inputs, two outputs, two channels of Drums and one of Vocal.
  ASSERT_EQ(tracks.size(), 7u);
  const auto kinds = [&] {
    std::string k;
    for (const auto& t : tracks)
      k += std::holds_alternative<proto::track_kind::Input>(t.kind)    ? 'I'
           : std::holds_alternative<proto::track_kind::Output>(t.kind) ? 'O'
                                                                       : 'S';
    return k;
  };
  // The order of kinds sets the numbers: inputs first, then outputs, then strips.
  EXPECT_EQ(kinds(), "IIOOSSS");
  EXPECT_EQ(tracks[0].strips, (std::vector<std::string>{"Drums", "Keys"}));
  // Input 1 feeds both Drums and Keys, so its file name carries no strip; input 3 feeds Vocal
  // alone and takes its name.
  EXPECT_EQ(tracks[0].file, "01 " + tracks[0].label + ".wav");
  EXPECT_EQ(tracks[1].strips, std::vector<std::string>{"Vocal"});
  EXPECT_EQ(tracks[1].file, "02 " + tracks[1].label + " - Vocal.wav");
  EXPECT_EQ(tracks[2].in_latency, 480u);  // the group's 5 ms at 96 kHz
  // 480 - 600 would be negative, so the result stops at 0 and must not wrap.
  EXPECT_EQ(tracks[3].in_latency, 0u);    // less the follower's 600 frames, not below 0
  EXPECT_EQ(tracks[4].label, "Drums L");
  EXPECT_EQ(tracks[5].label, "Drums R");
  EXPECT_EQ(tracks[6].file, "07 Vocal.wav");
  // 3 ms at 96 kHz is 288 frames.
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(tracks[i].in_latency, 288u);  // the 3 ms floor

  // Nothing open: only the strips record, their latencies counted at 48 kHz.
  c.state.device_state = proto::device_state::Closed{};
  // The follower has to close too, or its output would still be recorded.
  c.state.secondary_states[0].state = proto::device_state::Closed{};
  const auto closed = proto::record_tracks(c.state);
  ASSERT_EQ(closed.size(), 3u);
  // Numbering starts at 1 again, as no inputs or outputs come ahead of the strips.
  EXPECT_EQ(closed[0].file, "01 Drums L.wav");
  // 3 ms at 48 kHz is 144 frames.
  EXPECT_EQ(closed[0].in_latency, 144u);
}

TEST(RecordTracks, NothingToRecord) {
  Console c;
  // The console has no outputs or strips chosen for recording, so an empty pick leaves nothing at
  // all.
  c.state.record.pick = std::vector<HwPort>{};
  EXPECT_TRUE(proto::record_tracks(c.state).empty());
  // Without a pick the patched inputs want places again, so the outputs below compete with both
  // inputs and a strip.
  c.state.record.pick.reset();
  // The same port is added 256 times: recorded outputs are not merged, and they fill the limit by
  // themselves.
  for (std::uint16_t ch = 0; ch < 256; ++ch)
    c.state.record.outs.push_back({"desk", 0, Width::Mono});
  c.state.record.strips = {StripId{1}};
  const auto tracks = proto::record_tracks(c.state);
  EXPECT_EQ(tracks.size(), 256u);
  // An output in last place shows that the inputs and the strip gave way.
  EXPECT_TRUE(std::holds_alternative<proto::track_kind::Output>(tracks.back().kind));
}

// Tracks to the inputs their strips are on now: a stereo strip's tracks take its two channels
// in turn, a third gets none; a route on a slot the strip doesn't play is not its input;
// a track already at its origin maps to none; output tracks and unknown names are skipped.
TEST(RecordTracks, MatchTracks) {
  proto::MixerState state;
  state.input_slot = proto::InputSlot::Primary;
  state.strips = {strip(1, "Keys", Width::Stereo), strip(2, "Vox"), strip(3, "Gtr")};
  // This strip plays whichever slot the console is on, so the switch at the end of the test
  // changes its input.
  state.strips[2].slot_mode = proto::SlotMode::Follow;
  auto feed = [](HwPort port, std::uint32_t to, std::optional<proto::InputSlot> slot) {
    Connection c;
    c.from = proto::source::Hw{port};
    c.to = proto::dest::Strip{StripId{to}};
    c.slot = slot;
    return c;
  };
  // A stereo port at channel 4 counts as two mono inputs, channels 4 and 5.
  const HwPort keys{"dev", 4, Width::Stereo};
  const HwPort vox{"dev", 7, Width::Mono};
  state.connections = {feed(keys, 1, std::nullopt), feed(vox, 2, proto::InputSlot::Primary),
                       feed({"dev", 9, Width::Mono}, 3, proto::InputSlot::Secondary)};
  auto track = [](proto::TrackKind kind, HwPort origin, std::vector<std::string> strips) {
    proto::TrackInfo t;
    t.kind = kind;
    t.origin = origin;
    t.strips = std::move(strips);
    return t;
  };
  const proto::track_kind::Input in;
  proto::TakeInfo take;
  // The map's keys are indexes into this list from 0. The output at index 0 names Keys too but
  // must not use up one of its channels, and index 1 must get past the unknown "Nobody" to find
  // Keys.
  take.tracks = {track(proto::track_kind::Output{}, {"dev", 0, Width::Mono}, {"Keys"}),
                 track(in, {"old", 0, Width::Mono}, {"Nobody", "Keys"}),
                 track(in, {"old", 1, Width::Mono}, {"Keys"}),
                 track(in, {"old", 2, Width::Mono}, {"Keys"}),
                 track(in, vox, {"Vox"}),
                 track(in, {"old", 3, Width::Mono}, {"Gtr"}),
                 track(in, {"old", 4, Width::Mono}, {"Nobody"})};
  // Index 3 is the third Keys track and finds no channel left. Index 5 is missing because Gtr's
  // only route is on the secondary slot.
  EXPECT_EQ(proto::match_tracks(state, take),
            (proto::TrackMap{{1, HwPort{"dev", 4, Width::Mono}},
                             {2, HwPort{"dev", 5, Width::Mono}},
                             {4, std::nullopt}}));
  // The console on its secondary slot: the guitar's route is now the one it plays.
  state.input_slot = proto::InputSlot::Secondary;
  const auto secondary = proto::match_tracks(state, take);
  // Gtr has joined and the count is still three, because Vox has dropped out: its only route is on
  // the primary slot.
  ASSERT_EQ(secondary.size(), 3u);
  EXPECT_EQ(secondary[2], (proto::TrackMapEntry{5, HwPort{"dev", 9, Width::Mono}}));
}

}  // namespace
