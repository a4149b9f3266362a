#pragma once
// Pieces every stock page shares: the spectrum overlay the page's meter program draws on,
// its level scale, and the captioned row that holds a bank's controls.

#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::stock {

// An `svg` "cv-rta-layer" whose `g` carries data-rta "<strip>:<tap>" with its top, range
// and tilt; the meter program writes its four paths.
vdom::VNode rta_layer(proto::StripId strip, const std::string& tap, std::int32_t top,
                      std::int32_t range, double tilt);
// The labels −20, −40 and −60 dB placed for the top 12 and range 96 of the EQ and de-esser.
vdom::VNode rta_scale();

struct pot_groupProps {
  std::string caption;
  std::uint8_t columns = 0;  // the number of items in the content
  vdom::Children content;    // one element, compared by identity
};
BOOST_DESCRIBE_STRUCT(pot_groupProps, (), (caption, columns, content))

vdom::VNode pot_group(const pot_groupProps& p);

}  // namespace ui::stock
