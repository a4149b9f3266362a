#pragma once
// The patch popups' face, what the screens use of them: the patch popup, the routes popup and
// the set-all-inputs pick, and the question a run of patches asks.

#include "src/ui/patch/popup.hpp"
#include "src/ui/patch/routes.hpp"
#include "src/ui/patch/run.hpp"
