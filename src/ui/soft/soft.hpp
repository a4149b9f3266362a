#pragma once
// The soft controls' face, what other screens use of them: the soft buttons, the custom rotary
// and the mapping page.

#include "src/ui/soft/button.hpp"
#include "src/ui/soft/page.hpp"
#include "src/ui/soft/rotary.hpp"
