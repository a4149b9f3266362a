/*
 * Makes the mixer state a benchmark step opens, by laying a built console of k channels over the
 * user's saved state. The layout and the open device's channel counts go to the builder, stock
 * sections are switched on in its strips, and the result replaces the matching parts of the saved
 * copy.
 */
#include "src/engine/benchmark/test_session.hpp"

#include <algorithm>

#include "src/engine/benchmark/console.hpp"
#include "src/proto/recall/template_ops.hpp"

namespace engine::benchmark {

tl::expected<proto::MixerState, std::string> test_session(std::uint16_t k,
                                                          const proto::MixerState& kept,
                                                          const proto::BenchSpec& spec) {
  stress::Layout layout;
  layout.inputs = k;
  // One group per 16 channels from 48 up: 128 gives 8, and 512 reaches the cap of 32.
  layout.groups = k < 48 ? 2 : std::clamp<std::size_t>(k / 16, 2, 32);
  layout.auxes = 16;
  layout.fx = 4;
  layout.matrices = 8;
  layout.plugins = 0;
  stress::Io io;
  io.first_in = 0;
  // Without an open device the channel counts keep their defaults.
  if (const auto* open = std::get_if<proto::device_state::Open>(&kept.device_state)) {
    io.ins = open->inputs;
    io.outs = open->outputs;
  }
  io.wrap = true;
  std::vector<stress::Extra> extras;
  for (const auto& row : spec.plugins)
    extras.push_back({row.kind.capped(), row.plugin_block, row.count, row.width});
  auto built = stress::build_io(layout, kept, io, extras);
  if (!built) return tl::make_unexpected(built.error());
  stress::sections(built->strips, "eq,comp,gate,deess,sat");
  proto::MixerState s = proto::saved(kept);
  s.strips = std::move(built->strips);
  s.channel_list = std::move(built->channel_list);
  s.connections = std::move(built->connections);
  s.groups = std::move(built->groups);
  s.layers = std::move(built->layers);
  s.locked_slots = std::move(built->locked_slots);
  s.next_id = built->next_id;
  s.next_conn = built->next_conn;
  s.session.name = kTestSession;
  s.session.dirty = false;
  return s;
}

}  // namespace engine::benchmark
