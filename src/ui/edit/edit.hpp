#pragma once
// The Edit screen's face, what other screens use of it: the plug-in process controls and the
// screen itself.

#include "src/ui/edit/process.hpp"
#include "src/ui/edit/screen.hpp"
