/*
 * Reads a strip's processing order leniently and provides the helpers that rearrange it, copy
 * stage settings, clear the listen switches and find strips. While a strip is read,
 * serde_read_field claims only `order` and hands it to order_from_vec; for other fields it leaves
 * `handled` untouched.
 */
#include "src/proto/records/strip/strip.hpp"

#include <cstddef>

namespace proto {

using strip_dsp::params::Order;
using strip_dsp::params::Stage;

bool order_from_vec(serde::Reader& r, Order& order) {
  if (!r.tuple_begin("the blocks of a processing order")) return false;
  Order got = strip_dsp::params::kDefaultOrder;
  std::size_t n = 0;
  for (;;) {
    bool more = false;
    if (!r.tuple_next(more)) return false;
    if (!more) break;
    Stage stage{};
    if (!serde::read(r, stage)) return false;
    // Names past the seventh are still read and counted, so the whole list is consumed and n shows
    // the wrong length.
    if (n < got.size()) got[n] = stage;
    ++n;
  }
  // The caller's order is assigned only here, so a failed read leaves it as it was.
  order = n == got.size() ? strip_dsp::params::sane_order(got) : strip_dsp::params::kDefaultOrder;
  return true;
}

bool serde_read_field(serde::Reader& r, Strip& s, std::string_view field, bool& handled) {
  if (field != "order") return true;
  handled = true;
  return order_from_vec(r, s.order);
}

Order fader_last(const Order& order) {
  Order out;
  // Places the loop does not reach are Fader already.
  out.fill(Stage::Fader);
  std::size_t n = 0;
  // The bound keeps the last place free: of seven stages without a Fader, the seventh is dropped.
  for (const Stage s : order)
    if (s != Stage::Fader && n + 1 < out.size()) out[n++] = s;
  return out;
}

void copy_stage(Strip& target, const Strip& source, Stage stage) {
  auto& to = target.section;
  const auto& from = source.section;
  switch (stage) {
    case Stage::Gate: {
      // The assignment replaces the whole section, so the target's switch is saved before it and
      // put back after.
      const bool listen = to.gate.key_listen;
      to.gate = from.gate;
      to.gate.key_listen = listen;
      break;
    }
    case Stage::Eq: {
      const auto listen = to.eq.listen;
      to.eq = from.eq;
      to.eq.listen = listen;
      break;
    }
    case Stage::Comp: {
      const bool listen = to.comp.listen;
      to.comp = from.comp;
      to.comp.listen = listen;
      break;
    }
    case Stage::DeEsser: {
      const bool listen = to.deess.listen;
      to.deess = from.deess;
      to.deess.listen = listen;
      break;
    }
    case Stage::Sat:
      to.sat = from.sat;
      break;
    default:
      break;
  }
}

bool any_listen(const Strip& strip) {
  const auto& s = strip.section;
  return s.eq.listen.has_value() || s.comp.listen || s.gate.key_listen || s.deess.listen;
}

void clear_listen(Strip& strip) {
  auto& s = strip.section;
  s.eq.listen.reset();
  s.comp.listen = false;
  s.gate.key_listen = false;
  s.deess.listen = false;
}

Strip listen_off(Strip strip) {
  clear_listen(strip);
  return strip;
}

const Strip* find_strip(std::span<const Strip> strips, StripId id) {
  for (const auto& s : strips)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Strip)
CV_SERDE_INSTANTIATE(std::vector<proto::Strip>)
