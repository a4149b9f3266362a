#pragma once
// The engine's side of a link end's host interface: time on the engine's epoch, real-time
// promotion, the stream's stop request, heartbeat and stopped flag, and one log line per event.
// Auto leeway changes are kept for a crash respawn.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/rt/rt.hpp"
#include "tessarine/src/clock_end.hpp"

namespace engine::tess {

// The words of the stream's shared state the hooks touch, and a handle that keeps that state
// alive while the link end's threads run. A follower's stream says it closes by its closing
// byte; the hooks pass that on as the stop request, which the control thread watches too.
struct StreamFlags {
  std::shared_ptr<void> keep;
  std::atomic<bool>* stop_request = nullptr;
  std::atomic<bool>* stopped = nullptr;
  std::atomic<std::uint64_t>* heartbeat = nullptr;  // ms since the engine epoch
  const std::atomic<std::uint8_t>* closing = nullptr;
};

enum class Level : std::uint8_t { Info, Warn };
struct LogLine {
  Level level = Level::Info;
  std::string text;  // "message key=value ..."
  bool operator==(const LogLine&) const = default;
};

// The log line of one event (none for NameChanged, Rebound and LeewaySet). Peer names are
// cut to one clean line.
std::optional<LogLine> event_line(const tessarine::clock_end::ClockEvent& e,
                                  const std::string& device);

// The frames a new Auto leeway in ms stands for: rounded half away from zero, saturated.
std::uint32_t kept_frames(double to_ms, std::uint32_t rate);

class Hooks final : public tessarine::clock_end::Host {
 public:
  // `keep` receives (link id, frames) on every Auto leeway change.
  using Keep = std::function<void(std::uint32_t, std::uint32_t)>;
  Hooks(std::string device, StreamFlags flags, std::uint32_t link, std::uint32_t rate,
        const rt::Clock& clock, std::uint64_t epoch_ns, Keep keep);

  std::uint64_t now_ns() override;
  bool promote(std::uint32_t period) override;
  bool stopping() override;
  void heartbeat() override;
  void stopped() override;
  void event(const tessarine::clock_end::ClockEvent& e) override;

  const std::string& device() const { return device_; }

 private:
  const std::string device_;
  const StreamFlags flags_;
  const std::uint32_t link_;
  const std::uint32_t rate_;
  const rt::Clock& clock_;
  const std::uint64_t epoch_;
  const Keep keep_;
};

}  // namespace engine::tess
