#pragma once
// The Performance tab through the whole root on the fake page, for the benchmark popup and
// screen the root places: the helpers of perf_desk.hpp.

#include "src/ui/performance/testing/perf_desk.hpp"
#include "src/ui/settings_screen/testing/settings_root_desk.hpp"

namespace ui::performance::testing {

struct PerfRootDesk : PerfDeskOn<settings_screen::testing::SettingsRootDesk> {};

}  // namespace ui::performance::testing
