// What of the Settings screen only the whole root shows: the top bar's way to it, and the root's
// Escape closing an alert, the screen's pick lists and the Add device panel, the web remote's
// window without the computer's own seams.
#include <algorithm>

#include <gtest/gtest.h>

#include "src/ui/app/texts/pick.hpp"
#include "src/ui/settings_screen/solo_bus.hpp"
#include "src/ui/settings_screen/testing/console_state.hpp"
#include "src/ui/settings_screen/testing/settings_root_desk.hpp"

namespace ui::settings_screen {
namespace {

using settings::GeneralSection;
using testing::console;
using testing::SettingsRootDesk;

TEST_F(SettingsRootDesk, TheRootsNavigationReachesTheScreen) {
  start_connected(console());
  ASSERT_TRUE(shell.query(".cv-view-settings"));
  shell.click(".cv-view-settings");
  settle();
  EXPECT_EQ(values->settings.field<&settings::Settings::view>().peek(), settings::View::Settings);
  EXPECT_EQ(texts(".cv-screen-title"), (std::vector<std::string>{"Settings"}));
}

TEST_F(SettingsRootDesk, AlertsThatAreNotAnsweredYesSendNothing) {
  auto s = console();
  s.plugin_list.bundles = {{"/v/Old.vst3", proto::scan_result::Ok{{{"Old", ""}}}, true}};
  for (auto id : {1u, 2u}) {
    s.strips[id - 1].inserts = {
        proto::InsertKind{proto::insert::Vst3{.path = "/v/Old.vst3", .name = "Old"}}};
  }
  s.strips.push_back(proto::check_testing::strip(3, "Tom"));
  s.strips.back().inserts = s.strips[0].inserts;
  open(s);
  click_text(".cv-device-grid button", "Optimize");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Optimize the plugin processes?");
  answer(alert::AlertResult::Cancel);
  click_text(".cv-device-grid button", "Optimize");
  key("Escape");
  EXPECT_FALSE(shown_alert());
  // An alert replaced by another never runs its answer.
  click_text(".cv-device-grid button", "Optimize");
  choose("aarch64 Plugins", "On (qemu-aarch64)");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Turn aarch64 plugins on?");
  EXPECT_EQ(shown_alert()->content,
            "3 strips hold an aarch64 plugin: they restart under qemu-aarch64, each silent until "
            "its plugins run again (about 2 s).");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  choose("aarch64 Plugins", "On (qemu-aarch64)");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::SetIntelPlugins{true}}));
}

TEST_F(SettingsRootDesk, PickListEscapeAndUnmount) {
  open(console());
  open_pick("Buffer");
  ASSERT_TRUE(shell.query(".popup-button-content"));
  key("Escape");
  EXPECT_FALSE(shell.query(".popup-button-content"));
  EXPECT_FALSE(app::texts::close_device_pick()) << "the slot is empty after Escape";
  open_pick("Buffer");
  EXPECT_TRUE(app::texts::close_device_pick());
  settle();
  EXPECT_FALSE(app::texts::close_device_pick());
  // A list unmounted while open (its section left) leaves nothing for Escape to close.
  open_pick("Buffer");
  click_text(".cv-device-scroll .cv-device-box .cv-device-name", "Files");
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-name"), (std::vector<std::string>{"Files"}));
  EXPECT_FALSE(app::texts::OPEN_PICK());
  EXPECT_FALSE(app::texts::close_device_pick());
}

