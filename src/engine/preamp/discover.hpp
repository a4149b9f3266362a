// Finding consoles: "WING?" broadcast on every local IPv4 network and sent to the addresses the
// registry asks for, the one-line replies read, the consoles heard in the last 30 s told to the
// engine whenever the list changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/rt.hpp"
#include "platform/rt/queues.hpp"
#include "src/engine/preamp/link.hpp"
#include "src/proto/records/devices/console_info.hpp"

namespace engine::preamp {

inline constexpr std::uint16_t kConsolePort = 2222;

// The first 64 characters of the text that are not control characters (below U+0020, and
// U+007F to U+009F).
std::string line(std::string_view text);

// One reply datagram: "WING,<address>,<name…>,<model>,<serial>,<firmware>".
std::optional<proto::ConsoleInfo> parse_reply(std::span<const std::uint8_t> bytes);

// The consoles heard, by serial, and the list last told to the engine.
class Discovered {
 public:
  static constexpr std::size_t kMax = 16;
  static constexpr Duration kSilence = std::chrono::seconds(30);

  // One datagram from `sender`, heard at `now`.
  void accept(const proto::Ipv4& sender, std::span<const std::uint8_t> bytes, Instant now);
  // Drops consoles silent for 30 s; when the list differs from the one last told, logs what was
  // found and what went and hands it to `tell`. False when `tell` refused it.
  bool settle(Instant now, const std::function<bool(const std::vector<proto::ConsoleInfo>&)>& tell);

  std::vector<proto::ConsoleInfo> list() const;

 private:
  std::map<std::string, std::pair<proto::ConsoleInfo, Instant>> found_;
  std::vector<proto::ConsoleInfo> told_;
};

struct DiscoveryEngine {
  std::function<bool()> closed;  // the engine's inbox no longer takes messages
  std::function<bool(const std::vector<proto::ConsoleInfo>&)> tell;
};

// The body of the "preamp discover" thread: a pass every 10 s, or at once when the registry
// sends a new address list; ends when the engine's inbox closes or refuses a list.
void run_discovery(DiscoveryEngine engine, rt::MpscChannel<std::vector<proto::Ipv4>>::Receiver asked,
                   const rt::Clock& clock, std::uint16_t port = kConsolePort);

}  // namespace engine::preamp
