#pragma once
// Opening one link end for the engine: the clock end with this engine's configuration, the
// Auto leeway's resume and registration, the live state and the control thread.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "src/engine/secondary/tess_live.hpp"
#include "src/engine/tess/hooks.hpp"
#include "src/engine/tess/kept.hpp"
#include "src/proto/records/devices/link.hpp"
#include "tessarine/src/clock_end.hpp"

namespace engine::tess {

inline constexpr std::uint16_t kBeaconPorts[] = {27415, 27416};

// Frames per tick: 256 for Auto or 20 ms and more; else the largest power of two not above
// the leeway, within 8 .. 32.
std::uint32_t link_period(const proto::LinkConfig& c, std::uint32_t rate);

// The clock end's configuration for a configured link, as the engine's ends use it.
tessarine::clock_end::Config end_config(const proto::LinkConfig& c, std::uint32_t rate,
                                        std::uint64_t machine, std::uint16_t control_port);

struct LinkRun {
  tessarine::clock_end::End end;
  std::shared_ptr<Live> live;
  std::shared_ptr<Hooks> hooks;
  std::thread control;
  std::uint16_t port = 0;  // the end's announced port
  // Joins every thread; the stream's stop request must be set first.
  void join();
};

struct OpenArgs {
  proto::LinkConfig config;
  std::uint32_t rate = 48000;
  StreamFlags flags;  // flags.stop_request must outlive the run
  std::shared_ptr<tessarine::clock_end::Counted> counted;
  tessarine::net::Socket control_socket;  // bound; its port goes in Granted
  Kept* kept = nullptr;                   // none: Auto leeways are not kept
  const rt::Clock* clock = nullptr;
  std::uint64_t epoch_ns = 0;
  std::uint64_t machine = 0;
};

// Fails with the clock end's text or "Tessarine thread: " and the reason; nothing runs then.
tl::expected<LinkRun, std::string> open_on(OpenArgs args);

}  // namespace engine::tess
