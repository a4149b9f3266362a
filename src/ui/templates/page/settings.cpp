// The selected template's six settings fields; every change goes through edit_template.
#include <fmt/format.h>

#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::templates {

using namespace ui::vdom;
using app::texts::Choices;
using app::texts::device_pick;
using app::texts::device_pickProps;

namespace {

// Holds copies rather than pointers into the mixer state, so it can be kept between renders and
// compared as a whole.
struct View {
  proto::Strip strip;
  Choices automix;
  Choices controls;
  bool operator==(const View&) const = default;
};

// Gives none when the template has no strip to show. Both choice lists start with "none", the
// value the fields below fall back to when nothing is assigned.
std::optional<View> view_of(const proto::MixerState& s, std::uint32_t id) {
  auto strip = shown_strip(s, id);
  if (!strip) return std::nullopt;
  View v{std::move(*strip), {{"none", "None"}}, {{"none", "None"}}};
  // The value is the index from 0, while the fallback label counts from 1: an unnamed first entry
  // becomes "0" with the label "Automix 1".
  for (std::size_t n = 0; n < s.automix.size(); ++n)
    v.automix.emplace_back(std::to_string(n), s.automix[n].name.empty()
                                                  ? fmt::format("Automix {}", n + 1)
                                                  : s.automix[n].name);
  // Only group strips can be picked as a control strip; the value is the strip's id as text.
  for (const auto& c : s.strips)
    if (c.group) v.controls.emplace_back(std::to_string(c.id.value), c.name);
  // A single pick can't express several groups, so one extra entry stands for the present state.
  // Groups 4 and 9 named "Drums" and "Band" give the label "Drums, Band"; a group whose strip
  // isn't found is left out of it.
  if (v.strip.groups.size() > 1) {
    std::string names;
    for (const auto g : v.strip.groups)
      if (const proto::Strip* c = mirror::strip(s, g))
        names += (names.empty() ? "" : ", ") + c->name;
    v.controls.emplace_back("several", std::move(names));
  }
  return v;
}

}  // namespace

VNode template_settings(const template_settingsProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.id;
  auto view = use_memo([engine, id]() -> std::optional<View> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    auto v = view_of(*s, id);
    // The working strip's level is shown too, which the shape leaves out.
    if (v) (void)engine.keyed->strip(v->strip.id);
    return v;
  });
  // The fader level as it was when the box opened, for cancel to put back. It's taken before the
  // early return so that the hooks run in the same order with or without a view.
  auto remembered = use_signal<float>(0.0f);
  const auto& shown = view.get();
  if (!shown) return placeholder();
  const auto& strip = shown->strip;
  // The handlers below pass lambdas that capture their locals by reference, so they depend on
  // edit_template running f before it returns.
  const auto edit = [engine, id](std::function<void(proto::Strip&)> f) {
    edit_template(engine, id, f);
  };
  const auto pick = [](std::string caption, std::string hint, std::string value, Choices options,
                       std::function<void(std::string)> on) {
    return component(device_pick, device_pickProps{.caption = std::move(caption),
                                                   .hint = std::move(hint),
                                                   .value = std::move(value),
                                                   .options = std::move(options),
                                                   .on_pick = std::move(on)});
  };

  // The choices depend on the strip's own stage order and its current tap. The values written here
  // by tap_value are what tap_from reads back in the Pre Tap handler.
  Choices taps;
  for (const auto& t : app::strip::tap_choices(strip.order, strip.send_tap))
    taps.emplace_back(app::strip::tap_value(t), app::strip::tap_text(t, strip.order));
  const std::string level = fader::fader_text(strip.fader_db);
  // This has to equal one of the values built in view_of: no group gives "none", a single group 4
  // gives "4", and two or more give "several".
  const std::string control = strip.groups.empty()       ? "none"
                              : strip.groups.size() == 1 ? std::to_string(strip.groups[0].value)
                                                         : "several";

  return fragment(
      {pick("Width", "", strip.width == proto::Width::Stereo ? "stereo" : "mono",
            {{"mono", "Mono"}, {"stereo", "Stereo"}},
            [edit](std::string v) {
              edit([&](proto::Strip& s) {
                s.width = v == "stereo" ? proto::Width::Stereo : proto::Width::Mono;
              });
            }),
       component(input_page::typed_box,
                 input_page::typed_boxProps{
                     .caption = "Fader",
                     .text = level,
                     .number = level,
                     .onopen = [remembered, shown = strip.fader_db] { remembered.set(shown); },
                     .ontext =
                         [edit](std::string typed) {
                           // Text that doesn't parse as a level leaves the strip as it was.
                           const auto db = fader::parse_db(typed);
                           if (db) edit([&](proto::Strip& s) { s.fader_db = *db; });
                         },
                     .oncancel =
                         [edit, remembered] {
                           // Typing has already edited the strip, so cancelling is another edit.
                           // Opened at -3 dB and typed to -10, the strip goes back to -3.
                           const float back = remembered.peek();
                           edit([&](proto::Strip& s) { s.fader_db = back; });
                         }}),
       pick("New Inputs",
            "How an auto-route from another template arrives here. Group plays at unity, with no "
            "level to pull down; Pre "
            "and Post start at \u2212\u221e",
            takes_text(strip.takes), {{"Group", "Group"}, {"Pre", "Pre"}, {"Post", "Post"}},
            [edit](std::string v) {
              // Group is the fallback for text that is neither "Post" nor "Pre".
              edit([&](proto::Strip& s) {
                s.takes = v == "Post"  ? proto::SendKind::Post
                          : v == "Pre" ? proto::SendKind::Pre
                                       : proto::SendKind::Group;
              });
            }),
       pick("Pre Tap", "Where Pre outputs from its strips tap them",
            app::strip::tap_value(strip.send_tap), std::move(taps),
            [edit](std::string v) {
              edit([&](proto::Strip& s) { s.send_tap = app::strip::tap_from(v); });
            }),
       pick("Automix", "",
            strip.automix ? std::to_string(strip.automix->group) : std::string("none"),
            shown->automix,
            [edit](std::string v) {
              edit([&](proto::Strip& s) {
                // "none" isn't a number, so the failed parse is what takes the strip out of its
                // automix.
                const auto n = text::parse_uint<std::uint8_t>(v);
                if (!n) {
                  s.automix.reset();
                  return;
                }
                // Changing to another automix keeps the weight: from group 0 at -6 dB, picking "1"
                // gives group 1 at -6 dB. A strip that had no automix starts at 0 dB.
                s.automix = proto::Automix{*n, s.automix ? s.automix->weight_db : 0.0f};
              });
            }),
       pick("Control Strip",
            "Strips added from this template join it; existing ones stay as they are", control,
            shown->controls, [edit](std::string v) {
              // This entry only describes the present groups. Without the return it would fail to
              // parse below and clear them all.
              if (v == "several") return;
              edit([&](proto::Strip& s) {
                // A pick replaces the whole list: groups 4 and 9 with "4" picked leave just 4.
                // "none" doesn't parse, so the list stays empty.
                s.groups.clear();
                if (const auto n = text::parse_uint<std::uint32_t>(v))
                  s.groups.push_back(proto::StripId{*n});
              });
            })});
}

}  // namespace ui::templates
