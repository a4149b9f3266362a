/*
 * Decides when scans start and what list the owner holds meanwhile, allowing one at a time. Each
 * method takes the current list and returns its replacement, or nothing when the list stays;
 * `scanning` in that list is the guard, and `queued_` the only state changed here.
 */
#include "src/engine/scan/scanner.hpp"

#include <spdlog/spdlog.h>

namespace engine::scan {

namespace {
spdlog::logger& log() {
  if (auto target = spdlog::get("corvalune::engine")) return *target;
  return *spdlog::default_logger_raw();
}
}  // namespace

proto::PluginList Scanner::begin(const proto::PluginList& current, bool rescan,
                                 const IntelHost& intel) {
  proto::PluginList list{.scanning = true, .bundles = current.bundles};
  if (auto started = start_(rescan, intel); !started) {
    // Left `scanning`, the list would refuse every Rescan for the engine's whole life.
    log().warn("the plugin scan thread didn't start: {}", started.error());
    list.scanning = false;
  }
  return list;
}

proto::PluginList Scanner::start_up(const proto::PluginList& current, const IntelHost& intel) {
  // This scan already uses the given `intel`, so an older request is void.
  queued_ = false;
  return begin(current, false, intel);
}

std::optional<proto::PluginList> Scanner::rescan(const proto::PluginList& current,
                                                 const IntelHost& intel) {
  if (current.scanning) return std::nullopt;
  return begin(current, true, intel);
}

std::optional<proto::PluginList> Scanner::intel_changed(const proto::PluginList& current,
                                                        const IntelHost& intel) {
  if (current.scanning) {
    // The running scan began with the previous `intel`. Several changes merge into one follow-up.
    queued_ = true;
    return std::nullopt;
  }
  return begin(current, false, intel);
}

proto::PluginList Scanner::on_report(const proto::PluginList& current, Report report,
                                     const IntelHost& intel) {
  proto::PluginList list{.scanning = report.scanning,
                         .bundles = report.failed ? current.bundles : std::move(report.bundles)};
  if (report.scanning) return list;
  // Cleared before starting, so one scan follows; its list keeps showing the bundles just
  // reported.
  if (std::exchange(queued_, false)) return begin(list, false, intel);
  return list;
}

}  // namespace engine::scan
