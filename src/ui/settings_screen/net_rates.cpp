/*
 * Turns the packet counters in the engine's device meters into rates by comparing each reading
 * with the one before. The hook starts a coroutine that owns the earlier readings, polls once a
 * second and writes to the signal the hook returned, so a device appears from its second reading
 * on.
 */
#include "src/ui/settings_screen/net_rates.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

namespace {

// A counter that went down (the flow restarted) counts no packets.
float rate(std::uint64_t now, std::uint64_t before, float secs) {
  return static_cast<float>(now >= before ? now - before : 0) / secs;
}

task::Task<void> poll_forever(connection::Engine engine, rx::Signal<NetRatesMap> out) {
  Readings previous;
  for (;;) {
    auto rates = poll_net_rates(previous, engine.meters.peek().devices, task::loop().now());
    if (!(rates == out.peek())) out.set(std::move(rates));
    co_await task::sleep(std::chrono::seconds(1));
  }
}

}  // namespace

NetRatesMap poll_net_rates(Readings& previous, const std::vector<proto::DeviceMeter>& meters,
                           task::TimePoint now) {
  NetRatesMap out;
  for (const auto& m : meters) {
    if (m.id.rfind("aoip:", 0) != 0) continue;
    if (auto it = previous.find(m.id); it != previous.end()) {
      const auto& [then, old] = it->second;
      // The floor of 1 ms keeps the division finite: one new packet after 10 µs gives 1 / 0.001 =
      // 1000 per second.
      const float secs =
          now < then ? 0.001f : std::max(0.001f, std::chrono::duration<float>(now - then).count());
      NetRates r;
      for (std::size_t i = 0; i < m.flows.size(); ++i) {
        const auto before = i < old.flows.size() ? old.flows[i].packets : 0;
        r.flows.push_back({rate(m.flows[i].packets, before, secs), m.flows[i].concealed,
                           m.flows[i].margin_min_us});
      }
      for (std::size_t i = 0; i < m.streams.size(); ++i)
        r.streams.push_back(rate(m.streams[i], i < old.streams.size() ? old.streams[i] : 0, secs));
      r.packets_per_s = rate(m.packets, old.packets, secs);
      r.tx_packets_per_s = rate(m.tx_packets, old.tx_packets, secs);
      r.receivers = m.receivers;
      r.native = m.native;
      out[m.id] = std::move(r);
    }
    // Stored only after the rates are worked out, or the meter would be compared with itself. A
    // device missing from a poll keeps its old reading, so on its return the rate is averaged over
    // the gap.
    previous[m.id] = {now, m};
  }
  return out;
}

rx::Signal<NetRatesMap> use_net_rates(const connection::Engine& engine) {
  auto out = vdom::use_signal(NetRatesMap{});
  vdom::use_task([&] { return poll_forever(engine, out); });
  return out;
}

}  // namespace ui::settings_screen
