#pragma once
// Stand-ins for the pieces of other screens the Edit screen places, with the props those
// screens take; each owning screen replaces its own. Each shows what it was given and how
// many mounts came before it, so a fresh build can be told from an update.

#include <cstdint>
#include <optional>

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/settings/settings.hpp"
#include "src/ui/vdom/vdom.hpp"

namespace ui::edit::stand_in {

struct IdProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(IdProps, (), (id))
struct OutputProps {
  proto::StripId id;
  bool beneath_popup = false;
};
BOOST_DESCRIBE_STRUCT(OutputProps, (), (id, beneath_popup))

vdom::VNode output_head(const IdProps& p);
vdom::VNode output_page(const OutputProps& p);

}  // namespace ui::edit::stand_in
