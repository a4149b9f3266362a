#pragma once
// Ids by which records refer to one another; written as the bare number in both notations.

#include <compare>
#include <cstdint>
#include <functional>

#include "src/serde/declare.hpp"

namespace proto {

// One strip of the console (channel, bus, send strip, control strip); new ids come from
// the state's `next_id`.
struct StripId {
  std::uint32_t value = 0;
  auto operator<=>(const StripId&) const = default;
};
CV_TRANSPARENT(StripId, value)

// One connection; new ids come from the state's `next_conn`.
struct ConnId {
  std::uint32_t value = 0;
  auto operator<=>(const ConnId&) const = default;
};
CV_TRANSPARENT(ConnId, value)

}  // namespace proto

template <>
struct std::hash<proto::StripId> {
  std::size_t operator()(proto::StripId id) const noexcept {
    return std::hash<std::uint32_t>{}(id.value);
  }
};
template <>
struct std::hash<proto::ConnId> {
  std::size_t operator()(proto::ConnId id) const noexcept {
    return std::hash<std::uint32_t>{}(id.value);
  }
};
