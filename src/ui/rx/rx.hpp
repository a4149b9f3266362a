#pragma once
// The reactive layer of the UI: signals, memos, effects, scopes, stores, contexts, batches.

#include "src/ui/rx/core.hpp"
#include "src/ui/rx/log.hpp"
#include "src/ui/rx/signal.hpp"
#include "src/ui/rx/store.hpp"
