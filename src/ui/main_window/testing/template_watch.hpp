#pragma once
// For the layout walks' stand-in engine: a watched template loaded as its live strip, as the
// engine does on the first watch, and that strip taken out once the watches stop (the editor
// closed), so the template editor shows its edit pages and the screens after it the console
// they had.

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <variant>

#include "platform/rt/testing/slowdown.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::main_window::testing {

class TemplateWatches {
 public:
  // A watch renewed within this keeps the live strip, as the engine's 3 s do (the editor sends
  // one a second): scaled by a sanitizer's slowdown, as the instrumented host that carries the
  // renewals takes them that much later.
  static constexpr std::chrono::seconds kLapse =
      rt::testing::sanitizer_scaled(std::chrono::seconds{3});

  // Carries out a WatchTemplate; false for any other command.
  bool answer(connection::testing::StandIn& engine, const proto::Command& c, task::TimePoint now) {
    const auto* watch = std::get_if<proto::cmd::WatchTemplate>(&c);
    if (!watch) return false;
    watched_[watch->id] = now;
    open(engine, watch->id);
    return true;
  }

  // Takes out the live strips whose watches lapsed.
  void tick(connection::testing::StandIn& engine, task::TimePoint now) {
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (now - it->second < kLapse) {
        ++it;
        continue;
      }
      if (const auto* editor = editor_of(engine.state, it->first))
        send(engine, proto::Delta{proto::delta::StripRemoved{editor->id}});
      it = watched_.erase(it);
    }
  }

 private:
  static const proto::Strip* editor_of(const proto::MixerState& s, std::uint32_t id) {
    for (const auto& strip : s.strips)
      if (strip.edits == id) return &strip;
    return nullptr;
  }

  static void send(connection::testing::StandIn& engine, const proto::Delta& d) {
    proto::apply(engine.state, d);
    engine.conn->delta(d);
  }

  static void open(connection::testing::StandIn& engine, std::uint32_t id) {
    if (editor_of(engine.state, id)) return;
    const proto::Template* t = nullptr;
    for (const auto& each : engine.state.templates)
      if (each.id == id) t = &each;
    if (!t) return;
    // The engine's own batch.
    auto load = proto::template_editor(engine.state, *t, t->file);
    if (load) send(engine, load->delta);
  }

  std::map<std::uint32_t, task::TimePoint> watched_;
};

}  // namespace ui::main_window::testing
