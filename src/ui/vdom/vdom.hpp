#pragma once
// The virtual DOM of the UI: nodes, components, hooks, the root and its page protocol.

#include "src/ui/vdom/hooks.hpp"
#include "src/ui/vdom/node.hpp"
#include "src/ui/vdom/protocol.hpp"
#include "src/ui/vdom/root.hpp"
