#pragma once
// A plug-in's own editor is a window of its host process: the area is the page rectangle it
// is kept over, sent as a placement in points of the desktop window's frame whenever it
// changes and at least once a second.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::app::window {
class Window;
}

namespace ui::plugin_area {

using Insert = std::pair<proto::StripId, std::uint8_t>;

// The insert whose editor is embedded in the page; any thread.
std::optional<Insert> embedded();
// On stores the insert; off clears it only when it is this insert.
void publish(proto::StripId strip, std::uint8_t slot, bool on);

// A screen point in page points, when the window knows where its content is.
std::optional<std::pair<double, double>> screen_to_page(const app::window::Window& window, double x,
                                                        double y);

// While an editor holds the focus the page gets no pointer moves: a hook of the window's root
// that draws the hover by hand (the class "cv-hover" and the pointer's events) where the
// pointer is over this window and nothing covers it. The page program is installed with each
// page generation.
extern const char* const HOVER_JS;
void use_hand_hover(rx::Signal<std::uint32_t> generation);

struct plugin_areaProps {
  proto::StripId strip;
  std::uint8_t slot = 0;
  bool shown = false;  // the slot's editor is embedded in the page now
  std::string note;
};
BOOST_DESCRIBE_STRUCT(plugin_areaProps, (), (strip, slot, shown, note))
vdom::VNode plugin_area(const plugin_areaProps& p);

}  // namespace ui::plugin_area
