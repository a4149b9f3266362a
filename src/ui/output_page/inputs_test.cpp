// A strip's other inputs: their fixed order, families, the shown strip of a send strip, and
// meter keys that never read as a strip's.
#include "src/ui/output_page/inputs.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"

namespace ui::output_page {
namespace {

using namespace proto;
using namespace proto::check_testing;

MixerState console(Width fed) {
  MixerState s;
  open_clock(s, 48000, 64);
  s.secondaries = {Secondary{DeviceInfo{"usb", "USB"}}};
  s.templates = {Template{.id = 7, .name = "Vocals"}};
  auto own = strip(1);
  own.width = fed;
  auto vox = strip(4);
  vox.width = Width::Stereo;
  vox.template_ = 7;
  vox.color = 2;
  vox.pan = -0.5f;
  vox.send_tap = tap::AfterAutomix{};
  auto send = routing_testing::send_strip(6, 4);
  send.pan = 0.25f;
  s.strips = {own, vox, strip(5), send};
  s.channel_list = {StripId{4}, StripId{5}, StripId{1}};
  s.connections = {routing_testing::from_port(20, port("usb", 0), 1),
                   routing_testing::from_port(21, port("clock", 3), 1),
                   routing_testing::from_port(22, port("clock", 1, Width::Stereo), 1),
                   route(23, 5, 1, send::Post{-10.0f}),
                   route(24, 6, 1, send::Post{-3.0f}),
                   route(25, 4, 1, send::Post{-6.0f}),
                   routing_testing::from_solo(26, 1, dest::Strip{StripId{1}}),
                   routing_testing::from_osc(27, 0, dest::Strip{StripId{1}}),
                   route(28, 9, 1, send::Post{-20.0f}),
                   routing_testing::from_port(29, port("clock", 2), 1)};
  s.connections.back().slot = InputSlot::Primary;
  return s;
}

TEST(OtherInputsModel, OrderFamiliesAndTheShownStrip) {
  const auto list = inputs_of(console(Width::Mono), StripId{1});
  std::vector<std::string> got;
  for (const auto& in : list)
    got.push_back(std::to_string(in.out.conn.id.value) + " " + in.family + " " + in.out.place +
                  " " + in.out.meter + "/" + std::to_string(in.out.channels));
  // Ports by device then channel; strips in console order, the send strip at its owner's
  // place; solo buses; a missing strip after them; oscillators. Slot patches are not listed.
  // A stereo source into this mono strip reads the folded "m" key: a bare "25" would be strip
  // 25's meter.
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          "22 Device " + list[0].out.place + " m22/1", "21 Device " + list[1].out.place + " c21/1",
          "20 Device " + list[2].out.place + " c20/1", "25 Vocals S4 m25/1", "24 Vocals S4 c24/1",
          "23 No template S5 c23/1", "26 Solo " + list[6].out.label + " m26/1",
          "28  " + list[7].out.label + " c28/1", "27 Oscillator " + list[8].out.label + " c27/1"}));
  const auto& via = list[4];
  EXPECT_EQ(via.out.via, std::optional(StripId{6}));
  EXPECT_EQ(via.out.color, std::optional<std::uint8_t>(2)) << "the owner's colour";
  EXPECT_EQ(via.out.pan, 0.25f) << "the feeding strip's own pan";
  EXPECT_EQ(list[3].send_tap, (Tap{tap::AfterAutomix{}}));
  EXPECT_EQ(list[3].out.from_width, Width::Stereo);
  EXPECT_EQ(list[7].out.kind, 2u);
  EXPECT_EQ(list[7].send_tap, (Tap{tap::PreFader{}})) << "no feeding strip: the defaults";
  EXPECT_EQ(list[7].order, strip_dsp::params::kDefaultOrder);
  for (const auto& in : list) EXPECT_EQ(in.out.to_width, Width::Mono);
}

TEST(OtherInputsModel, IntoAStereoStripAndWithoutOtherInputs) {
  const auto list = inputs_of(console(Width::Stereo), StripId{1});
  std::vector<std::string> keys;
  for (const auto& in : list) keys.push_back(in.out.meter + "/" + std::to_string(in.out.channels));
  EXPECT_EQ(keys, (std::vector<std::string>{"c22/2", "c21/1", "c20/1", "c25/2", "c24/1", "c23/1",
                                            "c26/2", "c28/1", "c27/1"}));
  auto s = console(Width::Mono);
  s.connections = {routing_testing::from_port(29, port("clock", 2), 1)};
  s.connections.back().slot = InputSlot::Secondary;
  EXPECT_TRUE(inputs_of(s, StripId{1}).empty());
  // The strip gone: its inputs are still listed.
  s = console(Width::Stereo);
  s.strips.erase(s.strips.begin());
  EXPECT_EQ(inputs_of(s, StripId{1}).size(), 9u);
  EXPECT_EQ(inputs_of(s, StripId{1})[0].out.to_width, Width::Mono);
}

}  // namespace
}  // namespace ui::output_page
