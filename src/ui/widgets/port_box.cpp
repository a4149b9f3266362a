/*
 * Turns console state into the rows of the recorder screen and draws them as boxes. track_rows and
 * strip_row fill PortRow values; port_box renders one, taking its text from port_names and its
 * look from box_class, while row_key gives the row its list key. The row builders read the state
 * they are handed and keep none of it. popup_scrim and use_other_tab call hooks, so they belong in
 * a component's render.
 */
#include "src/ui/widgets/port_box.hpp"

#include <fmt/format.h>

#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/ui/connection/engine.hpp"

namespace ui::recorder {

using namespace ui::vdom;

// The prefix keeps the two kinds of key apart. Strip id 65537 gives "s65537", although its port's
// channel is cut to 1 and would match that of strip 1.
std::string row_key(const PortRow& row) {
  if (const auto* s = std::get_if<row_kind::Strip>(&row.kind))
    return fmt::format("s{}", s->id.value);
  return fmt::format("p{}:{}:{}", row.port.device, row.port.channel, row.port.span());
}

std::vector<PortRow> track_rows(const std::vector<proto::TrackInfo>& tracks,
                                const proto::TrackKind& kind) {
  std::vector<PortRow> out;
  for (const auto& t : tracks) {
    // The alternatives must match before std::get below reads the strip id, since it throws on any
    // other alternative.
    if (t.kind.index() != kind.index()) continue;
    if (const auto* s = std::get_if<proto::track_kind::Strip>(&kind);
        s && std::get<proto::track_kind::Strip>(t.kind).id != s->id)
      continue;
    out.push_back(PortRow{.port = t.origin,
                          .label = t.label,
                          .strips = t.strips,
                          .kind = row_kind::Port{},
                          .picked = true,
                          .present = true});
  }
  return out;
}

PortRow strip_row(const proto::MixerState& state, proto::StripId strip, proto::Width width,
                  bool picked, std::vector<std::string> strips) {
  PortRow row{.port = proto::HwPort{"strip", static_cast<std::uint16_t>(strip.value), width},
              .label = "No output",
              .strips = std::move(strips),
              .kind = row_kind::Strip{strip},
              .feed = strip,
              .picked = picked,
              .present = true};
  // A strip that the state does not hold leaves the colour empty, and box_class then adds no
  // colour class.
  if (const auto* s = proto::find_strip(state.strips, strip)) row.color = s->color;
  return row;
}

std::optional<proto::StripId> strip_on_output(const proto::MixerState& state, const PortRow& row) {
  for (const auto* c : proto::output_users(state.connections, row.port))
    if (const auto* s = std::get_if<proto::source::Strip>(&c->from)) return s->id;
  return std::nullopt;
}

VNode popup_scrim(const popup_scrimProps& p) {
  const auto backdrop = widgets::use_backdrop_close(p.on_close);
  return backdrop.on(el("div").cls("cv-strip-modal").child(backdrop.content(p.content)));
}

std::string box_class(const PortRow& row) {
  std::string cls = "cv-device-box";
  if (row.picked) cls += " selected";
  if (!row.present) cls += " off";
  // The test is for a colour being set, not for its value: colour 0 still gives "has-color
  // group-color-0".
  if (row.color) cls = fmt::format("{} has-color group-color-{}", cls, *row.color);
  return cls;
}

PortNames port_names(const std::vector<std::string>& strips) {
  if (strips.empty()) return {"Not patched", {}};
  std::string names;
  for (const auto& s : strips) names += (names.empty() ? "" : ", ") + s;
  // A port that feeds many strips (a layer's worth on one input) names the first two and
  // counts the rest, all of them in the hint: its box stays as high as one of two names. The
  // count holds together ("and 47 more") where the box wraps it.
  if (strips.size() <= 3) return {std::move(names), {}};
  // At least four names reach this line, so both indexes exist and the count is 2 or more: strips
  // A to D show as "A, B and 2 more".
  return {fmt::format("{}, {} and\u00a0{}\u00a0more", strips[0], strips[1], strips.size() - 2),
          std::move(names)};
}

VNode port_box(const port_boxProps& p) {
  const auto& row = p.row;
  auto [shown, hint] = port_names(row.strips);
  auto box = el("div").cls(box_class(row));
  if (!hint.empty()) box.attr("title", hint);
  if (!p.disabled) {
    // The click comes after this call has returned, so the handler holds its own copy of the
    // callback instead of a reference into `p`.
    auto tap = p.on_tap;
    box.attr("data-press", "true").on("click", [tap](const Event&) { tap(); });
  }
  return std::move(box)
      .child(el("span").cls("cv-device-name").child(text(shown)))
      .child(el("span")
                 .cls("cv-device-sub")
                 .child(text(row.present ? row.label
                                         : fmt::format("{}: device not open", row.label))));
}

OtherTab other_tab_of(const proto::MixerState* state) {
  // Without a state nothing records and nothing plays. With one, every recorder alternative except
  // Idle counts as recording.
  if (!state) return {};
  return OtherTab{.recording = !std::holds_alternative<proto::recorder::Idle>(state->recorder),
                  .played = state->playback.take};
}

rx::Memo<OtherTab> use_other_tab() {
  return use_memo(
      [keyed = use_context<connection::Engine>().keyed] { return other_tab_of(keyed->rest()); });
}

}  // namespace ui::recorder
