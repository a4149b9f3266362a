// The strips page's list: a caption for each template's strips and a row for each strip,
// or what the filter leaves when it shows none.
#include <algorithm>

#include "src/ui/layout_screen/layout_screen.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;

namespace {

std::string empty_text(app::stores::Show::Kind k) {
  switch (k) {
    case app::stores::Show::All:
      // Named by its button and the caption over it: the actions stand beside the list, not
      // above it, and the layer box beside has a "+ Add" of its own.
      return "No strips yet: add some with + Add under Show";
    case app::stores::Show::ThisLayer:
      return "No strips on this layer";
    case app::stores::Show::NoLayer:
      return "Every strip is on a layer";
    case app::stores::Show::Template:
      return "No strips of this template";
    case app::stores::Show::NoTemplate:
      return "No strips without a template";
    default:
      return "No control strips yet: Layout \u203a Control Strips adds them";
  }
}

}  // namespace

VNode list_row(const list_rowProps& p) {
  if (const auto* head = std::get_if<Row::Head>(&p.row.value))
    return el("div").cls("cv-tile-caption cv-channel-section").child(text(head->caption));
  const auto& strip = std::get<Row::Strip>(p.row.value);
  return component(strip_row,
                   strip_rowProps{.number = strip.number, .id = strip.id, .pick = p.pick});
}

VNode strip_list(const strip_listProps& p) {
  const auto& list = p.rows.get();
  const auto& picks = p.picks;
  auto scroll =
      el("div").attr("id", "cv-strip-list").cls("cv-pane-scroll cv-bar-in-margin cv-channel-rows");
  if (list.rows.empty())
    scroll.child(el("span").cls("cv-strip-empty").child(text(empty_text(list.show.kind))));
  for (const auto& r : list.rows) {
    RowPick pick = RowPick::Off;
    std::string key;
    if (const auto* s = std::get_if<Row::Strip>(&r.value)) {
      if (std::find(picks.begin(), picks.end(), s->id) != picks.end())
        pick = p.selected == s->id ? RowPick::Selected : RowPick::Picked;
      key = "s" + std::to_string(s->id.value);
    } else {
      const auto& h = std::get<Row::Head>(r.value);
      key = h.template_ ? "c" + std::to_string(*h.template_) : "c-none-" + h.caption;
    }
    scroll.child(component(list_row, list_rowProps{r, pick}).with_key(std::move(key)));
  }
  return scroll;
}

}  // namespace ui::layout_screen
