/*
 * Turns a channel number of an endpoint device into a stream label and a channel label. It walks
 * the streams of one side in list order, then the native block, counting the channels already
 * passed, and stops at the first block that holds the channel. This is the numbering port_ids
 * gives, so the two must change together.
 */
#include "src/proto/records/devices/aoip_port.hpp"

namespace proto {

namespace {

std::string two_digits(std::uint32_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> aoip_port(const std::vector<AoipConfig>& list,
                                                             const HwPort& port, bool receive) {
  const AoipConfig* e = find_endpoint(list, port.device);
  if (!e) return std::nullopt;
  // Widened to 32 bits, as is first, so adding up 16-bit channel counts cannot wrap.
  const std::uint32_t channel = port.channel;
  std::uint32_t first = 0;
  const auto label = [&](std::string stream, auto&& column) {
    // Reads first by reference, so label must be called before the holding block's own channels
    // are added to it.
    const std::uint32_t k = channel - first;
    std::string ch = column(k);
    if (port.width == Width::Stereo) ch.append("\u2013").append(column(k + 1));
    return std::pair(std::move(stream), std::move(ch));
  };
  if (receive) {
    for (std::size_t i = 0; i < e->receives.size(); ++i) {
      const AoipRx& rx = e->receives[i];
      if (channel < first + rx.channels) {
        return label(rx.label.empty() ? "Stream " + std::to_string(i + 1) : rx.label,
                     [&rx](std::uint32_t k) {
                       return k < rx.channel_names.size() ? rx.channel_names[k]
                                                          : std::to_string(k + 1);
                     });
      }
      first += rx.channels;
    }
  } else {
    for (std::size_t i = 0; i < e->transmits.size(); ++i) {
      const AoipTx& tx = e->transmits[i];
      if (channel < first + tx.channels)
        return label(tx.name.empty() ? "Stream " + std::to_string(i + 1) : tx.name,
                     [](std::uint32_t k) { return two_digits(k + 1); });
      first += tx.channels;
    }
  }
  const std::uint32_t native = receive ? e->native_rx : e->native_tx;
  if (channel < first + native)
    return label(e->native_name(), [](std::uint32_t k) { return two_digits(k + 1); });
  return std::nullopt;
}

}  // namespace proto
