// The picked output's settings, the head and the group row, through the whole root on the
// manual UI clock: what each choice sends, and the questions in front of the moves.
#include <gtest/gtest.h>

#include "src/ui/output_page/page/page_testing.hpp"

namespace ui::output_page {
namespace {

using proto::ConnId;
using proto::StripId;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;

struct Settings : testing::OutputDesk {
  void SetUp() override { OutputDesk::SetUp(); }
  void start(proto::MixerState s) {
    open(std::move(s));
    show(1);
  }
  void pick_column(std::size_t i) { click_at(".cv-flat-pane .cv-am-strip .cv-name", i); }
  const alert::Alert& alert() { return engine().alerts.current().peek(); }
  bool asking() { return engine().alerts.visible().peek(); }
  void answer(alert::AlertResult r) {
    engine().alerts.answer(r);
    settle();
  }
  // The one connection sent since the last look.
  proto::Connection only_set() {
    std::vector<proto::Connection> sets;
    for (const auto& c : sent())
      if (const auto* x = std::get_if<cmd::SetConnection>(&c)) sets.push_back(x->connection);
    EXPECT_EQ(sets.size(), 1u);
    return sets.empty() ? proto::Connection{} : sets.back();
  }
};

TEST_F(Settings, SendStripPickMatrix) {
  auto s = testing::desk_state();
  start(s);
  struct Case {
    std::size_t column;
    const char* label;
    std::optional<std::string> title;  // the question, when one is asked
    proto::Command want;
  };
  const Case cases[] = {
      // A direct Post output onto the Post-fed Bus: at once.
      {0, "Bus", std::nullopt, cmd::MoveSend{ConnId{10}, StripId{2}}},
      // A Pre output onto it: it would become Post-fader.
      {1, "Bus", std::string("Move Clock Out 2 onto Bus?"), cmd::MoveSend{ConnId{11}, StripId{2}}},
      {0, "New strip", std::nullopt, cmd::AddSendStrip{ConnId{10}}},
      // The Bus's only output: no "new"; moving it off takes the strip.
      {2, "No strip", std::string("Remove Bus?"), cmd::MoveSend{ConnId{14}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + std::string(" on ") + std::to_string(c.column));
    pick_column(c.column);
    choose("Output Strip", c.label);
    if (c.title) {
      ASSERT_TRUE(asking());
      EXPECT_EQ(alert().title, *c.title);
      answer(alert::AlertResult::Cancel);
      EXPECT_TRUE(sent().empty()) << "cancelled";
      choose("Output Strip", c.label);
      answer(alert::AlertResult::Yes);
    }
    EXPECT_EQ(sent(), (std::vector<proto::Command>{c.want}));
  }
  pick_column(1);
  choose("Output Strip", "Bus");
  EXPECT_EQ(alert().content,
            std::optional<std::string>("It becomes Post-fader, like the strip's other outputs."));
  answer(alert::AlertResult::Cancel);
  pick_column(2);
  EXPECT_EQ(options("Output Strip"), (std::vector<std::string>{"Bus", "No strip"}));
  pick_column(0);
  EXPECT_EQ(options("Output Strip"), (std::vector<std::string>{"Bus", "New strip", "No strip"}));
}

TEST_F(Settings, SplitAsksOnlyWithAPlugin) {
  auto s = testing::desk_state();
  s.connections.push_back(rt::to_port(16, 2, rt::port("clock", 6), proto::send::Post{0.0f}));
  start(s);
  pick_column(2);
  EXPECT_EQ(options("Output Strip"),
            (std::vector<std::string>{"Bus", "New strip (split)", "No strip"}));
  choose("Output Strip", "New strip (split)");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SplitSend{ConnId{14}}}));
  s.strips[1].inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/p.vst3"}}, std::nullopt};
  now(s);
  choose("Output Strip", "New strip (split)");
  ASSERT_TRUE(asking());
  EXPECT_TRUE(sent().empty());
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SplitSend{ConnId{14}}}));
  // Onto a Pre-fed send strip with the same tap and Follows Mute: no question.
  s.connections[3].from =
      proto::source::Strip{StripId{1}, proto::send::Pre{proto::tap::PreFader{}, 0.0f, true, false}};
  now(s);
  pick_column(1);
  choose("Output Strip", "Bus");
  EXPECT_FALSE(asking());
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::MoveSend{ConnId{11}, StripId{2}}}));
}

TEST_F(Settings, RemoveTypeTapAndFollowsMute) {
  start(testing::desk_state());
  // Remove on the send strip's last output removes the strip.
  pick_column(2);
  click_text(".cv-pane-fixed button", "Remove");
  EXPECT_EQ(alert().title, "Remove Bus?");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::RemoveStrip{StripId{2}}}));
  pick_column(0);
  click_text(".cv-pane-fixed button", "Remove");
  EXPECT_EQ(alert().content, std::optional<std::string>("This channel stops sending to it."));
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::Disconnect{ConnId{10}}}));

  // Post to Pre: the strip's send tap, the level kept, following.
  choose("Type", "Pre");
  auto set = only_set();
  EXPECT_EQ(std::get<proto::source::Strip>(set.from).send,
            (proto::Send{proto::send::Pre{proto::tap::PreFader{}, 0.0f, true, true}}));
  // The group row's output to Post starts silent at the strip's pan.
  auto s = state;
  s.strips[0].pan = -0.25f;
  now(s);
  click_text(".cv-group-row button", "Grp");
  EXPECT_EQ(shown("Type"), "Group");
  EXPECT_EQ(texts(".cv-pane-fixed .cv-tile-caption")[1], "Pan \u00b7 Group");
  choose("Type", "Post");
  set = only_set();
  EXPECT_EQ(std::get<proto::source::Strip>(set.from).send,
            (proto::Send{proto::send::Post{-90.0f}}));
  EXPECT_EQ(set.pan, -0.25f);
  // The block's feed from Post to Pre edits the feed, not the output.
  pick_column(2);
  choose("Type", "Pre");
  EXPECT_EQ(only_set().id, ConnId{13});
  // The Pre output's tap and Follows Mute.
  pick_column(1);
  choose("Tap", options("Tap").back());
  set = only_set();
  EXPECT_FALSE(
      std::get<proto::send::Pre>(std::get<proto::source::Strip>(set.from).send).tap_follows);
  click_text(".cv-pane-fixed button", "Follows Mute");
  set = only_set();
  EXPECT_FALSE(
      std::get<proto::send::Pre>(std::get<proto::source::Strip>(set.from).send).follows_mute);
  // Group row: On does not pick; the name picks and sends nothing.
  click_text(".cv-group-row button", "On");
  EXPECT_FALSE(only_set().on);
  EXPECT_EQ(texts(".cv-pane-fixed .cv-pick-value").front(), "Clock Out 2")
      << "the row was not picked";
}

