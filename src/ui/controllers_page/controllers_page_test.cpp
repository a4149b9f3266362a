// The Controllers tab on the Settings screen alone on the fake page: rows, lamps, adding, editing
// and removing units; and the status rule and the wanted-unit rule as tables.

#include "src/ui/controllers_page/controllers_page.hpp"

#include <gtest/gtest.h>

#include "src/ui/app/stores/controller_status.hpp"
#include "src/ui/settings_screen/testing/settings_screen_desk.hpp"

namespace ui::controllers_page {
namespace {

using Strings = std::vector<std::string>;
using settings::Controller;
using settings::Strips;

// Fields not named here keep the Controller defaults; the host is taken as given, so a test can
// pass an address the page would refuse.
Controller unit(std::string host, bool enabled = true, Strips strips = Strips::First8) {
  Controller c;
  c.host = std::move(host);
  c.enabled = enabled;
  c.strips = strips;
  return c;
}

// The first open() shows the Controllers tab; a later one only replaces the list and the
// selection, so one test can go through several lists. The selected index is written as given,
// even past the end of the list.
struct ControllersDesk : settings_screen::testing::SettingsScreenDesk {
  void open(std::vector<Controller> list, std::uint64_t selected = 0) {
    if (!values) tab({}, settings::SettingsPart::Controllers);
    values->settings.set_controllers(std::move(list));
    values->settings.field<&settings::Settings::settings_controller>().set(selected);
    settle();
  }
  std::vector<Controller> list() { return values->settings.peek().controllers; }
  // The ASSERT ends only this helper, not the test that called it, so a caller that must stop on a
  // missing field wraps the call in ASSERT_NO_FATAL_FAILURE.
  void type_address(const std::string& t) {
    vdom::wire::EventData d;
    d.value = t;
    const auto in = shell.query(".cv-device-pane input");
    ASSERT_TRUE(in);
    shell.dispatch(*in, "input", d);
    shell.dispatch(*in, "focusout");
    settle();
  }
};

TEST(ControllersStatus, Rules) {
  const app::stores::StatusMap status = {{"10.0.0.5", {true, "Connected to XT"}},
                                         {"10.0.0.6", {false, "Inviting 10.0.0.6 (try 3)"}},
                                         {"10.0.0.7", {false, "10.0.0.7 stopped answering"}}};
  const std::vector<Controller> list = {unit("192.168.1.40", false),
                                        unit("192.168.1.400"),
                                        unit("10.0.0"),
                                        unit("192.168.100.100x"),
                                        unit("010.0.0.1"),
                                        unit("10.0.0.5"),
                                        unit("10.0.0.5"),
                                        unit("10.0.0.6"),
                                        unit("10.0.0.7"),
                                        unit("10.0.0.8")};
  const std::vector<std::pair<std::string, std::string>> want = {
      {"cv-lamp", "Disabled"},
      {"cv-lamp", "Enter the unit's IP address"},
      {"cv-lamp", "Enter the unit's IP address"},
      {"cv-lamp", "Enter the unit's IP address"},
      {"cv-lamp", "Enter the unit's IP address"},
      {"cv-lamp on", "Connected to XT"},
      {"cv-lamp fault", "10.0.0.5 is already used by a unit above"},
      {"cv-lamp", "Inviting 10.0.0.6 \u2026"},
      {"cv-lamp fault", "10.0.0.7 stopped answering"},
      {"cv-lamp", "Inviting 10.0.0.8 \u2026"},
  };
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(status_of(status, list, i), want[i]) << i;
  // A disabled unit above is no duplicate.
  EXPECT_EQ(status_of(status, {unit("10.0.0.5", false), unit("10.0.0.5")}, 1).first, "cv-lamp on");
  // The wanted units: enabled, usable, first of a host.
  const auto wanted = app::stores::with_sessions(list);
  Strings hosts;
  for (const auto& c : wanted) hosts.push_back(c.host);
  EXPECT_EQ(hosts, (Strings{"10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"}));
}

TEST_F(ControllersDesk, EmptyListThenAddingPicksTheLessUsedHalf) {
  open({});
  EXPECT_TRUE(texts(".cv-device-box").empty());
  EXPECT_EQ(texts(".cv-device-empty"), Strings{"No controllers yet: + Add controller"});
  click_text(".cv-device-list button", "+ Add controller");
  ASSERT_EQ(list().size(), 1u);
  // With no units both halves are equally used, and the tie goes to the first. The new unit starts
  // disabled and without an address.
  EXPECT_EQ(list()[0], (Controller{settings::ControllerKind::XTouchExtender, "", Strips::First8,
                                   settings::FaderFilter::Medium, false}));
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-sub"), Strings{"Strips 1\u20138"});
  // Disabled is reported ahead of the missing address, so a fresh unit does not ask for one yet.
  // The first span carries no text.
  EXPECT_EQ(texts(".cv-device-box .cv-device-status span"), (Strings{"", "Disabled"}));

  // Two units on strips 1–8 against one on 9–16, so the fourth must take 9–16.
  open({unit("10.0.0.1"), unit("10.0.0.2"), unit("10.0.0.3", true, Strips::Last8)});
  click_text(".cv-device-list button", "+ Add controller");
  ASSERT_EQ(list().size(), 4u);
  EXPECT_EQ(list()[3].strips, Strips::Last8);
  // Adding also selects the new unit: the index goes from 0 to 3.
  EXPECT_EQ(values->settings.peek().settings_controller, 3u);
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-sub"), Strings{"Strips 9\u201316"});
}

TEST_F(ControllersDesk, AtMostEightUnits) {
  // The limit counts units, not addresses: eight without an address fill the list.
  open(std::vector<Controller>(8, unit("")));
  const auto add = shell.query(".cv-device-list button.cv-primary");
  ASSERT_TRUE(add);
  EXPECT_TRUE(shell.attribute(*add, "disabled").has_value());
  shell.set_rect("button", {0, 0, 10, 10});
  vdom::wire::EventData d;
  d.pointer_type = "mouse";
  shell.dispatch(*add, "pointerenter", d);
  settle();
  EXPECT_EQ(texts(".tooltip"), Strings{"At most 8 controllers"});
  // One unit fewer, set from outside the page, must enable the button again without reopening the
  // tab.
  values->settings.set_controllers(std::vector<Controller>(7, unit("")));
  settle();
  EXPECT_FALSE(
      shell.attribute(*shell.query(".cv-device-list button.cv-primary"), "disabled").has_value());
}

TEST_F(ControllersDesk, EditingTheSelectedUnit) {
  // Index 5 is past a list of two, so the edits below must land on list()[1].
  open({unit("10.0.0.1"), unit("", false)}, 5);
  // The selection is clamped to the last unit when shown, never written back.
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-sub"), Strings{"Strips 1\u20138"});
  EXPECT_EQ(values->settings.peek().settings_controller, 5u);
  type_address("  192.168.1.40 ");
  EXPECT_EQ(list()[1].host, "192.168.1.40");
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-sub"),
            Strings{"Strips 1\u20138 \u00b7 192.168.1.40"});
  // An unusable address is stored as typed; it is the status line that turns it down.
  type_address("192.168.1.400");
  EXPECT_EQ(list()[1].host, "192.168.1.400");
  // The button is labelled with the present state, so clicking "Disabled" enables the unit. Only
  // then can the status line ask for a proper address.
  click_text(".cv-device-pane button", "Disabled");
  EXPECT_TRUE(list()[1].enabled);
  EXPECT_EQ(texts(".cv-device-lines .label").at(0), "Enter the unit's IP address");
  choose("Strips", "9\u201316");
  EXPECT_EQ(list()[1].strips, Strips::Last8);
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-sub"),
            Strings{"Strips 9\u201316 \u00b7 192.168.1.400"});
  // Choosing a type must leave the strips as they were chosen before.
  choose("Type", "X-Touch Extender");
  EXPECT_EQ(list()[1].strips, Strips::Last8);
  // Selecting a row writes the index.
  click_text(".cv-device-box .cv-device-sub", "Strips 1\u20138 \u00b7 10.0.0.1");
  EXPECT_EQ(values->settings.peek().settings_controller, 0u);
  // The connection status comes from its own store, not from the settings, and the selected row
  // must follow it.
  values->units.by_host.set({{"10.0.0.1", {true, "Connected to XT"}}});
  settle();
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-status span"),
            (Strings{"", "Connected to XT"}));
}

