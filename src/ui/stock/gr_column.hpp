#pragma once
// A stage's gain-reduction column: caption, readout and bar named by a meter key, which the
// page's meter program fills. Placed by the EQ page until the dynamics pages bring theirs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/ui/vdom/vdom.hpp"

namespace ui::stock {

struct gr_columnProps {
  std::string meter;  // the stage's meter letter
  proto::StripId strip;
  std::optional<std::uint32_t> band;
  std::vector<std::pair<double, std::string>> marks;  // (share from the top, label)
  bool boost = false;
  std::uint8_t range_db = 0;
  bool operator==(const gr_columnProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(gr_columnProps, (), (meter, strip, band, marks, boost, range_db))

vdom::VNode gr_column(const gr_columnProps& p);

}  // namespace ui::stock
