/*
 * Draws both placeholders through one helper that writes the strip id, an extra word and a mount
 * serial into data attributes of an empty div; the serial comes from a hook, so the helper must
 * run while a component renders.
 */
#include "src/ui/edit/stand_ins.hpp"

#include <string>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/edit/panel.hpp"
#include "src/ui/edit/process.hpp"
#include "src/ui/edit/taps.hpp"

namespace ui::edit::stand_in {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
namespace sec = settings::section;

namespace {

// A serial taken at mount: a changed number is a fresh build.
std::string mount_serial() {
  // One count per thread, shared by both kinds of placeholder, so the first mount reads 1.
  thread_local unsigned mounts = 0;
  return std::to_string(use_hook<unsigned>([] { return ++mounts; }));
}

VNode box(const char* what, proto::StripId id, std::string extra = {},
          std::string cls = "cv-stand-in") {
  return el("div")
      .cls(std::move(cls))
      .attr("data-cv-stand-in", what)
      .attr("data-cv-strip", std::to_string(id.value))
      .attr("data-cv-extra", std::move(extra))
      .attr("data-cv-mount", mount_serial());
}

}  // namespace

VNode output_head(const IdProps& p) { return box("output_head", p.id); }
VNode output_page(const OutputProps& p) {
  // Without a popup the attribute is still written, with an empty value.
  return box("output_page", p.id, p.beneath_popup ? "beneath_popup" : "");
}

}  // namespace ui::edit::stand_in
