#pragma once
// The Templates tab through the whole root on the fake page, for what only the root does (its
// Escape): the helpers of templates_desk_testing.hpp.

#include "src/ui/section/edit_root_desk_testing.hpp"
#include "src/ui/templates/page/templates_desk_testing.hpp"

namespace ui::templates::testing {

struct TemplatesRootDesk
    : TemplatesDeskOn<section::testing::LayoutDeskOn<section::testing::EditRootDesk>> {};

}  // namespace ui::templates::testing
