#pragma once
// The props every stock page takes: the strip. The EQ page is in stock/eq, the other four
// in stock/dynamics.

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::stock {

struct PageProps {
  proto::StripId strip;
  bool operator==(const PageProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(PageProps, (), (strip))

}  // namespace ui::stock