TEST_F(Settings, TheTileRepatchesAndAsksBeforeTakingAnotherStripsOutput) {
  auto s = testing::desk_state();
  s.connections.push_back(rt::to_port(16, 3, rt::port("clock", 2), proto::send::Post{0.0f}));
  start(s);
  click_at(".cv-pane-fixed .cv-input-slot", 0);
  EXPECT_EQ(
      values->input_popups.target.peek(),
      (std::optional(app::strip::Target{app::strip::target::Output{ConnId{10}, StripId{1}}})));
  wait(std::chrono::milliseconds(300));
  click_at(".cv-strip-browser .cv-patch-cells .cv-cell", 2);
  ASSERT_TRUE(asking());
  EXPECT_EQ(alert().title, "Replace Clock Out 3?");
  EXPECT_EQ(alert().content,
            std::optional<std::string>("Snare loses it: an output plays one strip."));
  EXPECT_TRUE(sent().empty());
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{
                        cmd::ReplaceOutput{ConnId{10}, proto::dest::Hw{rt::port("clock", 2)}}}));
}

TEST_F(Settings, PanAndWidthBoxes) {
  auto s = testing::desk_state();
  s.strips[0].width = proto::Width::Stereo;
  s.connections.push_back(rt::route(16, 1, 4, proto::send::Post{0.0f}));
  s.connections.back().width = -0.5f;
  start(s);
  // To a mono port: pan and width off, "—".
  const auto boxes = [&] { return texts(".cv-pane-fixed .cv-device-grid .cv-pick-value"); };
  EXPECT_EQ(boxes()[1], "\u2014");
  EXPECT_EQ(boxes()[2], "\u2014");
  // To a stereo strip: both live.
  click_text(".cv-flat-pane .cv-am-strip .cv-name-text", "Vox");
  EXPECT_EQ(boxes()[1], "C");
  EXPECT_EQ(boxes()[2], "-50 %");
}

TEST_F(Settings, HeadOfAStripAndOfASendStrip) {
  auto s = testing::desk_state();
  s.templates = {proto::Template{.id = 1, .name = "Drums", .auto_to = {1}}};
  s.strips[0].template_ = 1;
  s.strips[3].template_ = 1;
  start(s);
  const auto head = [&] { return texts(".cv-edit-head button"); };
  EXPECT_EQ(head(), (std::vector<std::string>{"Sends on Fader", "Apply Routes", "Patch Strips",
                                              "+ Add output"}));
  // The pan slider is named as the column's pan line is, with the line's hint.
  EXPECT_EQ(texts(".cv-edit-head .cv-head-pan .cv-tile-caption"), std::vector<std::string>{"Pan"});
  ASSERT_TRUE(shell.query(".cv-edit-head .cv-head-pan .cv-slide"));
  EXPECT_EQ(shell.attribute(*shell.query(".cv-edit-head .cv-head-pan"), "title").value_or(""),
            "Pan of this strip's bus assignments (Group outputs)");
  click_text(".cv-edit-head button", "Apply Routes");
  ASSERT_TRUE(asking());
  EXPECT_EQ(alert().title, "Apply routes for Kick?");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  click_text(".cv-edit-head button", "Apply Routes");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::ApplyStripRoutes{StripId{1}}}));
  click_text(".cv-edit-head button", "Sends on Fader");
  EXPECT_TRUE(store().peek().sends_on_fader);
  click_text(".cv-edit-head button", "Sends on Fader");
  EXPECT_FALSE(store().peek().sends_on_fader);
  click_text(".cv-edit-head button", "+ Add output");
  EXPECT_EQ(
      values->input_popups.target.peek(),
      (std::optional(app::strip::Target{app::strip::target::Output{std::nullopt, StripId{1}}})));
  EXPECT_EQ(texts(".cv-strip-browser .cv-strip-title").size(), 1u)
      << "the patch popup over the page";
  values->input_popups.target.set(std::nullopt);
  click_text(".cv-edit-head button", "Patch Strips");
  EXPECT_EQ(texts(".cv-strip-browser .cv-strip-title"),
            std::vector<std::string>{"Kick \u00b7 Patch Strips Out"});
  // Without template routes Apply Routes is off.
  s.templates.clear();
  s.strips[0].template_.reset();
  now(s);
  EXPECT_TRUE(shell.attribute(shell.query_all(".cv-edit-head button").at(1), "disabled"));
  // The page goes: its popups close.
  show(1, settings::section::Input{});
  EXPECT_FALSE(values->input_popups.routes.peek());
}

}  // namespace
}  // namespace ui::output_page
