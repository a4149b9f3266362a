#pragma once
// The Control Strips tab through the whole root on the fake page, for what only the root does (its
// Escape): the helpers of control_strips_desk_testing.hpp.

#include "src/ui/control_strips/control_strips_desk_testing.hpp"
#include "src/ui/section/edit_root_desk_testing.hpp"

namespace ui::control_strips::testing {

struct ControlsRootDesk
    : ControlsDeskOn<section::testing::LayoutDeskOn<section::testing::EditRootDesk>> {};

}  // namespace ui::control_strips::testing
