/*
 * Builds the DNS-SD instance names and TXT strings of a native endpoint from its configuration,
 * plus the two durations in ns that go with them. Each result depends on the arguments alone, so
 * there is no shared state and no order of calls. The channel and flow strings both take their
 * latency from latency_class, so the same depth, packet size and rate publish the same latency_ns
 * in both.
 */
#include "src/engine/net/records.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "src/proto/records/devices/rate.hpp"

namespace engine::net::records {

std::uint32_t latency_class(std::uint32_t depth, std::uint32_t fpp, std::uint32_t rate) {
  // The product is widened to 64 bits first, as 2 × 16 × 10^9 is already past 32 bits. At 48 kHz
  // it gives 666 666 ns, 766 666 with the margin, hence the 1 ms class.
  const std::uint64_t base =
      std::uint64_t{depth} * fpp * 1'000'000'000ull / proto::rate_or_one(rate);
  const std::uint64_t l = base + 100'000;
  for (std::uint32_t c : {250'000u, 500'000u, 1'000'000u, 2'000'000u})
    if (l <= c) return c;
  return 5'000'000;
}

std::uint32_t receive_deadline_ns(const proto::AoipConfig& cfg) {
  // In double: a float's steps near 2^32 would round the top value past the field.
  const double ns = static_cast<double>(cfg.effective_receive_ms()) * 1e6;
  if (!(ns > 0)) return 0;  // NaN too
  // Converting a double that doesn't fit the integer type is undefined in C++, so larger values
  // stop at the field's maximum before the cast.
  if (ns >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ns);
}

std::vector<std::string> arc_txt() {
  return {"arcp_vers=2.8.15",      "arcp_min=0.2.4", "router_vers=4.4.0",
          "router_info=Corvalune", "mf=Corvalun",    "model=Corvalun"};
}

std::vector<std::string> cmc_txt(const proto::AoipConfig& cfg) {
  const auto& o = cfg.iface.octets;
  return {fmt::format("id={:02x}{:02x}{:02x}{:02x}{:08x}", o[0], o[1], o[2], o[3], cfg.id),
          "process=0",
          "cmcp_vers=1.2.0",
          "cmcp_min=1.0.0",
          "server_vers=4.2.0",
          "channels=0x6000017f",
          "mf=Corvalun",
          "model=Corvalun"};
}

std::string chan_name(std::uint32_t channel, std::string_view device) {
  return fmt::format("{:02}@{}", channel, device);
}

std::vector<std::string> chan_txt(const proto::AoipConfig& cfg, std::uint32_t depth,
                                  std::uint32_t fpp, std::uint32_t n,
                                  std::span<const Shape> shapes) {
  std::vector<std::string> t{"txtvers=2",   "dbcp1=0x1200", fmt::format("id={}", n),
                             "dbcp=0x1004", "rate=48000",   "en=24",
                             "pcm=3 e",     "enc=24"};
  t.push_back(fmt::format("latency_ns={}", latency_class(depth, fpp, cfg.rate)));
  t.push_back(fmt::format("fpp={},{}", fpp, fpp));
  t.push_back(fmt::format("nchan={}", cfg.native_tx));
  for (const auto& s : shapes) {
    // The published value is the slot counted from 1, and a channel carried twice gives its first
    // slot: channel 7 in {1, 2, 3, 4, 7, 7} of shape 2 becomes b.2=5.
    auto it = std::find(s.channels.begin(), s.channels.end(), n);
    if (it == s.channels.end()) continue;
    t.push_back(fmt::format("b.{}={}", s.id, it - s.channels.begin() + 1));
    break;
  }
  t.push_back("at2");
  return t;
}

std::string bund_name(std::uint16_t id, std::string_view device) {
  return fmt::format("{}@{}", id, device);
}

// `fpp` enters only the latency; the published packet size and channel count come from the shape.
std::vector<std::string> bund_txt(std::uint32_t depth, std::uint32_t fpp, std::uint32_t rate,
                                  const Shape& s) {
  const auto& g = s.group.octets;
  return {"txtvers=1",
          fmt::format("id={}", s.id),
          fmt::format("nchan={}", s.channels.size()),
          fmt::format("latency_ns={}", latency_class(depth, fpp, rate)),
          fmt::format("fpp={}", s.fpp),
          "rate=48000",
          "enc=24",
          "at2",
          fmt::format("a.0={}.{}.{}.{}", g[0], g[1], g[2], g[3]),
          fmt::format("p.0={}", s.port)};
}

}  // namespace engine::net::records
