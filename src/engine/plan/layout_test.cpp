/*
 * Checks the layout by building console states with the shared helpers and comparing results with
 * values worked out by hand. Table-driven tests turn device lists and limiter entries into short
 * strings, so one literal per case covers order, offsets and missing counts. The other tests look
 * up single ports, links and input windows on a clock C with follower A, and use B as the name
 * that must not resolve.
 */
#include "src/engine/plan/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/engine/plan/testing/plan.hpp"

namespace engine::plan {
namespace {

using test::follower;
using test::open_clock;

// Gives for example "C(0,0 8/8) A(8,8 4/2) ": the first input and output, then the counts if
// present. The trailing space is part of the expected strings.
std::string devices_text(const std::vector<HwDevice>& ds) {
  std::string out;
  for (const auto& d : ds) {
    out += d.name + "(" + std::to_string(d.first_input) + "," + std::to_string(d.first_output);
    if (d.counts)
      out += " " + std::to_string(d.counts->first) + "/" + std::to_string(d.counts->second);
    out += ") ";
  }
  return out;
}

// One "group:partner:look " per flat output, so an entry's position in the text is its flat index.
std::string limits_text(const Layout& l) {
  std::string out;
  for (const auto& o : l.output_limits)
    out += std::to_string(o.group) + ":" + std::to_string(o.partner) + ":" +
           std::to_string(o.look) + " ";
  return out;
}

TEST(HwLayout, DevicesTotalsAndLookups) {
  struct Case {
    const char* name;
    proto::MixerState state;
    const char* devices;
    std::uint64_t ins, outs;
  };
  std::vector<Case> cases;
  {
    proto::MixerState s;
    cases.push_back({"no clock device", s, "", 0, 0});
  }
  {
    proto::MixerState s;
    s.device = test::device("C");
    // The selected device is still listed by name, but contributes no channels to the totals.
    cases.push_back({"clock not open", s, "C(0,0) ", 0, 0});
  }
  {
    proto::MixerState s;
    open_clock(s, "C", 2, 2);
    // The 2/2 shows up in the totals only, since a lone device's counts are dropped.
    cases.push_back({"one device has no counts", s, "C(0,0) ", 2, 2});
  }
  {
    proto::MixerState s;
    open_clock(s, "C", 8, 8);
    follower(s, "A", true, 4, 2);
    follower(s, "B", false);
    // Totals are 8 + 4 inputs and 8 + 2 outputs; B adds nothing.
    cases.push_back({"8/8 with A 4/2 and closed B", s, "C(0,0 8/8) A(8,8 4/2) ", 12, 10});
  }
  {
    proto::MixerState s;
    open_clock(s, "C", 8, 8);
    follower(s, "B", false);
    follower(s, "A", true, 4, 2);
    // B now comes before A, yet A must still start at 8,8.
    cases.push_back({"a closed follower shifts nobody", s, "C(0,0 8/8) A(8,8 4/2) ", 12, 10});
  }
  {
    proto::MixerState s;
    open_clock(s, "C", 8, 8);
    // Added to the list directly, with no matching entry in secondary_states, so the clock is
    // again alone and loses its counts.
    s.secondaries.push_back(proto::Secondary{test::device("M"), proto::Clock::DriftCorrected});
    cases.push_back({"a follower without a state", s, "C(0,0) ", 8, 8});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(devices_text(hw_layout(c.state)), c.devices) << c.name;
    const Layout l = lay_out(c.state, {});
    EXPECT_EQ(l.total_inputs, c.ins) << c.name;
    EXPECT_EQ(l.total_outputs, c.outs) << c.name;
    // The limiter table must have one entry per flat output, whatever the case.
    EXPECT_EQ(l.output_limits.size(), c.outs) << c.name;
  }
}

TEST(HwLayout, PortsResolveToFlatIndexes) {
  proto::MixerState single;
  open_clock(single, "C", 2, 2);
  const Layout one = lay_out(single, {});
  EXPECT_EQ(one.hw_at.single, hw_key("C", 0));
  EXPECT_EQ(one.hw_at.input(hw_key("C", 5)), 5u);  // channels are not checked against counts
  EXPECT_EQ(one.hw_at.output(hw_key("C", 1)), 1u);
  // D differs from C in the device bits, so the single-device fallback must reject it.
  EXPECT_EQ(one.hw_at.input(hw_key("D", 0)), std::nullopt);

  proto::MixerState s;
  open_clock(s, "C", 8, 8);
  follower(s, "A", true, 4, 2);
  follower(s, "B", false);
  auto link = std::make_shared<secondary::Link>(secondary::Link{"A"});
  // Links are offered for both followers, though only A is open.
  const Layout l = lay_out(s, {{"A", link}, {"B", std::make_shared<secondary::Link>()}});
  // With two devices the maps take over, and a channel past the end no longer resolves.
  EXPECT_FALSE(l.hw_at.single);
  // A's inputs start after C's eight, so channel 3 is 8 + 3 = 11.
  EXPECT_EQ(l.hw_at.input(hw_key("A", 3)), 11u);
  EXPECT_EQ(l.hw_at.output(hw_key("A", 1)), 9u);
  // A has outputs 0 and 1 only, so channel 2 has no map entry.
  EXPECT_EQ(l.hw_at.output(hw_key("A", 2)), std::nullopt);
  EXPECT_EQ(l.hw_at.input(hw_key("B", 0)), std::nullopt);
  // Flat output 9 is A's channel 1, which ties the limiter table to the same numbering as the
  // lookups.
  EXPECT_EQ(l.output_limits[9].key, hw_key("A", 1));
  ASSERT_EQ(l.links.size(), 1u);  // B is not laid out, so its link is not planned
  EXPECT_EQ(l.links[0].link, link);
  EXPECT_EQ(l.links[0].first_input, 8u);
  EXPECT_EQ(l.links[0].first_output, 8u);
}

// Pairs are limited together only inside one group; the look-ahead is the guarding
// limiter's, rounded and capped at 1023 frames.
TEST(HwLayout, OutputLimitGroupsPartnersAndLook) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> group_outputs;  // channels of C in delay group 1
    float group_look_ms;
    float console_look_ms;
    const char* limits;  // group:partner:look per output
  };
  // The looks follow from 48 frames per ms: 2 ms is 96, 30 ms is 1440 before the cap, and 0.03125
  // ms is 1.5, which becomes 2. In the second case channel 0 alone is in the group, so both 0 and
  // 1 lose their partner while 2 and 3 keep theirs.
  const std::vector<Case> cases{
      {"no group: partners pair up", {}, 0, 1, "0:1:48 0:0:48 0:3:48 0:2:48 "},
      {"one channel of a pair in a group", {0}, 2, 0, "1:-1:96 0:-1:0 0:3:0 0:2:0 "},
      {"30 ms is capped at 1023", {2, 3}, 30, 0, "0:1:0 0:0:0 1:3:1023 1:2:1023 "},
      {"half a frame rounds away from zero", {}, 0, 0.03125f, "0:1:2 0:0:2 0:3:2 0:2:2 "},
  };
  for (const auto& c : cases) {
    proto::MixerState s;
    open_clock(s, "C", 2, 4);
    s.limiter.look_ms = c.console_look_ms;
    proto::DelayGroup g;
    g.name = "G";
    g.limiter.look_ms = c.group_look_ms;
    for (auto ch : c.group_outputs) g.outputs.emplace_back("C", ch);
    // Pushed first, so it is reported as group 1; 0 stands for the console limiter.
    s.groups.push_back(g);
    // A group naming a device that is not laid out changes nothing.
    s.groups.push_back(proto::DelayGroup{"X", {}, {{"Z", 0}}, {}});
    EXPECT_EQ(limits_text(lay_out(s, {})), c.limits) << c.name;
  }
}

TEST(HwLayout, InputWindowOfADevice) {
  proto::MixerState s;
  open_clock(s, "C", 8, 8);
  // 600 inputs exceed the 512-channel limit of a window.
  follower(s, "A", true, 600, 2);
  const auto ds = hw_layout(s);
  EXPECT_EQ(input_window(ds, s, "C"), (0ull << 32) + 8);
  // The end is 8 + 512 = 520 and not 608, because the cap applies to the count and not to the end
  // index.
  EXPECT_EQ(input_window(ds, s, "A"), (8ull << 32) + 8 + 512);
  EXPECT_EQ(input_window(ds, s, "B"), std::nullopt);
}

}  // namespace
}  // namespace engine::plan
