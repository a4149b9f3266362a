/*
 * Deletes the routes from one solo bus or oscillator and closes the gap in the numbering, in the
 * live connections and in the templates. Both entry points share one template and pass it a
 * generic accessor that returns the number by reference, so it can be read while erasing and
 * lowered afterwards.
 */
#include "src/proto/rules/routing_renumber.hpp"

#include <algorithm>

namespace proto {

namespace {

// Drops the routes from number n of source kind S and lowers the higher numbers by one.
template <class S, class Get>
void drop_from(Connections& list, std::uint8_t n, Get number) {
  // Erasing has to come first. With n = 1, sources 0, 1, 2 become 0, 1; lowering first would turn
  // 2 into 1 and erase that route too.
  std::erase_if(list, [&](const Connection& c) {
    const auto* from = std::get_if<S>(&c.from);
    return from && number(*from) == n;
  });
  for (auto& c : list)
    if (auto* from = std::get_if<S>(&c.from); from && number(*from) > n) --number(*from);
}

template <class S, class Get>
void drop_everywhere(MixerState& state, std::uint8_t n, Get number) {
  drop_from<S>(state.connections, n, number);
  for (auto& t : state.templates) {
    drop_from<S>(t.file.inputs, n, number);
    drop_from<S>(t.file.outputs, n, number);
    for (auto& s : t.file.send_strips) drop_from<S>(s.outputs, n, number);
  }
}

}  // namespace

void drop_solo_source(MixerState& state, std::uint8_t bus) {
  drop_everywhere<source::Solo>(
      state, bus, [](auto& s) -> auto& { return s.bus; });
}

void drop_osc_source(MixerState& state, std::uint8_t number) {
  drop_everywhere<source::Osc>(
      state, number, [](auto& s) -> auto& { return s.number; });
}

void for_each_template_strip(MixerState& state, const std::function<void(Strip&)>& fn) {
  for (auto& t : state.templates) {
    fn(t.file.strip);
    for (auto& s : t.file.send_strips) fn(s.strip);
  }
}

}  // namespace proto
