// The other-inputs popup over the Input page and one input's settings, through the whole root
// on the manual UI clock.
#include <gtest/gtest.h>

#include "src/ui/output_page/page/page_testing.hpp"

namespace ui::output_page {
namespace {

using proto::ConnId;
using proto::StripId;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;

// Vox (4) fed by three ports, the main solo bus, Kick (Post) and Snare (Group), Kick and
// Snare of the template Vocals.
proto::MixerState fed_state() {
  // The strips are reached by index, not by id. Connection ids 40 to 45 are fixed because the
  // tests name 45, the Group send, directly; Snare's pan of 0.5 is what that send later shows as
  // "R50".
  auto s = testing::desk_state();
  s.templates = {proto::Template{.id = 1, .name = "Vocals"}};
  s.strips[0].template_ = 1;
  s.strips[2].template_ = 1;
  s.strips[2].pan = 0.5f;
  for (std::uint16_t ch = 0; ch < 3; ++ch)
    s.connections.push_back(rt::from_port(40 + ch, rt::port("clock", ch), 4));
  s.connections.push_back(rt::from_solo(43, 0, proto::dest::Strip{StripId{4}}));
  s.connections.push_back(rt::route(44, 1, 4, proto::send::Post{-6.0f}));
  s.connections.push_back(rt::route(45, 3, 4, proto::send::Group{}));
  return s;
}

// Each test starts with the desk above open and then calls open_on for the strip it wants.
struct Popup : testing::OutputDesk {
  void SetUp() override {
    OutputDesk::SetUp();
    open(fed_state());
  }
  // Closes the popup first, so it can be opened anew for another strip. The family filter is left
  // alone, which the first test relies on when it goes from strip to strip.
  void open_on(std::uint32_t id) {
    values->input_popups.other_inputs.set(false);
    show(id, settings::section::Input{});
    click_text(".cv-pick-field .cv-tile-caption", "Inputs");
    // Clicks land after its 300 ms unarmed start.
    wait(std::chrono::milliseconds(300));
  }
  // The filter buttons in their order, the toggled one marked with " *". Empty when the popup
  // shows no filter row.
  std::vector<std::string> filters() {
    std::vector<std::string> out;
    for (auto b : shell.query_all(".cv-send-popup .horizontal button"))
      out.push_back(shell.text(b) +
                    (shell.attribute(b, "class").value_or("").find("toggled") != std::string::npos
                         ? " *"
                         : ""));
    return out;
  }
  // The whole class string, so a comparison also fixes how many columns the tile spans.
  std::string tile() {
    const auto t = shell.query_all(".cv-send-popup .cv-pane-fixed .cv-input-slot");
    return t.empty() ? "<none>" : shell.attribute(t[0], "class").value_or("");
  }
};

TEST_F(Popup, FamiliesColumnsRowsAndTheFilterAcrossStrips) {
  open_on(4);
  EXPECT_EQ(texts(".cv-send-popup .cv-strip-title"), std::vector<std::string>{"Vox"});
  // Families come in the order the input list first meets them, not by connection id: the solo bus
  // is 43 and Kick 44, yet Solo stands last. The counts add up to the six inputs.
  EXPECT_EQ(filters(), (std::vector<std::string>{"All *", "Device \u00b7 3", "Vocals \u00b7 2",
                                                 "Solo \u00b7 1"}));
  EXPECT_EQ(texts(".cv-send-popup .cv-am-strip .cv-name-text"), std::vector<std::string>{"Kick"})
      << "the Post send";
  // Kick's Post send is the one input with a level, so it is a column; the three ports, the solo
  // bus and Snare's Group send make the five rows.
  EXPECT_EQ(shell.query_all(".cv-send-popup .cv-group-row").size(), 5u);
  EXPECT_EQ(attrs(".cv-send-popup .cv-am-strip .cv-fader-block", "class"),
            std::vector<std::string>{"cv-fader-block"})
      << "never in a gesture";
  // Nothing picked: the first input, drawn selected.
  EXPECT_EQ(
      attrs(".cv-send-popup .cv-group-row button", "class")[0].find("toggled") != std::string::npos,
      true);
  EXPECT_EQ(texts(".cv-send-popup .cv-pane-fixed .cv-tile-caption")[0], "Input");
  // Picking the strip column moves the settings; a family leaves only its inputs.
  click_at(".cv-send-popup .cv-am-strip .cv-name", 0);
  EXPECT_EQ(texts(".cv-send-popup .cv-pane-fixed .cv-pick-value")[0], "Kick");
  // Kick stays the remembered pick but is filtered out, so the settings fall back to the first
  // input still shown.
  click_text(".cv-send-popup .horizontal button", "Solo \u00b7 1");
  EXPECT_EQ(shell.query_all(".cv-send-popup .cv-group-row").size(), 1u);
  EXPECT_EQ(texts(".cv-send-popup .cv-pane-fixed .cv-tile-caption")[0], "Solo bus");
  // Another strip without solo inputs shows everything, the filter kept.
  open_on(3);
  EXPECT_EQ(texts(".cv-send-popup .cv-am-strip .cv-name-text"), std::vector<std::string>{"Kick"});
  // Snare has no Solo family, so the filter does not apply there, but it must not be cleared
  // either: the return to Vox below expects it toggled again.
  EXPECT_EQ(values->input_popups.input_filter.peek(), std::optional<std::string>("Solo"));
  EXPECT_TRUE(filters().empty()) << "one family: no filter row";
  open_on(4);
  EXPECT_EQ(filters().back(), "Solo \u00b7 1 *");
  // Only slot patches: nothing to show.
  open_on(1);
  EXPECT_EQ(texts(".cv-send-popup .cv-strip-empty"),
            std::vector<std::string>{"No other inputs yet"});
  // An empty Input target means a new input; the tile in the settings passes a connection id to
  // re-patch that one.
  click_text(".cv-send-popup button", "+ Add input");
  EXPECT_EQ(values->input_popups.target.peek(),
            (std::optional(app::strip::Target{app::strip::target::Input{std::nullopt}})));
  // Cleared by hand, since the click above left the target set.
  values->input_popups.target.set(std::nullopt);
  click_text(".cv-send-popup button", "Patch Strips");
  EXPECT_EQ(texts(".cv-strip-browser .cv-strip-title"),
            std::vector<std::string>{"Kick \u00b7 Patch Strips In"});
}

// Goes through a port, a solo bus, a Post send and a Group send in turn. Nothing is picked until
// the Snare row is clicked, so each filter click alone decides whose settings are shown.
TEST_F(Popup, InputSettingsByKind) {
  open_on(4);
  struct Case {
    const char* family;  // filter, then the first input shown
    const char* caption;
    const char* tile;
    bool type;
    const char* pan;
  };
  // Neither a port nor a solo bus has a send, so there is no Type field, the tile spans three
  // columns and the pan reads as a dash. The strip inputs below have Type, and their tile spans
  // two.
  for (const auto& c :
       {Case{"Device \u00b7 3", "Input", "cv-pick-field cv-input-slot cv-span-3", false, "\u2014"},
        Case{"Solo \u00b7 1", "Solo bus", "cv-pick-field cv-input-slot cv-span-3", false,
             "\u2014"}}) {
    SCOPED_TRACE(c.caption);
    click_text(".cv-send-popup .horizontal button", c.family);
    EXPECT_EQ(texts(".cv-send-popup .cv-pane-fixed .cv-tile-caption")[0], c.caption);
    EXPECT_EQ(tile(), c.tile);
    EXPECT_EQ(shown("Type") != "<no pick>", c.type);
    // The first pick value is the input's name, the second its pan.
    EXPECT_EQ(texts(".cv-send-popup .cv-pane-fixed .cv-pick-value")[1], c.pan);
  }
  // The family holds Kick's Post send and Snare's Group send; Kick comes first and is shown. A
  // Post send has no tap to choose.
  click_text(".cv-send-popup .horizontal button", "Vocals \u00b7 2");
  EXPECT_EQ(tile(), "cv-pick-field cv-input-slot cv-span-2");
  EXPECT_EQ(shown("Type"), "Post");
  EXPECT_EQ(shown("Tap"), "<no pick>");
  EXPECT_EQ(texts(".cv-send-popup .cv-pane-fixed .cv-pick-value")[1], "C")
      << "a stereo strip: live";
  // The Group send: its feeding strip's pan, off; to Pre at −90 on the strip's tap.
  click_text(".cv-send-popup .cv-group-row button", "Snare");
  EXPECT_EQ(shown("Type"), "Group");
  // The feeding strip's pan of 0.5, as hundredths to the right.
  EXPECT_EQ(texts(".cv-send-popup .cv-pane-fixed .cv-pick-value")[1], "R50");
  choose("Type", "Pre");
  // Each check expects just the commands since the one before: here the type change, further down
  // the Disconnect alone.
  const auto all = sent();
  ASSERT_EQ(all.size(), 1u);
  const auto& c = std::get<cmd::SetConnection>(all[0]).connection;
  EXPECT_EQ(std::get<proto::source::Strip>(c.from).send,
            (proto::Send{proto::send::Pre{proto::tap::PreFader{}, -90.0f, true, true}}));
  // On leaving Group the connection carries the pan that was shown for it, the strip's own, so the
  // sound does not jump to the centre.
  EXPECT_EQ(c.pan, 0.5f);
  // Remove asks, then disconnects.
  click_text(".cv-send-popup .cv-pane-fixed button", "Remove");
  // The question names the feeding strip; the command is looked for after the answer.
  EXPECT_EQ(engine().alerts.current().peek().title, "Remove Snare?");
  engine().alerts.answer(alert::AlertResult::Yes);
  settle();
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::Disconnect{ConnId{45}}}));
  // The tile re-patches this input.
  click_at(".cv-send-popup .cv-pane-fixed .cv-input-slot", 0);
  // This counts on connection 45 still being shown after the Disconnect above went out.
  EXPECT_EQ(values->input_popups.target.peek(),
            (std::optional(app::strip::Target{app::strip::target::Input{ConnId{45}}})));
}

}  // namespace
}  // namespace ui::output_page