// A typed address loses the white space around it, of any kind (a no-break or ideographic
// space a keyboard or a paste brings too), so the unit is asked for at that address.
TEST_F(ControllersDesk, TheTypedAddressIsTrimmedOfAnyWhiteSpace) {
  // Enabled, because a disabled unit would read "Disabled" at the end instead of being invited.
  open({unit("", true)});
  const struct {
    std::string typed, host;
  } cases[] = {
      {"  192.168.1.40 ", "192.168.1.40"},    {"\u00a0192.168.1.41\u3000", "192.168.1.41"},
      {"\t10.0.0.2\u2003\n", "10.0.0.2"},     {"\u3000\u00a0", ""},
      {"10.0.0.3\u00a0x", "10.0.0.3\u00a0x"},
  };
  // The same unit is retyped each time. White space alone leaves an empty address, and a no-break
  // space inside the text stays, since only the ends are trimmed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_NO_FATAL_FAILURE(type_address(c.typed));
    EXPECT_EQ(list()[0].host, c.host);
  }
  // The last case left an unusable address, so a usable one is typed again before the status is
  // read.
  type_address("\u00a0192.168.1.41\u3000");
  EXPECT_EQ(texts(".cv-device-lines .label").at(0), "Inviting 192.168.1.41 \u2026");
}

TEST_F(ControllersDesk, RemovingAsks) {
  open({unit("10.0.0.1"), unit("")}, 1);
  click_text(".cv-device-pane button", "Remove");
  auto shown = shown_alert();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Remove this controller?");
  EXPECT_EQ(shown->content, "It has no address yet.");
  answer(alert::AlertResult::Cancel);
  settle();
  EXPECT_EQ(list().size(), 2u);
  click_text(".cv-device-pane button", "Remove");
  answer(alert::AlertResult::Yes);
  settle();
  ASSERT_EQ(list().size(), 1u);
  // The last unit went while selected: the new last one shows, the index stays.
  EXPECT_EQ(values->settings.peek().settings_controller, 1u);
  // The pane's head gives the strips alone, while the unit's box in the list adds its address.
  EXPECT_EQ(texts(".cv-device-pane .cv-device-head .cv-device-sub"), Strings{"Strips 1\u20138"});
  click_text(".cv-device-pane button", "Remove");
  EXPECT_EQ(shown_alert()->content,
            "The unit at 10.0.0.1 stops following this screen and keeps its last picture.");
}

}  // namespace
}  // namespace ui::controllers_page
