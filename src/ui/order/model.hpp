#pragma once
// The pure model of a strip's processing-order list: its rows, how far each row slides while
// one row is dragged over a target, those slides in pixels, the nearest target and the strip
// a drop makes. No state and no failure: the list calls these on every move.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "src/proto/records/strip/strip.hpp"

namespace ui::order {

using strip_dsp::params::Order;
using strip_dsp::params::Stage;

namespace row {
// The stage at this position of the order (a position, not the stage).
struct Stage {
  std::uint8_t position = 0;
  bool operator==(const Stage&) const = default;
};
// Insert slot 0..4.
struct Slot {
  std::uint8_t slot = 0;
  bool operator==(const Slot&) const = default;
};
}  // namespace row
using Row = std::variant<row::Stage, row::Slot>;

struct Drag {
  // Stage at the position of Inserts stands for the plugins block.
  Row from;
  std::optional<Row> to;
  double start_y = 0;
  std::int32_t pointer_id = 0;
  bool moving = false;
  bool operator==(const Drag&) const = default;
};

// Every stage in turn, Inserts as five slot rows, Fader left out without the fader flag.
std::vector<Row> rows(const Order& order, bool fader);
// New row index minus current index per row, were `from` dropped on `to`.
std::vector<std::int32_t> shifts(const Order& order, bool fader, const Row& from, const Row& to);
// The offset that puts each row where its shift takes it, from measured tops and heights.
std::vector<double> pixels(const std::vector<std::int32_t>& shifts, const std::vector<double>& tops,
                           const std::vector<double>& heights);
// The candidate whose layout puts the dragged row (at row index `index`) nearest the
// pointer's travel; the first of equals; none without candidates.
std::optional<Row> nearest(const Order& order, bool fader, const Row& from,
                           const std::vector<Row>& candidates, const std::vector<double>& tops,
                           const std::vector<double>& heights, std::size_t index, double travel);
// The strip after the drop; none when the drop changes nothing.
std::optional<proto::Strip> dropped(const proto::Strip& strip, const Row& from, const Row& to);

// A copy with the element at `from` moved to `to`; unchanged when either is outside.
template <class T>
std::vector<T> moved(std::vector<T> list, std::size_t from, std::size_t to) {
  if (from < list.size() && to < list.size() && from != to) {
    T v = std::move(list[from]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(v));
  }
  return list;
}
Order moved(const Order& order, std::size_t from, std::size_t to);

// The index of the first equal row; 0 when there is none.
std::size_t row_index(const std::vector<Row>& rows, const Row& row);
// The index of the first slot row; 0 when there is none.
std::size_t first_slot_row(const std::vector<Row>& rows);
// Where Inserts stands in the order.
std::optional<std::uint8_t> inserts_position(const Order& order);
// The row whose index stands for `from`: Slot(0) for the plugins block.
std::size_t dragged_index(const Order& order, const std::vector<Row>& rows, const Row& from);
// What `from` may land on: the five slots for a slot, else every position but a hidden Fader's.
std::vector<Row> candidates(const Order& order, bool fader, const Row& from);

}  // namespace ui::order
