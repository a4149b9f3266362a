#pragma once
// The insert pages' face, what other screens use of them: a slot's editor and its head.

#include "src/ui/inserts/editor.hpp"
#include "src/ui/inserts/head.hpp"
