#pragma once
// The virtual DOM of the UI: nodes, components, hooks, the root and its page protocol.

#include "src/uikit/vdom/hooks.hpp"
#include "src/uikit/vdom/node.hpp"
#include "src/uikit/vdom/protocol.hpp"
#include "src/uikit/vdom/root.hpp"
