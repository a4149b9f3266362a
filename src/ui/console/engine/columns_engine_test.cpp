// The Console page's fader blocks against the real engine, in a private network
// namespace with a temporary HOME: an all-faders drag, a send drag on the faders and the add
// question, each ending as the engine's own state, with every cap moved by the echoes.
#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;

struct Columns : WithEngine {
  std::vector<StripId> ids;
  const proto::Strip* strip(StripId id) {
    for (const auto& s : values_->engine.state.peek()->strips)
      if (s.id == id) return &s;
    return nullptr;
  }
  bool send(proto::Command c) { return values_->engine.send_with(std::move(c), true); }
  // A, B, C, D at 0, −10, −90, +5 dB on layer 0, and a bus.
  void desk() {
    shell_.set_rect(".cv-fader", {0, 0, 40, 240});
    shell_.set_rect(".cv-fader-cap", {0, 0, 40, 40});
    ASSERT_TRUE(connected()) << link_words();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(cmd::AddStrip{}));
    ASSERT_TRUE(
        loop_.run_until([&] { return values_->engine.state.peek()->strips.size() == 5; }, 5s));
    for (const auto& s : values_->engine.state.peek()->strips) ids.push_back(s.id);
    const float levels[] = {0, -10, -90, 5};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(send(cmd::SetLevels{ids[i], levels[i], {}, {}}));
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(send(cmd::SetSlot{0, static_cast<std::uint8_t>(i), ids[i]}));
    ASSERT_TRUE(loop_.run_until(
        [&] {
          const auto& layers = values_->engine.state.peek()->layers;
          return strip(ids[3])->fader_db == 5.0f && !layers.empty() &&
                 layers[0].slots.size() >= 4 && layers[0].slots[3] == std::optional{ids[3]};
        },
        5s));
    loop_.run_for(20ms);
  }
  static std::string col(StripId id) {
    return "[data-cv-strip=\"" + std::to_string(id.value) + "\"] ";
  }
  // A mouse drag of the fader under `selector` by `dy` px, in 1 px steps.
  void drag(const std::string& selector, double dy) {
    const auto f = shell_.query(selector);
    ASSERT_TRUE(f) << selector;
    vdom::wire::EventData d;
    d.client_y = 100;
    d.buttons = 1;
    d.pointer_type = "mouse";
    shell_.dispatch(*f, "mousedown", d);
    loop_.run_for(20ms);
    for (double y = 99; y >= 100 + dy; y -= 1) {
      d.client_y = y;
      ASSERT_TRUE(shell_.query(".cv-drag-overlay"));
      shell_.dispatch(*shell_.query(".cv-drag-overlay"), "mousemove", d);
      loop_.run_for(2ms);
    }
    d.buttons = 0;
    shell_.dispatch(*shell_.query(".cv-drag-overlay"), "mouseup", d);
  }
  std::string cap(StripId id) {
    return shell_.attribute(*shell_.query(col(id) + ".cv-fader-cap"), "style").value_or("");
  }
  static std::string cap_at(float db) {
    return "bottom: calc(" + shared_ui::shortest(fader::db_to_pos(db)) +
           " * (100% - var(--cv-cap-height)))";
  }
};

TEST_F(Columns, AnAllFadersDragMovesEveryShownStripInTheEngine) {
  desk();
  values_->modes.all_faders.set(true);
  loop_.run_for(20ms);
  // 15 px of the 200 px travel above 0 dB is +3 dB.
  drag(col(ids[0]) + ".cv-fader", -15);
  const float want[] = {3, -7, -90, 8};
  ASSERT_TRUE(loop_.run_until(
      [&] {
        for (int i = 0; i < 4; ++i)
          if (std::abs(strip(ids[i])->fader_db - want[i]) > 1e-3f) return false;
        return true;
      },
      5s))
      << strip(ids[0])->fader_db << " " << strip(ids[1])->fader_db << " "
      << strip(ids[3])->fader_db;
  loop_.run_for(20ms);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(cap(ids[i]), cap_at(strip(ids[i])->fader_db)) << "from the echo";
  EXPECT_EQ(values_->gestures.fader.peek(), app::console::AllGesture<StripId>{});
}

TEST_F(Columns, ASendDragOnTheFadersAndTheAddQuestion) {
  desk();
  const auto bus = ids[4];
  auto b = *strip(bus);
  b.takes = proto::SendKind::Pre;
  ASSERT_TRUE(send(cmd::SetStrip{b}));
  const float sends[] = {-10, -20, -90};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(send(cmd::Connect{proto::source::Strip{ids[i], proto::send::Post{sends[i]}},
                                  proto::dest::Strip{bus}}));
  ASSERT_TRUE(
      loop_.run_until([&] { return values_->engine.state.peek()->connections.size() >= 3; }, 5s));
  values_->modes.strip_send.set(bus);
  values_->modes.all_faders.set(true);
  loop_.run_for(20ms);
  const auto level_of = [&](StripId from) -> std::optional<float> {
    for (const auto& c : values_->engine.state.peek()->connections) {
      const auto* s = std::get_if<proto::source::Strip>(&c.from);
      const auto* to = std::get_if<proto::dest::Strip>(&c.to);
      if (s && to && s->id == from && to->id == bus) return app::console::send_level(c);
    }
    return std::nullopt;
  };
  // 20 px above −10 dB (position 0.5) is −6 dB; B follows by +4, C comes up from −60.
  drag(col(ids[0]) + ".cv-fader", -20);
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return std::abs(*level_of(ids[0]) + 6) < 1e-3f &&
               std::abs(*level_of(ids[1]) + 16) < 1e-3f && std::abs(*level_of(ids[2]) + 56) < 1e-3f;
      },
      5s))
      << *level_of(ids[0]) << " " << *level_of(ids[1]) << " " << *level_of(ids[2]);
  loop_.run_for(20ms);

  // D has no send: "+ Pre" asks, and Yes makes a pre-fader send at −∞.
  const auto add = shell_.query(col(ids[3]) + ".cv-add-send button");
  ASSERT_TRUE(add);
  EXPECT_EQ(shell_.text(*add), "+ Pre");
  shell_.dispatch(*add, "click");
  loop_.run_for(20ms);
  const auto answers = shell_.query_all(".alert-actions button");
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(shell_.text(answers.back()), "Add Pre") << "the yes button, last";
  shell_.dispatch(answers.back(), "click");
  ASSERT_TRUE(loop_.run_until([&] { return level_of(ids[3]).has_value(); }, 5s));
  EXPECT_EQ(*level_of(ids[3]), -90.0f);
  loop_.run_for(20ms);
  EXPECT_EQ(shell_.text(*shell_.query(col(ids[3]) + ".cv-fader-readout")), "\u2212\u221e");
}

}  // namespace
}  // namespace ui::main_window
