#pragma once
// The mirror's shape: a revision that moves on every change of the mirrored state except a
// strip's fader level or pan. A screen that shows neither reads it (and peeks at the state)
// instead of reading the state, so a fader move costs it one comparison of the state with the
// copy kept here rather than its whole work again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::connection {

// Whether `now` equals `kept` but for the strips' fader levels and pans. `kept` takes the
// levels and pans of `now` on the way; it equals `now` whenever the answer is yes.
inline bool same_but_levels(proto::MixerState& kept, const proto::MixerState& now) {
  if (kept.strips.size() != now.strips.size()) return false;
  for (std::size_t i = 0; i < now.strips.size(); ++i) {
    kept.strips[i].fader_db = now.strips[i].fader_db;
    kept.strips[i].pan = now.strips[i].pan;
  }
  return kept == now;
}

// The shape's revision, kept with the copy it was last compared with.
struct Shape {
  std::optional<proto::MixerState> kept;
  std::uint64_t revision = 0;

  // The revision for the mirror `state`: the same as last time when only levels moved.
  std::uint64_t of(const std::optional<proto::MixerState>& state) {
    if (state) return of(*state);
    if (kept) {
      kept.reset();
      ++revision;
    }
    return revision;
  }
  std::uint64_t of(const proto::MixerState& state) {
    if (!kept || !same_but_levels(*kept, state)) {
      kept = state;
      ++revision;
    }
    return revision;
  }
};

// A shape memo of the engine's mirror, owned by `scope`.
inline rx::Memo<std::uint64_t> shape_memo(rx::Scope* scope, const Engine& engine) {
  return rx::memo(scope, [state = engine.state, shape = std::make_shared<Shape>()] {
    return shape->of(state.get());
  });
}

// One shape memo shared by a subtree: every use_shape below its provider reads it, so many
// small components pay for one comparison per change between them.
struct SharedShape {
  rx::Memo<std::uint64_t> memo;
};
inline rx::Memo<std::uint64_t> provide_shape(const Engine& engine) {
  return vdom::use_context_provider<SharedShape>(
             [&] { return SharedShape{shape_memo(&vdom::component_scope(), engine)}; })
      .memo;
}

// The shape memo of the nearest provider, else the component's own.
inline rx::Memo<std::uint64_t> use_shape(const Engine& engine) {
  auto* shared = vdom::try_use_context<SharedShape>();
  return vdom::use_hook<rx::Memo<std::uint64_t>>(
      [&] { return shared ? shared->memo : shape_memo(&vdom::component_scope(), engine); });
}

}  // namespace ui::connection
