#pragma once
// The Recorder screen's face, what other screens use of it: the Record tab's parts and the
// screen itself.

#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/screen/screen.hpp"
