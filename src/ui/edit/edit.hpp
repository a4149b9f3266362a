#pragma once
// The Edit screen's face, what other screens use of it: the screen itself.

#include "src/ui/edit/screen.hpp"
