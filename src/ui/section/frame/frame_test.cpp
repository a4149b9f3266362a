// The stage frame on the Edit screen alone on the fake page with the root's stores, on the
// manual UI clock, the mirror fed the engine's own deltas.
#include "src/ui/section/frame/frame.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::section {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
using strip_dsp::params::GateMode;
namespace sec = settings::section;
namespace rt = proto::routing_testing;
namespace cmd = proto::cmd;

constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

proto::MixerState frame_state() {
  auto s = proto::check_testing::fresh();
  auto kick = rt::channel(1, "Kick");
  kick.section.eq.on = true;
  kick.section.eq.mix = 0.5;
  kick.section.eq.gain_db = -3;
  kick.groups = {StripId{7}, StripId{8}, StripId{9}, StripId{10}};  // 7 is gone
  auto snare = rt::channel(2, "Snare");
  snare.section.gate.on = true;
  snare.section.gate.mode = GateMode::Ducker;
  proto::Group none;
  proto::Group eq_and_gate;
  eq_and_gate.stages = {true, true, false, false, false};
  proto::Group gate_only;
  gate_only.stages = {true, false, false, false, false};
  s.strips = {kick, snare, rt::control(8, none, "Keys"), rt::control(9, eq_and_gate, "Drums"),
              rt::control(10, gate_only, kHostile)};
  s.next_id = 11;
  return s;
}

struct StageFrame : testing::EditDesk {
  void SetUp() override {
    EditDesk::SetUp();
    open(frame_state());
  }
  void show(std::uint32_t id, settings::Section section) {
    values->settings.edit(StripId{id}, std::move(section));
    settle();
  }
  void show(std::uint32_t id, Stage stage) { show(id, sec::Stage{stage}); }
  std::optional<shell::NodeId> button(const std::string& label) {
    for (auto n : shell.query_all(".cv-insert-bar button"))
      if (shell.text(n) == label) return n;
    return std::nullopt;
  }
  std::string button_class(const std::string& label) {
    const auto b = button(label);
    return b ? shell.attribute(*b, "class").value_or("") : "<no " + label + ">";
  }
  void frame(proto::SectionMeters sections) {
    proto::Meters m;
    m.sections = std::move(sections);
    engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    settle();
  }
  static proto::SectionMeter measuring(std::optional<Stage> s) {
    proto::SectionMeter m;
    m.matching = s;
    return m;
  }
  // The head and the editor alone on the side page, sharing the root's engine and alerts.
  void mount_frame(std::uint32_t id, Stage st) {
    side_root.reset();
    mount_side(vdom::el("div")
                   .child(vdom::component(stage_head, stage_headProps{StripId{id}, st}))
                   .child(vdom::component(stage_editor, stage_editorProps{StripId{id}, st})),
               [this](vdom::Root& r) { values->provide(r.scope()); });
  }
  void type_gain(const std::string& t) {
    shell.input(".cv-insert-bar .cv-typed-field input", t);
    settle();
  }
};

TEST_F(StageFrame, TheWatchLeavesAtOnceThenEverySecondBoundToItsFirstRender) {
  show(1, Stage::Eq);
  EXPECT_EQ(shell.query_all(".cv-stock[data-cv-strip=\"1\"] .cv-eq-picks").size(), 1u);
  EXPECT_EQ(watches(), (std::vector<cmd::WatchStage>{{StripId{1}, Stage::Eq}}));
  wait(999ms);
  EXPECT_TRUE(watches().empty());
  wait(1ms);
  EXPECT_EQ(watches(), (std::vector<cmd::WatchStage>{{StripId{1}, Stage::Eq}}));
  // A change of the strip renders the head again, not the editor: no extra watch.
  app::console::edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.name = "Bass drum"; });
  echo();
  wait(500ms);
  EXPECT_TRUE(watches().empty());

  show(1, Stage::Gate);
  EXPECT_EQ(watches(), (std::vector<cmd::WatchStage>{{StripId{1}, Stage::Gate}}));
  wait(400ms);
  show(1, Stage::Comp);  // a new key: the gate's watch ends, the compressor's starts at once
  EXPECT_EQ(watches(), (std::vector<cmd::WatchStage>{{StripId{1}, Stage::Comp}}));
  wait(1s);
  EXPECT_EQ(watches(), (std::vector<cmd::WatchStage>{{StripId{1}, Stage::Comp}}));

  // Fader: nothing shown, still watched.
  show(1, Stage::Fader);
  EXPECT_TRUE(shell.query_all(".cv-stock").empty());
  EXPECT_TRUE(shell.query_all(".cv-insert-bar").empty()) << "no head for Fader";
  wait(1s);
  EXPECT_EQ(watches(),
            (std::vector<cmd::WatchStage>{{StripId{1}, Stage::Fader}, {StripId{1}, Stage::Fader}}));
  // A strip the mirror does not hold: the page is mounted and watched all the same.
  show(42, Stage::Sat);
  wait(1s);
  show(1, sec::Input{});
  wait(3s);
  EXPECT_TRUE(watches().empty()) << "none after unmount";
}

