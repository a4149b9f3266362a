#pragma once
// The insert pages on the Edit screen alone (InsertsScreenDesk), or through the whole root
// (InsertsRootDesk, inserts_root_desk_testing.hpp): a console with scanned plug-ins (one bundle
// Intel-only), its mirror fed the engine's deltas for what the pages send.

#include <chrono>
#include <string>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::edit::testing {

inline proto::InsertKind vst(std::string path, std::string name) {
  proto::insert::Vst3 v;
  v.path = std::move(path);
  v.name = std::move(name);
  return proto::InsertKind{std::move(v)};
}
inline const std::string kEcho = "/p/TapeEcho.vst3";
inline const std::string kFab = "/p/Fab.vst3";
inline const std::string kOld = "/p/Old.vst3";  // Intel-only
inline proto::InsertKind echo_kind() {
  return vst(kEcho, "Tape Echo");
}
inline proto::InsertKind fab_kind() {
  return vst(kFab, "Fab Compressor");
}
inline proto::InsertKind old_kind() {
  return vst(kOld, "Old Verb");
}

// Tape Echo's load result, loaded with this editor state.
inline proto::LoadResult ok(proto::EditorState editor, std::uint32_t latency = 12) {
  return proto::load_result::Ok{proto::PluginInfo{"Tape Echo", latency, editor}};
}

inline proto::ScannedBundle bundle(std::string path, std::vector<proto::ScannedPlugin> plugins,
                                   bool intel = false) {
  return proto::ScannedBundle{std::move(path), proto::scan_result::Ok{std::move(plugins)}, intel};
}

// Kick (1) and Snare (2) on an open 48 kHz clock of 64 frames, three scanned bundles.
inline proto::MixerState insert_state() {
  namespace rt = proto::routing_testing;
  auto s = proto::check_testing::fresh();
  proto::check_testing::open_clock(s, 48000, 64);
  s.strips = {rt::channel(1, "Kick"), rt::channel(2, "Snare")};
  s.layers[0].slots = {proto::StripId{1}, proto::StripId{2}};
  s.next_id = 3;
  s.plugin_list.bundles = {bundle(kEcho, {{"Tape Echo", "Delay"}}),
                           bundle(kFab, {{"Fab Compressor", "Dynamics"}}),
                           bundle(kOld, {{"Old Verb", "reverb"}}, true)};
  return s;
}

// On an Edit desk (`Base`: the Edit screen alone or the whole root).
template <class Base>
struct InsertsDeskOn : Base {
  void SetUp() override {
    Base::SetUp();
    this->open(insert_state());
  }
  // The Edit screen on the strip's insert slot, past the 300 ms in which it takes no pointer.
  void show(std::uint32_t id, std::uint8_t slot) {
    this->values->settings.edit(proto::StripId{id}, settings::section::Insert{slot});
    this->settle();
    this->wait(std::chrono::milliseconds(300));
  }
  // A new snapshot from the engine; the strip-edit helper's held copies are forgotten, as
  // 300 ms would.
  void snapshot(proto::MixerState s) {
    app::console::SENT().clear();
    this->now(std::move(s));
    this->settle();
  }
  // The strip's inserts as the test wants them, as the engine's snapshot.
  void put(std::uint32_t id, proto::Inserts inserts) {
    auto s = this->state;
    for (auto& x : s.strips)
      if (x.id.value == id) x.inserts = std::move(inserts);
    snapshot(std::move(s));
  }
  std::vector<std::string> alert_texts() {
    const auto a = this->shown_alert();
    if (!a) return {};
    return {a->title, a->content.value_or(""), a->yes};
  }
  void click_button(const std::string& scope, const std::string& label) {
    this->click_text(scope + " button", label);
  }
};

// The insert pages on the Edit screen alone.
struct InsertsScreenDesk : InsertsDeskOn<section::testing::EditDesk> {};

}  // namespace ui::edit::testing
