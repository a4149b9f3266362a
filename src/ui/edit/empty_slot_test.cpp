// The empty-slot panel on the Edit screen alone on the fake page; what it sends is carried out
// as the engine would, so the mirror follows.
#include "src/ui/edit/empty_slot.hpp"

#include <gtest/gtest.h>

#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::edit {
namespace {

using proto::StripId;
using proto::Width;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;

// Layers of 16 slots make slot 15 of the first layer its last, so a fill that starts there has to
// run on into the second layer. Kick alone is placed; Snare and Hat exist without a position. With
// next_id at 4, the first strip a test adds gets id 4 and the next one 5, which the expectations
// below rely on.
proto::MixerState two_layers() {
  auto s = proto::check_testing::fresh();
  s.strips = {rt::channel(1, "Kick"), rt::channel(2, "Snare"), rt::channel(3, "Hat")};
  s.layers.resize(2);
  s.layers[0].name = "Main";
  for (auto& l : s.layers) l.slots.resize(16);
  s.layers[0].slots[0] = StripId{1};
  s.templates = {proto::Template{.id = 7, .name = "Vocal"}};
  s.next_id = 4;
  return s;
}

struct EmptySlot : section::testing::EditDesk {
  void SetUp() override {
    EditDesk::SetUp();
    open(two_layers());
  }
  // The panel for (layer, slot), as an empty column opens it from the console page.
  void open_at(std::uint16_t layer, std::uint8_t slot, std::uint64_t per_tap) {
    // The count and the origin are set before the slot and the view, so they are already in place
    // when the panel is first built.
    values->empty_slot.tap_count.set(per_tap);
    values->empty_slot.from_home.set(true);
    values->settings.field<&settings::Settings::empty_slot>().set(std::pair{layer, slot});
    values->settings.field<&settings::Settings::view>().set(settings::View::Edit);
    settle();
  }
  // Returns a copy, so it has to be called again after each action to see the change.
  settings::Settings now_settings() { return values->settings.peek(); }
};

TEST(EmptySlotTitle, NamesTheLayerTheSlotAndAnyOccupant) {
  auto s = two_layers();
  s.layers.resize(3);
  // A name of nothing but spaces counts as no name, so the title falls back to the layer's number,
  // counted from one.
  s.layers[2].name = "   ";
  EXPECT_EQ(empty_slot_title(s, 0, 1), "Main \u00b7 Slot 2");
  EXPECT_EQ(empty_slot_title(s, 2, 4), "Layer 3 \u00b7 Slot 5");
  EXPECT_EQ(empty_slot_title(std::nullopt, 0, 0), "Layer 1 \u00b7 Slot 1");
  // Layer 9 is past the end of the three layers here; it gets the numbered fallback as well, 9 + 1
  // = 10.
  EXPECT_EQ(empty_slot_title(s, 9, 0), "Layer 10 \u00b7 Slot 1");
  // Kick sits at this position. The test pins only the start of the title and leaves the form of
  // the occupant's part open.
  EXPECT_TRUE(empty_slot_title(s, 0, 0).starts_with("Main \u00b7 Slot 1 \u00b7 "))
      << empty_slot_title(s, 0, 0);
}

TEST_F(EmptySlot, StereoOverTwoPositionsSelectsTheFirstAndGoesBackToTheConsole) {
  open_at(0, 15, 2);
  // The panel takes the opener's count over into its own per_tap and puts tap_count back to 1, so
  // the 2 does not carry over to a later opening.
  EXPECT_EQ(values->empty_slot.per_tap.peek(), 2u) << "the count starts from the opener's";
  EXPECT_EQ(values->empty_slot.tap_count.peek(), 1u);
  EXPECT_EQ(texts(".content-panel .cv-screen-title"),
            std::vector<std::string>{"Main \u00b7 Slot 16"});
  click_text(".content-panel button", "+ Stereo");
  // One tap with a count of 2 gives one command per position: slot 15 of layer 0, then slot 0 of
  // layer 1. echo() also carries the commands out, so the strips exist for the checks that follow.
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::AddStripAt{Width::Stereo, 0, 15},
                                                 cmd::AddStripAt{Width::Stereo, 1, 0}}));
  // Of the two new strips, 4 and 5, the first becomes the selection.
  EXPECT_EQ(now_settings().selected_strip, std::optional{StripId{4}});
  EXPECT_EQ(now_settings().empty_slot, std::nullopt);
  EXPECT_EQ(now_settings().view, settings::View::Console);
  EXPECT_FALSE(values->empty_slot.from_home.peek());
  EXPECT_EQ(state.layers[0].slots[15], std::optional{StripId{4}});
  EXPECT_EQ(state.layers[1].slots[0], std::optional{StripId{5}});
}

