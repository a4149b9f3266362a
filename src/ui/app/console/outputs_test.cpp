// The outputs page's model over one console: direct outputs, blocks, column order, the
// fader order the console's send knobs follow, meter keys and delay groups.
#include "src/ui/app/console/outputs.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"

namespace ui::app::console {
namespace {

using namespace proto;
using namespace proto::check_testing;
using strip_dsp::params::Stage;

// Strip 1 is the viewed strip, with send strips 2 and 3 and the plain strips 4 and 5 as
// destinations. Connections are listed out of page order on purpose, so a missing sort would show
// in the ids.
MixerState console() {
  MixerState s;
  open_clock(s, 48000, 64);
  s.secondaries = {Secondary{DeviceInfo{"usb", "USB"}}};
  auto page = strip(1);
  page.width = Width::Stereo;
  auto block = routing_testing::send_strip(2, 1);
  // Inserts come first here, so the block's section must be the insert at index 0 and not a stage.
  block.order = {Stage::Inserts, Stage::Gate, Stage::Eq,   Stage::Comp,
                 Stage::DeEsser, Stage::Sat,  Stage::Fader};
  // The empty first slot checks that the plug-in search steps over empty slots and finds the one
  // after it.
  block.inserts = {std::nullopt, InsertKind{insert::Vst3{.path = "/p.vst3"}}};
  auto empty_block = routing_testing::send_strip(3, 1);
  // Eq comes first and there is no output, which covers the stage section and the block that sorts
  // last.
  empty_block.order = {Stage::Eq,  Stage::Gate,    Stage::Comp, Stage::DeEsser,
                       Stage::Sat, Stage::Inserts, Stage::Fader};
  auto wide = strip(4);
  // Stereo at both ends is the one case that gives route 15 two channels.
  wide.width = Width::Stereo;
  wide.color = 3;
  s.strips = {page, block, empty_block, wide, strip(5)};
  // 10 and 11 feed the send strips, 17 leaves send strip 2, and the rest leave strip 1 directly.
  // Clock channel 3 stands before channel 1, and the follower's port before the strips.
  s.connections = {route(10, 1, 2),
                   route(11, 1, 3),
                   to_port(12, 1, port("clock", 3)),
                   to_port(13, 1, port("clock", 1)),
                   to_port(14, 1, port("usb", 0)),
                   route(15, 1, 4),
                   route(16, 1, 5, send::Group{}),
                   to_port(17, 2, port("clock", 5))};
  // Group "A" lists no ports, so it never matches. The second group has no name, so clock channel
  // 3 must read "Group 2", from its position.
  s.groups = {DelayGroup{.name = "A"}, DelayGroup{.name = "", .outputs = {{"clock", 3}}}};
  return s;
}

std::vector<std::uint32_t> ids(const std::vector<Out>& outs) {
  std::vector<std::uint32_t> out;
  for (const auto& o : outs) out.push_back(o.conn.id.value);
  return out;
}

TEST(OutputPageModelTest, ViewsColumnsAndFaderOrder) {
  const auto s = console();
  const auto view = view_of(s, StripId{1});
  ASSERT_TRUE(view);
  EXPECT_EQ(ids(view->outs), (std::vector<std::uint32_t>{13, 12, 14, 15, 16}))
      << "by device (clock, follower), channel, then strips; the routes into blocks are the "
         "blocks'";
  ASSERT_EQ(view->blocks.size(), 2u);
  EXPECT_EQ(view->blocks[0].conn.id, ConnId{10});
  EXPECT_EQ(ids(view->blocks[0].outs), (std::vector<std::uint32_t>{17}));
  EXPECT_EQ(view->blocks[0].section, settings::Section{settings::section::Insert{0}});
  EXPECT_TRUE(view->blocks[0].has_plugins);
  EXPECT_EQ(view->blocks[1].section, settings::Section{settings::section::Stage{Stage::Eq}});
  EXPECT_FALSE(view->blocks[1].has_plugins);

  struct Row {
    std::uint32_t conn;
    std::string meter;
    std::size_t channels;
    std::optional<std::string> group;
    std::optional<std::uint32_t> via;
  };
  // Row 12 is stereo into mono: one channel and an "m" key. Row 13 has the same widths but a port
  // in no group, hence "Main". Row 15 goes to a strip, which has no group. Row 17 belongs to the
  // block, so it carries the send strip's id in `via`.
  const std::vector<Row> rows{
      {12, "m12", 1, "Group 2", std::nullopt},
      {13, "m13", 1, "Main", std::nullopt},
      {15, "c15", 2, std::nullopt, std::nullopt},
      {17, "c17", 1, "Main", 2},
  };
  // Direct and block outputs are joined so that one loop can look up both.
  std::vector<Out> all = view->outs;
  all.insert(all.end(), view->blocks[0].outs.begin(), view->blocks[0].outs.end());
  for (const auto& r : rows) {
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const Out& o) { return o.conn.id.value == r.conn; });
    ASSERT_NE(it, all.end()) << r.conn;
    EXPECT_EQ(it->meter, r.meter) << r.conn;
    EXPECT_EQ(it->channels, r.channels) << r.conn;
    EXPECT_EQ(it->group, r.group) << r.conn;
    EXPECT_EQ(it->via, r.via ? std::optional{StripId{*r.via}} : std::nullopt) << r.conn;
  }

  const auto columns = columns_of(view->outs, view->blocks);
  // Five outputs less the group route leave four, and the two blocks make six.
  ASSERT_EQ(columns.size(), 6u) << "the group route gives no column";
  EXPECT_EQ(std::get<Out>(columns[3]).conn.id, ConnId{14}) << "a follower's port after the clock's";
  EXPECT_EQ(std::get<Block>(columns[2]).strip, StripId{2})
      << "a block where its first output sorts";
  EXPECT_EQ(std::get<Block>(columns[5]).strip, StripId{3}) << "a block without outputs last";

  std::vector<std::uint32_t> faders;
  for (const auto& [label, conn] : fader_order(s, StripId{1})) faders.push_back(conn.id.value);
  // 17 stands third because its block sorts by clock channel 5, after channels 1 and 3 and before
  // the follower. The group route 16 and the empty block add no fader.
  EXPECT_EQ(faders, (std::vector<std::uint32_t>{13, 12, 17, 14, 15}));
}

TEST(OutputPageModelTest, EmptyAndMissingStrips) {
  auto s = console();
  // Strip 4 exists but has no route out, so it gives an empty view, while the unknown id 99 gives
  // none.
  const auto lone = view_of(s, StripId{4});
  ASSERT_TRUE(lone);
  EXPECT_TRUE(lone->outs.empty() && lone->blocks.empty());
  EXPECT_TRUE(columns_of(lone->outs, lone->blocks).empty());
  EXPECT_FALSE(view_of(s, StripId{99}));
  EXPECT_TRUE(fader_order(s, StripId{99}).empty());

  s.groups.clear();
  const auto view = view_of(s, StripId{1});
  EXPECT_EQ(view->outs[0].group, std::nullopt) << "no delay groups at all";
  // Connection 10 was the feed of strip 2. With a port as its source strip 2 drops out and the
  // block of strip 3 remains.
  s.connections[0].from = source::Hw{port("clock", 0)};
  EXPECT_EQ(view_of(s, StripId{1})->blocks.size(), 1u)
      << "a send strip fed from a port is no block";
}

}  // namespace
}  // namespace ui::app::console
