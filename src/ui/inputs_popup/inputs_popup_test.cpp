// The device inputs popup on the fake page on the manual UI clock, its mirror fed by the
// model's deltas.
#include "src/ui/inputs_popup/inputs_popup.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/proto/records/devices/naming.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/input_page/popup_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::inputs_popup {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
namespace rt = proto::routing_testing;
using input_page::testing::ScreenPage;

// A 16-input network endpoint; inputs 1–8 are the alias "Stage" of a writing console link
// (no preamp online yet), inputs 9–16 no alias's.
proto::MixerState stage() {
  return input_page::testing::linked_endpoint(16, 8);
}

VNode popup_app() {
  const auto& of = use_context<InputsOf>().device.get();
  return el("div").child(when(
      of.has_value(), [&] { return component(inputs_popup, inputs_popupProps{.device = *of}); }));
}

struct PopupPage : ScreenPage {
  InputsOf open;
  explicit PopupPage(std::optional<proto::MixerState> s) : ScreenPage(std::move(s)) {
    open.device.set("aoip:1");
    mount(component(popup_app), [this](vdom::Root& r) { r.scope().provide(open); });
  }
  ~PopupPage() {
    root.reset();
    settle();
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  // The cell of the 0-based input `index`, on a tab whose first input is `first`.
  void pick(std::uint16_t index) {
    const auto cells = shell.query_all(".cv-cell");
    const std::size_t at = index - first;
    ASSERT_LT(at, cells.size()) << index;
    const std::string key = "i" + std::string("aoip:1:") + std::to_string(index) + "-0";
    ASSERT_TRUE(shell.query("[data-meter=\"" + key + "\"]")) << key;
    shell.dispatch(cells[at], "click");
    settle();
  }
  // Clicks the element of `selector` whose text is `label`.
  void press(std::string_view selector, const std::string& label) {
    for (auto id : shell.query_all(selector))
      if (shell.text(id) == label) {
        shell.dispatch(id, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no " << selector << " " << label;
  }
  void button(const std::string& label) { press("button", label); }
  void tab(const std::string& label) { press(".cv-device-box", label); }
  std::vector<std::string> lit() { return texts(".cv-cell.lit .num"); }
  std::uint16_t first = 0;
};

TEST(InputsPopup, TabsCellsAndPicks) {
  PopupPage page(stage());
  EXPECT_EQ(page.text(".cv-strip-title"), "Net \u00b7 Inputs");
  EXPECT_EQ(page.texts(".cv-device-box"), (std::vector<std::string>{"Stage", "No alias"}));
  EXPECT_EQ(page.texts(".cv-device-box.selected"), (std::vector<std::string>{"Stage"}));
  EXPECT_EQ(page.shell.query_all(".cv-cell").size(), 8u);
  EXPECT_EQ(page.text(".cv-device-grid .label"), "Pick inputs to set their gain and 48V");

  page.tab("No alias");
  EXPECT_EQ(page.texts(".cv-cell .num"),
            (std::vector<std::string>{"9", "10", "11", "12", "13", "14", "15", "16"}));
  page.tab("Stage");

  // Multiple mode: 3, 5, 3, 7 leave 5 and 7, in that order.
  page.button("Multiple");
  for (std::uint16_t i : {3, 5, 3, 7}) page.pick(i);
  EXPECT_EQ(page.lit(), (std::vector<std::string>{"6", "8"}));
  // No preamp is online yet: what is set waits for the console.
  EXPECT_EQ(page.text(".cv-device-grid .cv-tile-caption"), "Gain \u00b7 2 inputs \u00b7 offline");
  // Off again: a tap picks one, a second tap none.
  page.button("Multiple");
  page.pick(5);
  EXPECT_EQ(page.lit(), (std::vector<std::string>{"6"}));
  page.pick(5);
  EXPECT_TRUE(page.lit().empty());
  page.button("All");
  EXPECT_EQ(page.lit().size(), 8u);
  page.button("None");
  EXPECT_TRUE(page.lit().empty());

  // An input with no console behind it is left out of the controls.
  page.button("Multiple");
  page.pick(0);
  page.tab("No alias");  // a tab click empties the picks
  EXPECT_TRUE(page.lit().empty());
}

TEST(InputsPopup, StoredInputsForgetAndLeftOutInputs) {
  auto s = stage();
  s.aliases.push_back({.id = 2, .device = "aoip:1", .name = "Side", .inputs = std::pair{9, 12}});
  s.preamp_values = {{rt::port("aoip:1", 2), {.gain_db = 10.0f}},
                     {rt::port("aoip:1", 0), {.gain_db = 20.0f, .phantom = true}}};
  // Input 2 is online at the console with no preamp behind it.
  s.preamps = {
      proto::Preamp{.port = rt::port("aoip:1", 1), .alias = 1, .online = true, .source = "Line 2"}};
  PopupPage page(s);
  EXPECT_EQ(page.texts(".cv-device-box"), (std::vector<std::string>{"Stage", "Side", "No alias"}));
  EXPECT_EQ(page.texts(".cv-cell .num")[0], "1 \u2022");
  EXPECT_EQ(page.shell.attribute(page.shell.query_all(".cv-cell")[0], "title"),
            "Stored in the session");
  EXPECT_EQ(page.shell.attribute(page.shell.query_all(".cv-cell")[1], "title"), "");
  EXPECT_EQ(page.texts(".cv-cell .tag"), (std::vector<std::string>{"48V"}));

  // Three picked, two stored: Forget names those two in picking order; the picks stay.
  page.button("Multiple");
  for (std::uint16_t i : {2, 3, 0}) page.pick(i);
  page.button("Forget");
  std::vector<proto::Command> forgets;
  for (const auto& c : page.sent())
    if (std::holds_alternative<proto::cmd::ForgetPreamps>(c)) forgets.push_back(c);
  ASSERT_EQ(forgets.size(), 1u);
  EXPECT_EQ(
      forgets[0],
      (proto::Command{proto::cmd::ForgetPreamps{{rt::port("aoip:1", 2), rt::port("aoip:1", 0)}}}));
  page.engine_applies(forgets[0]);
  EXPECT_EQ(page.texts(".cv-cell .num")[0], "1");
  EXPECT_TRUE(page.texts(".cv-cell .tag").empty());
  EXPECT_EQ(page.lit(), (std::vector<std::string>{"1", "3", "4"}));

  // The input without a preamp is left out of the controls, and says why when alone.
  page.button("None");
  page.pick(0);
  page.pick(1);
  const auto label = proto::port_label(proto::naming_of(page.model), "In", rt::port("aoip:1", 0));
  EXPECT_EQ(page.text(".cv-device-grid .cv-tile-caption"),
            "Gain \u00b7 " + label + " (1 left out) \u00b7 offline");
  page.pick(0);
  EXPECT_EQ(page.text(".cv-device-grid .label"), "No preamp: Line 2");

  // An alias without a console link: nothing can be set.
  page.tab("Side");
  page.first = 8;
  page.pick(9);
  EXPECT_EQ(page.text(".cv-device-grid .label"), "No console behind this input");
}

// A mouse click on the dimmed page beside the card closes it; a touch tap there and a click in
// the card do not.
TEST(InputsPopup, AMouseClickBesideTheCardClosesIt) {
  PopupPage page(stage());
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  page.loop.advance(300ms);
  page.settle();
  const auto scrim = page.shell.query(".cv-strip-modal").value();
  const auto title = page.shell.query(".cv-strip-modal .cv-strip-title").value();
  const auto press = [&](vdom::wire::NodeId down, vdom::wire::NodeId up, std::string pointer) {
    page.shell.press(down, up, std::move(pointer));
    page.settle();
    return page.open.device.peek().has_value();
  };
  EXPECT_TRUE(press(scrim, scrim, "touch")) << "a touch beside it";
  EXPECT_TRUE(press(title, title, "mouse")) << "a click in the card";
  EXPECT_FALSE(press(scrim, scrim, "mouse")) << "a click beside it";
  EXPECT_FALSE(page.shell.query(".cv-strip-modal"));
}

TEST(InputsPopup, BeforeAnySnapshot) {
  PopupPage page(std::nullopt);
  EXPECT_EQ(page.text(".cv-strip-title"), "aoip:1 \u00b7 Inputs");
  EXPECT_EQ(page.text(".cv-patch-caption"), "This device isn't open");
  EXPECT_EQ(page.text(".cv-device-grid .label"), "Pick inputs to set their gain and 48V");
  EXPECT_TRUE(page.shell.query_all(".cv-device-box").empty());
  int disabled = 0;
  for (auto id : page.shell.query_all("button"))
    if (page.shell.attribute(id, "disabled")) ++disabled;
  EXPECT_EQ(disabled, 3);  // All, None, Forget
}

TEST(InputsPopup, WatchesTheDeviceAtOnceThenEverySecondAndLeavesNoTask) {
  PopupPage page(stage());
  auto watches = [&] {
    int n = 0;
    for (const auto& c : page.sent())
      if (const auto* w = std::get_if<proto::cmd::WatchInputs>(&c)) {
        EXPECT_EQ(w->device, "aoip:1");
        ++n;
      }
    return n;
  };
  EXPECT_EQ(watches(), 1);
  page.loop.advance(999ms);
  EXPECT_EQ(watches(), 0);
  page.loop.advance(1ms);
  EXPECT_EQ(watches(), 1);
  page.loop.advance(3s);
  EXPECT_EQ(watches(), 3);
  const auto open_timers = page.loop.timers_pending();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(close_inputs_popup(page.open));
    page.settle();
    page.open.device.set("aoip:1");
    page.settle();
  }
  EXPECT_TRUE(close_inputs_popup(page.open));
  EXPECT_FALSE(close_inputs_popup(page.open));
  page.settle();
  EXPECT_FALSE(page.shell.query(".cv-strip-modal"));
  EXPECT_EQ(watches(), 1000);  // one at each opening
  // The dropped tasks' sleeps run out and nothing follows them.
  page.loop.advance(5s);
  EXPECT_EQ(watches(), 0);
  EXPECT_EQ(page.loop.timers_pending(), open_timers - 1);
}

}  // namespace
}  // namespace ui::inputs_popup
