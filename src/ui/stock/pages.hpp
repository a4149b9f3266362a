#pragma once
// The stock pages of the stages, each given the strip id (the EQ page is in stock/eq). Until
// the dynamics pages land, these stand in for them: each shows its section's frame
// ("cv-stock", "bypassed" while off) with the shared pieces those pages place (the side-chain
// cuts and lane, the listen cell), so the frame can be used.

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/ui/vdom/vdom.hpp"

namespace ui::stock {

struct PageProps {
  proto::StripId strip;
  bool operator==(const PageProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(PageProps, (), (strip))

vdom::VNode gate_page(const PageProps& p);
vdom::VNode comp_page(const PageProps& p);
vdom::VNode deess_page(const PageProps& p);
vdom::VNode sat_page(const PageProps& p);

}  // namespace ui::stock
