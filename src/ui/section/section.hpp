#pragma once
// The stock section's face, what other screens use of it: a stage's frame and the stock home.

#include "src/ui/section/frame/frame.hpp"
#include "src/ui/section/home/home.hpp"
