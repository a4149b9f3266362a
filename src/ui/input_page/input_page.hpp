#pragma once
// The Input page's face, what other screens use of it: the page, its head and the late-run
// pick (its patch and routes popups are the patch folder's).

#include "src/ui/input_page/page/page.hpp"
