#pragma once
// One finger on the console's touch screen, forwarded to the embedded plug-in editor it
// lies on.

#include <cstdint>

#include "src/serde/codec.hpp"

namespace proto {

struct TouchContact {
  std::uint32_t id = 0;  // the same finger across messages
  bool down = false;
  float x = 0;  // global screen coordinates, points
  float y = 0;
  std::uint8_t clicks = 0;  // click count of the mouse events made from it
  bool outside = false;     // down and outside: dismiss the editor's popups, press nothing
  bool cancel = false;
  bool hint = false;  // position only; presses nothing
  bool operator==(const TouchContact&) const = default;
};
CV_RECORD(TouchContact, id, down, x, y, clicks, outside, cancel, hint)
CV_DEFAULT_FIELDS(TouchContact, outside, cancel, hint)

}  // namespace proto

CV_SERDE_EXTERN(proto::TouchContact)
