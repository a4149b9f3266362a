#pragma once
// The link device handle a link follower's audio travels in: the link end's own counted handle.
// The clock side reads its receive ring at the reader position, writes its send ring and
// publishes each cycle's record; the handle's header maps the clock side's names onto it.

#include "tessarine/src/counted.hpp"

namespace engine::secondary {

using Counted = tessarine::clock_end::Counted;

}  // namespace engine::secondary
