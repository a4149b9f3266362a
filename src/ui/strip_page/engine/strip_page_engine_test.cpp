// The Strip page against the real engine, in a network namespace of this test's own with a
// temporary HOME: reached from the console's own navigation, its typing, Copy Name, Copy
// Template and the deletion of a send strip end in the engine as the page said.
#include <gtest/gtest.h>

#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/strip_page/copy_popup.hpp"

namespace ui::main_window {
namespace {

using proto::StripId;

// Acts through the window's own elements where it can and reads results from the client's mirror
// of the engine's state. A command shows in the mirror some time after it is sent, so the tests
// poll with run_until for up to five seconds instead of checking at once.
struct StripPageEngine : WithEngine {
  void TearDown() override {
    // The record of sent edits is not a member of the fixture, so its entries would carry over
    // into the next test.
    app::console::SENT().clear();
    WithEngine::TearDown();
  }
  // Gives the state as it is at the call; the tests ask again after running the loop instead of
  // keeping the reference.
  const proto::MixerState& mirror() { return *values_->engine.state.peek(); }
  // The strip must exist, because the search result is dereferenced unchecked. Where a strip may
  // be gone, as after the deletion at the end, the test calls find_strip itself.
  const proto::Strip& strip(std::uint32_t id) {
    return *proto::find_strip(mirror().strips, StripId{id});
  }
  // Six channels in the first six slots of the first layer.
  void six_channels() {
    ASSERT_TRUE(connected()) << link_words();
    for (std::uint8_t i = 0; i < 6; ++i)
      ASSERT_TRUE(values_->engine.send_with(proto::cmd::AddStripAt{.layer = 0, .slot = i}, true));
    // The commands carry no strip ids, so callers can read the ids only once all six strips have
    // arrived.
    ASSERT_TRUE(loop_.run_until([&] { return mirror().strips.size() == 6; }, 5s));
  }
  // Selects the strip, opens the Edit tab and its Strip section by the column's name tile.
  void open_strip_page(std::uint32_t id, std::uint64_t slot) {
    // The strip and its zero-based slot on the first layer are given separately and must agree;
    // both tests pass the first channel with slot 0.
    values_->settings.select_at(StripId{id}, 0, slot);
    loop_.run_for(20ms);
    shell_.click(".cv-view-edit");
    loop_.run_for(20ms);
    ASSERT_TRUE(shell_.query(".cv-edit .cv-strip.expanded .cv-name"));
    shell_.click(".cv-edit .cv-strip.expanded .cv-name");
    loop_.run_for(20ms);
    // The name input appearing in the pane is the sign that the Strip section is open.
    ASSERT_TRUE(loop_.run_until(
        [&] { return shell_.query(".cv-flat-pane [data-cv-next] input").has_value(); }, 5s));
    loop_.run_for(350ms);  // the Edit view takes pointers after 300 ms
  }
  // Finds the pick by its caption in the style attribute. The button's text is the template chosen
  // at the moment, so it is read first and then used as the text to click; the menu entry can be
  // clicked only after that.
  void choose_template(const std::string& label) {
    const std::string pick = "[style=\"--cv-caption: 'Template'\"]";
    ASSERT_TRUE(click_text(pick + " button", shell_.text(*shell_.query(pick + " button"))));
    ASSERT_TRUE(click_text(pick + " .cv-session-menu button", label));
  }
  // Needs an open question: answering goes straight to the alerts, without a click on a button.
  void answer(alert::AlertResult r) {
    ASSERT_TRUE(values_->alerts.visible().peek());
    values_->alerts.answer(r);
    loop_.run_for(20ms);
  }
};

TEST_F(StripPageEngine, TypedNameAndCopyNameEndInTheEngine) {
  six_channels();
  const auto first = mirror().strips.front().id.value;
  open_strip_page(first, 0);
  const std::string typed = "Kick In Beta 91 Sub boom check";
  ASSERT_EQ(typed.size(), 30u);
  // Types like a user: the input gets "K", "Ki", "Kic" and so on, thirty values about 3 ms apart.
  // The engine must end with the last one, whatever it makes of those between.
  for (std::size_t i = 1; i <= typed.size(); ++i) {
    shell_.input(".cv-flat-pane [data-cv-next] input", typed.substr(0, i));
    loop_.run_for(3ms);
  }
  ASSERT_TRUE(loop_.run_until([&] { return strip(first).name == typed; }, 5s)) << strip(first).name;
  // Copy Name over four places: the four channels from this one, and not the fifth.
  const std::string fifth = strip(mirror().layers[0].slots[4]->value).name;
  loop_.run_for(400ms);
  ASSERT_TRUE(click_text(".cv-device-grid button", "Copy Name"));
  ASSERT_TRUE(click_text(".cv-strip-browser button", "4"));
  ASSERT_TRUE(click_text(".cv-strip-path button", "Copy"));
  std::vector<std::string> want, got;
  // With a count of 4 the names are numbered from 1, starting at the edited strip itself: "Kick In
  // Beta 91 Sub boom check 1" up to "... check 4".
  for (int n = 1; n <= 4; ++n) want.push_back(typed + " " + std::to_string(n));
  const auto names = [&] {
    std::vector<std::string> out;
    for (std::uint8_t slot = 0; slot < 6; ++slot)
      out.push_back(strip(mirror().layers[0].slots[slot]->value).name);
    return out;
  };
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto n = names();
        return std::vector<std::string>(n.begin(), n.begin() + 4) == want;
      },
      5s));
  EXPECT_EQ(names()[4], fifth);
  // Nothing here presses Cancel, so Copy itself must have closed the popup.
  EXPECT_FALSE(values_->copy_popups.name.peek());
}

