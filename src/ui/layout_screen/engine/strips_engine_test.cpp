// The Layout screen's Strips tab against the real engine, in a private network namespace with
// a temporary HOME, reached from the top bar: three strips added from the add popup, one
// renamed in the name box, two dragged onto the layer's slots (the name row's rectangle from
// the fake page's script table), a slot locked from the layer box, one deleted after the
// question; the engine's state is checked after each step. Every wait is on a condition.
#include <gtest/gtest.h>

#include "src/proto/rules/console_order.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

using proto::StripId;
using Slots = std::vector<std::optional<StripId>>;

struct StripsOnEngine : WithEngine {
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  bool until(const std::function<bool()>& done) { return loop_.run_until(done, 10s); }
  bool has_class(shell::NodeId n, std::string_view cls) {
    return shell_.attribute(n, "class").value_or("").find(cls) != std::string::npos;
  }
  // The first enabled button in `scope` reading `label`, outside the layer box unless the
  // scope is the layer box (both bars share a class).
  std::optional<shell::NodeId> button(const std::string& scope, const std::string& label) {
    const auto boxed = shell_.query_all(".cv-layer-box button");
    const bool in_box = scope.starts_with(".cv-layer-box");
    for (auto b : shell_.query_all(scope + " button")) {
      if (shell_.text(b) != label || shell_.attribute(b, "disabled")) continue;
      if (!in_box && std::find(boxed.begin(), boxed.end(), b) != boxed.end()) continue;
      return b;
    }
    return std::nullopt;
  }
  // Clicks it once the page shows it.
  bool press(const std::string& scope, const std::string& label) {
    if (!until([&] { return button(scope, label).has_value(); })) return false;
    shell_.dispatch(*button(scope, label), "click");
    return true;
  }
  // The list row whose name tile reads `name` (one tile a row).
  std::optional<shell::NodeId> row_of(const std::string& name) {
    const auto rows = shell_.query_all(".cv-channel-row");
    const auto names = shell_.query_all(".cv-channel-row .cv-name-text");
    for (std::size_t i = 0; i < rows.size() && i < names.size(); ++i)
      if (shell_.text(names[i]) == name) return rows[i];
    return std::nullopt;
  }
  // A tap on the row showing `name`, Shift held when `shift`.
  bool tap(const std::string& name, bool shift = false) {
    if (!until([&] { return row_of(name).has_value(); })) return false;
    vdom::wire::EventData d;
    d.shift = shift;
    shell_.dispatch(*row_of(name), "click", d);
    return true;
  }
  // The names of the rows shown picked, in list order (the selected one is picked too).
  std::vector<std::string> picks() {
    std::vector<std::string> out;
    const auto rows = shell_.query_all(".cv-channel-row");
    const auto names = shell_.query_all(".cv-channel-row .cv-name-text");
    for (std::size_t i = 0; i < rows.size() && i < names.size(); ++i)
      if (has_class(rows[i], "picked")) out.push_back(shell_.text(names[i]));
    return out;
  }
  // Waits until the list shows exactly these picks (the row handlers act on what was drawn).
  bool picks_are(const std::vector<std::string>& want) {
    return until([&] { return picks() == want; });
  }
  std::string name_of(StripId id) {
    const auto* s = proto::find_strip(state().strips, id);
    return s ? s->name : "<gone>";
  }
  vdom::wire::EventData pointer(double x, double y, std::uint16_t buttons = 1) {
    vdom::wire::EventData d;
    d.client_x = x;
    d.client_y = y;
    d.pointer_type = "mouse";
    d.pointer_id = 1;
    d.buttons = buttons;
    return d;
  }
  std::string ghost_style() {
    const auto g = shell_.query(".cv-drag-ghost");
    return g ? shell_.attribute(*g, "style").value_or("") : "<no ghost>";
  }
  std::size_t marked_slots() {
    std::size_t n = 0;
    for (auto c : shell_.query_all(".cv-name-row .cv-strip"))
      if (has_class(c, "selected")) ++n;
    return n;
  }
  Slots first_slots() {
    const auto& l = state().layers;
    if (l.empty()) return {};
    Slots out = l[0].slots;
    out.resize(16);
    return out;
  }
};

