#pragma once
// The soft controls' custom rotary, which the rotary row shows in its Custom mode.
#include "src/ui/soft/soft.hpp"
