// What of the Shares section only the whole root does: the slot alert and the source popup
// close by its Escape, sharing nothing.
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/control_strips/control_strips_root_desk_testing.hpp"

namespace ui::control_strips {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;

struct Shares : testing::ControlsRootDesk {
  proto::MixerState with(std::size_t members, bool shared) {
    return testing::with_members(members, shared);
  }
};

TEST_F(Shares, ASlotShareSaysWhatTheOthersLose) {
  auto s = with(3, false);
  for (auto& strip : s.strips) {
    if (strip.id.value == 1) strip.inserts = {std::nullopt, testing::plugin("Verb")};
    if (strip.id.value == 2) strip.inserts = {std::nullopt, testing::plugin("Verb")};
    if (strip.id.value == 3)
      strip.inserts = {std::nullopt, testing::plugin("Echo"), testing::plugin("Comp")};
  }
  page(s);
  click("Slot 2", ".cv-pane-sec");
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Kick | Slot 2: Verb", "Snare | Slot 2: Verb",
                                               "Vox | Slot 2: Echo"}));
  // Snare holds the same plug-in: only Vox loses one.
  tap_box("Kick");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Verb in slot 2 of Vox?");
  EXPECT_EQ(shown_alert()->content, "Their plugin in that slot is replaced, with these settings.");
  EXPECT_EQ(shown_alert()->yes, "Share");
  key("Escape");
  EXPECT_FALSE(shown_alert());
  EXPECT_TRUE(sent().empty()) << "Escape shares nothing";

  click("Slot 3", ".cv-pane-sec");
  EXPECT_EQ(boxes().at(0), "Kick | Slot 3: empty");
  tap_box("Kick");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Empty slot 3 of Vox?") << "Kick and Snare have no third slot";
  EXPECT_EQ(shown_alert()->content, "Their plugin in that slot is removed.");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{
                        cmd::SetGang{StripId{10}, proto::gang::Slot{2}, true, StripId{1}}}));
}

TEST_F(Shares, TheSourcePopupClosesWithoutSending) {
  page(with(2, false));
  click("Gate", ".cv-pane-sec");
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Kick | The others take its settings",
                                               "Snare | The others take its settings"}));
  key("Escape");
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  wait(std::chrono::milliseconds(300));
  press(".cv-strip-modal", "mouse");
  EXPECT_FALSE(shell.query(".cv-strip-browser"));
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace ui::control_strips