TEST_F(StripsOnEngine, AddRenameDragLockAndDelete) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(state().strips.empty());
  ASSERT_EQ(state().layers.size(), 1u);
  // Reached as a person reaches it: the top bar's tab, then the screen's own Strips tab.
  ASSERT_TRUE(press(".cv-top", "Layout"));
  ASSERT_TRUE(press(".cv-nav", "Strips"));
  ASSERT_TRUE(until([&] { return shell_.query("[id=cv-strip-list]").has_value(); }));
  EXPECT_EQ(values_->settings.field<&settings::Settings::view>().peek(), settings::View::Layout);
  // The rectangle the page would measure for the name row: 50 px a slot from x 100.
  shell_.set_script_answer(".cv-name-row > .cv-strip", "[100,500,900,560]");

  // Three mono strips from the add popup, on no layer, the new ones picked.
  ASSERT_TRUE(press(".cv-strips-bar", "+ Add"));
  ASSERT_TRUE(press(".cv-strip-modal", "3"));
  ASSERT_TRUE(press(".cv-strip-modal", "Mono"));
  ASSERT_TRUE(until([&] { return state().strips.size() == 3; })) << state().strips.size();
  const auto order = proto::channel_order(state());
  ASSERT_EQ(order.size(), 3u);
  for (const auto& s : state().strips) EXPECT_EQ(s.width, proto::Width::Mono);
  EXPECT_EQ(first_slots(), Slots(16)) << "added strips go on no layer";
  const auto a = order[0], b = order[1], c = order[2];
  const std::string a_name = name_of(a), b_name = name_of(b);
  EXPECT_TRUE(picks_are({a_name, b_name, name_of(c)})) << ::testing::PrintToString(picks());

  // The third renamed through the name box.
  ASSERT_TRUE(tap(name_of(c)));
  ASSERT_TRUE(picks_are({name_of(c)}));
  ASSERT_TRUE(
      until([&] { return shell_.query(".cv-strips-bar [data-cv-next] input").has_value(); }));
  shell_.input(".cv-strips-bar [data-cv-next] input", "Kick");
  ASSERT_TRUE(until([&] { return name_of(c) == "Kick"; })) << name_of(c);
  EXPECT_EQ(name_of(a), a_name);
  EXPECT_EQ(name_of(b), b_name);
  EXPECT_TRUE(until([&] { return row_of("Kick").has_value(); }));

  // The first two picked and dragged by the first's grip onto the fifth slot.
  ASSERT_TRUE(tap(a_name));
  ASSERT_TRUE(tap(b_name, true));
  ASSERT_TRUE(picks_are({a_name, b_name})) << ::testing::PrintToString(picks());
  const auto grip = [&]() -> std::optional<shell::NodeId> {
    if (const auto r = row_of(a_name))
      for (auto ch : shell_.children(*r))
        if (has_class(ch, "cv-channel-grip")) return ch;
    return std::nullopt;
  }();
  ASSERT_TRUE(grip);
  const auto view = shell_.query(".cv-edit-view");
  ASSERT_TRUE(view);
  shell_.dispatch(*grip, "pointerdown", pointer(300, 100));
  shell_.dispatch(*view, "pointermove", pointer(320, 300));
  // The ghost carries both once the drag has started and the row is measured.
  ASSERT_TRUE(until([&] {
    return ghost_style().find("--cv-ghost-cell: 50px") != std::string::npos;
  })) << ghost_style();
  EXPECT_EQ(shell_.query_all(".cv-drag-ghost .cv-name").size(), 2u);
  shell_.dispatch(*view, "pointermove", pointer(320, 530));
  ASSERT_TRUE(until([&] { return marked_slots() == 2; })) << marked_slots();
  shell_.dispatch(*view, "pointerup", pointer(320, 530, 0));
  Slots want(16);
  want[4] = a;
  want[5] = b;
  ASSERT_TRUE(until([&] { return first_slots() == want; }));
  EXPECT_TRUE(until([&] { return !shell_.query(".cv-drag-ghost"); }));

  // The fifth slot locked from the layer box: no other layer, so no question.
  ASSERT_TRUE(press(".cv-layer-box", "Lock"));
  ASSERT_TRUE(until([&] {
    const auto l = button(".cv-layer-box", "Lock");
    return l && has_class(*l, "toggled");
  }));
  ASSERT_TRUE(until([&] { return shell_.query_all(".cv-name-row .cv-strip").size() == 16; }));
  shell_.dispatch(shell_.query_all(".cv-name-row .cv-strip").at(4), "click");
  ASSERT_TRUE(until([&] { return state().locked_slots == std::vector<std::uint8_t>{4}; }));
  EXPECT_FALSE(values_->alerts.visible().peek());
  EXPECT_EQ(first_slots(), want);
  ASSERT_TRUE(press(".cv-layer-box", "Lock"));
  ASSERT_TRUE(until([&] {
    const auto l = button(".cv-layer-box", "Lock");
    return l && !has_class(*l, "toggled");
  }));

  // The renamed strip deleted after the question: nothing goes before the answer.
  ASSERT_TRUE(tap("Kick"));
  ASSERT_TRUE(picks_are({"Kick"}));
  ASSERT_TRUE(press(".cv-strips-bar", "Delete"));
  ASSERT_TRUE(until([&] { return values_->alerts.visible().peek(); }));
  EXPECT_EQ(values_->alerts.current().peek().title, "Delete Kick?");
  EXPECT_EQ(values_->alerts.current().peek().content,
            "The strip itself is gone, with settings, plugins, patches and send strips.");
  EXPECT_EQ(state().strips.size(), 3u);
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(until([&] { return state().strips.size() == 2; }));
  EXPECT_EQ(name_of(c), "<gone>");
  EXPECT_EQ(proto::channel_order(state()), (std::vector<StripId>{a, b}));
  EXPECT_EQ(first_slots(), want);
  EXPECT_EQ(state().locked_slots, std::vector<std::uint8_t>{4});
  EXPECT_TRUE(until([&] { return !row_of("Kick") && row_of(a_name) && row_of(b_name); }));
}

}  // namespace
}  // namespace ui::main_window
