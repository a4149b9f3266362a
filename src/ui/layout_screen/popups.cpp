// The add and show popups, their frame, and the range box.
#include <algorithm>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/limits.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// The top line that both popups share: title, filler, the caller's extra node, then Cancel. A
// popup with nothing extra passes placeholder(), as show_popup does. cancel is copied into the
// button's handler because that runs after this call has returned.
VNode head(std::string title, VNode extra, std::function<void()> cancel) {
  return el("div")
      .cls("cv-strip-path")
      .child(el("span").cls("cv-strip-title").child(text(std::move(title))))
      .child(el("div").cls("fill"))
      .child(std::move(extra))
      .child(component(
          default_button,
          default_buttonProps{.text = "Cancel", .onclick = [cancel](const Event&) { cancel(); }}));
}

// The room the mirror leaves for new strips (the engine refuses every strip past it), but at
// least one, whose refusal tells the user the console is full.
std::uint64_t room(const connection::Engine& engine) {
  // Read when a handler runs, so the count is that of the click and not of the last render.
  const auto& s = engine.state.peek();
  // With no state there is nothing to subtract from, so one is offered then too. Testing size + 1
  // also keeps the unsigned subtraction below from wrapping when the mirror holds kMaxStrips or
  // more. Past this line the result is at least 2.
  if (!s || s->strips.size() + 1 >= proto::kMaxStrips) return 1;
  return proto::kMaxStrips - s->strips.size();
}

}  // namespace

VNode bar_popup(const bar_popupProps& p) {
  // The hook ties p.on_close to the backdrop. Its on() takes the outer element and its card() the
  // inner one, so a popup's content has to go inside the card.
  const auto backdrop = widgets::use_backdrop_close(p.on_close);
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(
          backdrop.card(el("div").cls("cv-strip-browser cv-strip-act").add_children(p.children)));
}

VNode add_popup(const add_popupProps& p) {
  const auto& engine = use_context<connection::Engine>();
  // The picker and the add buttons below hold this same signal, so the number set in the picker is
  // the one the next click reads.
  auto how_many = use_signal<std::uint64_t>(1);
  const auto adding = use_context<app::stores::LayoutModes>().adding;
  const auto close = [adding] { adding.set(false); };
  auto grid = el("div").cls("cv-device-grid cv-cols-6");
  for (const auto width : {proto::Width::Mono, proto::Width::Stereo})
    grid.child(component(
        default_button,
        default_buttonProps{
            .text = width == proto::Width::Mono ? "Mono" : "Stereo",
            .fill = true,
            .class_ = "cv-span-3",
            .onclick = [engine, how_many, width, adding, on_added = p.on_added](const Event&) {
              // The smallest bound wins: 10 asked for with room for 3 gives 3, if kMaxAdd is no
              // lower. A count of 0 sends nothing and just closes the popup.
              const auto n = std::min({how_many.peek(), kMaxAdd, room(engine)});
              std::uint64_t queued = 0;
              // One command per strip. A refused one is not counted and the loop goes on, so
              // on_added hears how many sends succeeded, not how many were asked for.
              for (std::uint64_t i = 0; i < n; ++i)
                if (engine.send_with(proto::cmd::AddChannel{width}, true)) ++queued;
              if (queued > 0) on_added(queued);
              adding.set(false);
            }}));
  std::vector<VNode> body{head("Add Strips",
                               component(strip_files::count_picker,
                                         strip_files::count_pickerProps{how_many, "How many"}),
                               close),
                          std::move(grid)};
  if (!p.templates.empty()) {
    auto tgrid = el("div").cls("cv-device-grid cv-cols-6");
    for (const auto& [id, name] : p.templates)
      tgrid.child(
          component(
              default_button,
              default_buttonProps{
                  .text = name,
                  .fill = true,
                  .class_ = "cv-span-2",
                  .onclick =
                      [engine, how_many, adding, id = id, on_added = p.on_added](const Event&) {
                        // The engine takes at most 32 a command: the count goes out in
                        // parts, as far as the mirror has room.
                        auto left = std::min({how_many.peek(), kMaxAdd, room(engine)});
                        std::uint64_t queued = 0;
                        // With parts of 32, a count of 70 goes out as 32, 32 and 6. Unlike the
                        // loop for plain strips, this one stops at the first refusal, and queued
                        // keeps the parts sent before it. part is never more than left, so the
                        // unsigned left ends at exactly 0.
                        while (left > 0) {
                          const auto part = std::min<std::uint64_t>(left, proto::kMaxFromTemplate);
                          if (!engine.send_with(
                                  proto::cmd::AddFromTemplate{id, static_cast<std::uint16_t>(part),
                                                              std::nullopt},
                                  true))
                            break;
                          queued += part;
                          left -= part;
                        }
                        if (queued > 0) on_added(queued);
                        adding.set(false);
                      }})
              .with_key(std::to_string(id)));
    body.push_back(el("span").cls("cv-tile-caption").child(text("From a template")));
    body.push_back(el("div").cls("cv-pane-scroll cv-bar-in-margin").child(std::move(tgrid)));
  } else {
    // These stand in for the caption and the template grid, so body has four entries with or
    // without templates.
    body.push_back(placeholder());
    body.push_back(placeholder());
  }
  // The backdrop gets the same closure as the Cancel button, so both ways out only clear adding
  // and send nothing.
  return component(bar_popup, bar_popupProps{children_of(std::move(body)), close});
}

