// The Recorder screen against the real engine on a virtual desk: two takes recorded from the
// Record tab and listed newest first on Takes, one played with a track switched live, a
// marker added and renamed, its waveform drawn from the engine's overview, paused and sought
// by a drag, a track remapped, a deleted folder sending the tab back to the top, and the take
// deleted.
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/recorder/screen/screen.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::main_window {
namespace {

class RecorderDesk : public WithEngine {
 protected:
  void SetUp() override {
    WithEngine::SetUp();
    if (IsSkipped()) return;
    const fs::path faults = home_ / "faults.json";
    std::ofstream(faults) << R"({"free_bytes": 100000000000})";
    virtual_audio(
        "(uid: \"desk\", name: \"Desk\", inputs: 2, outputs: 2, frames: 256, "
        "source: Sine(hz: 440, amplitude: 0.5))",
        {"CV_RECORD_FAULTS=" + faults.string()});
  }
  void TearDown() override { WithEngine::TearDown(); }
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  bool until(const std::function<bool(const proto::MixerState&)>& ok,
             std::chrono::milliseconds wait = 10s) {
    return loop_.run_until([&] { return ok(state()); }, wait);
  }
  const proto::TakeInfo* listed(const std::string& name) {
    for (const auto& t : state().takes)
      if (t.name == name) return &t;
    return nullptr;
  }
  // Records one take of at least a second from the Record tab; its path.
  std::string record_take() {
    if (!click_text("button", "\u25cf Record")) return "no Record button";
    if (!until([](const auto& s) {
          return std::holds_alternative<proto::recorder::Recording>(s.recorder);
        }))
      return "not recording";
    const auto take = std::get<proto::recorder::Recording>(state().recorder).take;
    const auto& meters = values_->engine.meters;
    if (!loop_.run_until(
            [&] { return meters.peek().recorder && meters.peek().recorder->frames > 48000; }, 10s))
      return "no frames";
    if (!click_text("button", "\u25a0 Stop")) return "no Stop button";
    if (values_->alerts.current().peek().title != "Stop recording?") return "no question";
    values_->alerts.answer(alert::AlertResult::Yes);
    if (!until([&](const auto& s) {
          const auto* t = listed(take);
          return std::holds_alternative<proto::recorder::Idle>(s.recorder) && t && !t->open;
        }))
      return "not listed";
    return take;
  }
  std::vector<std::string> texts(const std::string& sel) {
    return ui::shell::testing::texts(shell_, sel);
  }
};

TEST_F(RecorderDesk, RecordsPlaysMarksAndTidiesTakes) {
  ASSERT_TRUE(connected()) << link_words();
  const auto& engine = values_->engine;
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(until([](const auto& s) { return proto::open_of(s.device_state) != nullptr; }, 20s));
  // Both inputs patched to a strip, so the remap popup has inputs to offer.
  ASSERT_TRUE(one_strip());
  const auto strip = state().strips.front().id;
  for (std::uint16_t c = 0; c < 2; ++c)
    ASSERT_TRUE(
        engine.send_with(proto::cmd::Connect{proto::source::Hw{proto::HwPort{"bench:desk", c}},
                                             proto::dest::Strip{strip}},
                         true));
  ASSERT_TRUE(until([](const auto& s) { return s.connections.size() == 2; }));
  proto::RecordSettings rec;
  rec.pick = std::vector<proto::HwPort>{{"bench:desk", 0}, {"bench:desk", 1}};
  ASSERT_TRUE(engine.send_with(proto::cmd::SetRecordSettings{rec}, true));
  ASSERT_TRUE(until([](const auto& s) { return s.record.pick.has_value(); }));

  // The top bar's recorder tag reaches the screen.
  ASSERT_TRUE(click_text(".cv-top .cv-nav button.cv-view-recorder", "Record"));
  ASSERT_EQ(text_of(".cv-screen .cv-screen-title"), "Recorder");
  const auto first = record_take();
  ASSERT_TRUE(listed(first)) << first << "\n" << link_words();
  const auto second = record_take();
  ASSERT_TRUE(listed(second)) << second;

  ASSERT_TRUE(click_text(".cv-nav button", "Takes"));
  const auto name_of = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  EXPECT_EQ(texts(".cv-strip-tile-name"),
            (std::vector<std::string>{name_of(second), name_of(first)}));
  ASSERT_TRUE(click_text(".cv-strip-tile-name", name_of(first)));
  ASSERT_EQ(values_->rec_screen.picked_take.peek(), first);

  // The waveform asked for the take's overview and draws what came back.
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto p = shell_.query(".cv-wave polygon");
        return p && !shell_.attribute(*p, "points").value_or("").empty();
      },
      10s));

  // Play: the player comes back in the mirror; the tracks popup switches a track live.
  ASSERT_TRUE(click_text("button", "\u25b6 Play"));
  ASSERT_TRUE(until(
      [&](const auto& s) { return s.playback.take == first && s.playback.tracks.size() == 2; }));
  ASSERT_TRUE(loop_.run_until([&] { return !texts(".cv-rec-take-buttons button").empty(); }, 5s));
  EXPECT_EQ(texts(".cv-rec-take-buttons button").front(), "Tracks \u00b7 2 of 2");
  ASSERT_TRUE(click_text(".cv-rec-take-buttons button", "Tracks \u00b7 2 of 2"));
  auto rows = shell_.query_all(".cv-rec-track");
  ASSERT_EQ(rows.size(), 2u);
  shell_.dispatch(rows[1], "click");
  ASSERT_TRUE(until(
      [](const auto& s) { return s.playback.tracks.size() == 2 && !s.playback.tracks[1].on; }));
  EXPECT_TRUE(loop_.run_until(
      [&] { return text_of(".cv-strip-browser .cv-strip-title") == "Tracks \u00b7 1 of 2 play"; },
      5s));
  EXPECT_TRUE(recorder::close_tracks_popup(values_->rec_screen));
  loop_.run_for(20ms);

  // "+ Add", then a rename through the prompt: both round trips through SetMarkers.
  ASSERT_TRUE(click_text("button", "+ Add"));
  ASSERT_TRUE(until([&](const auto&) { return listed(first)->markers.size() == 1; }));
  EXPECT_EQ(listed(first)->markers[0].second, "Marker 1");
  ASSERT_TRUE(
      loop_.run_until([&] { return texts(".cv-rec-marker .cv-rec-time").size() == 1; }, 5s));
  ASSERT_TRUE(click_text(".cv-rec-marker button", "\u270e"));
  shell_.input(".cv-rec-markers .cv-strip-prompt input", "  Chorus ");
  loop_.run_for(20ms);
  ASSERT_TRUE(click_text(".cv-rec-markers .cv-strip-prompt button", "Rename"));
  ASSERT_TRUE(until([&](const auto&) { return listed(first)->markers.at(0).second == "Chorus"; }));

  // A drag on the waveform seeks on release; Pause holds the player.
  shell_.set_rect(".cv-wave", {.x = 0, .y = 0, .width = 400, .height = 50});
  shell_.dispatch(*shell_.query(".cv-wave"), "pointerenter");
  loop_.run_for(20ms);
  const auto at = [](double x) {
    vdom::wire::EventData d;
    d.client_x = x;
    d.pointer_type = "mouse";
    return d;
  };
  ASSERT_TRUE(click_text("button", "\u275a\u275a Pause"));
  ASSERT_TRUE(until([](const auto& s) { return s.playback.paused; }));
  const auto& meters = engine.meters;
  shell_.dispatch(*shell_.query(".cv-wave"), "pointerdown", at(40));
  shell_.dispatch(*shell_.query(".cv-wave"), "pointermove", at(300));
  shell_.dispatch(*shell_.query(".cv-wave"), "pointerup", at(390));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto& pm = meters.peek().playback;
        return pm && pm->len > 0 && pm->frame * 100 / pm->len >= 95;
      },
      10s));

  // Remap, once the player has stopped: the second track plays into the first input.
  ASSERT_TRUE(engine.send_with(proto::cmd::StopPlayback{}, true));
  ASSERT_TRUE(until([](const auto& s) { return !s.playback.take; }));
  ASSERT_TRUE(loop_.run_until([&] { return click_text("button", "Remap\u2026"); }, 5s));
  const auto tracks = shell_.query_all(".cv-rec-remap .cv-device-list .cv-device-box");
  ASSERT_EQ(tracks.size(), 2u);
  shell_.dispatch(tracks[1], "click");
  loop_.run_for(20ms);
  const auto ports = shell_.query_all(".cv-rec-remap .cv-device-pane .cv-device-box");
  ASSERT_EQ(ports.size(), 2u);
  shell_.dispatch(ports[0], "click");
  ASSERT_TRUE(until([&](const auto&) {
    const auto& t = listed(first)->tracks;
    return t.size() == 2 && t[1].plays_to == proto::HwPort{"bench:desk", 0};
  }));
  EXPECT_TRUE(recorder::close_remap_popup(values_->rec_screen));
  loop_.run_for(20ms);

  // A folder shown on the tab and then deleted: the tab goes back to the top.
  ASSERT_TRUE(engine.send_with(proto::cmd::NewTakeFolder{"Encore"}, true));
  ASSERT_TRUE(until([&](const auto&) { return listed("Encore") != nullptr; }));
  values_->rec_screen.takes_folder.set("Encore");
  loop_.run_for(20ms);
  EXPECT_EQ(text_of(".cv-strip-tiles .cv-strip-empty"), "This folder is empty");
  ASSERT_TRUE(engine.send_with(proto::cmd::DeleteTake{"Encore"}, true));
  ASSERT_TRUE(until([&](const auto&) { return listed("Encore") == nullptr; }));
  loop_.run_for(20ms);
  EXPECT_EQ(values_->rec_screen.takes_folder.peek(), "");
  EXPECT_EQ(texts(".cv-strip-tile-name").size(), 2u);

  // The picked take deleted after the question.
  ASSERT_EQ(values_->rec_screen.picked_take.peek(), first);
  ASSERT_TRUE(click_text("button", "Delete"));
  ASSERT_TRUE(values_->alerts.visible().peek());
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(until([&](const auto&) { return listed(first) == nullptr; }));
  loop_.run_for(20ms);
  EXPECT_EQ(texts(".cv-strip-tile-name"), (std::vector<std::string>{name_of(second)}));
  EXPECT_EQ(text_of(".cv-strip-hint"), "Pick a take");
}

}  // namespace
}  // namespace ui::main_window
