#pragma once
// The impaired-network test's oracle: what the endpoint's pace loop should have counted (late,
// duplicate, concealed) from when each copy of a packet really came, as a second listener had
// it, and when each wake of the pace thread read the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace engine::net::test {

// The fewest datagrams a wake of the pace thread reads from a stream: a wake that more copies
// may have come for may have left some in the socket for the next.
inline constexpr std::size_t kTake = 32;

// One wake of the pace thread: it read its sockets between `start` and `end`, and ran its
// ticks after; `next` is the grid's position after them.
struct Wake {
  std::uint64_t start = 0, end = 0, next = 0, relocks = 0;
  bool locked = false;
};

// One copy of a packet as the second listener had it: the kernel's stamp, taken as it came
// (before it was queued on the sockets, which may be a while on a loaded machine), and when
// the listener read it, when it was surely queued.
struct Copy {
  std::uint64_t stamp = 0, read = 0;
};

// What the endpoint should have counted between the two snapshots, from when each copy of a
// packet really came and when each wake read the stream: a copy is read by the first wake
// that begins after it was queued, late when that wake's grid had passed its packet's tick
// before, a duplicate when a copy of it was read in time before; a tick whose packet no wake
// read in time is concealed. A copy that came while a wake was reading (either side of a tick
// or a snapshot), that a wake may have left in the socket (it takes a bounded number) or that
// the listener never saw is unplaced: it widens each count it could change by one.
struct Placed {
  std::uint64_t late = 0, dup = 0, concealed = 0;  // as the placed copies give them
  std::uint64_t unplaced = 0;                      // copies
  std::uint64_t may_late = 0, may_dup = 0;         // what those could add
  std::uint64_t open = 0;                          // concealed ticks they could fill
  std::vector<int> in_time;  // each packet: 1 read in time, 0 not, -1 cannot tell
  // What keeps the ticks from being placed: the grid re-locked (or lost its lock) between the
  // snapshots, or its ticks lie across packets.
  bool relocked = false, across = false;
  // Of the ticks between the snapshots against their time (`due`): the most a tick's wake
  // ended before it, and how long after it the middle one's began.
  std::int64_t early_ns = std::numeric_limits<std::int64_t>::min(), late_ns = 0;
};

