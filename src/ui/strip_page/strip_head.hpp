#pragma once
// The head of a strip's Strip page: template membership, Copy Template, Recall Safe and
// Delete Strip by the kind of strip, and the Copy Template popup with its preview.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

struct strip_headProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(strip_headProps, (), (id))
vdom::VNode strip_head(const strip_headProps& p);

// What Copy Template would do to the channels of the run from the edited strip.
struct TemplatePreview {
  std::optional<std::uint32_t> template_;
  std::string template_name;
  struct Row {
    proto::StripId id;
    std::string title;
    std::string template_name;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  std::size_t changing = 0;
  std::size_t added = 0;  // connections the template's auto-routes add
  bool operator==(const TemplatePreview&) const = default;
};

// None without the edited strip.
std::optional<TemplatePreview> template_preview(const proto::MixerState& state,
                                                const app::console::SelectedSlot& selected,
                                                std::uint16_t layer, proto::StripId id,
                                                std::size_t count);
// The popup's sentence about settings, routes and channel numbers.
std::string template_sentence(const TemplatePreview& preview);

struct copy_template_popupProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(copy_template_popupProps, (), (id))
vdom::VNode copy_template_popup(const copy_template_popupProps& p);

}  // namespace ui::edit