VNode show_popup(const show_popupProps& p) {
  const auto& modes = use_context<app::stores::LayoutModes>();
  const auto close = [modes] { modes.showing.set(false); };
  // Captures by reference because it is called only while this render runs. The click handler
  // inside outlives the render and so copies modes and value.
  const auto choice = [&](std::string label, app::stores::Show value) {
    return component(default_button, default_buttonProps{.toggled = value == p.show,
                                                         .text = std::move(label),
                                                         .fill = true,
                                                         .class_ = "cv-span-2",
                                                         .onclick = [modes, value](const Event&) {
                                                           modes.show.set(value);
                                                           modes.showing.set(false);
                                                         }});
  };
  std::vector<VNode> body{
      head("Show", placeholder(), close),
      el("div")
          .cls("cv-device-grid cv-cols-6")
          .child(choice("All", app::stores::Show{app::stores::Show::All}))
          .child(choice("On This Layer", app::stores::Show{app::stores::Show::ThisLayer}))
          .child(choice("On No Layer", app::stores::Show{app::stores::Show::NoLayer}))};
  if (!p.templates.empty()) {
    auto grid = el("div").cls("cv-device-grid cv-cols-6");
    for (const auto& [id, name] : p.templates)
      grid.child(choice(name, app::stores::Show::of_template(id)).with_key(std::to_string(id)));
    // Offered only when templates exist. Its key cannot clash with those of the template buttons,
    // which are made from numbers.
    grid.child(
        choice("No template", app::stores::Show{app::stores::Show::NoTemplate}).with_key("none"));
    body.push_back(el("span").cls("cv-tile-caption").child(text("Templates")));
    body.push_back(el("div").cls("cv-pane-scroll cv-bar-in-margin").child(std::move(grid)));
  } else {
    // These hold entries 2 and 3, so the Control Strips caption and grid stay at 4 and 5 whether
    // or not there are templates.
    body.push_back(placeholder());
    body.push_back(placeholder());
  }
  body.push_back(el("span").cls("cv-tile-caption").child(text("Control Strips")));
  body.push_back(
      el("div")
          .cls("cv-device-grid cv-cols-6")
          .child(choice("Control Strips", app::stores::Show{app::stores::Show::Control})));
  return component(bar_popup, bar_popupProps{children_of(std::move(body)), close});
}

VNode range_box(const range_boxProps& p) {
  const auto& engine = use_context<connection::Engine>();
  auto value = use_memo([range = p.range, keyed = engine.keyed] {
    const auto r = range.get();
    // No range gives an empty text, without the dash.
    if (!r) return std::string();
    const auto name = [&](proto::StripId id) {
      // The lookup is null for an id with no strip. That end then reads as empty while the other
      // name and the dash remain.
      const auto* strip = keyed->strip(id);
      return strip ? strip->name : std::string();
    };
    return name(r->first) + " \u2013 " + name(r->second);
  });
  // The caption says "Name" for a count of 0 or 1, and from 2 up it shows the number, such as "3
  // selected".
  return el("div")
      .cls("cv-pick-field readonly cv-span-2")
      .child(el("span")
                 .cls("cv-tile-caption")
                 .child(text(p.count < 2 ? std::string("Name")
                                         : std::to_string(p.count) + " selected")))
      .child(el("span").cls("cv-pick-value nowrap-elipsis").child(text(value.get())));
}

}  // namespace ui::layout_screen
