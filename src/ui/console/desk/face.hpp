#pragma once
// The console's face, what other screens use of it: the strip name tiles and rows, the layer
// and side bars, a whole strip column and the knob of its rotary row. Filed with the desk,
// whose library holds most of it: the columns' controls (ui_console) stand below both.

#include "src/ui/console/column_rotary.hpp"
#include "src/ui/console/desk/bars.hpp"
#include "src/ui/console/desk/column.hpp"
#include "src/ui/console/desk/names.hpp"
