/*
 * Turns MIDI and session state into packet bytes and back, without touching a socket. Outgoing
 * MIDI passes through build_list, which makes a command list of complete messages, and then rtp,
 * which puts a header before it; deliver walks the same layout back into single messages. Counters
 * holds what must outlive one packet: rtp advances seq, and deliver carries running status from
 * one packet to the next. Control packets take their own path, and parse_ctl returns nothing for
 * bytes without the 0xFFFF signature, which is how a caller tells data from control.
 */
#include "rtpmidi/src/packets.hpp"

#include <cstdio>
#include <string_view>

#include "src/serde/big_endian.hpp"
#include "src/serde/utf8.hpp"

namespace rtpmidi {

namespace {

namespace be = serde::be;

// The data bytes a status byte takes outside System Exclusive.
std::size_t data_len(std::uint8_t s) {
  if (s < 0xC0) return 2;
  if (s < 0xE0) return 1;
  if (s < 0xF0) return 2;
  if (s == 0xF1 || s == 0xF3) return 1;
  if (s == 0xF2) return 2;
  return 0;
}

bool control_char(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

Bytes session_packet(std::uint16_t command, std::uint32_t token, std::uint32_t ssrc,
                     const std::optional<std::string>& name) {
  Bytes b;
  b.reserve(17 + (name ? name->size() : 0));
  be::append16(b, 0xFFFF);
  be::append16(b, command);
  be::append32(b, 2);
  be::append32(b, token);
  be::append32(b, ssrc);
  if (name) {
    b.insert(b.end(), name->begin(), name->end());
    b.push_back(0);
  }
  return b;
}

Bytes clock_packet(std::uint32_t ssrc, std::uint8_t count, std::uint64_t ts1, std::uint64_t ts2,
                   std::uint64_t ts3) {
  Bytes b;
  b.reserve(36);
  be::append16(b, 0xFFFF);
  be::append16(b, kCk);
  be::append32(b, ssrc);
  b.push_back(count);
  // Padding that puts the first timestamp at offset 12, where parse_ctl reads it.
  b.insert(b.end(), 3, 0);
  be::append64(b, ts1);
  be::append64(b, ts2);
  be::append64(b, ts3);
  return b;
}

std::string clean_name(std::span<const std::uint8_t> bytes) {
  const std::string lossy = serde::utf8::lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string out;
  std::size_t chars = 0;
  // Counts code points, not bytes, so the cut cannot split a sequence: 64 two-byte characters keep
  // 128 bytes.
  for (std::size_t i = 0; i < lossy.size() && chars < kMaxName; ++chars) {
    char32_t cp = 0;
    const std::size_t len = serde::utf8::decode(lossy, i, cp);
    if (len == 0) break;  // lossy output is well-formed; never taken
    if (control_char(cp))
      serde::utf8::encode(out, 0xFFFD);
    else
      out.append(lossy, i, len);
    i += len;
  }
  return out;
}

std::optional<Ctl> parse_ctl(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xFF) return std::nullopt;
  const auto command = be::read16(b, 2);
  // Call only with at least 16 bytes, since subspan(16) needs them. The name ends at the first
  // zero or at the packet's end; exactly 16 bytes give an empty name.
  const auto name = [&] {
    std::size_t end = 16;
    while (end < b.size() && b[end] != 0) ++end;
    return clean_name(b.subspan(16, end - 16));
  };
  // A known command too short for its fields falls through to Other, so a 15-byte OK still counts
  // as control and is not taken for MIDI.
  if (command == kIn && b.size() >= 16) return ctl::Invite{be::read32(b, 8), be::read32(b, 12), name()};
  if (command == kOk && b.size() >= 16) return ctl::Accept{be::read32(b, 8), be::read32(b, 12), name()};
  if (command == kNo && b.size() >= 12) return ctl::Decline{be::read32(b, 8)};
  if (command == kBy) return ctl::Bye{};
  if (command == kCk && b.size() >= 36)
    return ctl::Clock{b[8], be::read64(b, 12), be::read64(b, 20), be::read64(b, 28)};
  return ctl::Other{};
}

std::vector<Bytes> clock_replies(std::uint32_t ssrc, std::uint64_t now, std::uint8_t count,
                                 std::uint64_t ts1, std::uint64_t ts2, std::uint8_t& extra) {
  std::vector<Bytes> out;
  if (count == 0) {
    out.push_back(clock_packet(ssrc, 1, ts1, now, 0));
  } else if (count == 1) {
    out.push_back(clock_packet(ssrc, 2, ts1, ts2, now));
    // Our reply closes the peer's exchange; while budget remains, a new one starts at `now`. With
    // extra 3 this returns two packets and leaves 2.
    if (extra > 0) {
      --extra;
      out.push_back(clock_packet(ssrc, 0, now, 0, 0));
    }
  }
  return out;
}

std::uint64_t clock_at(std::chrono::steady_clock::time_point start,
                       std::chrono::steady_clock::time_point at) {
  // Without this, a negative difference would turn into a huge unsigned time.
  if (at <= start) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
  return static_cast<std::uint64_t>(us) / 100;
}

Bytes rtp(Counters& c, std::span<const std::uint8_t> list, std::uint64_t clock) {
  const std::size_t n = list.size();
  Bytes b;
  b.reserve(n + 14);
  // Advanced before use, so the first packet carries the initial value plus one; 0xFFFF wraps to
  // 0.
  ++c.seq;
  b.push_back(0x80);
  b.push_back(0x61);
  be::append16(b, c.seq);
  be::append32(b, static_cast<std::uint32_t>(clock));
  be::append32(b, c.ssrc);
  // Up to 15 the length fits the low four bits; above that 0x80 marks a 12-bit length, so 16
  // becomes 80 10. Beyond kMaxList the length would spill into the flag bits.
  if (n <= 15) {
    b.push_back(static_cast<std::uint8_t>(n));
  } else {
    b.push_back(static_cast<std::uint8_t>(0x80 | (n >> 8)));
    b.push_back(static_cast<std::uint8_t>(n & 0xFF));
  }
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

void deliver(Counters& c, const MidiFn& on_midi, std::span<const std::uint8_t> p) {
  const std::size_t n = p.size();
  // Twelve fixed bytes plus one command header byte is the minimum. The mask drops the marker bit,
  // so 0xE1 still reads as payload type 97.
  if (n < 13 || p[0] < 0x80 || p[0] > 0xBF || (p[1] & 0x7F) != 97) return;
  // The low four bits count 4-byte CSRC words to skip: 0x82 puts the list header at 12 + 8 = 20.
  const std::size_t h = 12 + 4 * std::size_t{static_cast<std::uint8_t>(p[0] & 0x0F)};
  if (h >= n) return;
  const std::uint8_t b = p[h];
  std::size_t len = 0, at = 0;
  if (b & 0x80) {
    if (h + 1 >= n) return;
    len = std::size_t{static_cast<std::uint8_t>(b & 0x0F)} << 8 | p[h + 1];
    at = h + 2;
  } else {
    len = b & 0x0F;
    at = h + 1;
  }
  if (len == 0 || at + len > n) return;
  const auto list = p.subspan(at, len);

  // c.running changes only at a completed message, a closed System Exclusive or a bad data byte,
  // so a list that just breaks off leaves it as it was.
  std::uint8_t r = c.running;
  bool delta = (b & 0x20) != 0;
  std::size_t i = 0;
  while (i < len) {
    if (delta) {
      // Delta times are skipped, not used: at most four bytes, each but the last with its high bit
      // set.
      for (int k = 0; k < 4; ++k) {
        if (i >= len) return;
        if ((list[i++] & 0x80) == 0) break;
      }
      if (i >= len) return;
    }
    delta = true;
    std::uint8_t s = list[i];
    if (s >= 0x80) {
      ++i;
    } else if (r == 0) {
      return;
    } else {
      s = r;
    }
    if (s == 0xF0 || s == 0xF7) {
      // F7 ends the message, F4 cancels it and F0 ends a first segment. Only F0...F7 with pure
      // data between is delivered; other forms are stepped over and the walk goes on.
      std::size_t j = i;
      while (j < len && list[j] != 0xF0 && list[j] != 0xF4 && list[j] != 0xF7) ++j;
      if (j >= len) return;
      bool clean = s == 0xF0 && list[j] == 0xF7;
      for (std::size_t k = i; clean && k < j; ++k) clean = list[k] < 0x80;
      if (clean) on_midi(list.subspan(i - 1, j - i + 2));
      r = 0;
      c.running = 0;
      i = j + 1;
      continue;
    }
    if (s >= 0xF8) {
      on_midi(std::span<const std::uint8_t>(&s, 1));
      continue;
    }
    const std::size_t d = data_len(s);
    if (i + d > len) return;
    std::uint8_t msg[3] = {s, 0, 0};
    for (std::size_t k = 0; k < d; ++k) {
      // Forgetting the status here keeps the next packet's leading data bytes from being read
      // under it.
      if (list[i + k] & 0x80) {
        c.running = 0;
        return;
      }
      msg[k + 1] = list[i + k];
    }
    on_midi(std::span<const std::uint8_t>(msg, d + 1));
    r = s < 0xF0 ? s : 0;
    c.running = r;
    i += d;
  }
}

Bytes build_list(std::span<const std::uint8_t> midi) {
  Bytes out;
  out.reserve(midi.size() + 4);
  Bytes pending;
  bool sysex = false;
  std::uint8_t r = 0;
  const auto emit = [&out](std::span<const std::uint8_t> m) {
    if (!out.empty()) out.push_back(0x00);
    out.insert(out.end(), m.begin(), m.end());
  };
  for (const std::uint8_t x : midi) {
    // Real time may interrupt a message, so it goes out first and pending stays: 90 3C F8 7F gives
    // F8 00 90 3C 7F.
    if (x >= 0xF8) {
      emit(std::span<const std::uint8_t>(&x, 1));
      continue;
    }
    if (sysex) {
      if (x < 0x80) {
        pending.push_back(x);
        continue;
      }
      if (x == 0xF7) {
        pending.push_back(x);
        emit(pending);
        pending.clear();
        sysex = false;
        continue;
      }
      sysex = false;  // the unfinished System Exclusive is lost
      pending.clear();
    }
    if (x == 0xF0) {
      sysex = true;
      r = 0;
      pending.assign(1, x);
      continue;
    }
    if (x == 0xF7) {
      // A stray end of System Exclusive: a receiver would read it as a continued segment and
      // drop the messages after it, so it is no message.
      pending.clear();
      r = 0;
      continue;
    }
    if (x >= 0x80) {
      pending.assign(1, x);
      r = x < 0xF0 ? x : 0;
      // These take no data bytes, so they are complete at once; F1 to F3 wait in pending.
      if (x >= 0xF4) {
        emit(pending);
        pending.clear();
      }
      continue;
    }
    if (pending.empty()) {
      // Data with no status to belong to is dropped, such as the 02 in F3 01 02.
      if (r == 0) continue;
      pending.assign(1, r);
    }
    pending.push_back(x);
    if (pending.size() == 1 + data_len(pending[0])) {
      emit(pending);
      pending.clear();
    }
  }
  return out;
}

std::string hex_list(std::span<const std::uint8_t> bytes) {
  std::string s = "[";
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) s += ", ";
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    s += buf;
  }
  return s + "]";
}

}  // namespace rtpmidi