TEST_F(StripPageEngine, CopyTemplateAddsThePreviewsRoutesAndASendStripKeepsItsOutputs) {
  six_channels();
  const auto& e = values_->engine;
  // Read through the layer's slots, so that ids[4] is the fifth channel by place and not by its
  // position in the strip list.
  std::vector<std::uint32_t> ids;
  for (std::uint8_t slot = 0; slot < 6; ++slot)
    ids.push_back(mirror().layers[0].slots[slot]->value);
  ASSERT_TRUE(e.send_with(proto::cmd::NewTemplate{"Drums"}, true));
  ASSERT_TRUE(e.send_with(proto::cmd::NewTemplate{"Vox"}, true));
  ASSERT_TRUE(loop_.run_until([&] { return mirror().templates.size() == 2; }, 5s));
  const auto drums = mirror().templates[0].id, vox = mirror().templates[1].id;
  // Drums routes to Vox, and of the six channels only the sixth is put into Vox. A channel that
  // joins Drums therefore has a strip to be routed to; without one the preview would have nothing
  // to add.
  ASSERT_TRUE(e.send_with(proto::cmd::SetTemplate{drums, "Drums", {vox}}, true));
  ASSERT_TRUE(
      app::console::edit_strip(e, StripId{ids[5]}, [&](proto::Strip& s) { s.template_ = vox; }));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return mirror().templates[0].auto_to.size() == 1 &&
               strip(ids[5]).template_ == std::optional(vox);
      },
      5s));
  loop_.run_for(400ms);

  // The first channel joins Drums through its head's pick, after the question.
  open_strip_page(ids[0], 0);
  choose_template("Drums");
  answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until([&] { return strip(ids[0]).template_ == std::optional(drums); }, 5s));
  loop_.run_for(400ms);
  ASSERT_TRUE(click_text(".cv-head-picks button", "Copy Template"));
  const std::string sentence = text_of(".cv-strip-browser .cv-device-sub");
  const std::string lead = "Settings stay as they are. The template's auto-routes add ";
  ASSERT_EQ(sentence.rfind(lead, 0), 0u) << sentence;
  // stoul stops at the first character that is not a digit, so "add 3 connections" after the lead
  // gives 3.
  const auto added = std::stoul(sentence.substr(lead.size()));
  // With 0 the comparison of connection counts below would hold even if the copy added no routes.
  EXPECT_GT(added, 0u);
  // Taken after the first channel has joined and settled, so the difference below belongs to the
  // copy alone.
  const auto before = mirror().connections.size();
  ASSERT_TRUE(click_text(".cv-strip-path button", "Copy"));
  // Waits for at least the promised number. The 300 ms after it leave time for surplus connections
  // to arrive before the exact comparison.
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return strip(ids[3]).template_ == std::optional(drums) &&
               mirror().connections.size() >= before + added;
      },
      5s));
  loop_.run_for(300ms);
  EXPECT_EQ(mirror().connections.size(), before + added);

  // A send strip of the fifth channel into the sixth: deleted keeping its outputs.
  ASSERT_TRUE(
      e.send_with(proto::cmd::Connect{proto::source::Strip{StripId{ids[4]}, proto::send::Post{-6}},
                                      proto::dest::Strip{StripId{ids[5]}}},
                  true));
  // Finds the direct route by its two ends and ignores the send's tap and level. It is searched
  // anew at each call, so a route that was removed and made again is found whatever its id.
  const auto conn = [&]() -> std::optional<proto::ConnId> {
    for (const auto& c : mirror().connections)
      if (const auto* f = std::get_if<proto::source::Strip>(&c.from);
          f && f->id == StripId{ids[4]} && c.to == proto::Dest{proto::dest::Strip{StripId{ids[5]}}})
        return c.id;
    return std::nullopt;
  };
  ASSERT_TRUE(loop_.run_until([&] { return conn().has_value(); }, 5s));
  ASSERT_TRUE(e.send_with(proto::cmd::AddSendStrip{*conn()}, true));
  std::optional<StripId> send;
  // The send strip takes the place of the direct route. Waiting until that route is gone matters:
  // only then does finding it again at the end show that the deletion brought it back.
  ASSERT_TRUE(loop_.run_until(
      [&] {
        for (const auto& s : mirror().strips)
          if (s.send_of == StripId{ids[4]}) send = s.id;
        return send.has_value() && !conn();
      },
      5s));
  values_->settings.edit(*send, settings::Section{settings::section::Strip{}});
  loop_.run_for(350ms);
  ASSERT_TRUE(click_text("button", "Delete Strip"));
  // Ties the answer below to its meaning: Yes is the choice that keeps the outputs.
  EXPECT_EQ(values_->alerts.current().peek().yes, "Keep the outputs");
  answer(alert::AlertResult::Yes);
  // Both must hold at the same moment: the send strip is gone and the fifth channel feeds the
  // sixth directly again.
  ASSERT_TRUE(
      loop_.run_until([&] { return !proto::find_strip(mirror().strips, *send) && conn(); }, 5s));
}

}  // namespace
}  // namespace ui::main_window
