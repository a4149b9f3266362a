// The strip-edit helper on the manual UI clock, the mirror fed real deltas.
#include "src/ui/app/console/edit_strip.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::section {
namespace {

using namespace std::chrono_literals;
using proto::check_testing::strip;
namespace cmd = proto::cmd;

struct EditStrip : testing::EditDesk {
  void SetUp() override {
    EditDesk::SetUp();
    auto s = proto::check_testing::fresh();
    s.strips = {strip(1, "Kick"), strip(2, "Snare"),
                proto::routing_testing::control(9, proto::Group{}, "Drums")};
    open(std::move(s));
  }
  bool edit(std::uint32_t id, const app::console::Edit& e) {
    return app::console::edit_strip(engine(), proto::StripId{id}, e);
  }
  cmd::SetStrip only_set_strip(const std::vector<proto::Command>& c) {
    EXPECT_EQ(c.size(), 1u);
    const auto* s = c.empty() ? nullptr : std::get_if<cmd::SetStrip>(&c.front());
    if (!s) throw std::runtime_error("no SetStrip");
    return *s;
  }
};

TEST_F(EditStrip, LevelEditsSendOnlyWhatChangedAndNoEntry) {
  EXPECT_TRUE(edit(1, [](proto::Strip& s) { s.fader_db = -6; }));
  EXPECT_EQ(sent(),
            std::vector<proto::Command>{(cmd::SetLevels{proto::StripId{1}, -6.0f, {}, {}})});
  EXPECT_TRUE(edit(1, [](proto::Strip& s) { s.mute = true; }));
  EXPECT_EQ(sent(), std::vector<proto::Command>{(cmd::SetLevels{proto::StripId{1}, {}, true, {}})});
  EXPECT_TRUE(app::console::SENT().empty());
  // Mute to what it already is, or no change at all: nothing.
  EXPECT_TRUE(edit(1, [](proto::Strip& s) { s.mute = true; }));
  EXPECT_TRUE(edit(1, [](proto::Strip&) {}));
  EXPECT_TRUE(sent().empty());
  // A level and a structural field in one edit travel as one SetStrip.
  edit(2, [](proto::Strip& s) {
    s.fader_db = -3;
    s.name = "Sn";
  });
  const auto both = only_set_strip(sent());
  EXPECT_EQ(both.strip.fader_db, -3.0f);
  EXPECT_EQ(both.strip.name, "Sn");
}

TEST_F(EditStrip, ASecondEditWithinTheWindowBuildsOnTheFirst) {
  struct Case {
    std::chrono::milliseconds gap;
    bool keeps_name;
  };
  for (const auto& c :
       {Case{100ms, true}, Case{299ms, true}, Case{300ms, false}, Case{301ms, false}}) {
    SCOPED_TRACE(c.gap.count());
    app::console::SENT().clear();
    const auto first = loop.now();
    edit(1, [](proto::Strip& s) { s.name = "Bass drum"; });
    EXPECT_EQ(only_set_strip(sent()).strip.name, "Bass drum");
    wait(c.gap);
    edit(1, [](proto::Strip& s) { s.color = 4; });
    const auto second = only_set_strip(sent());
    EXPECT_EQ(second.strip.color, std::optional<std::uint8_t>(4));
    EXPECT_EQ(second.strip.name, c.keeps_name ? "Bass drum" : "Kick");
    ASSERT_EQ(app::console::SENT().count(proto::StripId{1}), 1u);
    EXPECT_EQ(app::console::SENT().at(proto::StripId{1}).at, c.keeps_name ? first : loop.now());
  }
}

TEST_F(EditStrip, QuickTogglesOfMuteBuildOnTheLastSentBeforeTheAnswer) {
  const auto toggle = [](proto::Strip& s) { s.mute = !s.mute; };
  const auto mutes = [this] {
    std::vector<bool> out;
    for (const auto& c : sent())
      if (const auto* l = std::get_if<cmd::SetLevels>(&c); l && l->mute) out.push_back(*l->mute);
    return out;
  };
  struct Case {
    std::chrono::milliseconds gap;
    std::vector<bool> want;
  };
  // A run of clicks goes on while each follows the last within the window; after a pause the
  // mirror, which the engine's answer has reached by then, decides again.
  for (const auto& c : {Case{0ms, {true, false, true}}, Case{15ms, {true, false, true}},
                        Case{299ms, {true, false, true}}, Case{300ms, {true, true, true}}}) {
    SCOPED_TRACE(c.gap.count());
    wait(1s);
    for (int i = 0; i < 3; ++i) {
      if (i) wait(c.gap);
      edit(1, toggle);
    }
    EXPECT_EQ(mutes(), c.want);
  }
  // Once answered, the engine's state is the one both agree on.
  wait(1s);
  edit(2, toggle);
  edit(2, toggle);
  echo();
  EXPECT_FALSE(mirror(2).mute);
  edit(2, toggle);
  EXPECT_EQ(mutes(), std::vector<bool>{true});
  // A rename right after a mute carries the mute, not the mirror's older level.
  edit(2, [](proto::Strip& s) { s.name = "Sn"; });
  EXPECT_TRUE(only_set_strip(sent()).strip.mute);
}

TEST_F(EditStrip, AnEntryStampedAfterNowCountsAsFresh) {
  auto pending = mirror(1);
  pending.name = "Later";
  app::console::SENT().emplace(proto::StripId{1},
                               app::console::Pending{pending, loop.now() + 5s, false});
  wait(1s);
  edit(1, [](proto::Strip& s) { s.icon = 2; });
  EXPECT_EQ(only_set_strip(sent()).strip.name, "Later");
}

TEST_F(EditStrip, AGroupsChangeIsConfirmedByTheGroupsAlone) {
  edit(1, [](proto::Strip& s) { s.groups = {proto::StripId{9}}; });
  echo();
  ASSERT_EQ(mirror(1).groups, std::vector<proto::StripId>{proto::StripId{9}});
  EXPECT_TRUE(app::console::SENT().at(proto::StripId{1}).groups_changed);
  // The engine changed another field along with it: the mirror still confirms the entry.
  auto s = state;
  s.strips[0].name = "Renamed by engine";
  state = s;
  push(s);
  edit(1, [](proto::Strip& x) { x.color = 1; });
  EXPECT_EQ(only_set_strip(sent()).strip.name, "Renamed by engine");
}

TEST_F(EditStrip, ALevelEditAfterAPendingStripComparesWithTheMirror) {
  edit(1, [](proto::Strip& s) {
    s.name = "Bass drum";
    s.fader_db = -10;
  });
  sent();
  // The SetStrip's fader never reached the mirror: the move to -10 still counts.
  edit(1, [](proto::Strip& s) { s.fader_db = -10; });
  EXPECT_EQ(sent(),
            std::vector<proto::Command>{(cmd::SetLevels{proto::StripId{1}, -10.0f, {}, {}})});
  const auto& entry = app::console::SENT().at(proto::StripId{1});
  EXPECT_EQ(entry.strip.fader_db, 0.0f);
  EXPECT_EQ(entry.strip.name, "Bass drum");
  wait(50ms);
  edit(1, [](proto::Strip& s) { s.color = 3; });
  EXPECT_EQ(only_set_strip(sent()).strip.name, "Bass drum");
}

TEST_F(EditStrip, AMissingStripOrMirrorSendsNothingAndLeavesTheMap) {
  edit(2, [](proto::Strip& s) { s.name = "Sn"; });
  sent();
  wait(400ms);
  EXPECT_FALSE(edit(77, [](proto::Strip& s) { s.name = "x"; }));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(app::console::SENT().count(proto::StripId{2}), 1u);  // stale, yet no purge ran
}

TEST_F(EditStrip, ARefusedStripDoesNotBecomeTheBase) {
  EXPECT_FALSE(edit(1, [](proto::Strip& s) { s.late = proto::late::Ms{0.0f}; }));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(app::console::SENT().empty());
  EXPECT_TRUE(edit(1, [](proto::Strip& s) { s.name = "Bass drum"; }));
  const auto named = only_set_strip(sent());
  EXPECT_EQ(named.strip.name, "Bass drum");
  EXPECT_EQ(named.strip.late, mirror(1).late);
}

TEST_F(EditStrip, AnEditMayCallTheHelperAgain) {
  edit(1, [this](proto::Strip& s) {
    s.name = "Outer";
    edit(2, [](proto::Strip& t) { t.name = "Inner"; });
  });
  const auto c = sent();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(std::get<cmd::SetStrip>(c[0]).strip.name, "Inner");
  EXPECT_EQ(std::get<cmd::SetStrip>(c[1]).strip.name, "Outer");
}

}  // namespace
}  // namespace ui::section
