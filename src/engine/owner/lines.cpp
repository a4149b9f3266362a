#include "src/engine/owner/lines.hpp"

#include <utility>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine {

Line encode(const proto::ToUi& message) {
  std::string out;
  out.reserve(128);
  proto::append_line(out, message);
  return std::make_shared<const std::string>(std::move(out));
}

Line snapshot_line(proto::MixerState& state) {
  struct SetAside {
    proto::MixerState& state;
    proto::PluginStates kept;
    ~SetAside() { state.plugin_states = std::move(kept); }
  } aside{state, std::exchange(state.plugin_states, {})};
  // Written before this returns, so a view of the live state serves without a copy.
  const std::shared_ptr<const proto::MixerState> view(std::shared_ptr<void>(), &state);
  return encode(proto::ToUi{proto::to_ui::Snapshot{view}});
}

Line SnapshotLines::of(proto::MixerState& state) {
  if (!line_) {
    line_ = snapshot_line(state);
    ++encodes_;
  }
  return line_;
}

Line delta_line(std::shared_ptr<const proto::Delta> delta) {
  return encode(proto::ToUi{proto::to_ui::Delta{std::move(delta)}});
}

namespace {

std::shared_ptr<const proto::MixerState> without_settings(
    std::shared_ptr<const proto::MixerState> state) {
  if (!state || state->plugin_states.empty()) return state;
  auto bare = std::make_shared<proto::MixerState>(*state);
  bare->plugin_states.clear();
  return bare;
}

}  // namespace

proto::Delta for_clients(proto::Delta delta) {
  if (auto* loaded = std::get_if<proto::delta::Loaded>(&delta))
    loaded->state = without_settings(std::move(loaded->state));
  else if (auto* peek = std::get_if<proto::delta::SessionPeek>(&delta); peek && peek->peek)
    *peek->peek = without_settings(std::move(*peek->peek));
  return delta;
}

bool long_line(const proto::Delta& delta) {
  // A strip's change writes a few kilobytes; handing a line over costs about as much as that.
  constexpr std::size_t kLongBatch = 16;
  if (std::holds_alternative<proto::delta::Loaded>(delta)) return true;
  const auto* batch = std::get_if<proto::delta::Batch>(&delta);
  return batch && batch->list.size() >= kLongBatch;
}

}  // namespace engine
