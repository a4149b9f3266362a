/*
 * Turns a drag over the order list into row shifts, pixel offsets and, at the drop, a new strip. A
 * Row names a position or a slot rather than what stands there, so both the preview and the drop
 * work by moving indices. nearest tries the candidates in turn, sending each through shifts and
 * then pixels, and keeps the one that brings the dragged row closest to the pointer. shifts and
 * dropped both rest on moved, which keeps the preview and the result in agreement. All state comes
 * in as arguments.
 */
#include "src/ui/order/model.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace ui::order {

namespace {
const row::Slot* slot_of(const Row& r) {
  return std::get_if<row::Slot>(&r);
}
const row::Stage* stage_of(const Row& r) {
  return std::get_if<row::Stage>(&r);
}

// Where `v` stands in `list`; none when absent.
template <class T>
std::optional<std::size_t> find_index(const std::vector<T>& list, const T& v) {
  const auto it = std::find(list.begin(), list.end(), v);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// After moved() has run on it, the value at each index is the old place of what now stands there,
// so find_index on an old place gives the new one.
std::vector<std::uint8_t> identity(std::uint8_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::uint8_t i = 0; i < n; ++i) out[i] = i;
  return out;
}
}  // namespace

Order moved(const Order& order, std::size_t from, std::size_t to) {
  // The vector picks the template overload, which does the erase and insert. The length never
  // changes, so the copy back fits the fixed-size order.
  const auto list = moved(std::vector<Stage>(order.begin(), order.end()), from, to);
  Order out = order;
  std::copy(list.begin(), list.end(), out.begin());
  return out;
}

std::vector<Row> rows(const Order& order, bool fader) {
  std::vector<Row> out;
  out.reserve(11);
  for (std::uint8_t p = 0; p < order.size(); ++p) {
    // A skipped Fader still uses up its position: with Fader first and hidden, the first row is
    // Stage{1}. Row indices and positions therefore differ and must not be mixed.
    if (order[p] == Stage::Fader && !fader) continue;
    if (order[p] == Stage::Inserts)
      for (std::uint8_t s = 0; s < 5; ++s) out.push_back(row::Slot{s});
    else
      out.push_back(row::Stage{p});
  }
  return out;
}

std::size_t row_index(const std::vector<Row>& rows, const Row& row) {
  return find_index(rows, row).value_or(0);
}

std::size_t first_slot_row(const std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (slot_of(rows[i])) return i;
  return 0;
}

std::optional<std::uint8_t> inserts_position(const Order& order) {
  const auto it = std::find(order.begin(), order.end(), Stage::Inserts);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::uint8_t>(it - order.begin());
}

std::size_t dragged_index(const Order& order, const std::vector<Row>& rows, const Row& from) {
  const auto* st = stage_of(from);
  // The rows hold no Stage entry for the position of Inserts, so looking it up directly would fall
  // back to row 0.
  if (st && st->position < order.size() && order[st->position] == Stage::Inserts)
    return row_index(rows, row::Slot{0});
  return row_index(rows, from);
}

std::vector<Row> candidates(const Order& order, bool fader, const Row& from) {
  std::vector<Row> out;
  if (slot_of(from)) {
    for (std::uint8_t s = 0; s < 5; ++s) out.push_back(row::Slot{s});
    return out;
  }
  for (std::uint8_t p = 0; p < order.size(); ++p)
    if (fader || order[p] != Stage::Fader) out.push_back(row::Stage{p});
  return out;
}

