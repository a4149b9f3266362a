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

const proto::Strip* mirrored(const connection::Engine& engine, proto::StripId id) {
  const auto& s = engine.state.get();
  if (!s) return nullptr;
  for (const auto& x : s->strips)
    if (x.id == id) return &x;
  return nullptr;
}

}  // namespace

VNode insert_head(const SlotProps& p) { return box("insert_head", p.id, std::to_string(p.slot)); }

VNode insert_editor(const SlotProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto* strip = mirrored(engine, p.id);
  const std::string name = strip ? strip->name : std::string();
  const bool inserts = strip && std::any_of(strip->inserts.begin(), strip->inserts.end(),
                                            [](const auto& k) { return k.has_value(); });
  return box("insert_editor", p.id, std::to_string(p.slot))
      .child(el("div").cls("cv-process-status").child(component(
          status_row, status_rowProps{.strip = p.id, .name = name, .text = "\u2014", .restart = inserts})))
      .child(el("div").cls("cv-device-grid cv-process").child(component(process_boxes, process_boxesProps{p.id})))
      .child(component(process_readouts,
                       process_readoutsProps{.plugin_latency = "\u2014", .strip = p.id}));
}

VNode output_head(const IdProps& p) { return box("output_head", p.id); }
VNode output_page(const OutputProps& p) {
  return box("output_page", p.id, p.beneath_popup ? "beneath_popup" : "");
}
VNode automix_head(const IdProps& p) { return box("automix_head", p.id); }
VNode automix_editor(const IdProps& p) { return box("automix_editor", p.id); }

}  // namespace ui::edit::stand_in
