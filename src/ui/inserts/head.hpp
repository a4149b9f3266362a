#pragma once
// The head of a filled insert slot: the insert's mix and gain, the editor window button, the
// settings button that doubles as the fault lamp, and Bypass.

#include <cstdint>

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

struct insert_headProps {
  proto::StripId strip;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(insert_headProps, (), (strip, slot))

vdom::VNode insert_head(const insert_headProps& p);

}  // namespace ui::edit
