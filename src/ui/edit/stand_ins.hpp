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
struct SlotProps {
  proto::StripId id;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(SlotProps, (), (id, slot))
struct OutputProps {
  proto::StripId id;
  bool beneath_popup = false;
};
BOOST_DESCRIBE_STRUCT(OutputProps, (), (id, beneath_popup))

vdom::VNode insert_head(const SlotProps& p);
// Until the insert page lands it places the process controls of the strip.
vdom::VNode insert_editor(const SlotProps& p);
vdom::VNode output_head(const IdProps& p);
vdom::VNode output_page(const OutputProps& p);
vdom::VNode automix_head(const IdProps& p);
vdom::VNode automix_editor(const IdProps& p);

}  // namespace ui::edit::stand_in