TEST_F(SettingsRootDesk, FollowPickerOpensOneAtATimeAndEscapeClosesIt) {
  auto s = console();
  s.solo_buses = {proto::SoloBus{}, proto::SoloBus{}};
  open(s, GeneralSection::Solo);
  EXPECT_EQ(texts(".cv-opens .cv-pick-value"), (std::vector<std::string>(3, "Silence")));
  shell.dispatch(shell.query_all(".cv-opens")[2], "click");
  settle();
  EXPECT_EQ(texts(".cv-strip-title"), (std::vector<std::string>{"Solo 3 follows"}));
  shell.dispatch(shell.query_all(".cv-opens")[1], "click");
  settle();
  EXPECT_EQ(texts(".cv-strip-title"), (std::vector<std::string>{"Solo 2 follows"}));
  key("Escape");
  EXPECT_FALSE(shell.query(".cv-strip-title"));
  EXPECT_FALSE(close_follow_picker(values->follow_pick));
  // A pick sends the list with the follow set and closes the picker first.
  shell.dispatch(shell.query_all(".cv-opens")[1], "click");
  settle();
  click_text(".cv-strip-browser .cv-device-box .cv-device-name", "Snare");
  EXPECT_FALSE(shell.query(".cv-strip-title"));
  (void)echo();
  EXPECT_EQ(state.solo_buses[0].follow, proto::StripId{2});
  EXPECT_EQ(texts(".cv-opens .cv-pick-value")[1], "Snare");
  // Removing asks first; only Remove sends.
  click_text(".cv-device-grid button", "Remove");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  click_text(".cv-device-grid button", "Remove");
  EXPECT_EQ(shown_alert()->title, "Remove this solo bus?");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::RemoveSoloBus{1}}));
}

// The Add device panel closes by Escape as the window's other panels do; one left open when its
// page goes is closed when the page comes back.
TEST_F(SettingsRootDesk, TheAddDevicePanelClosesByEscape) {
  tab(console(), settings::SettingsPart::Devices);
  click_text("button", "+ Add device");
  ASSERT_EQ(texts(".cv-strip-title"), (std::vector<std::string>{"Add device"}));
  key("Escape");
  EXPECT_FALSE(shell.query(".cv-strip-modal"));
  click_text("button", "+ Add device");
  const auto& part = values->settings.field<&settings::Settings::settings_part>();
  part.set(settings::SettingsPart::General);
  settle();
  part.set(settings::SettingsPart::Devices);
  settle();
  ASSERT_TRUE(shell.query(".cv-device-list"));
  EXPECT_FALSE(shell.query(".cv-strip-modal"));
}

// The web remote's page: none of the computer's own seams, and no Platform. The Settings screen
// has no Controllers tab (a stored choice of it shows General), General no Files section and
// Display & Touch only what a page keeps; the layer bar no Link Surface; no update check runs.
TEST_F(SettingsRootDesk, TheWebRemotesPageShowsNoneOfTheComputersOwnSeams) {
  caps = web_remote_capabilities({});
  platform_used = nullptr;
  int checks = 0;
  updates = update_offer::Service{
      .name = "Corvalune",
      .version = "1",
      .check =
          [&checks] {
            ++checks;
            return tl::expected<std::optional<update_offer::Manifest>, std::string>{};
          },
      .inline_work = true};
  tab(console(), settings::SettingsPart::Controllers);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(texts(".cv-screen .cv-nav button"),
            (std::vector<std::string>{"General", "Devices", "Delay Groups", "Performance"}));
  EXPECT_EQ(texts(".cv-screen .cv-nav button.toggled"), (std::vector<std::string>{"General"}));
  const auto sections = texts(".cv-device-scroll .cv-device-name");
  EXPECT_EQ(sections.size(), 7u);
  EXPECT_EQ(std::count(sections.begin(), sections.end(), "Files"), 0);
  // Its summary names only what its pane offers.
  std::string display_summary = "<none>";
  for (auto box : shell.query_all(".cv-device-scroll .cv-device-box"))
    if (shell.text(shell.children(box)[0]) == "Display & Touch")
      display_summary = shell.text(shell.children(box)[1]);
  EXPECT_EQ(display_summary,
            values->settings.field<&settings::Settings::dark_mode>().peek() ? "Dark" : "Light");
  show(GeneralSection::Display);
  for (const char* kept : {"Theme", "Home Faders"}) EXPECT_NE(shown(kept), "<no pick>") << kept;
  for (const char* gone : {"Display", "Keyboard"}) EXPECT_EQ(shown(gone), "<no pick>") << gone;
  for (const auto& b : texts(".cv-device-grid button"))
    EXPECT_TRUE(b != "Calibrate\u2026" && b != "Reset Aim" && b != "Allow\u2026") << b;
  const auto layer_bar = texts(".cv-layer-head button");
  EXPECT_EQ(std::count(layer_bar.begin(), layer_bar.end(), "Link Surface"), 0);
}

}  // namespace
}  // namespace ui::settings_screen
