#pragma once
// The page side of the two drag lists, one script for both: installed once per page
// generation, then called with list ids and numbers only. A list is found by the id the
// program gave it, so two lists on one page never steer each other. The function that ends
// the current drag's page listeners is `window.__cvOrderEnd`; called without an event it
// always ends.

#include <cstdint>
#include <functional>
#include <string>

#include "src/serde/serde.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/node.hpp"
#include "src/uikit/vdom/root.hpp"

namespace ui::order::page {

// A fresh id for one list element ("cv-order-3").
std::string next_list_id();

// Integers in decimal, other floats in their shortest form that reads back the same.
std::string number(double v);

// Each installs the functions first when this page generation has not got them yet.
// Captures a mouse pointer on the list.
void capture(vdom::Root& root, const std::string& list, std::int32_t pointer);
// Ends any earlier drag, then keeps "--cv-lift" at the pointer's travel from `start_y`,
// within what keeps rows first..last between rows low..high.
void lift(vdom::Root& root, const std::string& list, std::size_t low, std::size_t first,
          std::size_t high, std::size_t last, std::int32_t pointer, double start_y);
// Ends the drag's listeners and rests the lifted rows at `lift` pixels.
void end(vdom::Root& root, const std::string& list, double lift);
// Ends the drag's listeners only (a list that goes away).
void end_listeners(vdom::Root& root);
// The list's children as [top, height] pairs, JSON.
task::Task<serde::Result<std::string>> measure(vdom::Root& root, const std::string& list);

// The list element of either list: "cv-order", "dragging" while a drag exists, "settling"
// after its release; its id for the scripts and the runtime's mouse capture mark.
vdom::VNode list_element(const std::string& list, bool dragging, bool settling);

// Runs `reset` when the page reloads: a page that reloaded mid-drag never sends the release.
// A hook: call it on every render.
void use_page_reload(std::function<void()> reset);

// The install script itself (for the benchmark and the tests that read it).
const std::string& install_script();

}  // namespace ui::order::page
