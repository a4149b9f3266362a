#pragma once
// A value published to every connection, kept apart from the server so that the owner can
// name its meter frames without the server's socket headers.

#include "src/engine/chan/broadcast.hpp"

namespace proto {
struct Meters;
struct PerfMeter;
}  // namespace proto

namespace engine {

// A published value and its whole ToUi line, written by the first connection that needs
// it and shared by the others.
template <class T>
struct Frame {
  T value;
  mutable Line whole;
};
using MetersFrame = Frame<proto::Meters>;
using PerfFrame = Frame<proto::PerfMeter>;

}  // namespace engine