// The counts between the wakes `head` and `end` (those of the two snapshots) of the copies of
// each packet (packet i's frame position `first` + i × `frames`, a packet and a tick alike; its
// tick's time `due(i)`), of which the proxy sent `sent[i]`.
inline Placed place(std::span<const Wake> w, std::size_t head, std::size_t end,
                    const std::vector<std::vector<Copy>>& copies, const std::vector<int>& sent,
                    std::uint64_t first, std::uint64_t frames,
                    const std::function<std::int64_t(std::size_t)>& due) {
  // A wake that ended before a copy's stamp did not read it (the stamp, moved onto the
  // monotonic clock, may be a few us late); one that began after the listener read it found it
  // (queued on the endpoint's socket in the same pass, a few us apart).
  constexpr std::uint64_t kOff = 5'000, kQueued = 10'000;
  Placed out;
  out.in_time.assign(copies.size(), 0);
  // The wakes that could have read a copy: from the first that ended after it came to the
  // first that began once it was queued (w.size(): none did).
  const auto readers = [&](const Copy& a) {
    const auto lo = std::partition_point(w.begin(), w.end(),
                                         [&](const Wake& k) { return k.end + kOff <= a.stamp; });
    const auto hi = std::partition_point(
        w.begin(), w.end(), [&](const Wake& k) { return k.start <= a.read + kQueued; });
    return std::pair<std::size_t, std::size_t>(lo - w.begin(), hi - w.begin());
  };
  std::vector<std::size_t> load(w.size() + 1, 0);
  for (const auto& c : copies)
    for (const Copy& a : c) {
      const auto [lo, hi] = readers(a);
      for (std::size_t j = lo; j <= hi; ++j) ++load[j];
    }
  // A copy read by wake j: between the snapshots, late (nullopt: cannot tell).
  struct Fate {
    bool counted = false;
    std::optional<bool> late;
  };
  const auto fate = [&](std::size_t j, std::uint64_t pos) -> Fate {
    if (j == w.size()) return {false, true};  // read by none: counts for nothing, fills nothing
    if (j == 0 || !w[j - 1].locked || load[j] >= kTake) return {head < j && j <= end, {}};
    return {head < j && j <= end, pos < w[j - 1].next};
  };
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::uint64_t pos = first + i * frames;
    std::vector<Copy> c = copies[i];
    std::sort(c.begin(), c.end(), [](const Copy& x, const Copy& y) { return x.stamp < y.stamp; });
    const int unseen = std::max(sent[i] - static_cast<int>(c.size()), 0);
    bool read_in_time = false, maybe_in_time = false;
    for (std::size_t k = 0; k < c.size(); ++k) {
      const auto [lo, hi] = readers(c[k]);
      // Placed: every reader gives it the same lateness, and the same side of the snapshots
      // where that matters: late, or in time after a copy that may have been.
      const bool repeat = read_in_time || maybe_in_time;
      bool placed = true, could_late = false, could_in_time = false, could_dup = false;
      std::optional<Fate> seen;
      for (std::size_t j = lo; j <= hi; ++j) {
        const Fate f = fate(j, pos);
        could_late = could_late || (f.counted && f.late != false);
        could_in_time = could_in_time || f.late != true;
        could_dup = could_dup || (f.counted && f.late != true && repeat);
        placed = placed && f.late.has_value() &&
                 (!seen ||
                  (*seen->late == *f.late && (seen->counted == f.counted || !(*f.late || repeat))));
        seen = f;
      }
      if (placed) {
        if (*seen->late) {
          out.late += seen->counted;
        } else {
          out.dup += seen->counted && read_in_time;
          read_in_time = true;
        }
        continue;
      }
      // In time before later copies, it would make the first of them read in time a repeat.
      const bool later = k + 1 < c.size() || unseen > 0;
      ++out.unplaced;
      out.may_late += could_late;
      out.may_dup += could_dup + (could_in_time && later);
      maybe_in_time = maybe_in_time || could_in_time;
    }
    // Copies the listener never saw could have come at any time.
    out.unplaced += static_cast<std::uint64_t>(unseen);
    out.may_late += static_cast<std::uint64_t>(unseen);
    out.may_dup += static_cast<std::uint64_t>(unseen);
    maybe_in_time = maybe_in_time || unseen > 0;
    out.in_time[i] = read_in_time ? 1 : maybe_in_time ? -1 : 0;
  }
  // The ticks run between the snapshots: one a packet, with no re-lock among them (nor in the
  // first snapshot's wake, whose grid the copies after it are read against).
  for (std::size_t j = std::max<std::size_t>(head, 1); j <= end; ++j)
    out.relocked = out.relocked || !w[j].locked || w[j].relocks != w[j - 1].relocks;
  out.across = (w[head].next - first) % frames != 0;
  if (out.relocked || out.across) return out;
  std::size_t j = head + 1;
  std::vector<std::int64_t> after;
  for (std::uint64_t pos = w[head].next; pos < w[end].next; pos += frames) {
    const std::size_t i = (pos - first) / frames;
    const int t = i < copies.size() ? out.in_time[i] : 0;
    out.concealed += t != 1;
    out.open += t == -1;
    while (w[j].next <= pos) ++j;  // the wake that ran it
    out.early_ns = std::max(out.early_ns, due(i) - static_cast<std::int64_t>(w[j].end));
    after.push_back(static_cast<std::int64_t>(w[j].start) - due(i));
  }
  if (!after.empty()) {
    std::nth_element(after.begin(), after.begin() + after.size() / 2, after.end());
    out.late_ns = after[after.size() / 2];
  }
  return out;
}

}  // namespace engine::net::test
