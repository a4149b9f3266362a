#pragma once
// The repair every send and tap passes before a command may store it: a finite level inside
// the console's range and a tap point that exists.

#include "src/proto/records/strip/tap.hpp"
#include "src/serde/api.hpp"

namespace proto {

// An insert slot past the last becomes the last; a tap after the inserts block or after the
// fader becomes PreFader, where the same signal is taken.
Tap sane_tap(const Tap& tap);

// The send repaired whole, or "level is not a number" for a Pre or Post level that is not
// finite (nothing repaired then).
serde::Result<Send> sane_send(const Send& send);

}  // namespace proto
