// RTP-MIDI data packets from the network (CSRC counts, flag B, cut lists, System Exclusive
// segments, running status): every message handed on is one whole MIDI message and the
// running status stays a channel status; and the command list built from the same bytes
// comes back, wrapped and walked, as exactly the messages it holds.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "rtpmidi/src/packets.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void check_message(std::span<const std::uint8_t> m) {
  if (m.empty() || m[0] < 0x80) std::abort();
  const std::uint8_t s = m[0];
  if (s == 0xF0) {
    if (m.size() < 2 || m.back() != 0xF7) std::abort();
    for (std::size_t i = 1; i + 1 < m.size(); ++i)
      if (m[i] >= 0x80) std::abort();
    return;
  }
  std::size_t want = 1;
  if (s < 0xC0 || (s >= 0xE0 && s < 0xF0) || s == 0xF2) want = 3;
  else if (s < 0xE0 || s == 0xF1 || s == 0xF3) want = 2;
  if (m.size() != want) std::abort();
  for (std::size_t i = 1; i < m.size(); ++i)
    if (m[i] >= 0x80) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  rtpmidi::Counters c;
  c.running = data[0] >= 0x80 && data[0] < 0xF0 ? data[0] : 0;
  const std::span<const std::uint8_t> packet(data + 1, size - 1);
  std::vector<Bytes> got;
  const rtpmidi::MidiFn keep = [&](std::span<const std::uint8_t> m) {
    check_message(m);
    got.emplace_back(m.begin(), m.end());
  };
  rtpmidi::deliver(c, keep, packet);
  if (c.running != 0 && (c.running < 0x80 || c.running >= 0xF0)) std::abort();

  // The same bytes as raw MIDI: built, wrapped and walked give the list's messages back.
  const Bytes list = rtpmidi::build_list(packet);
  if (list.empty() || list.size() > rtpmidi::kMaxList) return 0;
  rtpmidi::Counters fresh;
  got.clear();
  rtpmidi::deliver(fresh, keep, rtpmidi::rtp(fresh, list, 0));
  Bytes again;
  for (const auto& m : got) {
    if (!again.empty()) again.push_back(0x00);
    again.insert(again.end(), m.begin(), m.end());
  }
  if (again != list) std::abort();
  return 0;
}
