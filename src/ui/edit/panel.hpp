#pragma once
// The edit panel: the head row and page of one section of one strip, keyed so that another
// strip, slot or stage builds them afresh; and the page titles.

#include <optional>
#include <string>
#include <utility>

#include <boost/describe.hpp>

#include "src/proto/records/strip/strip.hpp"
#include "src/settings/settings.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

// (title, bare-title flag).
std::pair<std::string, bool> page_title(const proto::Strip& strip,
                                        const settings::Section& section);

struct edit_panelProps {
  std::string name;
  proto::StripId id;
  std::optional<std::uint8_t> color;
  std::string title;
  settings::Section section;
  std::optional<proto::StripId> send_of;
  bool beneath_popup = false;
  bool bare_title = false;
};
BOOST_DESCRIBE_STRUCT(edit_panelProps, (),
                      (name, id, color, title, section, send_of, beneath_popup, bare_title))

vdom::VNode edit_panel(const edit_panelProps& p);

}  // namespace ui::edit
