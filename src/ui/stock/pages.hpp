#pragma once
// The stock pages of the five stages, each given the strip id. Until the EQ page lands, this
// stands in for it: the section's frame ("cv-stock", "bypassed" while off) with the EQ's
// response and spectrum overlay. The other four pages are in dynamics/dynamics.hpp.

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/ui/vdom/vdom.hpp"

namespace ui::stock {

struct PageProps {
  proto::StripId strip;
  bool operator==(const PageProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(PageProps, (), (strip))

vdom::VNode eq_page(const PageProps& p);

}  // namespace ui::stock
