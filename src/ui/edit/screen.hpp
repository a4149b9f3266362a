#pragma once
// The Edit screen: the selected strip's console column beside the edit panel of its chosen
// section, the empty-slot panel, the placeholder, the send-strip popup over its parent's
// Outputs; and the template pages that reuse the panel.

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

vdom::VNode edit_view();
vdom::VNode edit_body();

struct template_pagesProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(template_pagesProps, (), (id))
vdom::VNode template_pages(const template_pagesProps& p);

}  // namespace ui::edit
