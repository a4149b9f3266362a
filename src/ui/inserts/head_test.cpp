// The insert head: shown only for a plug-in; the editor button, the fault lamp, Bypass twice
// within the helper's 300 ms, the gain clamp, and the settings button opening its popup.
#include "src/ui/inserts/head.hpp"

#include <gtest/gtest.h>

#include "src/ui/inserts/inserts_screen_desk_testing.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using proto::StripId;
using E = proto::EditorState;

struct Head : InsertsScreenDesk {
  // The editor, settings and bypass buttons, in order.
  std::vector<shell::NodeId> bar_buttons() {
    auto out = shell.query_all(".cv-insert-bar button.cv-square");
    for (auto n : shell.query_all(".cv-insert-bar button"))
      if (shell.text(n) == "Bypass") out.push_back(n);
    return out;
  }
  std::optional<proto::insert::Vst3> sent_kind() {
    const auto s = set_strips();
    if (s.size() != 1 || s[0].inserts.empty() || !s[0].inserts[0]) return std::nullopt;
    const auto* v = s[0].inserts[0]->vst3();
    return v ? std::optional(*v) : std::nullopt;
  }
  bool fault() {
    return shell.attribute(bar_buttons().at(1), "class").value_or("").find("cv-fault") !=
           std::string::npos;
  }
};

TEST_F(Head, OnlyForAPlugIn) {
  put(1, {proto::InsertKind{proto::insert::TestDelay{4}}});
  show(1, 0);
  EXPECT_FALSE(shell.query(".cv-insert-bar"));
  show(1, 1);
  EXPECT_FALSE(shell.query(".cv-insert-bar"));
  put(1, {proto::InsertKind{proto::insert::TestDelay{4}}, echo_kind()});
  EXPECT_TRUE(shell.query(".cv-insert-bar"));
}

TEST_F(Head, EditorButtonAndFaultLamp) {
  put(1, {echo_kind()});
  show(1, 0);
  auto b = bar_buttons();
  ASSERT_EQ(b.size(), 3u);
  // No load record: disabled, not toggled; the lamp is plain.
  EXPECT_TRUE(shell.attribute(b[0], "disabled"));
  EXPECT_FALSE(fault());
  struct Case {
    proto::LoadResult load;
    proto::Command click;
    bool fault;
  };
  const Case cases[] = {
      {proto::load_result::Ok{{"Tape Echo", 0, E::Embedded}}, proto::cmd::OpenEditor{StripId{1}, 0},
       false},
      {proto::load_result::Ok{{"Tape Echo", 0, E::Floating}},
       proto::cmd::CloseEditor{StripId{1}, 0}, false},
      {proto::load_result::Err{"no such bundle"}, proto::cmd::OpenEditor{StripId{1}, 0}, true},
  };
  for (const auto& c : cases) {
    auto s = state;
    s.plugins = {{StripId{1}, 0, c.load}};
    snapshot(s);
    b = bar_buttons();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(fault(), c.fault);
    if (std::holds_alternative<proto::load_result::Err>(c.load)) {
      EXPECT_TRUE(shell.attribute(b[0], "disabled"));
      continue;
    }
    EXPECT_FALSE(shell.attribute(b[0], "disabled"));
    shell.dispatch(b[0], "click");
    EXPECT_EQ(sent(), (std::vector<proto::Command>{c.click}));
  }
  // A warning status lights the lamp too.
  auto s = state;
  s.plugins.clear();
  s.health = {{StripId{1}, proto::health::Bypassed{proto::fault::Crashed{}}}};
  snapshot(s);
  EXPECT_TRUE(fault());

  // The settings button opens this slot's popup, whatever was open.
  engine().insert_settings.set(std::pair{StripId{2}, std::uint8_t{3}});
  shell.dispatch(bar_buttons()[1], "click");
  settle();
  EXPECT_EQ(engine().insert_settings.peek(),
            (std::optional<std::pair<StripId, std::uint8_t>>{{StripId{1}, 0}}));
}

TEST_F(Head, BypassTwiceAndTheGainClamp) {
  put(1, {echo_kind()});
  show(1, 0);
  // Two clicks within 300 ms: on, then off, the second starting from the first's copy.
  shell.dispatch(bar_buttons()[2], "click");
  settle();
  wait(100ms);
  shell.dispatch(bar_buttons()[2], "click");
  settle();
  const auto two = sent();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(std::get<proto::cmd::SetStrip>(two[0]).strip.inserts[0]->vst3()->off);
  EXPECT_FALSE(std::get<proto::cmd::SetStrip>(two[1]).strip.inserts[0]->vst3()->off);
  echo();
  wait(300ms);
  // The gain box opened for typing.
  shell.click(".cv-insert-bar .cv-typed-field");
  settle();
  // A typed gain of 30 dB is stored as 24.
  struct Typed {
    const char* text;
    float want;
  };
  for (const auto& t : {Typed{"30", 24.0f}, Typed{"\u221230", -24.0f}, Typed{"3,14", 3.1f}}) {
    SCOPED_TRACE(t.text);
    app::console::SENT().clear();
    shell.input(".cv-insert-bar .cv-typed-field input", t.text);
    settle();
    const auto k = sent_kind();
    ASSERT_TRUE(k);
    EXPECT_FLOAT_EQ(k->gain_db, t.want);
  }
}

}  // namespace
}  // namespace ui::edit
