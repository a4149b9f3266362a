/*
 * Decides which device should hold the clock from the state and its arguments alone, changing
 * neither. `promotion` first settles whether anything has to move, then tries the backup, the
 * candidates in their order and, only when the clock must move, wider fall-backs. Whatever the
 * source, a pick has to pass `can_take_clock`.
 */
#include "src/engine/owner/promotion.hpp"

#include <algorithm>

#include "src/proto/rules/port_query_devices.hpp"

namespace engine {

namespace {

bool present(const proto::MixerState& state, const std::string& id) {
  return std::any_of(state.devices.begin(), state.devices.end(),
                     [&](const proto::DeviceInfo& d) { return d.id == id; });
}

bool is_follower(const proto::MixerState& state, const std::string& id) {
  return std::any_of(state.secondaries.begin(), state.secondaries.end(),
                     [&](const proto::Secondary& s) { return s.device.id == id; });
}

}  // namespace

std::optional<std::string> wanted_clock(const proto::MixerState& state) {
  if (state.acting_master) return state.acting_master;
  if (state.device) return state.device->id;
  return std::nullopt;
}

bool can_take_clock(const proto::MixerState& state, const std::string& id,
                    const std::set<std::string>& tried) {
  // With no wanted device the optional is empty and equals no id, so nothing is ruled out here.
  if (wanted_clock(state) == id) return false;
  if (!present(state, id) || tried.contains(id)) return false;
  return std::find(state.input_only.begin(), state.input_only.end(), id) == state.input_only.end();
}

Promotion promotion(const proto::MixerState& state, const std::vector<std::string>& candidates,
                    bool must_move, const std::set<std::string>& tried) {
  const auto wanted = wanted_clock(state);
  if (wanted && present(state, *wanted) && !must_move) return promotion_answer::Unchanged{};

  std::optional<std::string> backup;
  // A backup that is no longer among the secondaries is ignored, even when the clock must move.
  if (state.backup_clock && is_follower(state, *state.backup_clock)) {
    const std::string& b = *state.backup_clock;
    const bool can = can_take_clock(state, b, tried);
    if (can &&
        (must_move || std::find(candidates.begin(), candidates.end(), b) != candidates.end()))
      backup = b;
  }
  std::optional<std::string> pick = backup;
  if (!pick) {
    for (const auto& c : candidates)
      if (can_take_clock(state, c, tried)) {
        pick = c;
        break;
      }
  }
  if (!pick) {
    if (!must_move) return promotion_answer::Unchanged{};
    // Without an acting master the chosen device is the wanted one, which `can_take_clock`
    // refuses, so this step only matters while another device stands in.
    if (state.acting_master && state.device && can_take_clock(state, state.device->id, tried))
      pick = state.device->id;
    if (!pick)
      for (const auto& [info, clock] : proto::followers(state))
        if (can_take_clock(state, info->id, tried)) {
          pick = info->id;
          break;
        }
    if (!pick)
      for (const auto& d : state.devices)
        if (can_take_clock(state, d.id, tried)) {
          pick = d.id;
          break;
        }
    // Even a forced move can end as `Unchanged`, when no device qualifies.
    if (!pick) return promotion_answer::Unchanged{};
  }
  // This holds for any route: with acting master "a" lost and "m" chosen, a candidate "m" also
  // gives `Back`.
  if (state.device && *pick == state.device->id) return promotion_answer::Back{};
  return promotion_answer::Take{*pick};
}

std::string device_label(const proto::MixerState& state, const std::optional<std::string>& id) {
  if (!id) return "?";
  if (state.device && state.device->id == *id) return state.device->name;
  for (const auto& s : state.secondaries)
    if (s.device.id == *id) return s.device.name;
  for (const auto& d : state.devices)
    if (d.id == *id) return d.name;
  return *id;
}

}  // namespace engine
