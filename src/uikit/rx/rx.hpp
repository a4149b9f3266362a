#pragma once
// The reactive layer of the UI: signals, memos, effects, scopes, stores, contexts, batches.

#include "src/uikit/rx/core.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/rx/store.hpp"
