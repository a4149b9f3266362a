#pragma once
// The frame of the Strip page's two copy popups (Copy Name, Copy Template): the title line
// with Copy and Cancel, the "Channels" count, the caller's preview; and which one is open.

#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

// Each true while its popup is open; the root provides them and Escape closes one.
struct CopyPopups {
  rx::Signal<bool> name{false};
  rx::Signal<bool> template_{false};
};

// Each closes its popup when open and says whether it was; nothing is written otherwise.
bool close_copy_name(const CopyPopups& popups);
bool close_copy_template(const CopyPopups& popups);

struct copy_popupProps {
  std::string title;
  rx::Signal<std::uint64_t> count;
  bool disabled = false;
  vdom::Callback<void()> oncopy;
  vdom::Callback<void()> onclose;
  vdom::Children children;
};
BOOST_DESCRIBE_STRUCT(copy_popupProps, (), (title, count, disabled, oncopy, onclose, children))

// Closes on Cancel and on a mouse click begun on the backdrop itself; a touch or pen tap on
// the backdrop, or a press begun in the panel, keeps it open.
vdom::VNode copy_popup(const copy_popupProps& p);

}  // namespace ui::edit
