#pragma once
// The benchmark set-up popup's open flag: the Performance page's Benchmark button and the
// root (a run that ends with a new result) raise it; Close and a confirmed start lower it.

#include "src/uikit/rx/signal.hpp"

namespace ui::benchmark {
inline rx::Global<bool> OPEN{[] { return false; }};
}  // namespace ui::benchmark
