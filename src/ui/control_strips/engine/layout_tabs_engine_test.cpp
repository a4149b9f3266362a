// The Templates and Control Strips tabs against the real engine, in a network namespace of
// this test's own with a temporary HOME, reached through the top bar and the Layout screen's
// tab head: templates made, named, routed and applied, one edited live until its watch
// lapses; a control strip added, named, made a VCA, given members, sharing EQ, and deleted.
#include <gtest/gtest.h>

#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/templates/page/page.hpp"

namespace ui::main_window {
namespace {

using proto::StripId;

// Helpers shared by both tests. They act through the page and then read the mirror, so a passing
// wait means the change came back through the engine's state and was not merely drawn.
struct LayoutTabsEngine : WithEngine {
  // SENT() is reached through a free function and not through the fixture, so it is emptied here
  // to keep one test's entries out of the next.
  void TearDown() override {
    app::console::SENT().clear();
    WithEngine::TearDown();
  }
  // Dereferences the state without a check, so call it only once the state has arrived;
  // six_channels waits for the connection first.
  const proto::MixerState& mirror() { return *values_->engine.state.peek(); }
  // Null when no strip has the id. The pointer leads into the mirror, so look the strip up again
  // after running the loop instead of keeping it.
  const proto::Strip* strip(std::uint32_t id) {
    return proto::find_strip(mirror().strips, StripId{id});
  }
  // Fills slots 0 to 5 of the first layer and returns the ids in slot order, whatever numbers the
  // engine gave them. It needs a console without strips, since it waits for exactly six. The
  // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  std::vector<std::uint32_t> six_channels() {
    EXPECT_TRUE(connected()) << link_words();
    for (std::uint8_t i = 0; i < 6; ++i)
      EXPECT_TRUE(values_->engine.send_with(proto::cmd::AddStripAt{.layer = 0, .slot = i}, true));
    EXPECT_TRUE(loop_.run_until([&] { return mirror().strips.size() == 6; }, 5s));
    std::vector<std::uint32_t> ids;
    for (std::uint8_t slot = 0; slot < 6; ++slot)
      ids.push_back(mirror().layers[0].slots[slot]->value);
    return ids;
  }
  // The Layout screen by the top bar, then its tab by the tab head.
  void open_tab(const std::string& tab) {
    ASSERT_TRUE(loop_.run_until(
        [&] { return shell_.query(".cv-top .cv-nav button.cv-view-layout").has_value(); }, 5s));
    shell_.click(".cv-top .cv-nav button.cv-view-layout");
    loop_.run_for(20ms);
    ASSERT_TRUE(click_text(".cv-screen-head .cv-nav button", tab));
  }
  // Enters the text as growing prefixes, as a keyboard would: "Vox" arrives as "V", "Vo", "Vox",
  // with a short loop run after each. The cut is by byte, so a multi-byte character would be
  // split.
  void type(const std::string& selector, const std::string& text) {
    for (std::size_t i = 1; i <= text.size(); ++i) {
      shell_.input(selector, text.substr(0, i));
      loop_.run_for(3ms);
    }
  }
  // Waits for the alert before answering, since the click that raises it may not show it at once.
  // The last loop run lets the work that follows the answer start.
  void answer_yes() {
    ASSERT_TRUE(loop_.run_until([&] { return values_->alerts.visible().peek(); }, 5s));
    values_->alerts.answer(alert::AlertResult::Yes);
    loop_.run_for(20ms);
  }
  std::string notice_texts() {
    std::string out;
    for (const auto& n : values_->notices.list().peek()) out += n.text + "\n";
    return out;
  }
  // The strip that stands in for a template while it is edited, found by its edits field; null
  // when the template is not loaded.
  const proto::Strip* live(std::uint32_t tmpl) {
    for (const auto& s : mirror().strips)
      if (s.edits == tmpl) return &s;
    return nullptr;
  }
};

// The steps build on each other: the names are needed to pick Drums from the list, the channels'
// templates and the Drums route must be in the mirror before the routes are applied, and the same
// Drums template is then edited live.
TEST_F(LayoutTabsEngine, TemplatesMadeNamedRoutedAppliedAndEditedLive) {
  const auto ids = six_channels();
  open_tab("Templates");
  const auto name_field = ".cv-device-head .cv-pick-field input";
  ASSERT_TRUE(click_text(".cv-device-list button", "+ New"));
  ASSERT_TRUE(loop_.run_until([&] { return mirror().templates.size() == 1; }, 5s));
  type(name_field, "Drums");
  ASSERT_TRUE(click_text(".cv-device-list button", "+ New"));
  ASSERT_TRUE(loop_.run_until([&] { return mirror().templates.size() == 2; }, 5s));
  EXPECT_EQ(mirror().templates[1].name, "Template") << "the first free name again";
  type(name_field, "Vox");
  ASSERT_TRUE(loop_.run_until(
      [&] { return mirror().templates[0].name == "Drums" && mirror().templates[1].name == "Vox"; },
      5s));
  const auto drums = mirror().templates[0].id, vox = mirror().templates[1].id;

  // Three channels of each; Drums routes to Vox; Apply routes adds the nine routes.
  for (std::size_t i = 0; i < 6; ++i)
    ASSERT_TRUE(app::console::edit_strip(values_->engine, StripId{ids[i]}, [&](proto::Strip& s) {
      s.template_ = i < 3 ? drums : vox;
    }));
  // Waits on ids[5] because its edit is the last of the six sent.
  ASSERT_TRUE(loop_.run_until([&] { return strip(ids[5])->template_ == std::optional(vox); }, 5s));
  ASSERT_TRUE(click_text(".cv-device-scroll .cv-device-name", "Drums"));
  ASSERT_TRUE(click_text(".cv-route button", "Route"));
  ASSERT_TRUE(loop_.run_until(
      [&] { return mirror().templates[0].auto_to == std::vector<std::uint32_t>{vox}; }, 5s));
  // Counted beforehand, so connections that already exist do not matter. Three Drums channels each
  // routed to three Vox channels add 3 x 3 = 9.
  const auto before = mirror().connections.size();
  ASSERT_TRUE(click_text(".cv-device-head button", "Apply routes"));
  answer_yes();
  ASSERT_TRUE(loop_.run_until([&] { return mirror().connections.size() == before + 9; }, 5s))
      << mirror().connections.size() - before;

  // Edit loads the live strip; Width changes it; closing lets the watch lapse and the engine
  // folds the live strip back into the template.
  ASSERT_TRUE(click_text(".cv-device-head button", "Edit"));
  ASSERT_TRUE(loop_.run_until([&] { return live(drums) != nullptr; }, 5s)) << notice_texts();
  ASSERT_TRUE(
      loop_.run_until([&] { return shell_.query(".cv-template-popup .cv-edit").has_value(); }, 5s));
  // Finds the control by its caption, which is held in a style attribute and not in text. The
  // match is on the whole attribute, so any further style on that element would break it.
  const std::string width = "[style=\"--cv-caption: 'Width'\"]";
  ASSERT_TRUE(click_text(".cv-devices " + width + " button", "Mono"));
  ASSERT_TRUE(click_text(".cv-devices " + width + " .cv-session-menu button", "Stereo"));
  ASSERT_TRUE(loop_.run_until(
      [&] { return live(drums) && live(drums)->width == proto::Width::Stereo; }, 5s))
      << notice_texts();
  // Runs on with the editor open to show that the live strip outlasts a pause without edits. Only
  // closing the editor, below, may end it, and that wait is longer because the watch has to lapse
  // first.
  loop_.run_for(2500ms);
  EXPECT_TRUE(live(drums)) << "the watch keeps it loaded";
  EXPECT_TRUE(templates::close_template_editor(values_->settings, values_->look));
  ASSERT_TRUE(loop_.run_until([&] { return live(drums) == nullptr; }, 15s))
      << "taken out once the watch lapsed";
  EXPECT_FALSE(shell_.query(".cv-template-popup"));
  EXPECT_EQ(mirror().templates[0].file.strip.width, proto::Width::Stereo)
      << "the live strip folded back into it";
}

// Follows one control strip from creation to deletion. Its id is learned from the mirror, and each
// later step waits for the state the next one needs.
TEST_F(LayoutTabsEngine, AControlStripAddedNamedMadeAVcaGivenMembersSharingAndDeleted) {
  const auto ids = six_channels();
  open_tab("Control\nStrips");
  ASSERT_TRUE(click_text(".cv-device-list button", "+ Add Control Strip"));
  std::optional<StripId> control;
  ASSERT_TRUE(loop_.run_until(
      [&] {
        // The predicate also records the id. The six channels have no group, so the one strip with
        // a group is the new control strip.
        for (const auto& s : mirror().strips)
          if (s.group) control = s.id;
        return control.has_value();
      },
      5s));
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query(".cv-device-head .cv-pick-field input").has_value(); }, 5s));
  type(".cv-device-head .cv-pick-field input", "Drum VCA");
  ASSERT_TRUE(loop_.run_until([&] { return strip(control->value)->name == "Drum VCA"; }, 5s));

  // A VCA only.
  const auto group = [&] { return *strip(control->value)->group; };
  loop_.run_for(350ms);
  // Taps only the switches that are not yet as wanted, because a tap on one already right would
  // flip it. The test therefore holds whichever kind a new control strip starts as.
  if (group().mute) {
    ASSERT_TRUE(click_text(".cv-pane-sec button", "Mute Group"));
  }
  if (!group().fader) {
    ASSERT_TRUE(click_text(".cv-pane-sec button", "VCA"));
  }
  ASSERT_TRUE(loop_.run_until([&] { return group().fader && !group().mute; }, 5s));

  // Three members through the popup.
  ASSERT_TRUE(click_text(".cv-device-head button", "Members\u2026"));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto name = strip(ids[i])->name;
    ASSERT_TRUE(click_text(".cv-strip-browser .cv-device-box .cv-device-name", name)) << name;
  }
  // Membership is read from the channel's own groups, as the control strip keeps no list of
  // members.
  const auto member = [&](std::uint32_t id) {
    const auto& g = strip(id)->groups;
    return std::find(g.begin(), g.end(), *control) != g.end();
  };
  ASSERT_TRUE(
      loop_.run_until([&] { return member(ids[0]) && member(ids[1]) && member(ids[2]); }, 5s));
  // The fourth channel was never tapped, so this catches a popup that adds more than the tapped
  // ones.
  EXPECT_FALSE(member(ids[3]));
  ASSERT_TRUE(click_text(".cv-strip-browser .cv-strip-path button", ""));
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query_all(".cv-out-bank .cv-am-strip").size() == 3; }, 5s));

  // EQ shared from the first member.
  ASSERT_TRUE(click_text(".cv-pane-sec button", "EQ"));
  ASSERT_TRUE(click_text(".cv-strip-browser .cv-device-name", strip(ids[0])->name));
  // Index 1 of stages is EQ.
  ASSERT_TRUE(loop_.run_until([&] { return group().stages[1]; }, 5s));

  ASSERT_TRUE(click_text(".cv-device-head button", "Delete"));
  answer_yes();
  ASSERT_TRUE(loop_.run_until([&] { return strip(control->value) == nullptr; }, 5s));
  // The six channels still exist here; the empty text depends on control strips alone.
  EXPECT_EQ(text_of(".cv-device-pane .cv-strip-empty"),
            "No control strips yet: + Add Control Strip");
}

}  // namespace
}  // namespace ui::main_window
