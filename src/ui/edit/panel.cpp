/*
 * Titles one section of a strip and builds the panel that edits it. The caller runs page_title
 * first and hands its title and flag back in through the props, so edit_panel never looks at the
 * strip itself. The kind held in the section picks the head and then the page beneath it. Whether
 * send_of is set decides where the head goes: into a title row, straight into the panel, or left
 * out for the caller to place. Children are keyed by strip, and by slot or stage where there is
 * one.
 */
#include "src/ui/edit/panel.hpp"

#include "src/ui/app/strip/taps.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/input_page/input_page.hpp"
#include "src/ui/inserts/inserts.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/ui/section/section.hpp"
#include "src/ui/strip_page/strip_page.hpp"

namespace ui::edit {

using namespace ui::vdom;
using strip_dsp::params::Stage;
namespace sec = settings::section;

// The flag is true where the title can stand without the strip's name: an equaliser stage reads
// "EQ", while the Input section reads "Kick · Input".
std::pair<std::string, bool> page_title(const proto::Strip& strip,
                                        const settings::Section& section) {
  // Section derives from the variant, and the cast at the end hands std::visit that base. The
  // return type is spelled out because the braced returns could not be deduced.
  return std::visit(
      [&](const auto& s) -> std::pair<std::string, bool> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, sec::Input>) {
          return {"Input", false};
        } else if constexpr (std::is_same_v<T, sec::Insert>) {
          // The size is checked before the slot is read, so a slot past the end and an empty one
          // both reach the fallback. With two inserts, the second empty, slot 1 gives "Insert 2"
          // and slot 7 gives "Insert 8".
          if (s.slot < strip.inserts.size() && strip.inserts[s.slot])
            return {strip.inserts[s.slot]->label(), true};
          return {"Insert " + std::to_string(static_cast<unsigned>(s.slot) + 1), false};
        } else if constexpr (std::is_same_v<T, sec::Stage>) {
          // The gate stage is named after its mode, so the title changes with the mode while the
          // section stays the same.
          if (s.stage == Stage::Gate) {
            switch (strip.section.gate.mode) {
              case strip_dsp::params::GateMode::Expander:
                return {"Expander", true};
              case strip_dsp::params::GateMode::Ducker:
                return {"Ducker", true};
              default:
                return {"Gate", true};
            }
          }
          return {std::string(app::strip::stage_display(s.stage)), true};
        } else if constexpr (std::is_same_v<T, sec::Output>) {
          return {"Outputs", false};
        } else if constexpr (std::is_same_v<T, sec::Strip>) {
          return {"Strip", false};
        } else {
          // Takes whatever kind is left, so a kind added to the variant needs its own branch above
          // or it is titled Automix.
          return {"Automix", false};
        }
      },
      static_cast<const settings::Section::variant&>(section));
}

namespace {

std::string num(proto::StripId id) {
  return std::to_string(id.value);
}

}  // namespace

VNode edit_panel(const edit_panelProps& p) {
  const auto id = p.id;
  const std::string ids = num(id);
  auto panel = el("div").cls("cv-editor content-panel");
  // Null for the other kinds, so these pointers serve as the test as well as the data from here
  // on. They point into p.section.
  const auto* insert = std::get_if<sec::Insert>(&p.section);
  const auto* stage = std::get_if<sec::Stage>(&p.section);
  // Strip 1 with slot 0 gives "1-0". The key is empty for other sections, whose branches do not
  // use it.
  const std::string slot_key =
      insert ? ids + "-" + std::to_string(static_cast<unsigned>(insert->slot)) : "";
  const std::string stage_key =
      stage ? ids + "-" + std::string(app::strip::stage_variant(stage->stage)) : "";
  // Each path returns a component, the last one for Automix, which is why the callers dereference
  // the result without a check.
  const auto head = [&]() -> std::optional<VNode> {
    if (std::holds_alternative<sec::Input>(p.section))
      return component(input_page::input_head, input_page::input_headProps{id}).with_key(ids);
    if (insert)
      return component(insert_head, insert_headProps{id, insert->slot}).with_key(slot_key);
    if (stage)
      return component(section::stage_head, section::stage_headProps{id, stage->stage})
          .with_key(stage_key);
    if (std::holds_alternative<sec::Output>(p.section))
      return component(output_page::output_head, output_page::output_headProps{id}).with_key(ids);
    if (std::holds_alternative<sec::Strip>(p.section))
      return component(strip_head, strip_headProps{id}).with_key(ids);
    return component(automix::automix_head, automix::automix_headProps{id}).with_key(ids);
  };
  if (!p.send_of) {
    std::string cls = "cv-screen-head cv-edit-head";
    // Insert and stage heads share the row with the title; the other kinds get the grid classes as
    // well.
    if (!insert && !stage) cls += " cv-head-grid cv-head-full";
    if (p.color) cls += " has-color group-color-" + std::to_string(static_cast<unsigned>(*p.color));
    panel.child(el("div")
                    .cls(cls)
                    .child(el("span")
                               .cls("cv-screen-title")
                               .child(text(p.bare_title ? p.title : p.name + " \u00b7 " + p.title)))
                    .child(*head()));
  } else if (insert || stage) {
    // With send_of set the caller shows the title, so the head goes in without a title row. Input,
    // Output and Automix get no head here; template_pages puts those of Input and Automix in its
    // own line.
    panel.child(*head());
  } else if (std::holds_alternative<sec::Strip>(p.section)) {
    panel.child(el("div").cls("cv-device-grid").child(el("div")).child(*head()));
  }
  if (std::holds_alternative<sec::Input>(p.section)) {
    // A send strip under its parent, id 2 with send_of 1, shows the hint instead of an Input page.
    // A template strip passes its own id as send_of and so keeps the real page.
    if (p.send_of && *p.send_of != id)
      panel.child(el("span")
                      .cls("label placeholder")
                      .child(text("Pick a row on the left"))
                      .with_key("in-" + ids));
    else
      panel.child(
          component(input_page::input_page, input_page::input_pageProps{id}).with_key("in-" + ids));
  } else if (insert) {
    // Head and page can be siblings in the panel, so the page's key carries a prefix to keep the
    // two apart: "1-0" for the head, "ins-1-0" for the page.
    panel.child(
        component(insert_editor, insert_editorProps{id, insert->slot}).with_key("ins-" + slot_key));
  } else if (stage) {
    panel.child(component(section::stage_editor, section::stage_editorProps{id, stage->stage})
                    .with_key("st-" + stage_key));
  } else if (std::holds_alternative<sec::Output>(p.section)) {
    // beneath_popup tells the parent's Outputs that another page lies on top, so that the popups
    // are shown by that one alone.
    panel.child(
        component(output_page::output_page, output_page::output_pageProps{id, p.beneath_popup})
            .with_key("out-" + ids));
  } else if (std::holds_alternative<sec::Strip>(p.section)) {
    panel.child(component(strip_editor, strip_editorProps{id}).with_key("strip-" + ids));
  } else {
    panel.child(
        component(automix::automix_editor, automix::automix_editorProps{id}).with_key("am-" + ids));
  }
  return panel;
}

}  // namespace ui::edit
