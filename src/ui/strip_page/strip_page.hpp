#pragma once
// The Strip page's face, what other screens use of it: the strip editor and its head.

#include "src/ui/strip_page/strip_editor.hpp"
#include "src/ui/strip_page/strip_head.hpp"