TEST_F(EmptySlot, AnExistingStripBringsTheChannelsAfterItAsFarAsTheyGo) {
  // Five positions are asked for, but from Snare on there are two channels, Snare and Hat, so two
  // commands go out and the fill ends there.
  open_at(1, 3, 5);
  const auto captions = texts(".content-panel .cv-device-caption");
  // Stops the test here if a caption is missing, since both are indexed next.
  ASSERT_GE(captions.size(), 2u);
  EXPECT_EQ(captions[0], "New strip");
  EXPECT_EQ(captions[1], "Existing strip");
  bool clicked = false;
  for (auto box : shell.query_all(".content-panel .cv-device-box"))
    if (!clicked && shell.text(box).starts_with("Snare")) {
      shell.dispatch(box, "click");
      clicked = true;
    }
  ASSERT_TRUE(clicked) << "no box for Snare";
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetSlot{1, 3, StripId{2}},
                                                 cmd::SetSlot{1, 4, StripId{3}}}));
  EXPECT_EQ(now_settings().selected_strip, std::optional{StripId{2}});
  EXPECT_EQ(now_settings().view, settings::View::Console);
}

TEST_F(EmptySlot, ATemplatesStripIsSelectedOnceTheEngineHasPutItThere) {
  // Opened as from a name cell: with from_home false the panel must not switch to the console
  // afterwards, unlike open_at.
  values->empty_slot.from_home.set(false);
  values->empty_slot.tap_count.set(1);
  values->settings.field<&settings::Settings::empty_slot>().set(
      std::pair<std::uint16_t, std::uint8_t>{0, 2});
  values->settings.field<&settings::Settings::view>().set(settings::View::Edit);
  settle();
  click_text(".content-panel button", "+ Vocal");
  EXPECT_EQ(now_settings().selected_strip, std::nullopt) << "nothing selected before it lands";
  // sent() is used here and not echo(), so the command is seen but not carried out. That leaves
  // the moment between the tap and the strip's arrival open to be checked.
  EXPECT_EQ(sent(),
            (std::vector<proto::Command>{cmd::AddFromTemplate{7, 1, proto::cmd::LayerSlot{0, 2}}}));
  // The engine's strip lands here.
  auto s = state;
  // Built by hand as the template's result: strip 4 in the very slot the command named, with
  // next_id moved on to 5.
  s.strips.push_back(rt::channel(4, "Vocal"));
  s.layers[0].slots[2] = StripId{4};
  s.next_id = 5;
  now(s);
  settle();
  EXPECT_EQ(now_settings().selected_strip, std::optional{StripId{4}});
  EXPECT_EQ(now_settings().view, settings::View::Edit) << "opened from a name cell, it stays";
}

TEST_F(EmptySlot, ARefusedFirstCommandSendsNothingMoreAndThePanelStays) {
  // No strip ids left: the model's check refuses every new strip before it is sent.
  auto s = two_layers();
  s.next_id = 4294967288u;
  now(s);
  for (const char* button : {"+ Mono", "+ Control Strip"}) {
    // Each button gets a freshly opened panel with a count of 3. The empty sent() then shows that
    // the refusal of the first strip also held back the other two.
    open_at(0, 2, 3);
    click_text(".content-panel button", button);
    EXPECT_TRUE(sent().empty()) << button;
    EXPECT_EQ(now_settings().selected_strip, std::nullopt) << button;
    // The panel was opened from the console, so staying on Edit shows that a refused tap does not
    // go back either.
    EXPECT_EQ(now_settings().view, settings::View::Edit) << button;
    EXPECT_EQ(texts(".content-panel .cv-screen-title"),
              std::vector<std::string>{"Main \u00b7 Slot 3"})
        << button;
  }
}

TEST_F(EmptySlot, WithoutAMirrorTheTitleFallsBackAndEveryTapDoesNothing) {
  open_at(0, 2, 3);
  // The link lost its mirror.
  engine().state.set(std::nullopt);
  settle();
  EXPECT_EQ(texts(".content-panel .cv-screen-title"),
            std::vector<std::string>{"Layer 1 \u00b7 Slot 3"});
  // Existing strips and templates both come from the mirror, so their caption, boxes and the "+
  // Vocal" button go, and the three kinds of new strip remain.
  EXPECT_EQ(texts(".content-panel .cv-device-caption"), std::vector<std::string>{"New strip"});
  EXPECT_EQ(texts(".content-panel .cv-pane-fixed button"),
            (std::vector<std::string>{"+ Mono", "+ Stereo", "+ Control Strip"}));
  EXPECT_TRUE(shell.query_all(".content-panel .cv-device-box").empty());
  for (const char* button : {"+ Mono", "+ Stereo", "+ Control Strip"}) {
    click_text(".content-panel button", button);
    EXPECT_TRUE(sent().empty()) << button;
    EXPECT_EQ(now_settings().selected_strip, std::nullopt) << button;
    EXPECT_EQ(now_settings().view, settings::View::Edit) << button;
  }
}

}  // namespace
}  // namespace ui::edit
