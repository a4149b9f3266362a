/*
 * Builds one shared set of performance records and points the owner's ports at it. The closures
 * each hold a shared pointer to the records, so these live as long as one port or the caller still
 * refers to them. Most ports read the wall clock when called; the two bench ports take the
 * caller's time instead.
 */
#include "src/engine/owner/port/attach.hpp"

#include "platform/rt/cpu.hpp"
#include "src/engine/perf/system.hpp"

namespace engine::perf {

std::shared_ptr<Records> attach(Ports& ports, bool respawn,
                                std::function<void(proto::PerfMeter)> publish) {
  const auto cores = rt::performance_cores();
  // An unknown core count becomes 0. The cap comes before the narrowing, since 256 cores would
  // otherwise wrap to 0 and read as unknown.
  const auto p_cores = static_cast<std::uint8_t>(std::min<unsigned>(cores.value_or(0), 255));
  // Rows take their names from the owner's state, which the owner hands over (`names_from`).
  auto records = std::make_shared<Records>(Records::Sources{}, unix_now(), respawn, p_cores);
  ports.perf = records;
  ports.headroom = [records](bool device_open) {
    // Without a clock device the sampler keeps nothing of the last one.
    if (!device_open) records->sampler().forget_device();
    return records->headroom(device_open, unix_now());
  };
  ports.perf_report = [records, publish = std::move(publish)](
                          bool device_open, std::uint64_t now_ns,
                          const ProcessList& processes) {
    if (!publish) return;
    if (auto m = records->report(device_open, unix_now(), now_ns, processes))
      publish(std::move(*m));
  };
  ports.perf_reset = [records](bool device_open) { records->reset(unix_now(), device_open); };
  ports.ui_lost = [records] { records->ui_lost(unix_now()); };
  ports.slow_tick = [records] { records->slow_tick(unix_now()); };
  ports.bench_follow = [records](const std::vector<device::Event>& clock, std::uint64_t wall_s,
                                 const std::function<void(const Event&)>& to_meter) {
    records->follow(clock, wall_s, to_meter);
  };
  ports.bench_ended = [records](const std::vector<device::Event>& clock, std::uint64_t wall_s) {
    // The last events go in without a meter callback and before the reset; the other way round,
    // their network readings would reach the sampler after it.
    records->follow(clock, wall_s, {});
    records->sampler().reset_window();
  };
  return records;
}

}  // namespace engine::perf