TEST_F(StageFrame, TheHeadNamesTheSharingControlStripAndTheStage) {
  show(1, Stage::Eq);
  const auto tags = shell.query_all(".cv-insert-bar .cv-level-tag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(shell.text(tags[0]), "GANG \u00b7 Drums");
  EXPECT_EQ(shell.attribute(tags[0], "title"),
            "Shared through Drums: a change here reaches its other members");
  // The gate is shared first through the hostile name (Keys shares nothing, 7 is gone).
  show(1, Stage::Gate);
  EXPECT_EQ(texts(".cv-insert-bar .cv-level-tag"),
            std::vector<std::string>{std::string("GANG \u00b7 Drums")});
  auto s = state;
  s.strips[0].groups = {StripId{10}, StripId{9}};
  push(s);
  show(1, Stage::Gate);
  EXPECT_EQ(texts(".cv-insert-bar .cv-level-tag"),
            std::vector<std::string>{std::string("GANG \u00b7 ") + kHostile});
  EXPECT_EQ(
      shell.attribute(shell.query_all(".cv-insert-bar .cv-level-tag").at(0), "title"),
      std::string("Shared through ") + kHostile + ": a change here reaches its other members");
  expect_no_injected_image();
  show(1, Stage::Comp);
  // The strip's column beside the panel carries its own GANG rows; only the head's count here.
  EXPECT_TRUE(shell.query_all(".cv-insert-bar .cv-level-tag").empty());
  for (const auto st : {Stage::Inserts, Stage::Fader}) {
    show(1, st);
    EXPECT_TRUE(shell.query_all(".cv-insert-bar").empty());
  }

  // Titles by the gate's mode reach the measuring alert.
  struct Case {
    GateMode mode;
    const char* title;
  };
  for (const auto& c : {Case{GateMode::Ducker, "Ducker"}, Case{GateMode::Expander, "Expander"},
                        Case{GateMode::Gate, "Gate"}}) {
    auto st = state;
    st.strips[1].section.gate.mode = c.mode;
    push(st);
    EXPECT_EQ(head_state(engine().state.peek(), StripId{2}, Stage::Gate)->title, c.title);
  }
}

TEST(StageHead, SummaryAndRounding) {
  std::optional<proto::MixerState> s = frame_state();
  EXPECT_EQ(head_state(std::nullopt, StripId{1}, Stage::Eq), std::nullopt);
  EXPECT_EQ(head_state(s, StripId{5}, Stage::Eq), std::nullopt);
  EXPECT_EQ(head_state(s, StripId{1}, Stage::Inserts), std::nullopt);
  EXPECT_EQ(head_state(s, StripId{1}, Stage::Eq), (HeadState{true, 0.5, -3, "EQ", "Drums"}));
  EXPECT_EQ(head_state(s, StripId{2}, Stage::Gate),
            (HeadState{true, 1, 0, "Ducker", std::nullopt}));

  EXPECT_EQ(head_mix(0.126f), 0.13);
  EXPECT_EQ(head_mix(0.3333f), 0.33);
  EXPECT_EQ(head_gain(-3.25f), -3.3);
  EXPECT_EQ(head_gain(3.25f), 3.3);
  EXPECT_EQ(head_gain(2.46f), 2.5);
  EXPECT_EQ(mix_at(0.333), 0.33f);
  struct Slide {
    double x;
    float gain;
  };
  for (const auto& c : {Slide{0.26, -11.5f}, Slide{0, -24}, Slide{1, 24}, Slide{0.5, 0},
                        Slide{0.5679, 3.5f}, Slide{1.2, 24}})
    EXPECT_EQ(gain_at(c.x, 24), c.gain) << c.x;
  EXPECT_EQ(gain_position(0, 24), 0.5);
  EXPECT_EQ(gain_position(-24, 24), 0.0);
  // A range of 0 would divide 0 by 0: the slide sits in the middle.
  EXPECT_EQ(gain_position(3, 0), 0.5);
  EXPECT_EQ(gain_at(0.9, 0), 0.0f);
}

TEST_F(StageFrame, GainTypedLiveAndPutBackByCancelAndBypassAfterTheDelta) {
  show(1, Stage::Eq);
  EXPECT_EQ(texts(".cv-insert-bar .cv-slide-value .cv-pick-value"),
            std::vector<std::string>{"0 / 0 dB"});
  shell.click(".cv-insert-bar .cv-typed-field");
  settle();
  struct Case {
    const char* typed;
    std::optional<double> gain;
  };
  for (const auto& c :
       {Case{"3,5", 3.5}, Case{"\u22126", -6}, Case{"100", 24}, Case{"abc", std::nullopt}}) {
    SCOPED_TRACE(c.typed);
    type_gain(c.typed);
    const auto sent = set_strips();
    if (!c.gain) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].section.eq.gain_db, *c.gain);
  }
  vdom::wire::EventData esc;
  esc.key = "Escape";
  shell.dispatch(*shell.query(".cv-insert-bar .cv-typed-field input"), "keydown", esc);
  settle();
  const auto back = set_strips();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].section.eq.gain_db, -3.0) << "the gain when the box opened";
  EXPECT_EQ(mirror(1).section.eq.gain_db, -3.0);

  // Bypass: not toggled while on; a click sends the section off, shown once the delta is in.
  EXPECT_EQ(button_class("Bypass").find("toggled"), std::string::npos);
  shell.dispatch(*button("Bypass"), "click");
  settle();
  EXPECT_EQ(button_class("Bypass").find("toggled"), std::string::npos) << "not before the delta";
  const auto off = set_strips();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_FALSE(off[0].section.eq.on);
  auto expect = frame_state().strips[0].section;
  expect.eq.on = false;
  expect.eq.gain_db = -3;
  EXPECT_EQ(off[0].section, expect) << "only the section's on changed";
  EXPECT_NE(button_class("Bypass").find("toggled"), std::string::npos);
  // The match button follows: off, it is disabled and says why.
  const auto match = button("Match");
  ASSERT_TRUE(match);
  EXPECT_TRUE(shell.attribute(*match, "disabled").has_value());
  EXPECT_NE(shell.attribute(*match, "class").value_or("").find("hint"), std::string::npos);
}

