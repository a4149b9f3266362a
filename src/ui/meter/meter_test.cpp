// The meter frames the page program receives, the reports it sends back, and the widgets'
// mark-up on the fake page.
#include "src/ui/meter/meter.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/ui/fader/widget_page.hpp"

namespace ui::meter {
namespace {

using namespace ui::vdom;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Starts from empty band activity, so a band appears in the text only when this one frame makes it
// active.
std::string message(const proto::Meters& m, const Gains& gains = {}) {
  Bands bands;
  return frame_message(m, gains, bands);
}

proto::Connection send_at(std::uint32_t id, float db, bool on = true) {
  proto::Connection c;
  c.id = proto::ConnId{id};
  c.from = proto::source::Strip{proto::StripId{1}, proto::send::Post{db}};
  c.on = on;
  return c;
}

// Compares the whole text, so the order of the entries is pinned as well as their values. Entries
// follow a fixed order by kind, not the order in which the fields are filled here.
TEST(FrameMessage, EveryBaseInOrderWithItsValueRule) {
  struct Case {
    const char* what;
    proto::Meters meters;
    std::string json;
  };
  proto::Meters empty;
  proto::Meters strips;
  strips.strips = {{proto::StripId{4}, {0.5f, 0.25f}}};
  // A single level still goes out as a pair: 0.125 becomes ["p0",[0.125,0]].
  strips.play_levels = {0.125f};
  strips.oscs = {0.75f};
  proto::Meters nan;
  // NaN has no JSON number, so that side is sent as null in "c2" and "s2". "m2" takes the larger
  // side and must skip the NaN, giving 0.5.
  nan.connections = {{proto::ConnId{2}, {NaN, 0.5f}}};
  proto::Meters outputs;
  // Every channel starts a pair with its right neighbour, so any two adjacent outputs can be shown
  // as stereo: channel 1 gives [0.25,0.125], and the last, channel 2, has no neighbour and gets 0.
  outputs.outputs = {{"hw:1", {0.5f, 0.25f, 0.125f}}};
  outputs.inputs = proto::DeviceLevels{"hw:\"0\"", {0.5f}};
  proto::Meters automix;
  // The expected position falls from 1 at 0 to 0 at 40, so 20 gives 1 − 20/40 = 0.5. The −1 must
  // be held at 1 and not run past the end.
  automix.automix = {{proto::StripId{1}, 0},
                     {proto::StripId{2}, 20},
                     {proto::StripId{3}, 40},
                     {proto::StripId{4}, -1}};
  automix.load = {{proto::StripId{1}, 0.5f}};
  proto::Meters sections;
  proto::SectionMeter s;
  // Gain changes fill a 24 dB range: 6 gives 6/24 = 0.25 in "k5", and the 24 below gives 1 in
  // "d5".
  s.comp_db = 6;
  s.comp_in = 1.0f;
  // 0.001 is −60 dB. The gate input spans 80 dB, so "j5" is 1 − 60/80 = 0.25, while the same level
  // as comp_in of strip 6 spans 60 dB and gives 0.
  s.gate_in = 0.001f;
  s.deess_db = 24;
  // 9 gives 0.5 both for its own band "e5_3" and for the strip's "e5". Band 5, at −4, is not above
  // 0 and so gets no entry.
  s.eq_dyn_db[3] = 9;
  s.eq_dyn_db[5] = -4;
  // Above 0, so the band is sent, though its position at −60 dB is 0: an entry depends on the raw
  // level, not on the position.
  s.eq_in[1] = 0.001f;
  sections.sections = {{proto::StripId{5}, s}};
  // A second strip shows that each pass covers both strips before the next begins: "e6" comes
  // ahead of "n5".
  proto::SectionMeter quiet;
  quiet.comp_in = 0.001f;
  sections.sections.push_back({proto::StripId{6}, quiet});
  proto::Meters spectra;
  spectra.spectra = {
      {proto::StripId{3}, proto::Spectrum{strip_dsp::params::Stage::DeEsser, {0, 255}, {7}}}};

  const Case cases[] = {
      {"empty", empty, "[[],[]]"},
      {"strip, player, oscillator", strips,
       R"([[["4",[0.5,0.25]],["p0",[0.125,0]],["x0",[0.75,0]]],[]])"},
      {"NaN beside 0.5: the larger side is 0.5", nan,
       R"([[["c2",[null,0.5]],["m2",[0.5,0]],["s2",[null,0.5]]],[]])"},
      {"three output channels pair with the next; device names are escaped", outputs,
       R"([[["ihw:\"0\":0",[0.5,0]],["ohw:1:0",[0.5,0.25]],["ohw:1:1",[0.25,0.125]],)"
       R"(["ohw:1:2",[0.125,0]]],[]])"},
      {"load, then automix 0/20/40/-1", automix,
       R"([[["l1",[0.5,0]],["a1",[1,0]],["a2",[0.5,0]],["a3",[0,0]],["a4",[1,0]]],[]])"},
      {"sections in three passes", sections,
       R"([[["d5",[1,0]],["k5",[0.25,0]],["g5",[0,0]],["e5",[0.5,0]],)"
       R"(["d6",[0,0]],["k6",[0,0]],["g6",[0,0]],["e6",[0,0]],)"
       R"(["n5",[1,0]],["j5",[0.25,0]],["n6",[0,0]],["j6",[0,0]],)"
       R"(["e5_3",[0.5,0]],["q5_1",[0,0]]],[]])"},
      {"spectra", spectra, R"([[],[["3:DeEsser",[0,255],[7]]]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.meters), c.json) << c.what;
}

TEST(FrameMessage, SendBasesScaleByTheConnectionsGain) {
  proto::MixerState state;
  // −90 dB has to arrive as 0, where 10^(−90/20) alone would leave about 0.00003. −6 dB gives
  // 10^(−6/20), about 0.501.
  state.connections = {send_at(1, -90), send_at(2, -6), send_at(3, 0, false)};
  auto group = send_at(4, -20);
  // The group send replaces the −20 dB post send, so its gain must be 1. Had the old level
  // survived, "s4" would read [0.05,0.1].
  group.from = proto::source::Strip{proto::StripId{1}, proto::send::Group{}};
  state.connections.push_back(group);
  const auto gains = connection_gains(state);
  EXPECT_TRUE(connection_gains(std::nullopt).empty());
  proto::Meters m;
  for (std::uint32_t id : {1u, 2u, 3u, 4u, 5u})
    m.connections.push_back({proto::ConnId{id}, {0.5f, 1.0f}});
  const auto json = message(m, gains);
  EXPECT_NE(json.find(R"(["s1",[0,0]])"), std::string::npos) << json;
  // Switching a connection off silences only its "s" entry; "c3" and "m3" go on showing the signal
  // ahead of the gain.
  EXPECT_NE(json.find(R"(["c3",[0.5,1]],["m3",[1,0]],["s3",[0,0]])"), std::string::npos) << "off";
  EXPECT_NE(json.find(R"(["s4",[0.5,1]])"), std::string::npos) << "a group send";
  EXPECT_NE(json.find(R"(["s5",[0.5,1]])"), std::string::npos) << "no connection: gain 1";
  EXPECT_NEAR(gains.at(proto::ConnId{2}), 0.501f, 0.0005f);
}

TEST(FrameMessage, AQuietBandIsSentOnceMoreThenNoLonger) {
  // One Bands runs through all three frames, since the closing zero depends on what the previous
  // frame left in it.
  Bands bands;
  proto::Meters m;
  proto::SectionMeter s;
  s.eq_dyn_db[3] = 9;
  m.sections = {{proto::StripId{2}, s}};
  const auto band = std::string(R"(["e2_3")");
  EXPECT_NE(frame_message(m, {}, bands).find(band + ",[0.5,0]]"), std::string::npos);
  m.sections[0].second.eq_dyn_db[3] = 0;
  // The zero is sent because the band was active one frame earlier; without it the bar would stay
  // at 0.5. The third frame finds the band quiet in both frames and leaves it out.
  EXPECT_NE(frame_message(m, {}, bands).find(band + ",[0,0]]"), std::string::npos);
  EXPECT_EQ(frame_message(m, {}, bands).find(band), std::string::npos);
  EXPECT_TRUE(bands.empty());
}

// 0.001 is −60 dB: the bottom of a 60 dB range, but 1 − 60/80 = 0.25 of an 80 dB one. NaN and
// negative levels have no usable logarithm and must give 0, and 4.0, about +12 dB, is held at 1.
TEST(FrameMessage, InputPositions) {
  EXPECT_EQ(input_position(1.0f, 60), 1.0f);
  EXPECT_NEAR(input_position(0.001f, 60), 0.0f, 1e-6f);
  EXPECT_NEAR(input_position(0.001f, 80), 0.25f, 1e-6f);
  EXPECT_EQ(input_position(NaN, 60), 0.0f);
  EXPECT_EQ(input_position(-1, 60), 0.0f);
  EXPECT_EQ(input_position(4.0f, 60), 1.0f);
}

// Two empty lists are a valid report, of a page that shows no meters. 4294967296 is one more than
// a 32-bit id can hold, so it must be refused and not wrap to 0.
TEST(Report, OnlyTwoListsOfUnsignedIntegersRead) {
  const auto ok = read_report("[[3,7],[12]]");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, (std::vector<proto::StripId>{proto::StripId{3}, proto::StripId{7}}));
  EXPECT_EQ(ok->second, (std::vector<proto::ConnId>{proto::ConnId{12}}));
  EXPECT_TRUE(read_report("[[],[]]"));
  for (const char* bad : {"[3,7]", "[[3],[1],[2]]", "[[-1],[]]", "[[4294967296],[]]", "[[1.5],[]]",
                          "null", "[[\"3\"],[]]", "{"})
    EXPECT_FALSE(read_report(bad)) << bad;
}

struct Props {
  rx::Signal<meter_barsProps> bars{meter_barsProps{"12", 2, false}};
  rx::Signal<int> unrelated{0};
};
// widgets_app takes no props and finds its signals here, so this must be set before the page is
// built.
Props* g_props = nullptr;

VNode widgets_app() {
  (void)g_props->unrelated.get();
  return el("div")
      .child(component(meter_bars, g_props->bars.get()))
      .child(component(meter_scale, meter_scaleProps{}))
      .child(component(automix_bar, automix_barProps{.strip = 7, .active = true, .behind = false}))
      .child(component(automix_bar, automix_barProps{.strip = 7, .active = false, .behind = true}))
      .child(component(load_bar, load_barProps{.strip = 7, .active = false}));
}

TEST(Widgets, MarkUpNamesTheMeterKeysAndRendersOnlyForNewProps) {
  Props props;
  g_props = &props;
  fader::testing::WidgetPage page(component(widgets_app));
  EXPECT_EQ(
      page.shell.html(),
      "<div><div class=\"cv-meter\">"
      "<div class=\"cv-meter-bar\" data-meter=\"12-0\"><div class=\"cv-meter-cover\"></div>"
      "<div class=\"cv-meter-peak\"></div></div>"
      "<div class=\"cv-meter-bar\" data-meter=\"12-1\"><div class=\"cv-meter-cover\"></div>"
      "<div class=\"cv-meter-peak\"></div></div></div>"
      "<div class=\"cv-meter-scale\"><span style=\"left: 0%\">\u221260</span>"
      "<span style=\"left: 20%\">\u221248</span><span style=\"left: 40%\">\u221236</span>"
      "<span style=\"left: 60.000004%\">\u221224</span><span style=\"left: 70%\">\u221218</span>"
      "<span style=\"left: 80%\">\u221212</span><span style=\"left: 90%\">\u22126</span>"
      "<span style=\"left: 100%\">0</span></div>"
      "<div class=\"cv-automix\" data-meter=\"a7-0\"><div class=\"cv-meter-parts\">"
      "<div class=\"cv-automix-fill\"></div></div></div>"
      "<div class=\"cv-automix behind idle\" data-meter=\"a7-0\"><div class=\"cv-meter-parts\">"
      "<div class=\"cv-automix-fill\"></div></div></div>"
      "<div class=\"cv-load idle\" data-meter=\"l7-0\"><div class=\"cv-meter-parts\">"
      "<div class=\"cv-load-fill\"></div><div class=\"cv-load-peak\"></div></div></div></div>");
  // Drops the renders of the first mount, so the count below covers the one change alone.
  page.root->reset_stats();
  props.unrelated.set(1);
  page.settle();
  page.root->flush();
  EXPECT_EQ(page.root->stats().renders, 1u) << "only the parent";
  props.bars.set(meter_barsProps{"12", 0, true});
  page.settle();
  page.root->flush();
  // Offset 5 is just past the parent's opening "<div>". With a count of 0 the wrapper remains,
  // holding no bars.
  EXPECT_EQ(page.shell.html().find("<div class=\"cv-meter across\"></div>"), 5u)
      << page.shell.html();
  g_props = nullptr;
}

}  // namespace
}  // namespace ui::meter
