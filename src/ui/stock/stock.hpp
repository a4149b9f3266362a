#pragma once
// The stock pages' face, what the stage frame shows: the pages, the EQ page and the dynamics
// pages.

#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/pages.hpp"
