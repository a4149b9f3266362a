#pragma once
// Gives the owner's ports live performance records.

#include <functional>
#include <memory>

#include "src/engine/owner/port/records.hpp"
#include "src/engine/owner/ports.hpp"

namespace engine::perf {

// The load watch's records, the headroom, the reports for watching clients (handed to
// `publish` at their pace), ResetCounters and lost clients, all on one set of records.
std::shared_ptr<Records> attach(Ports& ports, bool respawn,
                                std::function<void(proto::PerfMeter)> publish);

}  // namespace engine::perf
