#pragma once
// The insert pages through the whole root on the fake page, for what only the root does (the
// window's keys, the popups the root places): the helpers of inserts_screen_desk_testing.hpp.

#include "src/ui/inserts/inserts_screen_desk_testing.hpp"
#include "src/ui/section/edit_root_desk_testing.hpp"

namespace ui::edit::testing {

struct InsertsRootDesk : InsertsDeskOn<section::testing::EditRootDesk> {};

}  // namespace ui::edit::testing