TEST_F(StageFrame, TheMatchPollWritesOnlyOnChange) {
  show(1, Stage::Eq);
  EXPECT_EQ(button_class("Match"), button_class("Match"));
  ASSERT_TRUE(button("Match"));
  EXPECT_FALSE(shell.attribute(*button("Match"), "disabled").has_value());
  // Another stage of the strip measuring: still idle.
  frame({{StripId{1}, measuring(Stage::Comp)}, {StripId{2}, measuring(Stage::Eq)}});
  wait(100ms);
  EXPECT_TRUE(button("Match"));
  // A second entry of the strip counts.
  frame({{StripId{1}, measuring(std::nullopt)}, {StripId{1}, measuring(Stage::Eq)}});
  wait(100ms);
  ASSERT_TRUE(button("Matching\u2026"));
  EXPECT_NE(button_class("Matching\u2026").find("toggled"), std::string::npos);
  // The same report over and over writes nothing: the frame's pieces alone on a page of
  // their own render not once.
  mount_frame(1, Stage::Eq);
  side_root->reset_stats();
  for (int i = 0; i < 1000; ++i) {
    frame({{StripId{1}, measuring(Stage::Eq)}});
    loop.advance(16ms);
    settle();
  }
  EXPECT_EQ(side_root->stats().renders, 0u);
  EXPECT_EQ(side.text(*side.query(".cv-two-squares")), "Matching\u2026");
  frame({});
  wait(100ms);
  EXPECT_TRUE(button("Match"));

  // A click asks the engine to measure the stage and shows the measuring alert.
  sent();
  shell.dispatch(*button("Match"), "click");
  settle();
  EXPECT_EQ(sent(), std::vector<proto::Command>{(cmd::MatchStage{StripId{1}, Stage::Eq})});
  ASSERT_TRUE(shown_alert());
}

TEST_F(StageFrame, NothingRendersOverMeterFramesOnTheStagePages) {
  // The compressor's page carries the lane and the listen cell beside the head and the button.
  for (const auto st : {Stage::Comp, Stage::Eq, Stage::Gate}) {
    mount_frame(1, st);
    ASSERT_FALSE(side.query_all(".cv-insert-bar").empty());
    side_root->reset_stats();
    for (int i = 0; i < 1000; ++i) {
      proto::Meters m;
      m.sections = {{StripId{1}, proto::SectionMeter{.comp_db = -float(i % 7)}}};
      engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
      loop.advance(16ms);
      settle();
    }
    EXPECT_EQ(side_root->stats().renders, 0u) << static_cast<int>(st);
    if (st == Stage::Comp) {
      EXPECT_FALSE(side.query_all(".cv-key-lane").empty());
      EXPECT_FALSE(side.query_all(".cv-stock-cell").empty());
    }
  }
}

TEST(StockTools, StageSwitch) {
  std::optional<proto::MixerState> s = frame_state();
  struct Case {
    std::optional<proto::MixerState> state;
    std::uint32_t strip;
    std::optional<Stage> stage;
    std::optional<bool> on;
  };
  const Case cases[] = {
      {std::nullopt, 1, Stage::Eq, std::nullopt},
      {s, 5, Stage::Eq, std::nullopt},
      {s, 1, std::nullopt, std::nullopt},
      {s, 1, Stage::Fader, false},
      {s, 1, Stage::Inserts, false},
      {s, 1, Stage::Eq, true},
      {s, 1, Stage::Gate, false},
      {s, 2, Stage::Gate, true},
  };
  for (const auto& c : cases) EXPECT_EQ(stage_on(c.state, StripId{c.strip}, c.stage), c.on);
}

}  // namespace
}  // namespace ui::section
