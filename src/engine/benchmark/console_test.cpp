/*
 * Builds consoles with `build_io` and looks at the strips, layers and connections that come out,
 * then checks the section switches and the argument readers. `named`, `into` and `out_port` find
 * strips by name and follow connections by strip id, so the tests don't depend on the order of the
 * connection list except where they index into it. No audio device or plug-in is loaded: the
 * plug-ins are records with made-up paths.
 */
#include "src/engine/benchmark/console.hpp"

#include <gtest/gtest.h>

namespace engine::stress {
namespace {

using proto::Width;

// Has a device but no strips, so a layout with plug-ins fails on it until a test adds a strip
// holding them.
proto::MixerState base() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"virtual:desk", "Desk"};
  return s;
}

// The reference points into `s`, which must outlive it. A missing name throws, so the test fails
// there instead of reading a strip that doesn't exist.
const proto::Strip& named(const proto::MixerState& s, std::string_view name) {
  for (const auto& st : s.strips)
    if (st.name == name) return st;
  throw std::runtime_error("no strip " + std::string(name));
}

// The connections into strip `to`, and out of strip `from` to hardware.
std::vector<proto::Connection> into(const proto::MixerState& s, proto::StripId to) {
  std::vector<proto::Connection> out;
  for (const auto& c : s.connections)
    if (const auto* d = std::get_if<proto::dest::Strip>(&c.to); d && d->id == to) out.push_back(c);
  return out;
}
// Gives the first hardware output found, enough here because `build_io` connects an output strip
// to one port.
std::optional<proto::HwPort> out_port(const proto::MixerState& s, proto::StripId from) {
  for (const auto& c : s.connections) {
    const auto* f = std::get_if<proto::source::Strip>(&c.from);
    const auto* d = std::get_if<proto::dest::Hw>(&c.to);
    if (f && d && f->id == from) return d->port;
  }
  return std::nullopt;
}

TEST(BuildIo, EmptyLayoutIsMasterAlone) {
  // Two outputs are the fewest that work, since Master takes a stereo pair.
  const auto s = build_io({}, base(), {0, 1, 2, false}, {});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->strips.size(), 1u);
  EXPECT_EQ(s->strips[0].name, "Master");
  EXPECT_EQ(s->strips[0].width, Width::Stereo);
  ASSERT_EQ(s->layers.size(), 1u);
  EXPECT_EQ(s->layers[0].slots.at(0), s->strips[0].id);
  EXPECT_EQ(out_port(*s, s->strips[0].id), (proto::HwPort{"virtual:desk", 0, Width::Stereo}));
  const auto c = s->connections.at(0);
  EXPECT_TRUE(c.on);
  EXPECT_EQ(c.pan, 0.0f);
  EXPECT_EQ(c.width, 1.0f);
  EXPECT_FALSE(c.slot);
}

TEST(BuildIo, RoleCountsOnTheirChannels) {
  // The developer roles' io: inputs from channels 62 and 63, 62 outputs, no wrapping.
  const Io io{62, 2, 62, false};
  Layout l;
  l.inputs = 5;
  l.groups = 2;
  l.auxes = 16;
  l.matrices = 8;
  const auto s = build_io(l, base(), io, {});
  ASSERT_TRUE(s) << s.error();
  // 32 strips in all, which fill two layers of 16 exactly.
  EXPECT_EQ(s->strips.size(), 1u + 8 + 2 + 16 + 5);
  EXPECT_EQ(s->layers.size(), 2u);  // the 17th strip opened a second layer
  EXPECT_EQ(s->layers[1].slots.at(0), s->strips[16].id);
  // Outputs are handed out from channel 2 in order of creation: eight stereo matrices take 2 to
  // 17, so the last starts at 16, and the sixteen mono auxes follow on 18 to 33.
  EXPECT_EQ(out_port(*s, named(*s, "Matrix 8").id)->channel, 16);
  EXPECT_EQ(out_port(*s, named(*s, "Aux 1").id)->channel, 18);
  EXPECT_EQ(out_port(*s, named(*s, "Aux 16").id)->channel, 33);
  // Inputs alternate between device channels 62 and 63, and between the two groups.
  for (int k = 1; k <= 5; ++k) {
    const auto& in = named(*s, "In " + std::to_string(k));
    EXPECT_EQ(in.fader_db, -30.0f);
    const auto feeds = into(*s, in.id);
    ASSERT_EQ(feeds.size(), 1u);
    EXPECT_EQ(std::get<proto::source::Hw>(feeds[0].from).port.channel, k % 2 ? 62 : 63);
  }
  const auto group1 = into(*s, named(*s, "Group 1").id);
  const auto group2 = into(*s, named(*s, "Group 2").id);
  // Inputs 1, 3 and 5 go to the first group, 2 and 4 to the second.
  EXPECT_EQ(group1.size(), 3u);
  EXPECT_EQ(group2.size(), 2u);
  EXPECT_EQ(into(*s, named(*s, "Aux 3").id).size(), 5u);  // every input at −10 dB post
  EXPECT_EQ(std::get<proto::send::Post>(
                std::get<proto::source::Strip>(into(*s, named(*s, "Aux 3").id)[0].from).send)
                .level_db,
            -10.0f);

  // The limit to the channel: 2 for Master and 30 pairs make exactly 62, and one more matrix is
  // refused unless wrapping is on.
  l.matrices = 30;
  l.auxes = 0;
  EXPECT_TRUE(build_io(l, base(), io, {}));
  l.matrices = 31;
  EXPECT_EQ(build_io(l, base(), io, {}).error(), "more outputs than the device's 62");
  EXPECT_TRUE(build_io(l, base(), {62, 2, 62, true}, {}));  // wrapping reuses channel 0
  // Even an empty layout needs two outputs.
  EXPECT_EQ(build_io({}, base(), {0, 1, 1, false}, {}).error(), "more outputs than the device's 1");
}

