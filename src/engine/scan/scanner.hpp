#pragma once
// The owner's side of the plug-in scan: when a scan starts, what the owner publishes as its
// `plugin_list`, and the one queued scan. The owner holds one Scanner and passes it its live
// `plugin_list`; every answer is the list to publish (`Delta::PluginList`), or nothing.
// The scan runs elsewhere and meets the owner only through its reports.

#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "src/engine/scan/scan.hpp"
#include "src/proto/records/strip/plugin_list.hpp"

namespace engine::scan {

class Scanner {
 public:
  // Starts one scan in the background (rescan flag, Intel host); `spawn` in the engine,
  // a fake in tests. Fails with the system's text when no scan thread starts.
  using Start = std::function<tl::expected<void, std::string>(bool rescan, const IntelHost&)>;
  explicit Scanner(Start start) : start_(std::move(start)) {}

  // Engine start: a scan that uses the list file. The list for the state (no broadcast yet).
  proto::PluginList start_up(const proto::PluginList& current, const IntelHost& intel);
  // `Rescan`: every bundle asked again; nothing while a scan runs.
  std::optional<proto::PluginList> rescan(const proto::PluginList& current, const IntelHost& intel);
  // `intel_plugins` changed (`intel` is the new choice): a scan now, or one queued behind the
  // running scan.
  std::optional<proto::PluginList> intel_changed(const proto::PluginList& current,
                                                 const IntelHost& intel);
  // A report of the scan. A final report starts the queued scan with `intel`, the choice the
  // owner holds at that moment.
  proto::PluginList on_report(const proto::PluginList& current, Report report,
                              const IntelHost& intel);

  // A scan is queued behind the running one.
  bool queued() const { return queued_; }

 private:
  // The list to publish for a scan asked with `current` on display.
  proto::PluginList begin(const proto::PluginList& current, bool rescan, const IntelHost& intel);

  Start start_;
  bool queued_ = false;
};

}  // namespace engine::scan
