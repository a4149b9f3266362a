#pragma once
// The pool's editors, parameters, match gain and insert templates: the requests for a strip's
// plug-in editors and parameters (dropped for a strip without a chain), the watches of
// parameter lists, match-gain measurements, and every slot's load result with its editor state
// for the owner to publish. Owner task only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/sandbox/pool_core.hpp"
#include "src/engine/sandbox/settings.hpp"

namespace engine::sandbox {

class Editors {
 public:
  Editors(PoolCore& core, const Settings& settings) : core_(core), settings_(settings) {}

  std::optional<std::string> open_editor(const std::vector<proto::Strip>& strips,
                                         proto::StripId strip, std::uint8_t slot);
  void close_editor(proto::StripId strip, std::uint8_t slot);
  void place_editor(proto::StripId strip, std::uint8_t slot,
                    const std::optional<proto::Placement>& place);
  void touch_editor(proto::StripId strip, std::uint8_t slot,
                    const std::vector<proto::TouchContact>& contacts);
  void menu_pick(proto::StripId strip, std::uint8_t slot, std::uint32_t token,
                 std::optional<std::vector<std::uint16_t>> path);
  void watch_params(proto::StripId strip, std::uint8_t slot);
  std::vector<SlotKey> lapse_param_watches();
  void set_param(proto::StripId strip, std::uint8_t slot, std::uint32_t id,
                 const proto::ParamSet& value);
  void match_gain(proto::StripId strip, std::uint8_t slot);
  void cancel_match(proto::StripId strip) { matching_.erase(strip); }
  // The tick's last step: measurements whose data is in.
  void finish_matches(const proto::MixerState& state);
  std::optional<std::vector<proto::ParamInfo>> params_reported(
      proto::StripId strip, std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
      std::vector<proto::ParamInfo> params, std::uint32_t us);
  void param_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                     std::uint8_t slot, const std::string& text);
  void editor_failed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                     std::uint8_t slot, const std::string& why);
  void set_template(std::uint32_t id, proto::StripFile file);
  void set_templates(std::vector<std::pair<std::uint32_t, proto::StripFile>> list);
  const std::map<std::uint32_t, proto::StripFile>& templates() const { return templates_; }
  void editors_reported(proto::StripId strip, std::uint64_t member,
                        std::vector<std::pair<std::uint8_t, proto::EditorState>> editors);
  proto::PluginSlots plugins() const;
  std::vector<Matched>& matched() { return matched_; }

  // The layout pass: the watches and logged lists of strips gone (`find` gives none) go.
  template <class Find>
  void prune(Find&& find) {
    std::erase_if(watched_, [&](const auto& e) { return !find(e.first.first); });
    std::erase_if(params_logged_, [&](const auto& k) { return !find(k.first); });
  }

 private:
  PoolCore& core_;
  const Settings& settings_;
  std::map<SlotKey, Instant> watched_;
  std::set<SlotKey> params_logged_;
  std::map<std::uint32_t, proto::StripFile> templates_;
  std::unordered_map<proto::StripId, Matching> matching_;
  std::vector<Matched> matched_;
};

}  // namespace engine::sandbox
