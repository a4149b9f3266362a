// The strip picker's groups from a console state, and the picker on the fake page.
#include "src/ui/widgets/channel_picker.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/fader/widget_page.hpp"

namespace ui::edit {
namespace {

using proto::check_testing::strip;

// Flattens a group to "heading: name=caption name=caption", so a whole grouping compares as plain
// strings. An empty heading leaves a line that starts with ":". Ids and colours are left out, so a
// change in those does not show here.
std::vector<std::string> captions(const std::vector<ChoiceGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    std::string line = g.first + ":";
    for (const auto& c : g.second) line += " " + std::get<1>(c) + "=" + std::get<3>(c);
    out.push_back(line);
  }
  return out;
}

TEST(ChannelGroups, NumbersByConsolePlaceAndSplitsAtTemplateRuns) {
  proto::MixerState s;
  s.strips = {strip(1, "A"), strip(2, "S"), strip(3, "B")};
  // Strip 2 is a send of strip 1, so it gets no choice of its own, and B, third in the list, is
  // expected as "Channel 2".
  s.strips[1].send_of = proto::StripId{1};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}};
  // The two-space name counts as blank and gives "Layer 1". Strip 3 is found behind an empty slot,
  // while strip 1 is in no slot at all.
  s.layers = {proto::Layer{"  ", {std::nullopt, proto::StripId{3}}}};
  // No templates: one group without a heading; the send strip still takes its number.
  EXPECT_EQ(
      captions(channel_groups(s, std::nullopt)),
      (std::vector<std::string>{": A=Channel 1 \u00b7 Not on a layer B=Channel 2 \u00b7 Layer 1"}));

  proto::MixerState t;
  t.templates = {proto::Template{.id = 9, .name = "Vox"}};
  t.strips = {strip(1, "a"), strip(2, "b"), strip(3, "c"), strip(4, "d")};
  // In the channel list c splits the Vox strips as a, b, c, d. One heading with a count of 3 shows
  // that grouping follows the order by template, not the raw list.
  t.strips[0].template_ = t.strips[1].template_ = t.strips[3].template_ = 9;
  t.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{4}};
  const auto groups = channel_groups(t, std::nullopt);
  std::vector<std::string> heads;
  for (const auto& g : groups) heads.push_back(g.first);
  // The template list orders the console: the three Vox strips first, the other last.
  EXPECT_EQ(heads, (std::vector<std::string>{"Vox \u00b7 3", "No template \u00b7 1"}));
  // Leaving out the first strip of a run keeps the run's heading.
  const auto except = channel_groups(t, proto::StripId{1});
  // The heading still counts 3 although two choices remain: the run is counted with the strip that
  // is left out.
  ASSERT_EQ(except.size(), 2u);
  EXPECT_EQ(except[0].first, "Vox \u00b7 3");
  EXPECT_EQ(std::get<1>(except[0].second.front()), "b");
}

// Collects what the picker's callbacks report, in click order; a nullopt entry is the no-strip
// box.
struct PickerRig {
  std::vector<std::optional<proto::StripId>> picks;
  int closes = 0;
};
// The app is a plain function without arguments, so the test hands it data through these two
// globals. Both must be set before the page is built, and the rig must outlive the page because
// the callbacks write through the pointer.
PickerRig* g_rig = nullptr;
channel_pickerProps g_props;

vdom::VNode picker_app() {
  auto p = g_props;
  p.onpick = [](std::optional<proto::StripId> id) { g_rig->picks.push_back(id); };
  p.onclose = [] { ++g_rig->closes; };
  return vdom::component(channel_picker, p);
}

TEST(ChannelPicker, BoxesShowCurrentRefusedAndColourAndReportPicks) {
  PickerRig rig;
  g_rig = &rig;
  g_props = {.title = "Solo 1 follows",
             .empty = {"Silence", "Nothing to follow"},
             .groups = {{"", {{proto::StripId{4}, "Kick", 7, "Channel 1"}}},
                        {"Vox \u00b7 1", {{proto::StripId{5}, "Lead", std::nullopt, "Channel 2"}}}},
             .refused = {proto::StripId{4}, proto::StripId{5}},
             .current = proto::StripId{4}};
  fader::testing::WidgetPage page(vdom::component(picker_app));
  auto& sh = page.shell;
  // Box 0 is the no-strip box; the strips follow in group order.
  const auto boxes = sh.query_all(".cv-device-box");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(sh.attribute(boxes[0], "class"), "cv-device-box");
  // Current and refused: only "selected".
  EXPECT_EQ(sh.attribute(boxes[1], "class"), "cv-device-box has-color group-color-7 selected");
  EXPECT_EQ(sh.attribute(boxes[2], "class"), "cv-device-box refused");
  // Only the non-empty heading shows.
  ASSERT_EQ(sh.query_all(".cv-patch-caption").size(), 1u);
  EXPECT_EQ(sh.text(*sh.query(".cv-patch-caption")), "Vox \u00b7 1");
  EXPECT_EQ(sh.text(*sh.query(".cv-strip-title")), "Solo 1 follows");
  sh.dispatch(boxes[0], "click");
  // A refused box still reports its pick: the mark changes the look, and the decision is left to
  // the owner.
  sh.dispatch(boxes[2], "click");
  page.settle();
  EXPECT_EQ(rig.picks,
            (std::vector<std::optional<proto::StripId>>{std::nullopt, proto::StripId{5}}));
  page.send(".cv-strip-path .button", "click");
  EXPECT_EQ(rig.closes, 1);
}

}  // namespace
}  // namespace ui::edit
