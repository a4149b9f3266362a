// Clearing runs over the state's own table of saved and runtime fields, so a field added to
// the record is cleared or kept by how the table marks it, with no list here to forget.

#include "src/proto/apply/clear_runtime.hpp"

#include <boost/mp11/algorithm.hpp>

#include "src/proto/apply/repair_step.hpp"
#include "src/serde/codec.hpp"

namespace proto {

std::size_t reset_fields(MixerState& state, FieldKind kind) {
  static const MixerState fresh{};
  std::size_t reset = 0;
  std::size_t index = 0;
  boost::mp11::mp_for_each<serde::detail::members_t<MixerState>>([&](auto d) {
    if (kStateFields[index++].kind != kind) return;
    auto& field = state.*d.pointer;
    const auto& clear = fresh.*d.pointer;
    // A NaN makes a field unequal to its fresh value, and it goes with the rest.
    if (field == clear) return;
    field = clear;
    ++reset;
  });
  return reset;
}

std::size_t clear_runtime(MixerState& state) {
  std::size_t repairs = 0;
  for (auto& strip : state.strips) {
    if (!any_listen(strip)) continue;
    clear_listen(strip);
    ++repairs;
  }
  repairs += reset_fields(state, FieldKind::Runtime);
  if (state.session.loading) {
    state.session.loading = false;
    ++repairs;
  }
  return repairs;
}

}  // namespace proto
