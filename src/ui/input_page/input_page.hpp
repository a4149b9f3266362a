#pragma once
// The Input page's face, what other screens use of it: the page, its patch popup and its
// routes popup.

#include "src/ui/input_page/page/page.hpp"
#include "src/ui/input_page/page/popup.hpp"
#include "src/ui/input_page/page/routes.hpp"
