#pragma once
// The whole root on the fake page with the Edit screen's helpers, for what only the root does
// (the window's keys, the other screens' views), against a mirror the test feeds with the
// engine's own deltas for what the screens send, on the manual UI clock.

#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::section::testing {

struct EditRootDesk : EditDeskOn<main_window::Desk> {};

}  // namespace ui::section::testing
