/*
 * Keeps the parameter lists of insert slots current in one flat vector, either by swapping a
 * slot's whole list or by refreshing values inside it.
 */
#include "src/proto/records/strip/param_list.hpp"

#include <unordered_map>

namespace proto {

void replace_params(ParamLists& lists, StripId strip, std::uint8_t slot,
                    const std::optional<ParamList>& list) {
  // Erasing has to come before the push, or the new list would match and be removed too.
  std::erase_if(lists, [&](const ParamList& l) { return l.strip == strip && l.slot == slot; });
  if (list) lists.push_back(*list);
}

void apply_param_values(ParamLists& lists, StripId strip, std::uint8_t slot,
                        std::span<const ParamValue> values) {
  for (auto& l : lists) {
    if (l.strip != strip || l.slot != slot) continue;
    // Plug-ins can have thousands of parameters: index the first of each id once.
    std::unordered_map<std::uint32_t, ParamInfo*> first;
    first.reserve(l.params.size());
    // try_emplace keeps the entry already there, so the first of two equal ids wins. The pointers
    // stay valid because l.params is not resized.
    for (auto& p : l.params) first.try_emplace(p.id, &p);
    for (const auto& [id, value, text] : values) {
      const auto it = first.find(id);
      if (it == first.end()) continue;
      it->second->value = value;
      it->second->text = text;
    }
    // Later lists of the same strip and slot are left alone.
    return;
  }
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::ParamInfo)
CV_SERDE_INSTANTIATE(proto::ParamList)
CV_SERDE_INSTANTIATE(proto::ParamLists)
CV_SERDE_INSTANTIATE(proto::ParamValue)