TEST(BuildIo, PlugIns) {
  Layout l;
  l.inputs = 3;
  l.fx = 1;
  l.plugins = 2;
  // The base holds no strips, so the lookup of the mono plug-in fails first, and the message
  // carries the name asked for.
  EXPECT_EQ(build_io(l, base(), {0, 1, 8, true}, {}).error(), "no F6-RTA Mono in the template");
  EXPECT_EQ(build_io(l, base(), {0, 1, 8, true}, {}, "Other").error(), "no Other in the template");

  proto::MixerState b = base();
  proto::Strip holder;
  // The empty first slot checks that the search steps over it.
  holder.inserts = {std::nullopt, proto::InsertKind{proto::insert::Vst3{"/a.vst3", "F6-RTA Mono"}},
                    proto::InsertKind{proto::insert::Vst3{"/b.vst3", "Seventh Heaven"}}};
  b.strips.push_back(holder);
  const auto s = build_io(l, b, {0, 1, 8, true}, {});
  ASSERT_TRUE(s) << s.error();
  // `plugins` is 2, so the first two inputs carry the plug-in and the third stays empty.
  EXPECT_EQ(named(*s, "In 2").inserts.size(), 1u);
  EXPECT_TRUE(named(*s, "In 3").inserts.empty());
  EXPECT_EQ(named(*s, "FX 1").inserts.at(0)->vst3()->name, "Seventh Heaven");

  // Extra rows: stereo strips take input pairs and return to Master; mono ones go to groups.
  std::vector<Extra> extras{
      {proto::InsertKind{proto::insert::Vst3{"/c.vst3", "Verb"}}, 256, 2, Width::Stereo},
      {proto::InsertKind{proto::insert::Vst3{"/d.vst3", "Comp"}}, std::nullopt, 1, Width::Mono}};
  Layout g;
  g.groups = 1;
  g.inputs = 1;
  // Three inputs, an odd number, make the second stereo strip meet the end of the range. The
  // channels go 0 for the first pair, 0 again for the second, 1 for the mono strip and 2 for In 1.
  const auto e = build_io(g, base(), {0, 3, 8, true}, extras);
  ASSERT_TRUE(e) << e.error();
  const auto& p12 = named(*e, "Plugin 1 \u00b7 2");
  EXPECT_EQ(p12.plugin_block, 256u);
  const auto feed = std::get<proto::source::Hw>(into(*e, p12.id).at(0).from).port;
  EXPECT_EQ(feed.channel, 0);  // the pair 2–3 would run past 3 inputs: back to the first
  EXPECT_EQ(feed.width, Width::Stereo);
  EXPECT_EQ(into(*e, named(*e, "Group 1").id).size(), 2u);  // In 1 and Plugin 2 · 1
  EXPECT_EQ(into(*e, p12.id).size(), 2u);                   // its input and In 1's −20 dB send
}

TEST(Sections, FromWords) {
  std::vector<proto::Strip> strips(2);
  sections(strips, "eq,comp");
  EXPECT_TRUE(strips[0].section.comp.on);
  EXPECT_EQ(strips[0].section.comp.threshold_db, -30);
  EXPECT_TRUE(strips[1].section.eq.on);
  EXPECT_TRUE(strips[1].section.eq.low_cut.on);
  // Index 5 is band 6, set to -4 dB; it stays static because "dyn" isn't among the words.
  EXPECT_EQ(strips[1].section.eq.bands[5].gain_db, -4);
  EXPECT_FALSE(strips[1].section.eq.bands[5].dynamic.on);
  EXPECT_FALSE(strips[1].section.gate.on);

  std::vector<proto::Strip> only_dyn(1);
  const auto before = only_dyn[0].section;
  // Without "eq" the word "dyn" switches nothing on. The compressor's threshold is written all the
  // same, which is why it is the one field changed in `expected`.
  sections(only_dyn, "dyn");
  auto expected = before;
  expected.comp.threshold_db = -30;
  EXPECT_EQ(only_dyn[0].section, expected);

  std::vector<proto::Strip> out(4);
  out[0].name = "Master";
  out[1].name = "Matrix 3";
  out[2].name = "Aux 1";
  out[3].name = "In 1";
  silence_outs(out);
  EXPECT_EQ(out[2].fader_db, -90.0f);
  // An input strip matches none of the output names and keeps its fader.
  EXPECT_EQ(out[3].fader_db, 0.0f);
}

TEST(Args, ArgAndNum) {
  const std::vector<std::string> a{
      "corvalune", "--inputs", "+64", "--bad", "6x", "--big", "99999999999999999999", "--last"};
  EXPECT_EQ(arg(a, "--inputs"), "+64");
  EXPECT_FALSE(arg(a, "--last"));
  EXPECT_EQ(num(a, "--inputs", 1), 64u);
  EXPECT_EQ(num(a, "--bad", 1), 1u);
  // Twenty nines don't fit 64 bits, so the fallback comes back, not a clamped value.
  EXPECT_EQ(num(a, "--big", 7), 7u);
  EXPECT_EQ(num(a, "--missing", 3), 3u);
  EXPECT_EQ(debug_text(Layout{64, 8, 16, 4, 8, 0}),
            "Layout { inputs: 64, groups: 8, auxes: 16, fx: 4, matrices: 8, plugins: 0 }");
}

}  // namespace
}  // namespace engine::stress