std::vector<std::int32_t> shifts(const Order& order, bool fader, const Row& from, const Row& to) {
  const auto cur = rows(order, fader);
  std::vector<std::int32_t> out(cur.size(), 0);
  const auto shift = [&](std::size_t i, std::size_t to_index) {
    out[i] = static_cast<std::int32_t>(to_index) - static_cast<std::int32_t>(i);
  };
  if (const auto* a = slot_of(from)) {
    const auto* b = slot_of(to);
    if (!b) return out;
    auto perm = identity(5);
    // Slot 0 onto slot 3 makes perm {1, 2, 3, 0, 4}: slot 0 is found at index 3 and shifts by 3,
    // slot 1 at index 0 and shifts by -1.
    if (a->slot <= 4 && b->slot <= 4) perm = moved(perm, a->slot, b->slot);
    for (std::size_t i = 0; i < cur.size(); ++i)
      if (const auto* h = slot_of(cur[i])) {
        const auto l = static_cast<std::uint8_t>(find_index(perm, h->slot).value_or(0));
        shift(i, row_index(cur, row::Slot{l}));
      }
    return out;
  }
  const auto* f = stage_of(to);
  if (!f) return out;
  // A Row is a stage or a slot and the slot case has returned above, so this pointer is not null.
  const auto e = stage_of(from)->position;
  auto perm = identity(7);
  if (e < order.size() && f->position < order.size()) perm = moved(perm, e, f->position);
  const auto next = rows(moved(order, e, f->position), fader);
  for (std::size_t i = 0; i < cur.size(); ++i) {
    if (const auto* s = slot_of(cur[i])) {
      // Slot numbers stay the same in a stage move; the five rows shift because Inserts, or a
      // stage from its other side, changed place.
      shift(i, row_index(next, *s));
    } else {
      const auto o = stage_of(cur[i])->position;
      const auto t = static_cast<std::uint8_t>(find_index(perm, o).value_or(o));
      // The new position is looked up among the new rows because the slots and a hidden Fader set
      // the row index apart from it.
      shift(i, row_index(next, row::Stage{t}));
    }
  }
  return out;
}

std::vector<double> pixels(const std::vector<std::int32_t>& shifts, const std::vector<double>& tops,
                           const std::vector<double>& heights) {
  std::vector<double> out(shifts.size(), 0.0);
  const std::size_t n = std::min({shifts.size(), tops.size(), heights.size()});
  if (n < 2) return out;
  // Shifts that are no permutation: a later claim takes the place, a row that lost its place
  // and a place nobody claims keep offset 0, and an unclaimed place keeps its own height.
  std::vector<std::optional<std::size_t>> at(n);
  const auto last = static_cast<std::int64_t>(n) - 1;
  // The sum is made in signed 64 bits, so a negative shift cannot wrap around before the clamp.
  for (std::size_t i = 0; i < n; ++i)
    at[static_cast<std::size_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(i) + shifts[i], 0, last))] = i;
  // The first gap stands for all of them. With tops 100, 112, 134, heights 10, 20, 10 and shifts
  // 1, -1, 0 it is 2: row 1 goes to 100 (offset -12), then row 0 to 122 (offset 22).
  const double gap = tops[1] - tops[0] - heights[0];
  double y = tops[0];
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t r = at[p].value_or(p);
    if (at[p]) out[r] = y - tops[r];
    y += gap + heights[r];
  }
  return out;
}

std::optional<Row> nearest(const Order& order, bool fader, const Row& from,
                           const std::vector<Row>& candidates, const std::vector<double>& tops,
                           const std::vector<double>& heights, std::size_t index, double travel) {
  std::optional<Row> best;
  double best_distance = 0;
  for (const auto& c : candidates) {
    const auto px = pixels(shifts(order, fader, from, c), tops, heights);
    const double distance = std::abs((index < px.size() ? px[index] : 0.0) - travel);
    // The total order of non-negative distances (a NaN after every number), written out:
    // the browser build's standard library has no std::strong_order for floating types.
    const bool closer =
        distance < best_distance || (std::isnan(best_distance) && !std::isnan(distance));
    // The starting best_distance is no real distance, so the first candidate is taken whatever its
    // own.
    if (!best || closer) {
      best = c;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<proto::Strip> dropped(const proto::Strip& strip, const Row& from, const Row& to) {
  auto out = strip;
  if (const auto* a = slot_of(from)) {
    const auto* b = slot_of(to);
    if (!b || b->slot == a->slot || a->slot > 4 || b->slot > 4) return std::nullopt;
    // A strip may hold fewer than five inserts; without the empty slots added here, moved would
    // ignore a target past the end.
    out.inserts.resize(5);
    out.inserts = moved(std::move(out.inserts), a->slot, b->slot);
    return out;
  }
  const auto* f = stage_of(to);
  const auto e = stage_of(from)->position;
  if (!f || f->position == e || e >= out.order.size() || f->position >= out.order.size())
    return std::nullopt;
  out.order = moved(out.order, e, f->position);
  return out;
}

}  // namespace ui::order
