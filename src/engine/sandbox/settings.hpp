#pragma once
// The pool's plug-in settings and load results: settings stored per (strip, slot) from session
// loads, recalls and the hosts' reports, flagged to go with the next chain; what each slot's
// load gave; settings following inserts that moved between slots. Owner task only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/sandbox/pool_core.hpp"

namespace engine::sandbox {

class Settings {
 public:
  using States = std::map<SlotKey, std::pair<proto::InsertKind, proto::StateBlob>>;
  using Loaded = std::map<SlotKey, std::pair<proto::InsertKind, LoadResult>>;

  explicit Settings(PoolCore& core) : core_(core) {}

  void capture_now(proto::StripId strip);
  std::size_t load_states(const proto::PluginStates& states, bool glide, std::uint32_t glide_ms);
  void store_state(proto::StripId strip, std::uint8_t slot, const proto::InsertKind& kind,
                   proto::StateBlob blob);
  // Another session's settings replace the table. Each member's slots whose settings differ
  // from those it holds (none held, or other bytes) load with its next chain, the others not;
  // every first capture is logged again. Gives how many were too large to keep.
  std::size_t session_opened(const std::vector<proto::Strip>& strips,
                             const proto::PluginStates& states);
  // A slot's stored settings go (re-enabled after they crashed or were refused); false when
  // none were stored.
  bool forget(SlotKey key);
  void settings_reported(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                         const proto::InsertKind& kind, proto::StateBlob blob, std::uint32_t us);
  void settings_note(const std::vector<proto::Strip>& strips, proto::StripId strip,
                     std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                     const std::string& text);
  void glide_landed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                    std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                    std::uint64_t moved, const std::optional<std::string>& why);
  void loaded(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
              const proto::InsertKind& kind, const LoadResult& result);
  // The slots of a strip that will not start (the executable was replaced): each slot without
  // a load result gets `why` as its failed load.
  void not_started(const proto::Strip& strip, const std::string& why);
  std::optional<proto::InsertKind> sent_kind(proto::StripId strip, std::uint64_t member,
                                             std::uint8_t slot,
                                             const proto::InsertKind& kind) const;
  proto::SlotStates states_of(proto::StripId strip) const;
  proto::PluginStates plugin_states() const;

  // The layout pass: records of strips gone (`find` gives none) and load results of slots
  // holding another plug-in go; then settings follow an insert moved to another slot of its
  // strip, and settings of slots holding another plug-in go.
  template <class Find>
  void prune(Find&& find) {
    std::erase_if(captured_, [&](const auto& k) { return !find(k.first); });
    std::erase_if(glide_targets_, [&](const auto& e) { return !find(e.first.first); });
    std::erase_if(loaded_, [&](const auto& e) {
      const auto* s = find(e.first.first);
      return !(s && e.first.second < s->inserts.size() && s->inserts[e.first.second] &&
               s->inserts[e.first.second]->same(e.second.first));
    });
  }
  void inserts_moved(const proto::MixerState& state);

  const States& states() const { return states_; }
  const Loaded& loaded() const { return loaded_; }

 private:
  PoolCore& core_;
  Loaded loaded_;
  States states_;
  std::set<SlotKey> captured_;
  std::map<SlotKey, proto::StateBlob> glide_targets_;
};

}  // namespace engine::sandbox
