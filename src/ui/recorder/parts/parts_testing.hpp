#pragma once
// The recorder components on the fake page on the manual UI clock, the mirror fed by the
// model's deltas, meters frames pushed as the engine sends them.

#include <string>
#include <utility>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/input_page/popup_testing.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::recorder::testing {

namespace rt = proto::routing_testing;

// "dev" open at 48 kHz with 8 inputs and 4 outputs; Kick, Snare and Keys on dev 1–3,
// Amb on an input of "gone", a device that isn't open; Keys plays to the stereo dev 1–2.
inline proto::MixerState desk() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{.id = "dev", .name = "Desk"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 8, .outputs = 4};
  s.strips = {rt::channel(1, "Kick"), rt::channel(2, "Snare"), rt::channel(3, "Keys"),
              rt::channel(4, "Amb")};
  s.connections = {rt::from_port(1, rt::port("dev", 0), 1), rt::from_port(2, rt::port("dev", 1), 2),
                   rt::from_port(3, rt::port("dev", 2), 3),
                   rt::from_port(4, rt::port("gone", 0), 4),
                   rt::to_port(5, 3, rt::port("dev", 0, proto::Width::Stereo))};
  s.next_conn = 6;
  s.next_id = 5;
  s.disk_free = 1ull << 40;
  return s;
}

// `screen`: the Recorder's state as the root would hand it, fresh unless a test set it first.
struct Page : input_page::testing::ScreenPage {
  settings::SettingsStore settings;
  ScreenState screen;
  explicit Page(vdom::VNode app, std::optional<proto::MixerState> s = desk(),
                ScreenState state = {})
      : ScreenPage(std::move(s)), screen(std::move(state)) {
    loop.set_wall_ms(1'800'000'000'000);
    root = std::make_unique<vdom::Root>(std::move(app), shell.sink(), &loop);
    root->scope().provide(*engine);
    root->scope().provide(settings);
    root->scope().provide(screen);
    root->scope().provide(strip_filter);
    shell.connect(*root);
    root->mount();
    settle();
  }
  ~Page() {
    root.reset();
    settle();
  }
  void frame(proto::Meters m) {
    conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    settle();
  }
  void rec_frame(std::uint64_t frames, std::uint64_t dropped = 0) {
    proto::Meters m;
    m.recorder = proto::RecMeter{.frames = frames, .dropped = dropped, .free_bytes = 1ull << 40};
    frame(std::move(m));
  }
  void play_frame(std::uint64_t frame_at, std::uint64_t len, bool paused = false) {
    proto::Meters m;
    m.playback = proto::PlayMeter{.frame = frame_at, .len = len, .paused = paused};
    frame(std::move(m));
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  // The button with exactly this text.
  vdom::wire::NodeId button(std::string_view label) {
    for (auto id : shell.query_all("button"))
      if (shell.text(id) == label) return id;
    ADD_FAILURE() << "no button " << label;
    return 0;
  }
  bool disabled(std::string_view label) {
    return shell.attribute(button(label), "disabled").has_value();
  }
  std::string hint(std::string_view label) {
    return shell.attribute(button(label), "title").value_or("");
  }
  void press(std::string_view label) {
    shell.dispatch(button(label), "click");
    settle();
  }
  void type_and_ok(std::string typed, std::string_view ok) {
    shell.input(".cv-strip-prompt input", std::move(typed));
    settle();
    press(ok);
  }
  std::vector<std::string> notice_texts() {
    std::vector<std::string> out;
    for (const auto& n : engine->notices.list().peek()) out.push_back(n.text);
    return out;
  }
};

}  // namespace ui::recorder::testing
