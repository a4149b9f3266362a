/*
 * Turns messages for clients into shared, immutable text lines and keeps plug-in settings out of
 * them. A snapshot is written from the live state with its settings moved aside for the moment,
 * while deltas are stripped by `for_clients`, which has to run before `delta_line` because that
 * writes whatever it is given. Snapshot lines are cached until the state is reported as changed.
 */
#include "src/engine/owner/lines.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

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

namespace {

// A template file's plug-in settings: its strip's and its send strips'.
struct FileSettings {
  proto::SlotStates strip;
  std::vector<proto::SlotStates> sends;
};

bool holds_settings(const proto::StripFile& file) {
  if (!file.states.empty()) return true;
  for (const auto& s : file.send_strips)
    if (!s.states.empty()) return true;
  return false;
}

// Exchanging with an empty value, not just moving, makes certain the file holds no settings
// afterwards. The sends keep their order, since `put_back` matches them by index.
FileSettings take_settings(proto::StripFile& file) {
  FileSettings out{std::exchange(file.states, {}), {}};
  out.sends.reserve(file.send_strips.size());
  for (auto& s : file.send_strips) out.sends.push_back(std::exchange(s.states, {}));
  return out;
}

void put_back(proto::StripFile& file, FileSettings& kept) {
  file.states = std::move(kept.strip);
  for (std::size_t i = 0; i < file.send_strips.size() && i < kept.sends.size(); ++i)
    file.send_strips[i].states = std::move(kept.sends[i]);
}

}  // namespace

Line snapshot_line(proto::MixerState& state) {
  struct SetAside {
    proto::MixerState& state;
    proto::PluginStates kept;
    std::vector<FileSettings> templates;
    // Restoring in a destructor puts the settings back even if the writing throws. The bound on
    // both sizes covers a throw partway through the collecting, when only the first templates have
    // been set aside.
    ~SetAside() {
      state.plugin_states = std::move(kept);
      for (std::size_t i = 0; i < state.templates.size() && i < templates.size(); ++i)
        put_back(state.templates[i].file, templates[i]);
    }
  } aside{state, std::exchange(state.plugin_states, {}), {}};
  aside.templates.reserve(state.templates.size());
  for (auto& t : state.templates) aside.templates.push_back(take_settings(t.file));
  // Written before this returns, so a view of the live state serves without a copy.
  const std::shared_ptr<const proto::MixerState> view(std::shared_ptr<void>(), &state);
  // The view owns nothing, so dropping it never frees the caller's state. The line is complete
  // before `aside` is destroyed, so it lacks the settings although the state has them again on
  // return.
  return encode(proto::ToUi{proto::to_ui::Snapshot{view}});
}

// Relies on `changed()` being called after each change to the state; without it the old line is
// handed out again. Lines already given out stay valid, as each holder shares ownership.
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
  if (!state) return state;
  const bool templates = std::any_of(state->templates.begin(), state->templates.end(),
                                     [](const auto& t) { return holds_settings(t.file); });
  // With nothing to strip, the same pointer goes back and the console isn't copied.
  if (state->plugin_states.empty() && !templates) return state;
  // The state is shared and const, so the settings are cleared in a copy and other holders still
  // see theirs.
  auto bare = std::make_shared<proto::MixerState>(*state);
  bare->plugin_states.clear();
  for (auto& t : bare->templates) (void)take_settings(t.file);
  return bare;
}

}  // namespace

proto::Delta for_clients(proto::Delta delta) {
  if (auto* loaded = std::get_if<proto::delta::Loaded>(&delta)) {
    loaded->state = without_settings(std::move(loaded->state));
  } else if (auto* peek = std::get_if<proto::delta::SessionPeek>(&delta); peek && peek->peek) {
    *peek->peek = without_settings(std::move(*peek->peek));
  } else if (auto* t = std::get_if<proto::delta::Template>(&delta)) {
    (void)take_settings(t->template_.file);
  } else if (auto* batch = std::get_if<proto::delta::Batch>(&delta)) {
    // Recursion strips entries at any depth, including batches inside batches.
    for (auto& d : batch->list) d = for_clients(std::move(d));
  }
  return delta;
}

bool long_line(const proto::Delta& delta) {
  // A strip's change writes a few kilobytes; handing a line over costs about as much as that.
  constexpr std::size_t kLongBatch = 16;
  if (std::holds_alternative<proto::delta::Loaded>(delta)) return true;
  const auto* batch = std::get_if<proto::delta::Batch>(&delta);
  // A batch of 15 entries is written in place and one of 16 counts as long; a delta that is
  // neither a batch nor a loaded console gives false.
  return batch && batch->list.size() >= kLongBatch;
}

}  // namespace engine
